#pragma once

#include <PlatformFoundation/Date.h>

#include <QDate>
#include <QString>
#include <QTime>
#include <QTimeZone>
#include <optional>

// Calendar days in a given time zone: the one place where instants (Platform::Date) meet the user's
// wall clock. Everything here is the Gregorian calendar with Monday-based weeks, whatever the user's
// locale prefers, and every function takes the time zone explicitly so that callers and tests decide
// which zone counts (the user's is userTimeZone()).
//
// Daylight-saving rules, applied alike everywhere:
// - a wall time that a change skips becomes the next time that exists (02:30 on a day that jumps from
//   02:00 to 03:00 is 03:00, and a day whose midnight is skipped starts at the end of the gap);
// - a wall time that occurs twice is its first occurrence.
//
// Functions give none where the calendar cannot form a result: an instant that is not finite or lies
// outside the years 1 to 9999, an invalid date or time, or an invalid time zone.
namespace Halvorn::CalendarDay {

// The user's current time zone, which stands for "the user's calendar" throughout the system.
QTimeZone userTimeZone();

// The calendar date on which `instant` falls in `zone`.
std::optional<QDate> dayOf(Platform::Date instant, const QTimeZone& zone);

// The wall-clock time of day of `instant` in `zone`, to the millisecond.
std::optional<QTime> timeOfDay(Platform::Date instant, const QTimeZone& zone);

// The instant at which `day` shows `time` on the wall clock in `zone`, by the daylight-saving rules
// above. A day skipped entirely by a zone moving across the date line gives the first instant after it.
std::optional<Platform::Date> wallTime(const QDate& day, const QTime& time, const QTimeZone& zone);
std::optional<Platform::Date> wallTime(const QDate& day, int hour, int minute, const QTimeZone& zone);

// The first instant of `day`: its midnight, or the end of the gap when midnight is skipped.
std::optional<Platform::Date> startOfDay(const QDate& day, const QTimeZone& zone);
// The first instant of the day on which `instant` falls.
std::optional<Platform::Date> startOfDay(Platform::Date instant, const QTimeZone& zone);
// The first instant of the day after the one on which `instant` falls.
std::optional<Platform::Date> startOfNextDay(Platform::Date instant, const QTimeZone& zone);

// `instant` moved by `days` calendar days at the same wall-clock time (a day is not always 86400
// seconds long); the time is resolved by the daylight-saving rules above.
std::optional<Platform::Date> addingDays(Platform::Date instant, int days, const QTimeZone& zone);

// The Monday of the week that holds `day`.
QDate weekStart(const QDate& day);
// Monday 0 through Sunday 6; -1 for an invalid date.
int weekdayIndex(const QDate& day);
// The full English name of the weekday ("Monday"), whatever the user's language; empty for an
// invalid date.
QString englishWeekdayName(const QDate& day);

// The day key "YYYY-MM-DD" (four-digit year, two-digit month and day, zero-padded) by which plan
// slots and day-based bookkeeping name a day; empty for an invalid date.
QString dayKey(const QDate& day);

} // namespace Halvorn::CalendarDay
