/*
 * Checks the offset between the 1970 and 2001 epochs and the arithmetic on fractional seconds.
 */
#include "PlatformFoundation/Date.h"

#include <gtest/gtest.h>

using Platform::Date;

TEST(Date, ConvertsBetweenTheTwoEpochs)
{
    const Date reference = Date::fromReferenceSeconds(0);
    EXPECT_EQ(reference.secondsSince1970(), 978307200.0);
    EXPECT_EQ(reference.toQDateTime().toString(Qt::ISODate), QStringLiteral("2001-01-01T00:00:00Z"));
    EXPECT_EQ(Date(978307201.5).secondsSinceReferenceDate(), 1.5);
}

TEST(Date, KeepsFractionsAndOrders)
{
    const Date a(1700000000.25);
    const Date b = a.addingSeconds(0.5);
    EXPECT_LT(a, b);
    EXPECT_EQ(b.secondsSince(a), 0.5);
    // The trip through whole milliseconds loses nothing here, as the fraction .75 is exactly 750
    // ms.
    EXPECT_EQ(Date::fromQDateTime(b.toQDateTime()), b);
}
