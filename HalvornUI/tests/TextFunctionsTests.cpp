/*
 * Checks the short texts for days, day keys and task sources against expected wording. The
 * relative-day cases run twice over the same instants, once through the UI functions and once
 * through a python3 script fed JSON on standard input, and the two answer lists are compared by
 * position. Both lists therefore have to be filled in the same loop and order. A second group pins
 * literal strings, so a mistake shared by both readings would still show.
 */
#include "HalvornUI/components/TextFunctions.h"

#include <HalvornModel/CalendarDay.h>
#include <HalvornModel/TaskItem.h>
#include <TestSupport/Oracle.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <gtest/gtest.h>

using namespace Halvorn;
using Platform::Date;

namespace {

// python3 decides the day relations itself (zoneinfo and calendar dates) and asks its own ICU binding
// for the locale's parts, then applies the rules.
const char* const oracleScript = R"(
import json, sys, icu
from datetime import datetime, timedelta
from zoneinfo import ZoneInfo
def fmt(seconds, zone, locale, skeleton):
    loc = icu.Locale(locale)
    if skeleton:
        f = icu.SimpleDateFormat(icu.DateTimePatternGenerator.createInstance(loc).getBestPattern(skeleton), loc)
    else:
        f = icu.DateFormat.createTimeInstance(icu.DateFormat.SHORT, loc)
    f.setTimeZone(icu.TimeZone.createTimeZone(zone))
    return f.format(float(seconds))
out = []
for c in json.load(sys.stdin):
    z = ZoneInfo(c["zone"])
    d = datetime.fromtimestamp(c["date"], z).date()
    n = datetime.fromtimestamp(c["now"], z).date()
    time = fmt(c["date"], c["zone"], c["locale"], "")
    if c["kind"] == "recent":
        if d == n: text = "today " + time
        elif d == n - timedelta(days=1): text = "yesterday " + time
        else: text = fmt(c["date"], c["zone"], c["locale"], "MMMd") + " " + time
    else:
        days = (d - n).days
        if days == 0: text = "today " + time
        elif days == 1: text = "tomorrow " + time
        elif 0 <= days <= 6: text = fmt(c["date"], c["zone"], c["locale"], "EEE")
        else: text = fmt(c["date"], c["zone"], c["locale"], "MMMd")
    out.append(text)
print(json.dumps(out))
)";

// A clock reading without a zone. The same reading becomes a different instant in Berlin and in
// New York, so at() needs the zone as well.
struct WallTime {
    int year, month, day, hour, minute;
};

struct TextCase {
    const char* name;
    const char* zone;
    // True sends the case through upcomingDayText, false through recentTimeText; the script gets
    // the same choice as "kind".
    bool upcoming;
    WallTime now;
    WallTime date;
};

// The result of wallTime is dereferenced without a check, so a new row must use a reading for
// which the zone yields a value.
Date at(const WallTime& t, const QTimeZone& zone)
{
    return *CalendarDay::wallTime(QDate(t.year, t.month, t.day), t.hour, t.minute, zone);
}

// Around midnight, both sides of the six-day weekday window, past days, and the weeks of Berlin's
// spring change (29 March 2026) and New York's autumn change (1 November 2026), where counting
// 24-hour periods instead of calendar days gives the wrong form.
const TextCase cases[] = {
    {"yesterdayJustBeforeMidnight", "Europe/Berlin", false, {2026, 3, 10, 0, 10}, {2026, 3, 9, 23, 50}},
    {"earlierToday", "America/New_York", false, {2026, 3, 10, 0, 10}, {2026, 3, 10, 0, 1}},
    {"twoDaysAgo", "Europe/Berlin", false, {2026, 3, 10, 9, 0}, {2026, 3, 8, 14, 5}},
    {"futureNotToday", "America/New_York", false, {2026, 3, 10, 9, 0}, {2026, 3, 12, 8, 0}},
    {"recentAcrossSpringChange", "Europe/Berlin", false, {2026, 3, 30, 0, 30}, {2026, 3, 29, 1, 30}},
    {"laterToday", "Europe/Berlin", true, {2026, 3, 10, 0, 10}, {2026, 3, 10, 23, 50}},
    {"tomorrowJustAfterMidnight", "America/New_York", true, {2026, 3, 9, 23, 50}, {2026, 3, 10, 0, 10}},
    {"sixDaysAhead", "Europe/Berlin", true, {2026, 3, 10, 9, 0}, {2026, 3, 16, 23, 59}},
    {"sevenDaysAhead", "Europe/Berlin", true, {2026, 3, 10, 9, 0}, {2026, 3, 17, 0, 0}},
    {"yesterdayIsNoWeekday", "America/New_York", true, {2026, 3, 10, 9, 0}, {2026, 3, 9, 9, 0}},
    {"longPast", "Europe/Berlin", true, {2026, 3, 10, 9, 0}, {2025, 12, 24, 18, 0}},
    {"springWeekSixDays", "Europe/Berlin", true, {2026, 3, 25, 0, 30}, {2026, 3, 31, 23, 30}},
    {"springWeekSevenDays", "Europe/Berlin", true, {2026, 3, 25, 23, 30}, {2026, 4, 1, 0, 15}},
    {"springChangeDay", "Europe/Berlin", true, {2026, 3, 28, 12, 0}, {2026, 3, 29, 3, 30}},
    {"autumnWeekSixDays", "America/New_York", true, {2026, 10, 28, 0, 30}, {2026, 11, 3, 23, 30}},
    {"autumnWeekSevenDays", "America/New_York", true, {2026, 10, 28, 23, 30}, {2026, 11, 4, 0, 15}},
    {"autumnRepeatedHour", "America/New_York", true, {2026, 10, 31, 22, 0}, {2026, 11, 1, 1, 30}},
    {"recentAfterAutumnChange", "America/New_York", false, {2026, 11, 2, 0, 20}, {2026, 11, 1, 23, 40}},
};

// These differ in clock and in date order: en_US writes 11:50 PM and Mar 17 where en_GB writes
// 23:50 and 17 Mar.
const char* const locales[] = {"en_US", "en_GB", "de_DE"};

} // namespace

// Runs 18 cases in 3 locales, so 54 texts, through a single python process rather than one per
// case.
TEST(RelativeDayTexts, MatchAnIndependentReadingOfTheRulesInThreeLocales)
{
    QJsonArray request;
    std::vector<std::pair<std::string, QString>> ours;
    for (const char* localeName : locales) {
        const QLocale locale(QString::fromLatin1(localeName));
        for (const TextCase& c : cases) {
            const QTimeZone zone(c.zone);
            const Date now = at(c.now, zone);
            const Date date = at(c.date, zone);
            // Instants travel as seconds since 1970, so the script works out the calendar days
            // from the zone by itself.
            request.append(QJsonObject{{"zone", c.zone}, {"locale", localeName}, {"now", now.secondsSince1970()},
                                       {"date", date.secondsSince1970()}, {"kind", c.upcoming ? "upcoming" : "recent"}});
            // The label, such as "en_GB sixDaysAhead", is printed on a mismatch, since an index
            // alone would not tell which case failed.
            ours.emplace_back(std::string(localeName) + " " + c.name,
                              c.upcoming ? UI::upcomingDayText(date, now, zone, locale) : UI::recentTimeText(date, now, zone, locale));
        }
    }
    const auto result = TestSupport::python(QString::fromLatin1(oracleScript), {}, QJsonDocument(request).toJson());
    // Stops here with the script's error output; going on would compare against an empty or
    // partial answer.
    ASSERT_EQ(result.exitCode, 0) << result.err.toStdString();
    const QJsonArray expected = QJsonDocument::fromJson(result.out).array();
    // Guards the indexing below. Output that is not a JSON array parses to an empty one and is
    // caught here.
    ASSERT_EQ(expected.size(), static_cast<qsizetype>(ours.size()));
    for (std::size_t i = 0; i < ours.size(); ++i)
        EXPECT_EQ(ours[i].second.toStdString(), expected[static_cast<qsizetype>(i)].toString().toStdString()) << ours[i].first;
}

// 10 March 2026 is a Tuesday: the 13th is three days ahead and reads as a weekday, the 17th is
// seven days ahead and reads as a date.
TEST(RelativeDayTexts, ReadAsTheUserSeesThem)
{
    const QTimeZone berlin("Europe/Berlin");
    const QLocale gb("en_GB");
    const QLocale us("en_US");
    const Date now = at({2026, 3, 10, 0, 10}, berlin);
    EXPECT_EQ(UI::recentTimeText(at({2026, 3, 9, 23, 50}, berlin), now, berlin, gb), "yesterday 23:50");
    // The character before PM is U+202F, a narrow no-break space; an ordinary space would not
    // compare equal.
    EXPECT_EQ(UI::recentTimeText(at({2026, 3, 9, 23, 50}, berlin), now, berlin, us), u"yesterday 11:50\u202FPM");
    EXPECT_EQ(UI::upcomingDayText(at({2026, 3, 13, 9, 0}, berlin), now, berlin, gb), "Fri");
    EXPECT_EQ(UI::upcomingDayText(at({2026, 3, 17, 9, 0}, berlin), now, berlin, gb), "17 Mar");
    EXPECT_EQ(UI::upcomingDayText(at({2026, 3, 17, 9, 0}, berlin), now, berlin, us), "Mar 17");
}

// 23:30 UTC on 7 March is 00:30 on the 8th in Berlin (UTC+1) and 18:30 on the 7th in New York
// (UTC-5).
TEST(DayKey, FollowsTheZonePassedIn)
{
    const Date instant = Date::fromQDateTime(QDateTime(QDate(2026, 3, 7), QTime(23, 30), Qt::UTC));
    EXPECT_EQ(UI::dayKey(instant, QTimeZone("UTC")), "2026-03-07");
    EXPECT_EQ(UI::dayKey(instant, QTimeZone("Europe/Berlin")), "2026-03-08");
    EXPECT_EQ(UI::dayKey(instant, QTimeZone("America/New_York")), "2026-03-07");
    // A date that is not a number still gives a well-formed key, that of the 1970 epoch day.
    EXPECT_EQ(UI::dayKey(Date(std::numeric_limits<double>::quiet_NaN()), QTimeZone("UTC")), "1970-01-01");
}

struct SourceCase {
    TaskSource source;
    const char* label;
    const char* expected;
};

class SourceLine : public testing::TestWithParam<SourceCase> {};

// The label is decoded as UTF-8, and the result is compared as UTF-8 bytes, so the middle dot must
// survive both ways.
TEST_P(SourceLine, NamesTheSourceAndItsLabel)
{
    const auto task = TaskItem::make("Call back", TaskStatus::active, Bucket::today, GetParam().source, std::nullopt, Date(0));
    task->setSourceLabel(QString::fromUtf8(GetParam().label));
    EXPECT_EQ(UI::sourceLine(*task).toStdString(), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Sources, SourceLine,
                         testing::Values(SourceCase{TaskSource::manual, "Anna", "Added by you"},
                                         SourceCase{TaskSource::manual, "", "Added by you"},
                                         SourceCase{TaskSource::mail, "", "Mail"},
                                         SourceCase{TaskSource::mail, "Anna", "Mail \u00B7 Anna"},
                                         SourceCase{TaskSource::messages, "Family", "Messages \u00B7 Family"}));

TEST(SourceLine, AnUnknownRawSourceReadsAsManual)
{
    const auto task = TaskItem::make("x", TaskStatus::active, Bucket::today, TaskSource::mail, std::nullopt, Date(0));
    task->setSourceRaw("fax");
    task->setSourceLabel("Someone");
    EXPECT_EQ(UI::sourceLine(*task), "Added by you");
}
