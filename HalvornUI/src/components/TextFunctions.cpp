/*
 * Turns tasks and dates into the short texts and keys the interface shows. The date functions take
 * both `now` and the zone from the caller and compare calendar days in that zone, not elapsed
 * hours, so 23:59 and 00:01 count as different days.
 */
#include "HalvornUI/components/TextFunctions.h"

#include <HalvornModel/CalendarDay.h>
#include <HalvornModel/TaskItem.h>
#include <PlatformText/LocaleDates.h>

namespace Halvorn::UI {

namespace {

// A date for which dayOf gives no day matches nothing, not even itself.
bool sameDay(Platform::Date a, Platform::Date b, const QTimeZone& zone)
{
    const auto dayA = CalendarDay::dayOf(a, zone);
    const auto dayB = CalendarDay::dayOf(b, zone);
    return dayA && dayB && *dayA == *dayB;
}

QString dayAndMonth(Platform::Date date, const QTimeZone& zone, const QLocale& locale)
{
    return Platform::LocaleDates::withSkeleton(date, u"MMMd", locale, zone);
}

} // namespace

QString sourceLine(const TaskItem& task)
{
    QString name;
    switch (task.source()) {
    case TaskSource::manual:
        return QStringLiteral("Added by you");
    case TaskSource::messages:
        name = QStringLiteral("Messages");
        break;
    case TaskSource::mail:
        name = QStringLiteral("Mail");
        break;
    }
    // An empty label leaves the bare source name, without a dangling separator.
    const QString label = task.sourceLabel();
    return label.isEmpty() ? name : name + QStringLiteral(" \u00B7 ") + label;
}

QString dayKey(Platform::Date date, const QTimeZone& zone)
{
    const auto day = CalendarDay::dayOf(date, zone);
    // A date without a day still gets a key, that of 1 January 1970.
    return CalendarDay::dayKey(day.value_or(QDate(1970, 1, 1)));
}

QString recentTimeText(Platform::Date date, Platform::Date now, const QTimeZone& zone, const QLocale& locale)
{
    const QString time = Platform::LocaleDates::shortTime(date, locale, zone);
    if (sameDay(date, now, zone))
        return QStringLiteral("today ") + time;
    // If no yesterday can be worked out, the text falls through to day and month.
    if (const auto yesterday = CalendarDay::addingDays(now, -1, zone); yesterday && sameDay(date, *yesterday, zone))
        return QStringLiteral("yesterday ") + time;
    return dayAndMonth(date, zone, locale) + QLatin1Char(' ') + time;
}

QString upcomingDayText(Platform::Date date, Platform::Date now, const QTimeZone& zone, const QLocale& locale)
{
    if (sameDay(date, now, zone))
        return QStringLiteral("today ") + Platform::LocaleDates::shortTime(date, locale, zone);
    if (const auto tomorrow = CalendarDay::addingDays(now, 1, zone); tomorrow && sameDay(date, *tomorrow, zone))
        return QStringLiteral("tomorrow ") + Platform::LocaleDates::shortTime(date, locale, zone);
    // Whole calendar days between the two days, not 24-hour periods: a week over a clock change
    // is still seven days.
    const auto from = CalendarDay::dayOf(now, zone);
    const auto to = CalendarDay::dayOf(date, zone);
    if (!from || !to)
        return Platform::LocaleDates::withSkeleton(date, u"EEE", locale, zone);
    const qint64 days = from->daysTo(*to);
    // From a Monday, the coming Sunday is 6 days off and shows its weekday. The next Monday is 7
    // days off and gets day and month, since its weekday alone would read as today's. Past days
    // count as negative and get day and month too.
    if (days >= 0 && days <= 6)
        return Platform::LocaleDates::withSkeleton(date, u"EEE", locale, zone);
    return dayAndMonth(date, zone, locale);
}

} // namespace Halvorn::UI
