#include "ContinuousSleep.h"

#include <PlatformDesktop/BootTimeScheduler.h>

#include <QCoroSignal>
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
    co_await qCoro(&wake, &QTimer::timeout);
}

} // namespace Halvorn
