/*
 * Brackets one reading of the system clock between two of Qt's millisecond time, divided by 1000
 * to compare in seconds since 1970.
 */
#include <HalvornEngine/SystemClock.h>

#include <QDateTime>

#include <gtest/gtest.h>

namespace {

TEST(SystemClock, ReadsTheSystemDate)
{
    const double before = QDateTime::currentMSecsSinceEpoch() / 1000.0;
    const Halvorn::Clock& clock = Halvorn::SystemClock();
    const double now = clock.now().secondsSince1970();
    const double after = QDateTime::currentMSecsSinceEpoch() / 1000.0;
    EXPECT_GE(now, before);
    EXPECT_LE(now, after);
}

} // namespace
