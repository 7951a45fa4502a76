/*
 * Lets the calendar tests write times as ISO text, create small .ics files on disk and get
 * readable values in failure messages, through the PrintTo overloads that GoogleTest looks up by
 * argument type.
 */
#pragma once

#include "PlatformCalendar/DateInterval.h"
#include "PlatformCalendar/EventStore.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QString>

#include <gtest/gtest.h>
#include <ostream>

namespace Platform {

inline Date at(const char* iso)
{
    // The trailing Z in the text makes it UTC; without an offset, Qt would read it in the
    // machine's own zone.
    const QDateTime dateTime = QDateTime::fromString(QString::fromLatin1(iso), Qt::ISODate);
    EXPECT_TRUE(dateTime.isValid()) << iso;
    return Date::fromQDateTime(dateTime);
}

inline void PrintTo(const Date& date, std::ostream* os)
{
    *os << date.toQDateTime().toUTC().toString(Qt::ISODate).toStdString();
}

inline void PrintTo(const DateInterval& interval, std::ostream* os)
{
    PrintTo(interval.start, os);
    *os << "..";
    PrintTo(interval.end, os);
}

inline void PrintTo(const Event& event, std::ostream* os)
{
    PrintTo(DateInterval{event.startDate, event.endDate}, os);
    *os << (event.isAllDay ? " all-day" : "") << " availability " << static_cast<int>(event.availability);
}

// A calendar file as another program would write it, with the usual envelope.
inline void writeCalendar(const QString& path, const QByteArray& inside, const QByteArray& header = {})
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    // Calendar-level properties go before the components. Both arguments must end in their own
    // line break, or the next line would be joined to their last one.
    file.write("BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Halvorn tests//EN\r\n" + header + inside
               + "END:VCALENDAR\r\n");
}

} // namespace Platform
