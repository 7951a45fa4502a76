#pragma once

#include <QByteArray>
#include <QLocale>
#include <time.h>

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
