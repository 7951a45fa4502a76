#pragma once

#include "PlatformFoundation/Date.h"

#include <QObject>
#include <QPointer>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <unordered_map>

namespace Platform {

// Runs actions later on the main thread. Everything that waits (automatic syncs, retries after a rate
// limit, interface delays and tickers) goes through one, so tests can move time on instead of sleeping.
class Scheduler {
public:
    // Names one scheduled action so it can be cancelled; 0 never names one.
    using Token = std::uint64_t;

    virtual ~Scheduler() = default;
    virtual Platform::Date now() const = 0;
    // Seconds on a clock that only goes forward, at the pace the scheduler's actions fall due: a wait
    // measured across calls on it is not lengthened by a wall clock set back. Its zero means nothing.
    virtual double steadySeconds() const = 0;
    // Runs action once, delaySeconds from now (on a later turn, never inside the call, for 0 or less).
    virtual Token schedule(double delaySeconds, std::function<void()> action) = 0;
    // Drops an action that has not run yet; a token already run, cancelled or 0 is ignored.
    virtual void cancel(Token token) = 0;
    // Whether the action is still waiting to run.
    virtual bool isScheduled(Token token) const = 0;

    // Like schedule(), but the action never runs once owner is gone, so a closed view's delayed work
    // cannot touch freed state.
    Token after(double delaySeconds, const QObject* owner, std::function<void()> action)
    {
        return schedule(delaySeconds, [guard = QPointer<const QObject>(owner), action = std::move(action)] {
            if (guard)
                action();
        });
    }
    // The same guard for owners that live in a shared_ptr.
    template <typename Owner>
    Token after(double delaySeconds, const std::shared_ptr<Owner>& owner, std::function<void()> action)
    {
        return schedule(delaySeconds, [guard = std::weak_ptr<Owner>(owner), action = std::move(action)] {
            if (auto alive = guard.lock())
                action();
        });
    }
};

// Wall-clock time and Qt timers.
class TimerScheduler final : public Scheduler {
public:
    TimerScheduler();
    ~TimerScheduler() override;

    Platform::Date now() const override;
    double steadySeconds() const override;
    Token schedule(double delaySeconds, std::function<void()> action) override;
    void cancel(Token token) override;
    bool isScheduled(Token token) const override;

private:
    QObject m_context;
    Token m_lastToken = 0;
    std::unordered_map<Token, QObject*> m_timers;
};

// Virtual time for tests: nothing runs until advance() moves the clock past an action's time.
class VirtualScheduler final : public Scheduler {
public:
    explicit VirtualScheduler(Platform::Date start = Platform::Date(1'700'000'000.0));

    Platform::Date now() const override { return m_now; }
    // Virtual time only goes forward.
    double steadySeconds() const override { return m_now.secondsSince1970(); }
    Token schedule(double delaySeconds, std::function<void()> action) override;
    void cancel(Token token) override;
    bool isScheduled(Token token) const override { return m_dueTimes.contains(token); }

    // Moves the clock on, running every action that falls due in time order (actions scheduled by
    // those actions included; equal times in the order they were scheduled); each runs with the
    // clock set to its own time.
    void advance(double seconds);
    // Runs what is due now without moving the clock (actions scheduled with no delay).
    void runDue() { advance(0); }
    std::size_t scheduledCount() const { return m_actions.size(); }
    // Seconds until the next action falls due, or a negative value when nothing waits.
    double secondsUntilNext() const;

private:
    Platform::Date m_now;
    Token m_lastToken = 0;
    std::map<std::pair<Platform::Date, Token>, std::function<void()>> m_actions;
    std::unordered_map<Token, Platform::Date> m_dueTimes;
};

} // namespace Platform
