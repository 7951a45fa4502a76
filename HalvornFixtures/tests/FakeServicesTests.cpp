/*
 * Checks the small deterministic fakes for a calendar, an address book, a clock and a random
 * source. The calendar rules are a table of cases run through one parameterised test, with times
 * written as hours from a fixed midnight. Contacts are looked up by a normalised key, which two
 * spellings of a handle can share. The clock moves only when told to, also from two threads, and
 * the random numbers are compared with fixed values and with the same arithmetic done in Python.
 */
#include "HalvornFixtures/FakeCalendar.h"
#include "HalvornFixtures/FakeContacts.h"
#include "HalvornFixtures/FixedClock.h"
#include "HalvornFixtures/SeededRandom.h"

#include "FixtureTesting.h"

#include <QJsonArray>

#include <thread>

#include <gtest/gtest.h>

using namespace Halvorn;
using Platform::Date;

namespace {

constexpr double day = 1736150400; // 2025-01-06 00:00 UTC

// Fractions are allowed: at(9.5) is 09:30, which is 34200 seconds after the base midnight.
Date at(double hours)
{
    return Date(day + hours * 3600);
}

DateInterval span(double from, double to)
{
    return {at(from), at(to)};
}

FakeEvent event(const char* calendar, double from, double to, bool allDay = false, bool free = false)
{
    // The two flags are neighbouring bools that the compiler can't tell apart; all-day comes
    // first, then free.
    return {calendar, span(from, to), allDay, free};
}

struct BusyCase {
    // Becomes the last part of the GoogleTest name, so it must be unique within the table and made
    // of letters and digits.
    const char* name;
    QList<FakeEvent> events;
    DateInterval window;
    // No value means every calendar, while an empty set means none; the two must not be treated
    // alike.
    std::optional<QSet<QString>> calendars;
    // In order of start time, with overlapping and touching events already joined.
    QList<DateInterval> expected;
};

class FakeCalendarBusy : public ::testing::TestWithParam<BusyCase> {};

} // namespace

TEST_P(FakeCalendarBusy, GivesTheWholeBusyEventsThatMeetTheWindowMerged)
{
    const FakeCalendar calendar({{"a", "Work"}, {"b", "Home"}}, GetParam().events);
    EXPECT_EQ(calendar.busy(GetParam().window, GetParam().calendars), GetParam().expected);
}

// The window selects events but never trims them, and both of its ends are inclusive: for 10 to
// 12, an event from 9 to 10 counts and comes back as 9 to 10. Joining works across calendars, so
// 10 to 11, 10.5 to 11.5 and 11.5 to 12 become a single 10 to 12. Calendar ids are case-sensitive
// ("A" is not "a"), and without a choice even an event whose calendar isn't listed counts.
INSTANTIATE_TEST_SUITE_P(
    Cases, FakeCalendarBusy,
    ::testing::Values(
        BusyCase{"EmptyChoiceMeansNoCalendar", {event("a", 10, 11)}, span(9, 12), QSet<QString>{}, {}},
        BusyCase{"NoChoiceMeansEveryCalendar",
                 {event("a", 10, 11), event("b", 11.5, 12), event("elsewhere", 9, 9.5)},
                 span(9, 12),
                 std::nullopt,
                 {span(9, 9.5), span(10, 11), span(11.5, 12)}},
        BusyCase{"OnlyTheChosenCalendars",
                 {event("a", 10, 11), event("b", 11.5, 12), event("A", 9, 9.5)},
                 span(9, 12),
                 QSet<QString>{"a"},
                 {span(10, 11)}},
        BusyCase{"AllDayAndFreeEventsNeverCount",
                 {event("a", 0, 24, true), event("a", 10, 11, false, true), event("a", 10, 11, true, true)},
                 span(9, 12),
                 std::nullopt,
                 {}},
        BusyCase{"EndingAtTheWindowStartCountsUncut", {event("a", 9, 10)}, span(10, 12), std::nullopt, {span(9, 10)}},
        BusyCase{"StartingAtTheWindowEndCounts", {event("a", 12, 13)}, span(10, 12), std::nullopt, {span(12, 13)}},
        BusyCase{"ReachingOverTheWindowIsNotCut", {event("a", 8, 13)}, span(10, 12), std::nullopt, {span(8, 13)}},
        BusyCase{"OverlappingAndTouchingMerge",
                 {event("a", 10, 11), event("b", 10.5, 11.5), event("a", 11.5, 12)},
                 span(9, 13),
                 std::nullopt,
                 {span(10, 12)}},
        BusyCase{"AnyOrderComesBackSorted",
                 {event("a", 11, 11.25), event("a", 9.5, 9.75), event("b", 10, 10.25)},
                 span(9, 12),
                 std::nullopt,
                 {span(9.5, 9.75), span(10, 10.25), span(11, 11.25)}},
        BusyCase{"NothingMeetsTheWindow", {event("a", 7, 8), event("a", 13, 14)}, span(10, 12), std::nullopt, {}},
        BusyCase{"NoEvents", {}, span(10, 12), std::nullopt, {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(FakeCalendarTest, ListsItsCalendarsAsGiven)
{
    // The ids are unsorted and "z" appears twice, so sorting or removing duplicates would show up
    // as a difference.
    const QList<CalendarInfo> info{{"z", "Zeta"}, {"a", "Alpha"}, {"z", "Zeta again"}};
    EXPECT_EQ(FakeCalendar(info, {}).calendars(), info);
}

TEST(FakeContactsTest, OfTwoHandlesWithOneKeyTheFirstListedWins)
{
    // Both numbers end in the same nine digits, so they share one key.
    const FakeContacts first({{"+49 151 123456789", "Ann"}, {"0151 123456789", "Annie"}, {"Bob@Example.org", "Bob"}});
    EXPECT_EQ(first.name("phone:123456789"), QString("Ann"));
    EXPECT_EQ(first.name("email:bob@example.org"), QString("Bob"));
    // Three handles give two names, because the two phone numbers fall under one key.
    EXPECT_EQ(first.names().size(), 2);

    const FakeContacts reversed({{"0151 123456789", "Annie"}, {"+49 151 123456789", "Ann"}});
    EXPECT_EQ(reversed.name("phone:123456789"), QString("Annie"));
}

TEST(FakeContactsTest, FindsNamesByKeyOnly)
{
    const FakeContacts contacts({{"Bob@Example.org", "Bob"}, {"+1 (555) 010-0200", "Carl"}});
    // A handle as a person writes it is no key. The lookup expects the prefix and the normalised
    // form, and doesn't lower-case an address itself.
    EXPECT_EQ(contacts.name("Bob@Example.org"), std::nullopt);
    EXPECT_EQ(contacts.name("+1 (555) 010-0200"), std::nullopt);
    EXPECT_EQ(contacts.name("email:Bob@Example.org"), std::nullopt);
    EXPECT_EQ(contacts.name("email:bob@example.org"), QString("Bob"));
    // The digits are 15550100200, and the last nine of them form the key.
    EXPECT_EQ(contacts.name("phone:550100200"), QString("Carl"));
}

TEST(FakeContactsTest, AnEmptyTableKnowsNobody)
{
    const FakeContacts nobody;
    for (const QString key : {"phone:", "phone:123456789", "email:ann@example.org", ""})
        EXPECT_EQ(nobody.name(key), std::nullopt) << key.toStdString();
}

TEST(FixedClockTest, StandsStillUntilSetOrMoved)
{
    FixedClock clock(Date(1700000000));
    // Reading through the base class shows that code which knows only Clock gets the same time.
    const Clock& asClock = clock;
    EXPECT_EQ(asClock.now(), Date(1700000000));
    clock.advance(-60);
    EXPECT_EQ(clock.now(), Date(1699999940));
    clock.setNow(Date(5));
    clock.advance(0.25);
    // 0.25 is exact in binary, so the sum can be compared without a tolerance.
    EXPECT_EQ(clock.now(), Date(5.25));
}

TEST(FixedClockTest, MovesFromSeveralThreadsAddUp)
{
    FixedClock clock(Date(1700000000));
    // Two threads with 1000 steps of one second must add 2000 seconds; an unguarded read and write
    // back could lose some of them.
    const auto move = [&clock] {
        for (int i = 0; i < 1000; ++i)
            clock.advance(1);
    };
    std::thread one(move);
    std::thread two(move);
    one.join();
    two.join();
    EXPECT_EQ(clock.now(), Date(1700002000));
}

TEST(SeededRandomTest, SeedZeroGivesTheKnownSequence)
{
    SeededRandom random(0);
    EXPECT_EQ(random.next(), 0xE220A8397B1DCDAFull);
    EXPECT_EQ(random.next(), 0x6E789E6AA1B965F4ull);
    EXPECT_EQ(random.next(), 0x06C45D188009454Full);
    // The 32-bit value is the low half of the first 64-bit one, not the high half.
    EXPECT_EQ(SeededRandom(0).next32(), 0x7B1DCDAFu);
}

TEST(SeededRandomTest, AOneValueRangeStillTakesAStep)
{
    SeededRandom random(42);
    SeededRandom reference(42);
    EXPECT_EQ(random.nextInt(-7, -7), -7);
    // One step on the reference matches the step that the one-value range used up, so the number
    // of steps doesn't depend on how wide a range is.
    reference.next();
    EXPECT_EQ(random.next(), reference.next());
}

TEST(SeededRandomTest, RangesAndStepsMatchAnotherImplementation)
{
    // lo, hi pairs; the last two are the whole 64-bit range and a range wider than 2^63.
    const std::vector<std::pair<qint64, qint64>> ranges{
        {1, 6}, {-10, 10}, {0, 0}, {100, 1000000007}, {std::numeric_limits<qint64>::min(), std::numeric_limits<qint64>::max()},
        {-5, std::numeric_limits<qint64>::max()}};
    // Python integers don't overflow, so the script masks with M where 64-bit arithmetic would
    // wrap. For the whole 64-bit range hi - lo + 1 is 2^64, which Python holds but a 64-bit
    // integer can't, so nextInt has to get the same result another way.
    const char* script = R"(
import json, sys
M = (1 << 64) - 1
state = int(sys.argv[1])
def step():
    global state
    state = (state + 0x9E3779B97F4A7C15) & M
    z = state
    z = ((z ^ (z >> 30)) * 0xBF58476D1CE4E5B9) & M
    z = ((z ^ (z >> 27)) * 0x94D049BB133111EB) & M
    return z ^ (z >> 31)
ranges = json.loads(sys.argv[2])
out = []
for _ in range(3):
    for lo, hi in ranges:
        out.append(str(lo + step() % (hi - lo + 1)))
out.append(str(step() & 0xFFFFFFFF))
print(json.dumps({'values': out}))
)";
    // The limits go in as strings and lose their quotes afterwards, so their digits don't depend
    // on how a JSON value stores large integers.
    QJsonArray rangeJson;
    for (const auto& [lo, hi] : ranges)
        rangeJson.append(QJsonArray({QString::number(lo), QString::number(hi)}));
    // Numbers travel as JSON numbers in the script's arguments; python reads them exactly.
    const QString rangesText =
        QString::fromUtf8(QJsonDocument(rangeJson).toJson(QJsonDocument::Compact)).remove('"');
    const quint64 seed = 0xDEADBEEFCAFEF00Dull;
    const QJsonObject oracle = FixtureTesting::pythonJson(script, {QString::number(seed), rangesText});

    SeededRandom random(seed);
    QJsonArray ours;
    // The nesting must be the same as in the script, because each value uses one step of a shared
    // sequence: three rounds of six ranges, then one 32-bit value, 19 in all.
    for (int round = 0; round < 3; ++round) {
        for (const auto& [lo, hi] : ranges)
            ours.append(QString::number(random.nextInt(lo, hi)));
    }
    ours.append(QString::number(random.next32()));
    EXPECT_EQ(ours, oracle["values"].toArray());
}

TEST(SeededRandomTest, AReversedRangeGivesItsLowEnd)
{
    SeededRandom random(1);
    // With the ends reversed there is no valid span to draw from, and the first argument comes
    // back.
    EXPECT_EQ(random.nextInt(10, 1), 10);
}
