#pragma once

#include "HalvornSystem/BusyIntervals.h"
#include "HalvornSystem/CalendarInfo.h"

#include <QList>
#include <QSet>
#include <QString>

#include <optional>

namespace Halvorn {

// Where the planner learns when the user is busy and the settings screen finds the calendars to choose
// from. Both calls are synchronous and never fail: whatever cannot be read gives empty lists.
class CalendarSource {
public:
    virtual ~CalendarSource() = default;

    // The event calendars, in the store's order.
    virtual QList<CalendarInfo> calendars() const = 0;

    // The busy time of the chosen calendars' events that overlap the window, as mergeBusy gives it.
    // No set means every calendar; an empty set means none.
    virtual QList<DateInterval> busy(const DateInterval& window,
                                     const std::optional<QSet<QString>>& calendarIDs) const = 0;
};

} // namespace Halvorn
