#pragma once

#include "PlatformFoundation/Date.h"

#include <QObject>
#include <functional>
#include <map>

namespace Platform::Cloud {

// Runs actions later on the main thread. Sync work that waits (automatic syncs, retries after a rate
// limit) goes through one, so tests can move time on instead of sleeping.
class Scheduler {
public:
    virtual ~Scheduler() = default;
    virtual Platform::Date now() const = 0;
    // Runs action once, delaySeconds from now (at once on the next turn for 0 or less).
    virtual void schedule(double delaySeconds, std::function<void()> action) = 0;
};

// Wall-clock time and Qt timers.
class TimerScheduler final : public Scheduler {
public:
    Platform::Date now() const override;
    void schedule(double delaySeconds, std::function<void()> action) override;

private:
    QObject m_context;
};

// Virtual time for tests: nothing runs until advance() moves the clock past an action's time.
class VirtualScheduler final : public Scheduler {
public:
    explicit VirtualScheduler(Platform::Date start = Platform::Date(1'700'000'000.0));

    Platform::Date now() const override { return m_now; }
    void schedule(double delaySeconds, std::function<void()> action) override;

    // Moves the clock on, running every action that falls due in time order (actions scheduled by
    // those actions included); each runs with the clock set to its own time.
    void advance(double seconds);
    std::size_t scheduledCount() const { return m_actions.size(); }

private:
    Platform::Date m_now;
    std::multimap<Platform::Date, std::function<void()>> m_actions;
};

} // namespace Platform::Cloud
