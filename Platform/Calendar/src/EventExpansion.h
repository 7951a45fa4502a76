#pragma once

#include "ICalendarFile.h"
#include "PlatformCalendar/EventStore.h"

namespace Platform {

// The occurrences of the file's events that overlap the window (see EventStore::events), unsorted.
// Floating and all-day times are read in localZone.
QList<Event> expandEvents(const ICalendarFile& file, const DateInterval& window, const icaltimezone* localZone,
                          const QString& calendarIdentifier);

} // namespace Platform
