/*
 * Appends and reads under one mutex, so recording and inspection may happen on different threads.
 */
#include "HalvornTelemetry/RecordingSink.h"

namespace Halvorn {

void RecordingSink::track(const AnalyticsEvent& event)
{
    const std::lock_guard guard(m_lock);
    m_events.push_back(event);
}

void RecordingSink::identify(const QString& distinctId)
{
    const std::lock_guard guard(m_lock);
    m_identified.append(distinctId);
}

// Returns a copy made under the lock, so later events never alter the caller's list.
std::vector<AnalyticsEvent> RecordingSink::events() const
{
    const std::lock_guard guard(m_lock);
    return m_events;
}

QStringList RecordingSink::identified() const
{
    const std::lock_guard guard(m_lock);
    return m_identified;
}

} // namespace Halvorn
