/*
 * Builds dates and intervals from ISO texts for tests, and prints intervals readably in failure
 * messages.
 */
#pragma once

#include "PlatformCalendar/DateInterval.h"

#include <QDateTime>
#include <QString>

#include <gtest/gtest.h>
#include <ostream>

namespace Platform {

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// DateInterval.
inline void PrintTo(const DateInterval& interval, std::ostream* os)
{
    *os << interval.start.toQDateTime().toUTC().toString(Qt::ISODate).toStdString() << ".."
        << interval.end.toQDateTime().toUTC().toString(Qt::ISODate).toStdString();
}

} // namespace Platform

namespace Halvorn {

// A text without Z or an offset is read as local time.
inline Platform::Date at(const char* iso)
{
    const QDateTime dateTime = QDateTime::fromString(QString::fromLatin1(iso), Qt::ISODate);
    EXPECT_TRUE(dateTime.isValid()) << iso;
    return Platform::Date::fromQDateTime(dateTime);
}

inline Platform::DateInterval span(const char* start, const char* end)
{
    return {at(start), at(end)};
}

} // namespace Halvorn
