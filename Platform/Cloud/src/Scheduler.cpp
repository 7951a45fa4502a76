/*
 * Runs delayed actions on Qt's event loop, or on a virtual clock that moves only through
 * advance().
 */
#include "PlatformCloud/Scheduler.h"

#include <QTimer>
#include <algorithm>
#include <cmath>

namespace Platform::Cloud {

Platform::Date TimerScheduler::now() const
{
    return Platform::Date::wallNow();
}

void TimerScheduler::schedule(double delaySeconds, std::function<void()> action)
{
    // Rounded up so that rounding never shortens a delay: 0.0015 s becomes 2 ms. The upper bound
    // fits an int.
    const auto milliseconds = static_cast<int>(std::clamp(std::ceil(delaySeconds * 1000.0), 0.0, 2.0e9));
    QTimer::singleShot(milliseconds, &m_context, std::move(action));
}

VirtualScheduler::VirtualScheduler(Platform::Date start)
    : m_now(start)
{
}

void VirtualScheduler::schedule(double delaySeconds, std::function<void()> action)
{
    m_actions.emplace(m_now.addingSeconds(std::max(0.0, delaySeconds)), std::move(action));
}

void VirtualScheduler::advance(double seconds)
{
    const Platform::Date end = m_now.addingSeconds(std::max(0.0, seconds));
    while (!m_actions.empty() && m_actions.begin()->first <= end) {
        // Taken out before it runs, so an action may schedule others; those due by `end` still run
        // here.
        auto next = m_actions.extract(m_actions.begin());
        m_now = next.key();
        next.mapped()();
    }
    m_now = end;
}

} // namespace Platform::Cloud
