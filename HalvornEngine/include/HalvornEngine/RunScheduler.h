#pragma once

#include <PlatformFoundation/Date.h>
#include <PlatformFoundation/Sleeps.h>

#include <QCoroTask>
#include <QObject>

#include <coroutine>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace Halvorn {

class Clock;

// Decides when an engine run happens: a ticker every interval from start, a wake-up that runs only
// when the last run is an interval old, an immediate request, a debounced phone request and a planned
// time. One run at a time; whatever asks during a run makes exactly one more run follow. Lives on the
// main thread, which serialises every call.
class RunScheduler final : public QObject {
public:
    static constexpr double defaultPendingDelay = 10;

    // Waits the given seconds; may throw to say it was cancelled. The live one counts on the boot-time
    // clock, without slack, so that the time a suspended computer slept counts too.
    using Sleep = std::function<QCoro::Task<>(double seconds)>;
    using Run = std::function<QCoro::Task<>()>;

    // The clock is not owned and must outlive the scheduler. An empty sleep means the live one.
    RunScheduler(const Clock& clock, double interval, std::optional<Platform::Date> lastRunAt, double pendingDelay,
                 Sleep sleep, Run run, QObject* parent = nullptr);
    // Waits on the given scheduler, which stopping ends at once like the live one.
    RunScheduler(const Clock& clock, double interval, std::optional<Platform::Date> lastRunAt, double pendingDelay,
                 std::shared_ptr<Platform::Scheduler> waits, Run run, QObject* parent = nullptr);
    ~RunScheduler() override;

    void start();
    // Ends the ticker and both timers; a run in progress finishes.
    void stop();
    void wake();
    void runNow();
    void pendingChanged();
    // Replaces any planned time; one in the past runs at once.
    void runAt(Platform::Date date);
    // Returns when no run is in progress and no debounce timer is armed; a planned time does not count.
    QCoro::Task<> waitUntilIdle();
    bool isIdle() const;

    const std::optional<Platform::Date>& lastRunAt() const { return m_lastRunAt; }
    bool isRunning() const { return m_running; }

private:
    // A timer or the ticker: cancelling only marks it; it ends when its sleep returns, which on a
    // scheduler of the run scheduler's own stop() brings about at once.
    struct Timer {
        std::shared_ptr<bool> cancelled = std::make_shared<bool>(false);
        void cancel() const { *cancelled = true; }
    };
    struct IdleAwaiter;

    static QCoro::Task<bool> sleepFor(Sleep sleep, std::shared_ptr<Platform::Sleeps> ownSleeps, double seconds);
    QCoro::Task<> tick(std::shared_ptr<bool> cancelled);
    QCoro::Task<> fireAfter(double seconds, std::shared_ptr<bool> cancelled, bool pending, int generation);
    void fired(bool pending, int generation);
    void startRun();
    QCoro::Task<> performRun();
    void resumeIdleWaiters();

    const Clock& m_clock;
    const double m_interval;
    const double m_pendingDelay;
    const Sleep m_sleep;
    // Without a sleep given: the scheduler waited on (the boot-time clock's unless one was given) and the
    // waits on it, which stopping ends.
    std::shared_ptr<Platform::Scheduler> m_waits;
    std::shared_ptr<Platform::Sleeps> m_ownSleeps;
    const Run m_run;
    std::optional<Platform::Date> m_lastRunAt;
    bool m_running = false;
    bool m_rerun = false;
    std::optional<Timer> m_ticker;
    std::optional<Timer> m_pendingTimer;
    int m_pendingGeneration = 0;
    std::optional<Timer> m_atTimer;
    int m_atGeneration = 0;
    std::vector<std::coroutine_handle<>> m_idleWaiters;
};

} // namespace Halvorn
