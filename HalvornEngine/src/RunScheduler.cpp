#include "HalvornEngine/RunScheduler.h"

#include "HalvornEngine/Clock.h"

#include <PlatformDesktop/BootTimeScheduler.h>

#include <QPointer>

#include <algorithm>

namespace Halvorn {

struct RunScheduler::IdleAwaiter {
    RunScheduler* scheduler;
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> waiter) { scheduler->m_idleWaiters.push_back(waiter); }
    void await_resume() const noexcept {}
};

RunScheduler::RunScheduler(const Clock& clock, double interval, std::optional<Platform::Date> lastRunAt,
                           double pendingDelay, Sleep sleep, Run run, QObject* parent)
    : QObject(parent)
    , m_clock(clock)
    , m_interval(interval)
    , m_pendingDelay(pendingDelay)
    , m_sleep(std::move(sleep))
    , m_run(std::move(run))
    , m_lastRunAt(lastRunAt)
{
    if (!m_sleep) {
        m_waits = Platform::Desktop::BootTimeScheduler::shared();
        m_ownSleeps = std::make_shared<Platform::Sleeps>(m_waits);
    }
}

RunScheduler::RunScheduler(const Clock& clock, double interval, std::optional<Platform::Date> lastRunAt,
                           double pendingDelay, std::shared_ptr<Platform::Scheduler> waits, Run run, QObject* parent)
    : RunScheduler(clock, interval, lastRunAt, pendingDelay, Sleep(), std::move(run), parent)
{
    if (waits) {
        m_waits = std::move(waits);
        m_ownSleeps = std::make_shared<Platform::Sleeps>(m_waits);
    }
}

RunScheduler::~RunScheduler()
{
    for (const auto& timer : {m_ticker, m_pendingTimer, m_atTimer}) {
        if (timer)
            timer->cancel();
    }
    if (m_ownSleeps)
        m_ownSleeps->end();
}

// The ticker and the timers, woken by the given sleep or on the scheduler's own waits. A sleep that
// throws, or a wait that was ended, answers false.
QCoro::Task<bool> RunScheduler::sleepFor(Sleep sleep, std::shared_ptr<Platform::Sleeps> ownSleeps, double seconds)
{
    if (!sleep)
        co_return co_await Platform::Sleeps::wait(std::move(ownSleeps), seconds);
    try {
        co_await sleep(seconds);
    } catch (...) {
        co_return false;
    }
    co_return true;
}

void RunScheduler::start()
{
    if (m_ticker)
        return;
    startRun();
    m_ticker = Timer{};
    tick(m_ticker->cancelled);
}

QCoro::Task<> RunScheduler::tick(std::shared_ptr<bool> cancelled)
{
    const QPointer<RunScheduler> self(this);
    const double interval = m_interval;
    const Sleep sleep = m_sleep;
    const std::shared_ptr<Platform::Sleeps> ownSleeps = m_ownSleeps;
    while (!*cancelled) {
        // The scheduler may be gone when the sleep returns: nothing of it is touched before the check.
        if (!co_await sleepFor(sleep, ownSleeps, interval))
            co_return;
        if (*cancelled || !self)
            co_return;
        self->startRun();
    }
}

void RunScheduler::stop()
{
    for (std::optional<Timer>* timer : {&m_ticker, &m_pendingTimer, &m_atTimer}) {
        if (*timer)
            (*timer)->cancel();
        timer->reset();
    }
    // Every wait of its own ends now rather than when its time comes; a later start waits afresh.
    if (m_ownSleeps)
        std::exchange(m_ownSleeps, std::make_shared<Platform::Sleeps>(m_waits))->end();
    resumeIdleWaiters();
}

void RunScheduler::wake()
{
    if (m_running)
        return;
    if (m_lastRunAt && m_clock.now().secondsSince(*m_lastRunAt) < m_interval)
        return;
    startRun();
}

void RunScheduler::runNow()
{
    startRun();
}

void RunScheduler::pendingChanged()
{
    // The first request of a burst sets the time; later ones ride along.
    if (m_pendingTimer)
        return;
    ++m_pendingGeneration;
    m_pendingTimer = Timer{};
    fireAfter(m_pendingDelay, m_pendingTimer->cancelled, true, m_pendingGeneration);
}

void RunScheduler::runAt(Platform::Date date)
{
    if (m_atTimer)
        m_atTimer->cancel();
    ++m_atGeneration;
    const double delay = std::max(0.0, date.secondsSince(m_clock.now()));
    m_atTimer = Timer{};
    fireAfter(delay, m_atTimer->cancelled, false, m_atGeneration);
}

QCoro::Task<> RunScheduler::fireAfter(double seconds, std::shared_ptr<bool> cancelled, bool pending, int generation)
{
    const QPointer<RunScheduler> self(this);
    if (!co_await sleepFor(m_sleep, m_ownSleeps, seconds))
        co_return;
    if (*cancelled || !self)
        co_return;
    self->fired(pending, generation);
}

void RunScheduler::fired(bool pending, int generation)
{
    std::optional<Timer>& timer = pending ? m_pendingTimer : m_atTimer;
    const int current = pending ? m_pendingGeneration : m_atGeneration;
    // A stopped or replaced timer whose wake-up still arrives.
    if (!timer || generation != current)
        return;
    timer.reset();
    startRun();
}

void RunScheduler::startRun()
{
    if (m_running) {
        m_rerun = true;
        return;
    }
    m_running = true;
    performRun();
}

QCoro::Task<> RunScheduler::performRun()
{
    const QPointer<RunScheduler> self(this);
    do {
        m_rerun = false;
        m_lastRunAt = m_clock.now();
        try {
            co_await m_run();
        } catch (...) {
            // A run reports through its own channels; a stray exception must not leave the scheduler
            // believing forever that a run is in progress.
        }
        if (!self)
            co_return;
    } while (m_rerun);
    m_running = false;
    resumeIdleWaiters();
}

bool RunScheduler::isIdle() const
{
    return !m_running && !m_pendingTimer;
}

QCoro::Task<> RunScheduler::waitUntilIdle()
{
    if (isIdle())
        co_return;
    co_await IdleAwaiter{this};
}

void RunScheduler::resumeIdleWaiters()
{
    if (m_running || m_pendingTimer)
        return;
    const std::vector<std::coroutine_handle<>> waiters = std::exchange(m_idleWaiters, {});
    for (const std::coroutine_handle<> waiter : waiters)
        waiter.resume();
}

} // namespace Halvorn
