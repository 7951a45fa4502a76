#pragma once

#include "PlatformFoundation/Scheduler.h"

namespace Platform::Cloud {

// The sync engine's waits go through the scheduler every layer shares.
using Scheduler = Platform::Scheduler;
using TimerScheduler = Platform::TimerScheduler;
using VirtualScheduler = Platform::VirtualScheduler;

} // namespace Platform::Cloud
