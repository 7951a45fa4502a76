/*
 * Answers busy queries from a list of events, skipping all-day and free ones and passing the rest,
 * unclipped, through mergeBusy.
 */
#include "HalvornFixtures/FakeCalendar.h"

namespace Halvorn {

QList<DateInterval> FakeCalendar::busy(const DateInterval& window, const std::optional<QSet<QString>>& calendarIDs) const
{
    QList<DateInterval> intervals;
    for (const FakeEvent& event : m_events) {
        if (calendarIDs && !calendarIDs->contains(event.calendarID))
            continue;
        if (event.isAllDay || event.isFree)
            continue;
        // Both ends are inclusive, so an event that merely touches the window counts.
        if (event.interval.start <= window.end && event.interval.end >= window.start)
            intervals.append(event.interval);
    }
    return mergeBusy(std::move(intervals));
}

} // namespace Halvorn
