#pragma once

#include <QString>
#include <QStringList>

#include <sys/types.h>

namespace Platform::Desktop {

// Set in a new instance's environment to the pid of the instance that started it, so that its
// single-instance check can wait for that one to end instead of handing off to it.
inline constexpr const char* relaunchedFromVariable = "PLATFORM_DESKTOP_RELAUNCHED_FROM";

// Starts `executable` with `arguments` as a new instance: detached in a session of its own (it
// outlives this process and its terminal), with /dev/null on descriptors 0-2 and no other descriptor,
// this process's environment plus the marker above. The pid, or -1 when it could not be started.
pid_t startNewInstance(const QString& executable, const QStringList& arguments);

} // namespace Platform::Desktop
