#pragma once

#include <PlatformDesktop/LifeCycle.h>

#include <QString>

namespace Halvorn::Relaunch {

// The program to start again: the bundle's executable, else the file this process runs from.
QString executablePath();

// Starts a new instance of the application and quits this one without the quit question, also when
// the new instance failed to start (the failure is logged; the user opens the app again by hand).
// The quit follows from the event loop, after the caller has returned.
void perform(Platform::Desktop::LifeCycle& lifeCycle);

} // namespace Halvorn::Relaunch
