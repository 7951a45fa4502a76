#pragma once

#include <QString>
#include <functional>

namespace Platform {

// One line as the log received it.
struct LogEntry {
    QString subsystem;
    QString category;
    QString message;

    friend bool operator==(const LogEntry&, const LogEntry&) = default;
};

// A named log of the process, standing in for the system's unified log: every line goes to stderr
// (where the user's journal picks it up) as "subsystem/category: message". Loggers hold no state of
// their own, so one may be shared by any number of threads.
class Logger {
public:
    Logger(QString subsystem, QString category);

    const QString& subsystem() const { return m_subsystem; }
    const QString& category() const { return m_category; }

    // Whether lines of this logger's subsystem are recorded at all (see setLogEnabled).
    bool isEnabled() const;

    // Records one line at the default level; nothing happens while the subsystem is disabled.
    void log(const QString& message) const;

private:
    QString m_subsystem;
    QString m_category;
};

// Stands in for the system's per-subsystem log configuration: a disabled subsystem records nothing.
// Every subsystem starts enabled.
void setLogEnabled(const QString& subsystem, bool enabled);

using LogCaptureHook = std::function<void(const LogEntry&)>;

// Sends every line of every logger to `hook` instead of stderr; an empty hook sends lines to stderr
// again. Returns the hook installed before, so a caller can put it back. The hook is called on the
// thread that logged, outside any lock of the log, and must be safe to call from several threads.
LogCaptureHook setLogCapture(LogCaptureHook hook);

} // namespace Platform
