/*
 * Checks how a moment is written for a status: the time alone on now's calendar day, otherwise day
 * and month, "at" and the time. The main test takes the pieces of the expected text from ICU in
 * one batch and joins them by the hand-set sameDay flag, so the expectation doesn't come from the
 * code under test. The other tests pin literal texts, the zone's part in choosing the day and a
 * date that is not a number.
 */
#include "HalvornMacUI/model/StatusStamp.h"

#include <TestSupport/IcuOracle.h>

#include <QDateTime>
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using namespace Halvorn;
using Platform::Date;

namespace {

const char* const zoneName = "Europe/Berlin";

// Test moments are given in UTC because a local time can be missing or doubled when the clocks
// change.
Date utc(int year, int month, int day, int hour, int minute)
{
    return Date::fromQDateTime(QDateTime(QDate(year, month, day), QTime(hour, minute), Qt::UTC));
}

// In lateYesterdayMinutesAgo 21:59 UTC is 23:59 in Berlin and 22:03 is 00:03 the next day: four
// minutes apart, but not the same day.
struct StampCase {
    const char* name;
    Date date;
    Date now;
    // Decided by the calendar in Berlin, not by the code under test.
    bool sameDay;
};

// Times in UTC; Berlin is UTC+1 in winter and UTC+2 in summer. Spring 2024 skips 02:00-03:00 on
// 31 March, autumn repeats 02:00-03:00 on 27 October.
const std::vector<StampCase> cases{
    {"minutesAgo", utc(2024, 7, 4, 12, 5), utc(2024, 7, 4, 12, 9), true},
    {"lateYesterdayMinutesAgo", utc(2024, 7, 3, 21, 59), utc(2024, 7, 3, 22, 3), false},
    {"laterTodayThanNow", utc(2024, 7, 4, 18, 0), utc(2024, 7, 4, 8, 0), true},
    {"laterDayThanNow", utc(2024, 7, 6, 8, 0), utc(2024, 7, 4, 8, 0), false},
    {"anotherYear", utc(2023, 12, 31, 22, 59), utc(2024, 1, 2, 9, 0), false},
    {"springChangeDayBeforeTheJump", utc(2024, 3, 30, 23, 30), utc(2024, 3, 31, 10, 0), true},
    {"springChangeDayEveBefore", utc(2024, 3, 30, 22, 59), utc(2024, 3, 31, 10, 0), false},
    {"autumnChangeRepeatedHour", utc(2024, 10, 27, 1, 30), utc(2024, 10, 27, 21, 0), true},
    {"autumnChangeFirstHourSeenNextDay", utc(2024, 10, 27, 0, 30), utc(2024, 10, 28, 0, 0), false},
};

class StatusStampInLocale : public ::testing::TestWithParam<const char*> {};

TEST_P(StatusStampInLocale, TimeAloneOnTheSameDayElseDayMonthAtTime)
{
    const QString localeName = QString::fromLatin1(GetParam());
    const QLocale locale(localeName);
    const QTimeZone zone(zoneName);
    std::vector<TestSupport::IcuQuery> queries;
    for (const StampCase& c : cases) {
        // Two queries per case, time first, then day and month; the loop below finds them at 2 * i
        // and 2 * i + 1, so the order matters.
        queries.push_back({localeName, QString::fromLatin1(zoneName), c.date.secondsSince1970(), QString()});
        queries.push_back({localeName, QString::fromLatin1(zoneName), c.date.secondsSince1970(), QStringLiteral("dMMM")});
    }
    const auto icu = TestSupport::icuTexts(queries);
    ASSERT_TRUE(icu.has_value()) << "python3-icu did not answer";
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const StampCase& c = cases[i];
        SCOPED_TRACE(c.name);
        const QString time = icu->at(static_cast<qsizetype>(2 * i));
        const QString day = icu->at(static_cast<qsizetype>(2 * i + 1));
        EXPECT_EQ(statusStamp(c.date, c.now, zone, locale), c.sameDay ? time : day + QStringLiteral(" at ") + time);
        // lastRunText differs from statusStamp on the same day alone, where it puts "at " before
        // the time.
        EXPECT_EQ(lastRunText(c.date, c.now, zone, locale),
                  c.sameDay ? QStringLiteral("at ") + time : day + QStringLiteral(" at ") + time);
    }
}

INSTANTIATE_TEST_SUITE_P(Locales, StatusStampInLocale, ::testing::Values("en_US", "en_GB", "de_DE"));

TEST(StatusStamp, ReadsAsTheLocalesOwnWords)
{
    const QTimeZone zone(zoneName);
    const Date date = utc(2024, 3, 3, 13, 5);
    const Date now = utc(2024, 3, 4, 9, 0);
    EXPECT_EQ(statusStamp(date, now, zone, QLocale(QStringLiteral("en_US"))), QStringLiteral("Mar 3 at 2:05\u202FPM"));
    EXPECT_EQ(statusStamp(date, now, zone, QLocale(QStringLiteral("en_GB"))), QStringLiteral("3 Mar at 14:05"));
    // The word "at" stays English in a German locale; the date and the clock style follow the
    // locale.
    EXPECT_EQ(statusStamp(date, now, zone, QLocale(QStringLiteral("de_DE"))), QStringLiteral("3. M\u00E4rz at 14:05"));
}

TEST(StatusStamp, TheZoneDecidesTheDay)
{
    // 23:30 UTC is the same day in London and the next one in Berlin, where now is still the 4th.
    const Date date = utc(2024, 1, 3, 23, 30);
    const Date now = utc(2024, 1, 4, 12, 0);
    const QLocale locale(QStringLiteral("en_GB"));
    EXPECT_EQ(statusStamp(date, now, QTimeZone("Europe/Berlin"), locale), QStringLiteral("00:30"));
    EXPECT_EQ(statusStamp(date, now, QTimeZone("Europe/London"), locale), QStringLiteral("3 Jan at 23:30"));
}

TEST(StatusStamp, ADateThatCannotBePlacedGivesNothing)
{
    const QLocale locale(QStringLiteral("en_GB"));
    // QString() equals any empty string, so this doesn't tell a null result from an empty one.
    EXPECT_EQ(statusStamp(Date(std::nan("")), utc(2024, 1, 4, 12, 0), QTimeZone(zoneName), locale), QString());
    EXPECT_EQ(lastRunText(Date(std::nan("")), utc(2024, 1, 4, 12, 0), QTimeZone(zoneName), locale), QString());
}

} // namespace
