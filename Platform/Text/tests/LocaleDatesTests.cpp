/*
 * Checks the times and dates LocaleDates writes, partly against ICU's answers and partly against
 * fixed strings. The parameterised test gathers queries and our texts side by side, asks the
 * oracle once per locale and compares by index. The other tests cover patterns, fixed offsets,
 * input that gives an empty text, the day of the wall clock compared with Qt's, and formatting
 * from several threads. They draw on shared tables of instants and zones, so an entry added there
 * widens several tests at once.
 */
#include "PlatformText/LocaleDates.h"

#include <TestSupport/IcuOracle.h>

#include <QDateTime>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <thread>
#include <vector>

using Platform::Date;
namespace LocaleDates = Platform::LocaleDates;

namespace {

// The fields are read as UTC, not as wall time in the zone under test.
Date utc(int year, int month, int day, int hour, int minute, int second = 0)
{
    return Date::fromQDateTime(QDateTime(QDate(year, month, day), QTime(hour, minute, second), Qt::UTC));
}

// Moments where a wrong offset or a wrong pattern shows: both sides of Berlin's spring and autumn
// changes (02:30 occurs twice in October), one minute before a new year, a single-digit day.
const std::vector<Date>& instants()
{
    // Built once, on the first call, and only read afterwards, so the formatting threads can share
    // the reference.
    static const std::vector<Date> all{
        utc(2024, 3, 31, 0, 59, 30), utc(2024, 3, 31, 1, 0),  utc(2024, 10, 27, 0, 30), utc(2024, 10, 27, 1, 30),
        utc(2024, 12, 31, 22, 59),   utc(2024, 7, 4, 12, 5),  utc(2024, 1, 3, 8, 5),     utc(1969, 7, 20, 20, 17),
    };
    return all;
}

// Kolkata is 5:30 ahead of UTC and Lord Howe moves its clocks by half an hour, so arithmetic in
// whole hours fails here.
const char* const zones[] = {"Europe/Berlin", "America/New_York", "Asia/Kolkata", "Australia/Lord_Howe"};
const char* const skeletons[] = {"", "dMMM", "MMMd", "EEE", "EEEEdMMMM"};

class LocaleDatesAgainstIcu : public ::testing::TestWithParam<const char*> {};

TEST_P(LocaleDatesAgainstIcu, WritesWhatIcuWritesForTheLocalesOwnPatterns)
{
    const QString localeName = QString::fromLatin1(GetParam());
    const QLocale locale(localeName);
    std::vector<TestSupport::IcuQuery> queries;
    std::vector<QString> ours;
    for (const char* zoneName : zones) {
        const QTimeZone zone(zoneName);
        // An invalid zone gives empty texts, so a system without this zone's data stops here with
        // the zone's name instead of failing on every text.
        ASSERT_TRUE(zone.isValid()) << zoneName;
        for (Date instant : instants()) {
            for (const char* skeleton : skeletons) {
                const QString s = QString::fromLatin1(skeleton);
                // Both vectors grow by one entry per turn; the comparison below relies on the same
                // index meaning the same query.
                queries.push_back({localeName, QString::fromLatin1(zoneName), instant.secondsSince1970(), s});
                // An empty skeleton selects the short time, because withSkeleton gives nothing for
                // one.
                ours.push_back(s.isEmpty() ? LocaleDates::shortTime(instant, locale, zone)
                                           : LocaleDates::withSkeleton(instant, s, locale, zone));
            }
        }
    }
    // One call carries the whole batch: 4 zones, 8 instants and 5 skeletons make 160 texts per
    // locale.
    const auto expected = TestSupport::icuTexts(queries);
    ASSERT_TRUE(expected.has_value()) << "python3-icu did not answer";
    for (std::size_t i = 0; i < queries.size(); ++i) {
        SCOPED_TRACE(queries[i].zone.toStdString() + " " + std::to_string(queries[i].seconds) + " skeleton '" +
                     queries[i].skeleton.toStdString() + "'");
        // Two empty texts would compare equal, so emptiness is checked on its own.
        EXPECT_FALSE(ours[i].isEmpty());
        EXPECT_EQ(ours[i], expected->at(static_cast<qsizetype>(i)));
    }
}

// Latin Serbian and Taiwanese Chinese check that the script and territory reach ICU; Egyptian Arabic
// writes its own digits.
INSTANTIATE_TEST_SUITE_P(Locales, LocaleDatesAgainstIcu,
                         ::testing::Values("en_US", "en_GB", "de_DE", "fr_FR", "ja_JP", "sr_Latn_RS", "zh_TW",
                                           "ar_EG"));

TEST(LocaleDates, PatternsAreTheLocalesBestForTheSkeleton)
{
    // The skeleton only names the fields; the locale decides their order and punctuation, which is
    // why the same dMMM gives three patterns.
    EXPECT_EQ(LocaleDates::patternForSkeleton(u"dMMM", QLocale(QStringLiteral("en_US"))), QStringLiteral("MMM d"));
    EXPECT_EQ(LocaleDates::patternForSkeleton(u"dMMM", QLocale(QStringLiteral("en_GB"))), QStringLiteral("d MMM"));
    EXPECT_EQ(LocaleDates::patternForSkeleton(u"dMMM", QLocale(QStringLiteral("de_DE"))), QStringLiteral("d. MMM"));
    EXPECT_EQ(LocaleDates::patternForSkeleton(u"", QLocale(QStringLiteral("de_DE"))), QString());
}

TEST(LocaleDates, EnglishUsTimesPutANarrowNoBreakSpaceBeforeTheDayPeriod)
{
    // Berlin is two hours ahead of UTC in July, so 12:05 UTC reads 14:05, or 2:05 PM.
    const QTimeZone berlin("Europe/Berlin");
    EXPECT_EQ(LocaleDates::shortTime(utc(2024, 7, 4, 12, 5), QLocale(QStringLiteral("en_US")), berlin),
              QStringLiteral("2:05\u202FPM"));
    EXPECT_EQ(LocaleDates::shortTime(utc(2024, 7, 4, 12, 5), QLocale(QStringLiteral("de_DE")), berlin),
              QStringLiteral("14:05"));
}

TEST(LocaleDates, ZonesIcuDoesNotNameFollowQtsOffset)
{
    // A fixed offset exists only on Qt's side; the text must still show its wall clock.
    const QTimeZone fixed(5 * 3600 + 45 * 60);
    ASSERT_TRUE(fixed.isValid());
    // 23:00 UTC plus 5:45 is 04:45 on the next day, so the date below must read 4 January, not 3.
    EXPECT_EQ(LocaleDates::shortTime(utc(2024, 1, 3, 23, 0), QLocale(QStringLiteral("de_DE")), fixed),
              QStringLiteral("04:45"));
    EXPECT_EQ(LocaleDates::withSkeleton(utc(2024, 1, 3, 23, 0), u"dMMM", QLocale(QStringLiteral("en_GB")), fixed),
              QStringLiteral("4 Jan"));
}

TEST(LocaleDates, InstantsAndZonesThatCannotBeWrittenGiveNothing)
{
    const QLocale locale(QStringLiteral("en_GB"));
    const QTimeZone berlin("Europe/Berlin");
    EXPECT_EQ(LocaleDates::shortTime(Date(std::nan("")), locale, berlin), QString());
    EXPECT_EQ(LocaleDates::shortTime(Date(std::numeric_limits<double>::infinity()), locale, berlin), QString());
    // This instant is finite but some 32 million years away, so a check for NaN and infinity alone
    // would let it through.
    EXPECT_EQ(LocaleDates::shortTime(Date(1e15), locale, berlin), QString());
    EXPECT_EQ(LocaleDates::withSkeleton(utc(2024, 1, 3, 8, 5), u"dMMM", locale, QTimeZone()), QString());
    EXPECT_EQ(LocaleDates::withSkeleton(utc(2024, 1, 3, 8, 5), u"", locale, berlin), QString());
}

TEST(LocaleDates, TheWallClockShowsTheDayQtPlacesTheInstantOn)
{
    for (const char* zoneName : zones) {
        const QTimeZone zone(zoneName);
        for (Date instant : instants()) {
            // The shifts cross day borders: 22:59 UTC on 31 December is 23:59 in Berlin, and 3600
            // seconds more lands in the new year. The last one goes back a day less one second.
            for (double shift : {-1.0, 0.0, 1.0, 3600.0, -86399.0}) {
                const Date moment = instant.addingSeconds(shift);
                const auto wall = LocaleDates::WallClock::of(moment, zone);
                ASSERT_TRUE(wall.has_value());
                EXPECT_EQ(wall->day(), moment.toQDateTime().toTimeZone(zone).date())
                    << zoneName << " " << moment.secondsSince1970();
            }
        }
    }
    EXPECT_FALSE(LocaleDates::WallClock::of(Date(std::nan("")), QTimeZone("Europe/Berlin")).has_value());
}

TEST(LocaleDates, ThreadsFormattingAtOnceGetTheSameTexts)
{
    const QTimeZone berlin("Europe/Berlin");
    const QLocale locales[] = {QLocale(QStringLiteral("en_US")), QLocale(QStringLiteral("de_DE")),
                               QLocale(QStringLiteral("ja_JP"))};
    std::vector<QString> expected;
    for (const QLocale& locale : locales) {
        for (Date instant : instants()) {
            // The expected texts are made on one thread first, time then date for each instant;
            // the threads walk the same loops in the same order, so their running index meets the
            // matching text.
            expected.push_back(LocaleDates::shortTime(instant, locale, berlin));
            expected.push_back(LocaleDates::withSkeleton(instant, u"EEEEdMMMM", locale, berlin));
        }
    }
    // Each thread writes only its own element and the vector is not resized while they run, so no
    // lock is needed.
    std::vector<int> mismatches(8, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        // The thread number is captured by value because the loop goes on changing t; everything
        // else is captured by reference and must outlive the threads.
        threads.emplace_back([&, t] {
            for (int round = 0; round < 200; ++round) {
                std::size_t i = 0;
                for (const QLocale& locale : locales) {
                    for (Date instant : instants()) {
                        // A differing text counts as 1 and an equal one as 0, so a count of 0
                        // means all 200 rounds matched.
                        mismatches[t] += LocaleDates::shortTime(instant, locale, berlin) != expected[i++];
                        mismatches[t] +=
                            LocaleDates::withSkeleton(instant, u"EEEEdMMMM", locale, berlin) != expected[i++];
                    }
                }
            }
        });
    }
    // Joining comes before the counts are read and before the captured locals go out of scope.
    for (std::thread& thread : threads)
        thread.join();
    for (int count : mismatches)
        EXPECT_EQ(count, 0);
}

} // namespace
