#pragma once

#include "HalvornSystem/CalendarSource.h"

#include "PlatformCalendar/EventStore.h"

namespace Halvorn {

// The calendar source over the system's calendar store. Access is checked on every call, so the same
// object starts answering once the user grants full access; nothing is cached.
class SystemCalendar final : public CalendarSource {
public:
    SystemCalendar();
    explicit SystemCalendar(Platform::EventStore store);

    // Empty without full access.
    QList<CalendarInfo> calendars() const override;

    // Empty without full access. All-day events and events marked free do not count; tentative ones do.
    // Each event counts whole, from its start to its end (an end before the start counts as an instant).
    QList<DateInterval> busy(const DateInterval& window,
                             const std::optional<QSet<QString>>& calendarIDs) const override;

private:
    bool hasFullAccess() const;

    Platform::EventStore m_store;
};

} // namespace Halvorn
