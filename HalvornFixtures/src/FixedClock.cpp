/*
 * Serves a stored time that setNow replaces and advance shifts by seconds, with one lock guarding
 * reads and changes alike.
 */
#include "HalvornFixtures/FixedClock.h"

namespace Halvorn {

Platform::Date FixedClock::now() const
{
    const std::lock_guard guard(m_lock);
    return m_now;
}

void FixedClock::setNow(Platform::Date date)
{
    const std::lock_guard guard(m_lock);
    m_now = date;
}

void FixedClock::advance(double seconds)
{
    const std::lock_guard guard(m_lock);
    m_now = m_now.addingSeconds(seconds);
}

} // namespace Halvorn
