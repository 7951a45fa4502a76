#pragma once

#include <PlatformFoundation/Date.h>

#include <QDate>
#include <QLocale>
#include <QString>
#include <QStringView>
#include <QTimeZone>

#include <optional>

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
// An instant that is not finite or lies outside the years 1 to 9999, or a zone that is not valid,
// gives an empty text. Safe to call from any thread.
namespace Platform::LocaleDates {

// An instant as a zone's wall clock shows it, worked out once for several texts of the same moment.
class WallClock {
public:
    static std::optional<WallClock> of(Date instant, const QTimeZone& zone);

    // The calendar day the wall clock shows.
    QDate day() const;
    // The wall clock's reading in milliseconds since 1970 as if it were UTC.
    double milliseconds() const { return m_milliseconds; }

private:
    explicit WallClock(double milliseconds) : m_milliseconds(milliseconds) {}
    double m_milliseconds = 0;
};

// The time of day in the locale's short time style, without a date: "14:05", "2:05 PM" (with the
// narrow no-break space that current ICU data puts before the day period).
QString shortTime(Date instant, const QLocale& locale, const QTimeZone& zone);
QString shortTime(const WallClock& wall, const QLocale& locale);

// The instant written with the locale's best pattern for an ICU skeleton: "dMMM" gives "3 Mar",
// "Mar 3" or "3. März" depending on the locale, in its order and with its separators. An empty
// skeleton gives an empty text.
QString withSkeleton(Date instant, QStringView skeleton, const QLocale& locale, const QTimeZone& zone);
QString withSkeleton(const WallClock& wall, QStringView skeleton, const QLocale& locale);

// The pattern withSkeleton uses for a skeleton in a locale ("MMM d" for "dMMM" in en_US).
QString patternForSkeleton(QStringView skeleton, const QLocale& locale);

} // namespace Platform::LocaleDates
