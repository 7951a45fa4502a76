/*
 * Pins down how instants and calendar days map onto each other in a time zone, above all around
 * clock changes. The expected values come from two sources: instants written by hand in case
 * tables, and answers from Python's zoneinfo, requested in one batch per test. Small helpers build
 * dates and zones from short strings, and most results are compared as ISO text so that a failure
 * prints readable times. The later tests cover Monday-based weeks, English weekday names, day keys
 * and inputs for which no day exists.
 */
#include "HalvornModel/CalendarDay.h"

#include <TestSupport/Oracle.h>
#include <TestSupport/ZoneOracle.h>

#include <QDateTime>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace Halvorn;
using Platform::Date;

namespace {

// The trailing Z in the test strings makes Qt read them as UTC; without it they would be taken as
// the machine's local time. A malformed string is reported with EXPECT rather than ASSERT, because
// ASSERT macros only compile in functions that return void.
Date utc(const char* iso)
{
    const QDateTime parsed = QDateTime::fromString(QString::fromLatin1(iso), Qt::ISODate);
    EXPECT_TRUE(parsed.isValid()) << iso;
    return Date::fromQDateTime(parsed);
}

// An id that the system's zone database lacks gives an invalid QTimeZone; the check here names it,
// so that the cause is visible next to the mismatches that follow.
QTimeZone zone(const char* id)
{
    const QTimeZone z{QByteArray(id)};
    EXPECT_TRUE(z.isValid()) << id;
    return z;
}

// An empty result becomes "none", which equals no formatted date, so a missing value can be
// compared and printed like any other.
std::string isoUtc(std::optional<Date> date)
{
    if (!date)
        return "none";
    return date->toQDateTime().toString(Qt::ISODate).toStdString();
}

struct WallCase {
    const char* name;
    const char* zone;
    QDate day;
    QTime time;
    const char* expectedUtc;
};

class WallTime : public ::testing::TestWithParam<WallCase> {};

// A skipped time resolves to the first instant after the gap: in Berlin 02:30 on 30 March does not
// exist, so the result is 03:00 summer time, 01:00Z. A repeated time takes the earlier pass: 02:30
// on 26 October is read at +02:00, giving 00:30Z and not 01:30Z. Lord Howe shifts by only half an
// hour, so 01:45 occurs twice and the first, at +11:00, is 14:45Z the day before. Apia left out
// all of 30 December 2011, so noon on that day becomes midnight of the 31st, 10:00Z.
const WallCase wallCases[] = {
    {"OrdinaryTime", "Europe/Berlin", {2025, 3, 7}, {10, 0}, "2025-03-07T09:00:00Z"},
    {"SummerTime", "Europe/Berlin", {2025, 7, 1}, {10, 0}, "2025-07-01T08:00:00Z"},
    {"SkippedTimeBecomesEndOfGap", "Europe/Berlin", {2025, 3, 30}, {2, 30}, "2025-03-30T01:00:00Z"},
    {"RepeatedTimeTakesFirstOccurrence", "Europe/Berlin", {2025, 10, 26}, {2, 30}, "2025-10-26T00:30:00Z"},
    {"SkippedTimeNewYork", "America/New_York", {2025, 3, 9}, {2, 15}, "2025-03-09T07:00:00Z"},
    {"RepeatedTimeNewYork", "America/New_York", {2025, 11, 2}, {1, 30}, "2025-11-02T05:30:00Z"},
    {"SkippedMidnightSaoPaulo", "America/Sao_Paulo", {2018, 11, 4}, {0, 0}, "2018-11-04T03:00:00Z"},
    {"AfterSkippedMidnightSaoPaulo", "America/Sao_Paulo", {2018, 11, 4}, {0, 59}, "2018-11-04T03:00:00Z"},
    {"RepeatedEveningSaoPaulo", "America/Sao_Paulo", {2019, 2, 16}, {23, 30}, "2019-02-17T01:30:00Z"},
    {"SkippedMidnightBeirut", "Asia/Beirut", {2025, 3, 30}, {0, 0}, "2025-03-29T22:00:00Z"},
    {"RepeatedEveningBeirut", "Asia/Beirut", {2025, 10, 25}, {23, 30}, "2025-10-25T20:30:00Z"},
    {"HalfHourChangeLordHowe", "Australia/Lord_Howe", {2025, 4, 6}, {1, 45}, "2025-04-05T14:45:00Z"},
    {"WholeDaySkippedApia", "Pacific/Apia", {2011, 12, 30}, {12, 0}, "2011-12-30T10:00:00Z"},
    {"RuleBasedFutureChange", "America/New_York", {2040, 3, 11}, {2, 30}, "2040-03-11T07:00:00Z"},
    {"Utc", "UTC", {2025, 3, 7}, {23, 59}, "2025-03-07T23:59:00Z"},
};

} // namespace

TEST_P(WallTime, ResolvesSkippedAndRepeatedTimes)
{
    const WallCase& c = GetParam();
    EXPECT_EQ(isoUtc(CalendarDay::wallTime(c.day, c.time, zone(c.zone))), isoUtc(utc(c.expectedUtc)));
}

// GoogleTest accepts only unique, alphanumeric parameter names, so a new case needs a name without
// spaces or underscores.
INSTANTIATE_TEST_SUITE_P(Cases, WallTime, ::testing::ValuesIn(wallCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(CalendarDay, WallTimesAgreeWithPythonZoneinfo)
{
    std::vector<TestSupport::ZoneOracle::WallQuery> queries;
    // The queries keep the order of wallCases, because the loop below uses one index for the case
    // name, the query and the oracle's answer.
    for (const WallCase& c : wallCases)
        queries.push_back({c.zone, c.day, c.time});
    const auto expected = TestSupport::ZoneOracle::wallTimes(queries);
    // Must stop the test here, since the loop dereferences the answers.
    ASSERT_TRUE(expected);
    for (std::size_t i = 0; i < queries.size(); ++i) {
        SCOPED_TRACE(wallCases[i].name);
        EXPECT_EQ(isoUtc(CalendarDay::wallTime(queries[i].day, queries[i].time, zone(queries[i].zone))),
                  isoUtc((*expected)[i]));
    }
}

TEST(CalendarDay, DayStartsAgreeWithPythonZoneinfoThroughAYearOfChanges)
{
    // Every day of years with changes at and around midnight, so that each change lands on some day's
    // start: Sao Paulo and Beirut skip midnight, Havana repeats it, Berlin changes at night.
    struct Span {
        const char* zone;
        QDate first;
    };
    const Span spans[] = {{"America/Sao_Paulo", {2018, 1, 1}}, {"Asia/Beirut", {2025, 1, 1}},
                          {"America/Havana", {2024, 1, 1}},   {"Europe/Berlin", {2025, 1, 1}}};
    std::vector<TestSupport::ZoneOracle::WallQuery> queries;
    for (const Span& span : spans) {
        // The end is exclusive, so each span covers one full year: 366 days for Havana in 2024 and
        // 365 for the others.
        for (QDate day = span.first; day < span.first.addYears(1); day = day.addDays(1))
            queries.push_back({span.zone, day, QTime(0, 0)});
    }
    const auto expected = TestSupport::ZoneOracle::wallTimes(queries);
    ASSERT_TRUE(expected);
    int mismatches = 0;
    // Stops after five mismatches, because one wrong rule could otherwise report a failure for
    // hundreds of days.
    for (std::size_t i = 0; i < queries.size() && mismatches < 5; ++i) {
        const auto start = CalendarDay::startOfDay(queries[i].day, zone(queries[i].zone));
        if (start != (*expected)[i]) {
            ++mismatches;
            ADD_FAILURE() << queries[i].zone << ' ' << queries[i].day.toString(Qt::ISODate).toStdString() << ": "
                          << isoUtc(start) << " instead of " << isoUtc((*expected)[i]);
        }
    }
}

namespace {

// The two expected starts bound the day as a half-open range: the instant lies at or after the
// first and before the second.
struct DayCase {
    const char* name;
    const char* zone;
    const char* instant;
    QDate day;
    const char* startOfDay;
    const char* startOfNextDay;
};

class DayOfInstant : public ::testing::TestWithParam<DayCase> {};

} // namespace

TEST_P(DayOfInstant, GivesTheDayItsStartAndTheNextDaysStart)
{
    const DayCase& c = GetParam();
    const QTimeZone z = zone(c.zone);
    EXPECT_EQ(CalendarDay::dayOf(utc(c.instant), z), c.day);
    EXPECT_EQ(isoUtc(CalendarDay::startOfDay(utc(c.instant), z)), isoUtc(utc(c.startOfDay)));
    EXPECT_EQ(isoUtc(CalendarDay::startOfNextDay(utc(c.instant), z)), isoUtc(utc(c.startOfNextDay)));
}

// The distance between the two starts shows the length of the day: 23 hours for Berlin's spring
// change, 25 for New York's autumn change. Where midnight is skipped, the day starts at 01:00, so
// Sao Paulo's 4 November runs from 03:00Z to 02:00Z. In Apia the day after 29 December does not
// exist, and its start falls on the first instant of the 31st.
INSTANTIATE_TEST_SUITE_P(
    Cases, DayOfInstant,
    ::testing::Values(
        DayCase{"LateEveningIsStillThatDay", "Europe/Berlin", "2025-03-07T22:59:59Z", {2025, 3, 7},
                "2025-03-06T23:00:00Z", "2025-03-07T23:00:00Z"},
        DayCase{"MidnightBelongsToTheNewDay", "Europe/Berlin", "2025-03-07T23:00:00Z", {2025, 3, 8},
                "2025-03-07T23:00:00Z", "2025-03-08T23:00:00Z"},
        DayCase{"ShortDayOfSpringChange", "Europe/Berlin", "2025-03-30T12:00:00Z", {2025, 3, 30},
                "2025-03-29T23:00:00Z", "2025-03-30T22:00:00Z"},
        DayCase{"LongDayOfAutumnChange", "America/New_York", "2025-11-02T12:00:00Z", {2025, 11, 2},
                "2025-11-02T04:00:00Z", "2025-11-03T05:00:00Z"},
        DayCase{"DayWhoseMidnightIsSkipped", "America/Sao_Paulo", "2018-11-04T15:00:00Z", {2018, 11, 4},
                "2018-11-04T03:00:00Z", "2018-11-05T02:00:00Z"},
        DayCase{"DayBeforeASkippedMidnightEndsAtTheGap", "America/Sao_Paulo", "2018-11-03T20:00:00Z",
                {2018, 11, 3}, "2018-11-03T03:00:00Z", "2018-11-04T03:00:00Z"},
        DayCase{"DayAfterARepeatedHourBeirut", "Asia/Beirut", "2025-10-26T10:00:00Z", {2025, 10, 26},
                "2025-10-25T22:00:00Z", "2025-10-26T22:00:00Z"},
        DayCase{"NextDaySkippedEntirely", "Pacific/Apia", "2011-12-29T20:00:00Z", {2011, 12, 29},
                "2011-12-29T10:00:00Z", "2011-12-30T10:00:00Z"}),
    [](const auto& info) { return std::string(info.param.name); });

namespace {

struct AddCase {
    const char* name;
    const char* zone;
    const char* instant;
    int days;
    const char* expected;
};

class AddingDays : public ::testing::TestWithParam<AddCase> {};

} // namespace

TEST_P(AddingDays, KeepsTheWallTime)
{
    const AddCase& c = GetParam();
    EXPECT_EQ(isoUtc(CalendarDay::addingDays(utc(c.instant), c.days, zone(c.zone))), isoUtc(utc(c.expected)));
}

// Adding days moves the calendar date and keeps the clock reading, so the elapsed time need not be
// a multiple of 24 hours. Noon in Berlin on 29 March is 11:00Z, and noon a day later is 10:00Z,
// only 23 hours on. A target time that is skipped or repeated follows the same rules as wallTime:
// 02:30 in New York plus one day lands in the gap and becomes 03:00, 07:00Z.
INSTANTIATE_TEST_SUITE_P(
    Cases, AddingDays,
    ::testing::Values(
        AddCase{"AcrossTheShortDay", "Europe/Berlin", "2025-03-29T11:00:00Z", 1, "2025-03-30T10:00:00Z"},
        AddCase{"BackAcrossTheLongDay", "Europe/Berlin", "2025-10-27T11:00:00Z", -1, "2025-10-26T11:00:00Z"},
        AddCase{"IntoASkippedHour", "America/New_York", "2025-03-08T07:30:00Z", 1, "2025-03-09T07:00:00Z"},
        AddCase{"IntoARepeatedHour", "America/New_York", "2025-11-01T05:30:00Z", 1, "2025-11-02T05:30:00Z"},
        AddCase{"AWeekBack", "Asia/Beirut", "2025-04-02T09:15:30Z", -7, "2025-03-26T10:15:30Z"},
        AddCase{"KeepsMilliseconds", "UTC", "2025-03-07T10:00:00.250Z", 3, "2025-03-10T10:00:00.250Z"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CalendarDay, WeeksStartOnMonday)
{
    // 3 March 2025 is a Monday, so the loop offset is also the expected weekday index, from 0 for
    // Monday to 6 for Sunday.
    const QDate monday(2025, 3, 3);
    for (int i = 0; i < 7; ++i) {
        const QDate day = monday.addDays(i);
        SCOPED_TRACE(day.toString(Qt::ISODate).toStdString());
        EXPECT_EQ(CalendarDay::weekdayIndex(day), i);
        EXPECT_EQ(CalendarDay::weekStart(day), monday);
    }
    EXPECT_EQ(CalendarDay::weekStart(QDate(2025, 3, 10)), QDate(2025, 3, 10));
    EXPECT_EQ(CalendarDay::weekStart(QDate(2025, 1, 1)), QDate(2024, 12, 30)) << "weeks run across years";
}

TEST(CalendarDay, EnglishWeekdayNamesMatchPythonsCLocaleNames)
{
    // Python leaves LC_TIME at the C locale unless a script calls setlocale, so %A prints English
    // names whatever the machine's language is.
    const auto result = TestSupport::python(QStringLiteral(
        "from datetime import date, timedelta\n"
        "print(' '.join((date(2025, 3, 3) + timedelta(days=i)).strftime('%A') for i in range(7)))\n"));
    ASSERT_EQ(result.exitCode, 0) << result.err.toStdString();
    QStringList names;
    for (int i = 0; i < 7; ++i)
        names << CalendarDay::englishWeekdayName(QDate(2025, 3, 3).addDays(i));
    EXPECT_EQ(names.join(QLatin1Char(' ')), QString::fromUtf8(result.out.trimmed()));
}

TEST(CalendarDay, DayKeyIsZeroPaddedYearMonthDay)
{
    EXPECT_EQ(CalendarDay::dayKey(QDate(2025, 3, 7)), QStringLiteral("2025-03-07"));
    EXPECT_EQ(CalendarDay::dayKey(QDate(2024, 12, 31)), QStringLiteral("2024-12-31"));
    EXPECT_EQ(CalendarDay::dayKey(QDate(987, 1, 2)), QStringLiteral("0987-01-02"));
    EXPECT_EQ(CalendarDay::dayKey(QDate()), QString());
}

TEST(CalendarDay, GivesNoneWhereNoDayCanBeFormed)
{
    const QTimeZone berlin = zone("Europe/Berlin");
    const QDate day(2025, 3, 7);
    // Covers values that are not numbers, that are infinite, or that lie far outside or just past
    // the supported years. Each of them must give an empty result, not a wrapped or clamped day.
    for (const double seconds : {std::nan(""), std::numeric_limits<double>::infinity(), -1e300, 1e18,
                                 253402300800.0 /* year 10000 */}) {
        SCOPED_TRACE(seconds);
        EXPECT_FALSE(CalendarDay::dayOf(Date(seconds), berlin));
        EXPECT_FALSE(CalendarDay::startOfDay(Date(seconds), berlin));
        EXPECT_FALSE(CalendarDay::startOfNextDay(Date(seconds), berlin));
        EXPECT_FALSE(CalendarDay::addingDays(Date(seconds), 1, berlin));
    }
    EXPECT_FALSE(CalendarDay::dayOf(utc("2025-03-07T10:00:00Z"), QTimeZone()));
    EXPECT_FALSE(CalendarDay::wallTime(day, 10, 0, QTimeZone()));
    EXPECT_FALSE(CalendarDay::wallTime(QDate(), 10, 0, berlin));
    // Hour 24 is refused and does not roll over to midnight of the next day.
    EXPECT_FALSE(CalendarDay::wallTime(day, 24, 0, berlin));
    EXPECT_FALSE(CalendarDay::wallTime(QDate(10000, 1, 1), 0, 0, berlin));
    EXPECT_EQ(CalendarDay::weekdayIndex(QDate()), -1);
    EXPECT_EQ(CalendarDay::englishWeekdayName(QDate()), QString());
    EXPECT_EQ(CalendarDay::dayOf(utc("9999-12-31T12:00:00Z"), berlin), QDate(9999, 12, 31)) << "the last day still works";
}
