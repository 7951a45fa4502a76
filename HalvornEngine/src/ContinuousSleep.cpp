#include "ContinuousSleep.h"

#include <PlatformDesktop/BootTimeScheduler.h>

#include <PlatformFoundation/TimerTimeout.h>

#include <QCoroTask>
#include <QPointer>
#include <QTimer>

namespace Halvorn {

QCoro::Task<> sleepOnBootClock(double seconds)
{
    // The zero timer hands the wake-up to the event loop, so that the waiter is not resumed inside the
    // scheduler's own delivery; a wait abandoned before it ends leaves an action that finds no timer.
    QTimer wake;
    wake.setSingleShot(true);
    Platform::Desktop::BootTimeScheduler::shared()->schedule(seconds, [target = QPointer<QTimer>(&wake)] {
        if (target)
            target->start(0);
    });
    Platform::TimerTimeout fired(wake);
    co_await fired.next();
}

} // namespace Halvorn
