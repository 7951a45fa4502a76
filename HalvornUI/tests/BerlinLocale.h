#pragma once

#include <HalvornModel/CalendarDay.h>

#include <QByteArray>
#include <QDate>
#include <QLocale>
#include <QTimeZone>
#include <time.h>

// The zone of the fixtures' wall times.
inline const QTimeZone berlin("Europe/Berlin");

// A moment of March 2026 on Berlin's wall clock; most fixtures happen on Tuesday 10 March.
inline Platform::Date marchAt(int hour, int minute, int day = 10)
{
    return *Halvorn::CalendarDay::wallTime(QDate(2026, 3, day), hour, minute, berlin);
}

// Berlin time and British English for everything the widgets format, put back afterwards.
struct BerlinLocale {
    QByteArray oldTZ = qgetenv("TZ");
    QLocale oldLocale;
    BerlinLocale()
    {
        qputenv("TZ", "Europe/Berlin");
        tzset();
        QLocale::setDefault(QLocale("en_GB"));
    }
    ~BerlinLocale()
    {
        if (oldTZ.isNull())
            qunsetenv("TZ");
        else
            qputenv("TZ", oldTZ);
        tzset();
        QLocale::setDefault(oldLocale);
    }
    BerlinLocale(const BerlinLocale&) = delete;
    BerlinLocale& operator=(const BerlinLocale&) = delete;
};
