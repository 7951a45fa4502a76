/*
 * Runs actions after a delay, either on Qt timers in real time or on a clock that moves only when
 * told to. Both forget an action before calling it, so one that cancels its own token from inside
 * its run finds nothing to cancel. On the virtual clock, actions run in order of due time, then of
 * token, and each sees its own due time as the current time.
 */
#include "PlatformFoundation/Scheduler.h"

#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cmath>

namespace Platform {

TimerScheduler::TimerScheduler() = default;

TimerScheduler::~TimerScheduler()
{
    // The timers are children of m_context and go with it; clearing first keeps no dangling entries
    // for anything that runs during destruction.
    m_timers.clear();
}

Platform::Date TimerScheduler::now() const
{
    return Platform::Date::wallNow();
}

double TimerScheduler::steadySeconds() const
{
    // The clock Qt's timers run on.
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

Scheduler::Token TimerScheduler::schedule(double delaySeconds, std::function<void()> action)
{
    // Rounded up so that the delay is not cut short: 0.0012 s is 1.2 ms and becomes 2 ms. The
    // upper bound of 2.0e9 keeps the value inside an int.
    const auto milliseconds = static_cast<int>(std::clamp(std::ceil(delaySeconds * 1000.0), 0.0, 2.0e9));
    const Token token = ++m_lastToken;
    auto* timer = new QTimer(&m_context);
    timer->setSingleShot(true);
    timer->setTimerType(Qt::PreciseTimer);
    QObject::connect(timer, &QTimer::timeout, &m_context, [this, token, timer, action = std::move(action)] {
        m_timers.erase(token);
        timer->deleteLater();
        action();
    });
    m_timers.emplace(token, timer);
    timer->start(milliseconds);
    return token;
}

void TimerScheduler::cancel(Token token)
{
    const auto found = m_timers.find(token);
    if (found == m_timers.end())
        return;
    QObject* timer = found->second;
    m_timers.erase(found);
    // The action may be cancelling itself from inside its own run; deleteLater keeps that safe.
    static_cast<QTimer*>(timer)->stop();
    timer->deleteLater();
}

bool TimerScheduler::isScheduled(Token token) const
{
    return m_timers.contains(token);
}

VirtualScheduler::VirtualScheduler(Platform::Date start)
    : m_now(start)
{
}

Scheduler::Token VirtualScheduler::schedule(double delaySeconds, std::function<void()> action)
{
    const Token token = ++m_lastToken;
    const Platform::Date due = m_now.addingSeconds(std::max(0.0, delaySeconds));
    m_actions.emplace(std::pair(due, token), std::move(action));
    m_dueTimes.emplace(token, due);
    return token;
}

void VirtualScheduler::cancel(Token token)
{
    const auto found = m_dueTimes.find(token);
    if (found == m_dueTimes.end())
        return;
    // The key is rebuilt from the stored due time, since m_actions is ordered by due time and
    // cannot be looked up by token alone.
    m_actions.erase(std::pair(found->second, token));
    m_dueTimes.erase(found);
}

void VirtualScheduler::advance(double seconds)
{
    const Platform::Date end = m_now.addingSeconds(std::max(0.0, seconds));
    while (!m_actions.empty() && m_actions.begin()->first.first <= end) {
        // Taken out before the call, so the action may schedule or cancel freely; what it
        // schedules for no later than end still runs in this advance.
        auto next = m_actions.extract(m_actions.begin());
        m_dueTimes.erase(next.key().second);
        m_now = next.key().first;
        next.mapped()();
    }
    m_now = end;
}

double VirtualScheduler::secondsUntilNext() const
{
    if (m_actions.empty())
        return -1;
    return std::max(0.0, m_actions.begin()->first.first.secondsSince(m_now));
}

} // namespace Platform
