/*
 * Answers which calendars exist and when the user is busy from the event store it holds. Both
 * queries check the store's authorization status first and give an empty list without full access.
 * The busy query then narrows the store's calendars to the chosen ones, fetches their events and
 * passes the spans that count to mergeBusy.
 */
#include "HalvornSystem/SystemCalendar.h"

#include <HalvornModel/AppFolders.h>

#include <algorithm>

namespace Halvorn {

SystemCalendar::SystemCalendar()
    : SystemCalendar(Platform::EventStore(Platform::EventStore::Configuration::standard(appFolders())))
{
}

SystemCalendar::SystemCalendar(Platform::EventStore store) : m_store(std::move(store)) {}

bool SystemCalendar::hasFullAccess() const
{
    // Write-only access does not let us read events, so it counts as none.
    return m_store.authorizationStatus() == Platform::AuthorizationStatus::authorized;
}

QList<CalendarInfo> SystemCalendar::calendars() const
{
    if (!hasFullAccess())
        return {};
    QList<CalendarInfo> infos;
    for (const Platform::Calendar& calendar : m_store.calendars())
        infos.append(CalendarInfo{calendar.calendarIdentifier, calendar.title});
    return infos;
}

QList<DateInterval> SystemCalendar::busy(const DateInterval& window,
                                         const std::optional<QSet<QString>>& calendarIDs) const
{
    if (!hasFullAccess())
        return {};
    QList<Platform::Calendar> chosen = m_store.calendars();
    if (calendarIDs) {
        chosen.removeIf([&](const Platform::Calendar& calendar) {
            return !calendarIDs->contains(calendar.calendarIdentifier);
        });
    }
    // Identifiers that match no calendar end here too, so the event query never gets an empty
    // list.
    if (chosen.isEmpty())
        return {};

    QList<DateInterval> intervals;
    for (const Platform::Event& event : m_store.events(window, chosen)) {
        if (event.isAllDay || event.availability == Platform::EventAvailability::free)
            continue;
        // An event from 10 to 9 becomes 10 to 10, since mergeBusy expects no end before its start.
        intervals.append(DateInterval{event.startDate, std::max(event.endDate, event.startDate)});
    }
    return mergeBusy(std::move(intervals));
}

} // namespace Halvorn
