#include "ContinuousSleep.h"

#include <QCoroSignal>
#include <QSocketNotifier>
#include <QTimer>

#include <cmath>
#include <ctime>

#include <sys/timerfd.h>
#include <unistd.h>

namespace Halvorn {

QCoro::Task<> sleepOnBootClock(double seconds)
{
    const int fd = ::timerfd_create(CLOCK_BOOTTIME, TFD_NONBLOCK | TFD_CLOEXEC);
    if (fd < 0)
        co_return;
    const double wait = std::isfinite(seconds) && seconds > 0 ? seconds : 0;
    itimerspec due{};
    due.it_value.tv_sec = static_cast<time_t>(wait);
    due.it_value.tv_nsec = static_cast<long>((wait - std::floor(wait)) * 1e9);
    if (due.it_value.tv_sec == 0 && due.it_value.tv_nsec == 0)
        due.it_value.tv_nsec = 1; // an all-zero time would disarm the timer
    if (::timerfd_settime(fd, 0, &due, nullptr) != 0) {
        ::close(fd);
        co_return;
    }
    // The notifier's signal comes while it is being handled; a zero timer hands the wake-up to the loop,
    // so that the waiter is not resumed inside the notifier's own delivery.
    QTimer wake;
    wake.setSingleShot(true);
    QSocketNotifier expired(fd, QSocketNotifier::Read);
    QObject::connect(&expired, &QSocketNotifier::activated, &wake, [&wake, &expired] {
        expired.setEnabled(false);
        wake.start(0);
    });
    co_await qCoro(&wake, &QTimer::timeout);
    ::close(fd);
}

} // namespace Halvorn
