#pragma once

#include <QCoroTask>

namespace Halvorn {

// Waits the given seconds counted on the boot-time clock, which goes on while the computer sleeps,
// and without a timer's slack: an hourly run that is due during a suspend comes right after the
// wake-up, not an hour of awake time later. On the calling thread's event loop. A wait that cannot
// be armed ends at once.
QCoro::Task<> sleepOnBootClock(double seconds);

} // namespace Halvorn
