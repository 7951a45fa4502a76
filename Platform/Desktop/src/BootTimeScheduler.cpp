#include "PlatformDesktop/BootTimeScheduler.h"

#include <QSocketNotifier>
#include <QTimer>

#include <cmath>
#include <ctime>
#include <sys/timerfd.h>
#include <unistd.h>

namespace Platform::Desktop {

// One armed timer: a boot-time timerfd watched by a notifier. Without a timerfd (it cannot fail on a
// working system) a plain Qt timer stands in.
struct BootTimeScheduler::Pending {
    int fd = -1;
    std::unique_ptr<QSocketNotifier> notifier;
    std::unique_ptr<QTimer> fallback;
    std::function<void()> action;

    ~Pending()
    {
        notifier.reset();
        if (fd >= 0)
            ::close(fd);
    }
};

BootTimeScheduler::BootTimeScheduler() = default;
BootTimeScheduler::~BootTimeScheduler() = default;

Platform::Date BootTimeScheduler::now() const
{
    return Platform::Date::wallNow();
}

double BootTimeScheduler::steadySeconds() const
{
    // The clock its timers run on, which goes on while the computer sleeps.
    timespec now{};
    ::clock_gettime(CLOCK_BOOTTIME, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

Platform::Scheduler::Token BootTimeScheduler::schedule(double delaySeconds, std::function<void()> action)
{
    const Token token = ++m_lastToken;
    auto pending = std::make_unique<Pending>();
    pending->action = std::move(action);
    const double wait = std::isfinite(delaySeconds) && delaySeconds > 0 ? delaySeconds : 0;
    const auto fire = [this, token] {
        // Taken out first: the action may schedule or cancel, and its own entry is gone by then.
        const auto found = m_pending.find(token);
        if (found == m_pending.end())
            return;
        std::unique_ptr<Pending> done = std::move(found->second);
        m_pending.erase(found);
        if (done->notifier)
            done->notifier->setEnabled(false);
        const std::function<void()> run = std::move(done->action);
        done.reset();
        run();
    };
    pending->fd = ::timerfd_create(CLOCK_BOOTTIME, TFD_NONBLOCK | TFD_CLOEXEC);
    if (pending->fd >= 0) {
        itimerspec armed{};
        armed.it_value.tv_sec = static_cast<time_t>(wait);
        armed.it_value.tv_nsec = static_cast<long>((wait - std::floor(wait)) * 1e9);
        if (armed.it_value.tv_sec == 0 && armed.it_value.tv_nsec == 0)
            armed.it_value.tv_nsec = 1; // zero would disarm the timer
        ::timerfd_settime(pending->fd, 0, &armed, nullptr);
        pending->notifier = std::make_unique<QSocketNotifier>(pending->fd, QSocketNotifier::Read);
        // The notifier is deleted inside `fire`, which must not happen in its own signal: it goes quiet
        // here and the action follows on the next turn.
        QSocketNotifier* notifier = pending->notifier.get();
        QObject::connect(notifier, &QSocketNotifier::activated, &m_context, [this, notifier, fire] {
            notifier->setEnabled(false);
            QMetaObject::invokeMethod(&m_context, fire, Qt::QueuedConnection);
        });
    } else {
        pending->fallback = std::make_unique<QTimer>();
        pending->fallback->setSingleShot(true);
        QObject::connect(pending->fallback.get(), &QTimer::timeout, &m_context, fire, Qt::QueuedConnection);
        pending->fallback->start(static_cast<int>(std::min(wait * 1000.0, 2'000'000'000.0)));
    }
    m_pending.emplace(token, std::move(pending));
    return token;
}

void BootTimeScheduler::cancel(Token token)
{
    m_pending.erase(token);
}

bool BootTimeScheduler::isScheduled(Token token) const
{
    return m_pending.contains(token);
}

std::shared_ptr<BootTimeScheduler> BootTimeScheduler::shared()
{
    static const std::shared_ptr<BootTimeScheduler> scheduler = std::make_shared<BootTimeScheduler>();
    return scheduler;
}

} // namespace Platform::Desktop
