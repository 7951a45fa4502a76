#pragma once

#include <QString>
#include <QStringList>

#include <chrono>
#include <optional>

// Starting a fresh instance of a program while this one still runs (a relaunch, or the updater
// handing over to a new version).
namespace Platform::Desktop {

// Set in the new instance's environment to this process's id. The new instance's single-instance
// check reads it and waits for that process to end instead of handing its launch over to it.
inline constexpr const char* predecessorVariable = "PLATFORM_DESKTOP_PREDECESSOR_PID";

struct NewInstance {
    std::optional<qint64> pid; // set when the program started
    QString error;             // why it did not, otherwise empty
};

// Starts `executable` with `arguments` detached from this process: in a session of its own, with
// only standard input, output and error inherited, default signal handling and an empty signal
// mask, and this process's environment plus predecessorVariable. No shell is involved. The child is
// reaped in the background should it end while this process still runs.
NewInstance startNewInstance(const QString& executable, const QStringList& arguments = {});

// Waits until the process `pid` (a child or not) has ended, woken by the kernel rather than by
// looking again and again. True when it ended within `wait` or was gone already.
bool waitForProcessEnd(qint64 pid, std::chrono::milliseconds wait);

} // namespace Platform::Desktop
