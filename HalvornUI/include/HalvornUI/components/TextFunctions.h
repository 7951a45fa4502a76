#pragma once

#include <PlatformFoundation/Date.h>

#include <QLocale>
#include <QString>
#include <QTimeZone>

namespace Halvorn {
class TaskItem;
}

namespace Halvorn::UI {

// Where a task came from: "Added by you", or "Messages"/"Mail" followed by " · " and the
// conversation's label when it has one.
QString sourceLine(const TaskItem& task);

// The day key "YYYY-MM-DD" of the day the date falls on in the zone; a date the calendar cannot place
// takes 1970-01-01's parts.
QString dayKey(Platform::Date date, const QTimeZone& zone);

// A past moment: "today 14:05", "yesterday 23:50", or day and short month with the time ("7 Mar
// 14:05"). The three fixed words are English; the rest follows the locale.
QString recentTimeText(Platform::Date date, Platform::Date now, const QTimeZone& zone, const QLocale& locale);

// A coming day: "today 9:00", "tomorrow 9:00", the short weekday for the next six days ("Fri"),
// else day and short month ("14 Mar") — also for any day already past.
QString upcomingDayText(Platform::Date date, Platform::Date now, const QTimeZone& zone, const QLocale& locale);

} // namespace Halvorn::UI
