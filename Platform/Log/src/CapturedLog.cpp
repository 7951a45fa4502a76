#include "PlatformLog/CapturedLog.h"

#include <mutex>

namespace Platform {

// Shared with the installed hook, so a line logged on another thread while the capture ends still
// has somewhere to go.
struct CapturedLog::Lines {
    mutable std::mutex lock;
    std::vector<LogEntry> entries;
};

CapturedLog::CapturedLog()
    : m_lines(std::make_shared<Lines>())
{
    m_previous = setLogCapture([lines = m_lines](const LogEntry& entry) {
        const std::lock_guard guard(lines->lock);
        lines->entries.push_back(entry);
    });
}

CapturedLog::~CapturedLog()
{
    setLogCapture(std::move(m_previous));
}

std::vector<LogEntry> CapturedLog::entries() const
{
    const std::lock_guard guard(m_lines->lock);
    return m_lines->entries;
}

QStringList CapturedLog::messages() const
{
    QStringList result;
    for (const LogEntry& entry : entries())
        result.append(entry.message);
    return result;
}

} // namespace Platform
