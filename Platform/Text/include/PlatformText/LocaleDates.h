#pragma once

#include <PlatformFoundation/Date.h>

#include <QLocale>
#include <QString>
#include <QStringView>
#include <QTimeZone>

// Dates and times as the user's locale writes them, through ICU: Qt has no skeleton API, and
// QLocale's own short formats differ from what the rest of the desktop shows. Every ICU pattern and
// formatter is made once per locale (and skeleton) and kept for the life of the process; building a
// pattern generator costs hundreds of times more than formatting with it.
//
// The locale and the time zone are arguments so that callers pass the user's current ones and tests
// fix them. The wall clock comes from Qt's view of the zone, the same one the calendar-day helpers
// use, so a text never names another day than the one those helpers decide on. For that reason the
// skeletons may not hold fields of the time zone itself (z, Z, O, v, V, X, x): those would read GMT.
//
// An instant that is not finite, or a zone that is not valid, gives an empty text. Safe to call from
// any thread.
namespace Platform::LocaleDates {

// The time of day in the locale's short time style, without a date: "14:05", "2:05 PM" (with the
// narrow no-break space that current ICU data puts before the day period).
QString shortTime(Date instant, const QLocale& locale, const QTimeZone& zone);

// The instant written with the locale's best pattern for an ICU skeleton: "dMMM" gives "3 Mar",
// "Mar 3" or "3. März" depending on the locale, in its order and with its separators.
QString withSkeleton(Date instant, QStringView skeleton, const QLocale& locale, const QTimeZone& zone);

// The pattern withSkeleton uses for a skeleton in a locale ("MMM d" for "dMMM" in en_US).
QString patternForSkeleton(QStringView skeleton, const QLocale& locale);

} // namespace Platform::LocaleDates
