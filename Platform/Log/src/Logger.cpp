/*
 * Keeps one state for the whole process, the capture hook and the set of disabled subsystems,
 * behind a single mutex. Logger::log decides under that lock whether the line is recorded and who
 * receives it, then delivers it with the lock released, to the hook or to stderr. A line already
 * on its way can therefore still reach a hook that has just been replaced.
 */
#include "PlatformLog/Logger.h"

#include <QSet>
#include <cstdio>
#include <memory>
#include <mutex>
#include <utility>

namespace Platform {

namespace {

struct LogState {
    std::mutex lock;
    // Null means stderr. Shared, so that log can keep calling a hook that setLogCapture swaps out
    // meanwhile.
    std::shared_ptr<const LogCaptureHook> capture;
    QSet<QString> disabledSubsystems;
};

LogState& state()
{
    // Never destroyed: threads and static destructors may still log while the process ends.
    static LogState* const instance = new LogState;
    return *instance;
}

void writeToStandardError(const LogEntry& entry)
{
    const QByteArray line =
        (entry.subsystem + QLatin1Char('/') + entry.category + QLatin1String(": ") + entry.message + QLatin1Char('\n'))
            .toUtf8();
    // One call per line: stdio locks the stream for it, so lines of concurrent threads never interleave.
    std::fwrite(line.constData(), 1, static_cast<std::size_t>(line.size()), stderr);
}

} // namespace

Logger::Logger(QString subsystem, QString category)
    : m_subsystem(std::move(subsystem))
    , m_category(std::move(category))
{
}

bool Logger::isEnabled() const
{
    LogState& s = state();
    const std::lock_guard guard(s.lock);
    return !s.disabledSubsystems.contains(m_subsystem);
}

void Logger::log(const QString& message) const
{
    // Holds the hook beyond the locked block. Calling it under the lock would deadlock once a hook
    // logged a line itself, as std::mutex is not recursive.
    std::shared_ptr<const LogCaptureHook> capture;
    {
        LogState& s = state();
        const std::lock_guard guard(s.lock);
        if (s.disabledSubsystems.contains(m_subsystem))
            return;
        capture = s.capture;
    }
    const LogEntry entry{m_subsystem, m_category, message};
    if (capture)
        (*capture)(entry);
    else
        writeToStandardError(entry);
}

void setLogEnabled(const QString& subsystem, bool enabled)
{
    LogState& s = state();
    const std::lock_guard guard(s.lock);
    if (enabled)
        s.disabledSubsystems.remove(subsystem);
    else
        s.disabledSubsystems.insert(subsystem);
}

LogCaptureHook setLogCapture(LogCaptureHook hook)
{
    // An empty function becomes a null pointer, since log tests just the pointer and calling an
    // empty std::function throws.
    auto next = hook ? std::make_shared<const LogCaptureHook>(std::move(hook)) : nullptr;
    // Outlives the locked block, so a hook whose last owner this is gets destroyed without the
    // lock held.
    std::shared_ptr<const LogCaptureHook> previous;
    {
        LogState& s = state();
        const std::lock_guard guard(s.lock);
        previous = std::exchange(s.capture, std::move(next));
    }
    return previous ? *previous : LogCaptureHook{};
}

} // namespace Platform
