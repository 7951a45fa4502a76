#pragma once

#include <PlatformFoundation/Date.h>

#include <QLocale>
#include <QString>
#include <QTimeZone>

namespace Halvorn {

// The short text after "Updated ": the time of `date` alone when it falls on the day of `now`,
// otherwise its day and abbreviated month, " at ", and the time ("3 Mar at 14:05", "Mar 3 at
// 2:05 PM"). No "Yesterday", weekday or year, also for a day after now or in another year. The zone
// decides which moments share a day; the app passes the user's current zone and locale. Empty when
// `date` cannot be placed on a calendar.
QString statusStamp(Platform::Date date, Platform::Date now, const QTimeZone& zone, const QLocale& locale);

// The last-run text of the server's connection line: the same as statusStamp, with "at " before a
// time of today ("at 14:05").
QString lastRunText(Platform::Date lastRun, Platform::Date now, const QTimeZone& zone, const QLocale& locale);

} // namespace Halvorn
