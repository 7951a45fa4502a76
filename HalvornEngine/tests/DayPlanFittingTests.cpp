/*
 * Checks two steps of day planning: what is left of a day's working hours, and which proposed
 * travel and task slots survive the fitting. Both are table driven: a row holds input and expected
 * result, its name becomes the test's name, and one TEST_P body per table builds the real
 * arguments from it. Window rows are written in local time and turned into instants by ZoneOracle,
 * while slot rows are written in UTC. Plain tests add the weekday numbering, empty hours and days
 * that are not 24 hours long.
 */
#include <HalvornEngine/DayPlanFitting.h>
#include <HalvornEngine/RefMap.h>

#include "EngineTesting.h"
#include "PlanTesting.h"

#include <TestSupport/ZoneOracle.h>

#include <QDateTime>
#include <gtest/gtest.h>

namespace Halvorn {
// GoogleTest looks a PrintTo up in the namespace of its argument, so this one has to stand in
// Halvorn; in the unnamed namespace below, a failed comparison of slots would not use it. For
// travel the place of the id stays empty.
void PrintTo(const FittedSlot& slot, std::ostream* os)
{
    *os << (slot.isTravel ? "travel " : "task ") << (slot.taskID ? slot.taskID->toString().toStdString() : "")
        << " \"" << slot.label.toStdString() << "\" " << slot.start.toQDateTime().toString(Qt::ISODate).toStdString()
        << " .. " << slot.end.toQDateTime().toString(Qt::ISODate).toStdString();
}
} // namespace Halvorn

namespace {

using namespace Halvorn;
using Platform::Date;
using Platform::DateInterval;
using PlanTesting::utc;

// Comparing windows as text makes a mismatch show readable times. Qt::ISODate prints whole
// seconds, so a difference of less than a second does not show, and "none" can equal only another
// missing window.
std::string text(std::optional<DateInterval> window)
{
    if (!window)
        return "none";
    return (window->start.toQDateTime().toString(Qt::ISODate) + " .. " + window->end.toQDateTime().toString(Qt::ISODate))
        .toStdString();
}

TEST(GregorianWeekday, CountsFromSunday)
{
    EXPECT_EQ(gregorianWeekday(QDate(2025, 10, 19)), 1); // Sunday
    EXPECT_EQ(gregorianWeekday(QDate(2025, 10, 20)), 2); // Monday
    EXPECT_EQ(gregorianWeekday(QDate(2025, 10, 25)), 7); // Saturday
    // Qt numbers Monday 1 to Sunday 7, so day % 7 + 1 would give the numbers above, but it would
    // also turn the 0 of an invalid date into 1, a Sunday. The invalid date therefore needs a
    // check of its own.
    EXPECT_EQ(gregorianWeekday(QDate()), 0);
}

// A local date and time with no offset. It becomes an instant only together with the row's zone.
struct Wall {
    QDate day;
    QTime time;
};

// Hours count in minutes from midnight: DayHours{540, 1020} is 09:00 to 17:00. Set from and to
// together or leave both out, since the test reads both resolved instants as soon as from is
// present.
struct WindowCase {
    const char* name;
    const char* zone;
    Wall now;
    std::optional<DayHours> hours; // for now's weekday; none keeps the default settings
    std::optional<Wall> from;      // none: no window
    std::optional<Wall> to;
};

void PrintTo(const WindowCase& c, std::ostream* os)
{
    *os << c.name;
}

class DayWindow : public ::testing::TestWithParam<WindowCase> {};

const QDate monday(2025, 10, 20);
// Berlin clocks jump from 02:00 to 03:00 on this day, so 02:30 does not exist.
const QDate springForward(2025, 3, 30);
// Berlin clocks go from 03:00 back to 02:00 on this day, so 02:30 comes twice.
const QDate fallBack(2025, 10, 26);
// Sao Paulo clocks jump from 00:00 to 01:00 on this day, so its first instant is 01:00.
const QDate saoPauloNoMidnight(2018, 11, 4);

// Each bound is tested on its edge: at 17:00 sharp nothing is left of hours ending at 1020, and
// ends of 1440 and 1500 both stop at the next midnight. Minute 150 is 02:30, which the spring row
// expects as 03:00 and the autumn row as the earlier of the two 02:30s.
const WindowCase windowCases[] = {
    {"BeforeHoursStartsAtTheirStart", "Europe/Berlin", {monday, {7, 0}}, DayHours{540, 1020}, Wall{monday, {9, 0}},
     Wall{monday, {17, 0}}},
    {"DuringHoursStartsNow", "Europe/Berlin", {monday, {10, 30}}, DayHours{540, 1020}, Wall{monday, {10, 30}},
     Wall{monday, {17, 0}}},
    {"AtTheirEndNone", "Europe/Berlin", {monday, {17, 0}}, DayHours{540, 1020}, std::nullopt, std::nullopt},
    {"AfterTheirEndNone", "Europe/Berlin", {monday, {21, 0}}, DayHours{540, 1020}, std::nullopt, std::nullopt},
    {"DefaultSettingsMondayNine", "Europe/Berlin", {monday, {8, 0}}, std::nullopt, Wall{monday, {9, 0}},
     Wall{monday, {17, 0}}},
    {"DefaultSettingsSaturdayNone", "Europe/Berlin", {QDate(2025, 10, 25), {10, 0}}, std::nullopt, std::nullopt,
     std::nullopt},
    {"EndOf1440IsNextMidnight", "Europe/Berlin", {monday, {7, 0}}, DayHours{600, 1440}, Wall{monday, {10, 0}},
     Wall{monday.addDays(1), {0, 0}}},
    {"EndOf1500IsNextMidnightToo", "Europe/Berlin", {monday, {7, 0}}, DayHours{600, 1500}, Wall{monday, {10, 0}},
     Wall{monday.addDays(1), {0, 0}}},
    {"StartBelowZeroIsMidnight", "Europe/Berlin", {monday, {0, 0}}, DayHours{-5, 600}, Wall{monday, {0, 0}},
     Wall{monday, {10, 0}}},
    {"EqualStartAndEndNone", "Europe/Berlin", {monday, {7, 0}}, DayHours{600, 600}, std::nullopt, std::nullopt},
    {"EndBeforeStartNone", "Europe/Berlin", {monday, {7, 0}}, DayHours{700, 600}, std::nullopt, std::nullopt},
    {"SkippedStartIsFirstTimeAfterJump", "Europe/Berlin", {springForward, {0, 30}}, DayHours{150, 600},
     Wall{springForward, {3, 0}}, Wall{springForward, {10, 0}}},
    {"RepeatedStartIsFirstOccurrence", "Europe/Berlin", {fallBack, {0, 30}}, DayHours{150, 600},
     Wall{fallBack, {2, 30}}, Wall{fallBack, {10, 0}}},
    {"DayWithoutMidnightStartsAtItsFirstInstant", "America/Sao_Paulo", {saoPauloNoMidnight, {1, 0}},
     DayHours{0, 1440}, Wall{saoPauloNoMidnight, {1, 0}}, Wall{saoPauloNoMidnight.addDays(1), {0, 0}}},
};

// GoogleTest accepts only letters, digits and underscores in these names and wants them unique,
// which binds the name of every new row.
INSTANTIATE_TEST_SUITE_P(Cases, DayWindow, ::testing::ValuesIn(windowCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_P(DayWindow, IsWhatIsLeftOfTodaysHours)
{
    const WindowCase& c = GetParam();
    const QTimeZone zone{QByteArray(c.zone)};
    // The position in this list is the position in the answer: 0 is now, 1 the start and 2 the end
    // of the expected window. A row without a window asks for now alone.
    std::vector<TestSupport::ZoneOracle::WallQuery> queries{{c.zone, c.now.day, c.now.time}};
    if (c.from)
        queries.push_back({c.zone, c.from->day, c.from->time});
    if (c.to)
        queries.push_back({c.zone, c.to->day, c.to->time});
    const auto instants = TestSupport::ZoneOracle::wallTimes(queries);
    // Has to stop the test here, because the lines below dereference the result.
    ASSERT_TRUE(instants);

    EngineSettings settings;
    // Replaces the whole table by one entry for the weekday of now, so a lookup under a wrong
    // weekday number finds nothing and fails the row.
    if (c.hours)
        settings.workingHours = {{gregorianWeekday(c.now.day), *c.hours}};
    const std::optional<DateInterval> expected =
        c.from ? std::optional(DateInterval{(*instants)[1], (*instants)[2]}) : std::nullopt;
    EXPECT_EQ(text(dayWindow(settings, (*instants)[0], zone)), text(expected));
}

TEST(DayWindow, EmptyHoursGiveNone)
{
    EngineSettings settings;
    settings.workingHours.clear();
    // 08:00Z is 10:00 on a Monday in Berlin, which the default settings would accept, so only the
    // cleared table can lead to no window.
    EXPECT_FALSE(dayWindow(settings, utc("2025-10-20T08:00:00Z"), QTimeZone("Europe/Berlin")));
}

// Monday 2025-10-20 in Berlin (UTC+2): the day runs from 2025-10-19T22:00Z to 2025-10-20T22:00Z.
struct ProposedTravel {
    QString label;
    const char* start;
    const char* end;
};
// The test gives out refs 1 to 3 and lets only 1 and 2 be placed. So 3 is a known task that may
// not be planned, while 4, 0 and -1 belong to no task.
struct ProposedSlot {
    qint64 taskRef;
    const char* start;
    const char* end;
};
struct Expected {
    int task; // 0 for travel, else the task's ref
    // Empty for tasks: the fitting is expected to hand on a label for travel only.
    QString label;
    const char* start;
    const char* end;
};

// Rows that leave out the last two fields share a window of 09:00 to 17:00 in Berlin with a
// meeting from 12:00 to 13:00.
struct FitCase {
    const char* name;
    std::vector<ProposedTravel> travel;
    std::vector<ProposedSlot> proposed;
    std::vector<Expected> kept;
    std::pair<const char*, const char*> window{"2025-10-20T07:00:00Z", "2025-10-20T15:00:00Z"};
    std::vector<std::pair<const char*, const char*>> busy{{"2025-10-20T10:00:00Z", "2025-10-20T11:00:00Z"}};
};

void PrintTo(const FitCase& c, std::ostream* os)
{
    *os << c.name;
}

class FitSlots : public ::testing::TestWithParam<FitCase> {};

// Ten characters over the 120 that a travel label may keep.
const QString longLabel = QString(130, QLatin1Char('a'));

// Limits come in pairs, one row exactly on the limit and one a second past it. The twelve-hour
// rows bring their own window and no busy time, because such a slot could not fit the shared eight
// hours and would be dropped for the wrong reason. In FirstFittingSlotOfATaskWins the 09:30 slot
// runs into the meeting, 12:00 fits and is kept, and 07:00 is dropped although it fits, because
// the order of proposals decides and not the clock.
const FitCase fitCases[] = {
    {"TravelOfThreeHoursKept", {{"Drive", "2025-10-20T18:00:00Z", "2025-10-20T21:00:00Z"}}, {},
     {{0, "Drive", "2025-10-20T18:00:00Z", "2025-10-20T21:00:00Z"}}},
    {"TravelOneSecondLongerDropped", {{"Drive", "2025-10-20T18:00:00Z", "2025-10-20T21:00:01Z"}}, {}, {}},
    {"TravelEndingAtNextMidnightKept", {{"Home", "2025-10-20T21:00:00Z", "2025-10-20T22:00:00Z"}}, {},
     {{0, "Home", "2025-10-20T21:00:00Z", "2025-10-20T22:00:00Z"}}},
    {"TravelStartingTheEveningBeforeDropped", {{"Night", "2025-10-19T21:30:00Z", "2025-10-19T22:30:00Z"}}, {}, {}},
    {"TravelWithBlankLabelDropped", {{" \n\t ", "2025-10-20T18:00:00Z", "2025-10-20T19:00:00Z"}}, {}, {}},
    {"TravelLabelCutTo120", {{longLabel, "2025-10-20T18:00:00Z", "2025-10-20T19:00:00Z"}}, {},
     {{0, longLabel.left(120), "2025-10-20T18:00:00Z", "2025-10-20T19:00:00Z"}}},
    {"TravelIgnoresBusyTimeAndWindow", {{"Train", "2025-10-20T10:30:00Z", "2025-10-20T13:00:00Z"}}, {},
     {{0, "Train", "2025-10-20T10:30:00Z", "2025-10-20T13:00:00Z"}}},
    {"TaskSlotOfTwelveHoursKept", {}, {{1, "2025-10-20T05:00:00Z", "2025-10-20T17:00:00Z"}},
     {{1, "", "2025-10-20T05:00:00Z", "2025-10-20T17:00:00Z"}},
     {"2025-10-20T05:00:00Z", "2025-10-20T17:00:00Z"}, {}},
    {"TaskSlotLongerThanTwelveHoursDropped", {}, {{1, "2025-10-20T05:00:00Z", "2025-10-20T17:00:01Z"}}, {},
     {"2025-10-20T05:00:00Z", "2025-10-20T18:00:00Z"}, {}},
    {"EmptyTaskSlotDropped", {}, {{1, "2025-10-20T08:00:00Z", "2025-10-20T08:00:00Z"}}, {}},
    {"TaskSlotASecondBeforeTheWindowDropped", {}, {{1, "2025-10-20T06:59:59Z", "2025-10-20T08:00:00Z"}}, {}},
    {"TaskSlotPastTheWindowDropped", {}, {{1, "2025-10-20T14:00:00Z", "2025-10-20T15:00:01Z"}}, {}},
    {"TaskSlotTouchingBusyTimeKept", {},
     {{1, "2025-10-20T09:00:00Z", "2025-10-20T10:00:00Z"}, {2, "2025-10-20T11:00:00Z", "2025-10-20T12:00:00Z"}},
     {{1, "", "2025-10-20T09:00:00Z", "2025-10-20T10:00:00Z"}, {2, "", "2025-10-20T11:00:00Z", "2025-10-20T12:00:00Z"}}},
    {"TaskSlotOverlappingBusyTimeBySecondDropped", {}, {{1, "2025-10-20T09:00:00Z", "2025-10-20T10:00:01Z"}}, {}},
    {"TaskSlotOverlappingKeptTravelDropped", {{"Bus", "2025-10-20T08:00:00Z", "2025-10-20T09:00:00Z"}},
     {{1, "2025-10-20T08:30:00Z", "2025-10-20T09:30:00Z"}}, {{0, "Bus", "2025-10-20T08:00:00Z", "2025-10-20T09:00:00Z"}}},
    {"TaskSlotOverlappingEarlierKeptSlotDropped", {},
     {{1, "2025-10-20T08:00:00Z", "2025-10-20T09:00:00Z"}, {2, "2025-10-20T08:59:59Z", "2025-10-20T09:30:00Z"}},
     {{1, "", "2025-10-20T08:00:00Z", "2025-10-20T09:00:00Z"}}},
    {"FirstFittingSlotOfATaskWins", {},
     {{1, "2025-10-20T09:30:00Z", "2025-10-20T10:30:00Z"}, {1, "2025-10-20T12:00:00Z", "2025-10-20T13:00:00Z"},
      {1, "2025-10-20T07:00:00Z", "2025-10-20T08:00:00Z"}},
     {{1, "", "2025-10-20T12:00:00Z", "2025-10-20T13:00:00Z"}}},
    {"UnplaceableAndUnknownRefsDropped", {},
     {{3, "2025-10-20T08:00:00Z", "2025-10-20T09:00:00Z"}, {4, "2025-10-20T12:00:00Z", "2025-10-20T13:00:00Z"},
      {0, "2025-10-20T13:00:00Z", "2025-10-20T14:00:00Z"}, {-1, "2025-10-20T13:00:00Z", "2025-10-20T14:00:00Z"}},
     {}},
    {"SortedByStartTravelFirstAmongEqualStarts", {{"Walk", "2025-10-20T12:00:00Z", "2025-10-20T12:00:30Z"}},
     {{2, "2025-10-20T13:00:00Z", "2025-10-20T14:00:00Z"}, {1, "2025-10-20T12:00:00Z", "2025-10-20T12:00:30Z"}},
     {{0, "Walk", "2025-10-20T12:00:00Z", "2025-10-20T12:00:30Z"}, {2, "", "2025-10-20T13:00:00Z", "2025-10-20T14:00:00Z"}}},
    {"SameStartTravelBeforeTask", {{"Walk", "2025-10-20T13:00:00Z", "2025-10-20T13:00:01Z"}},
     {{1, "2025-10-20T12:00:00Z", "2025-10-20T13:00:00Z"}},
     {{1, "", "2025-10-20T12:00:00Z", "2025-10-20T13:00:00Z"}, {0, "Walk", "2025-10-20T13:00:00Z", "2025-10-20T13:00:01Z"}}},
};

INSTANTIATE_TEST_SUITE_P(Cases, FitSlots, ::testing::ValuesIn(fitCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_P(FitSlots, KeepsOnlyWhatFits)
{
    const FitCase& c = GetParam();
    RefMap references;
    const std::vector<QUuid> tasks{QUuid::createUuid(), QUuid::createUuid(), QUuid::createUuid()};
    // The order of adding matters: the expectations below take tasks[ref - 1] as the task of a
    // ref, so the first one added must get ref 1.
    for (const QUuid& id : tasks)
        references.addTask(id);
    PlanResponse response;
    for (const ProposedTravel& t : c.travel)
        response.travel.push_back(PlanTravel{t.label, utc(t.start), utc(t.end)});
    for (const ProposedSlot& s : c.proposed)
        response.planSlots.push_back(Jobs::PlanSlot{s.taskRef, utc(s.start), utc(s.end)});
    std::vector<DateInterval> busy;
    for (const auto& [start, end] : c.busy)
        busy.push_back(DateInterval{utc(start), utc(end)});

    std::vector<FittedSlot> expected;
    for (const Expected& e : c.kept) {
        // Task 0 stands for travel, which has no id and sets the isTravel flag; taking 1 from it
        // would index outside the list.
        expected.push_back(FittedSlot{e.task ? std::optional(tasks[size_t(e.task - 1)]) : std::nullopt, e.label,
                                      utc(e.start), utc(e.end), e.task == 0});
    }
    // The set {1, 2} names the refs that may be placed, and the zone decides which calendar day
    // bounds the travel.
    const std::vector<FittedSlot> fitted =
        fitSlots(response, references, DateInterval{utc(c.window.first), utc(c.window.second)}, busy, {1, 2},
                 QTimeZone("Europe/Berlin"));
    // Vectors compare element by element, so this checks the sorting as well as the choice.
    EXPECT_EQ(fitted, expected);
}

// The day of the window decides what travel may take, and its length is the calendar's.
TEST(FitSlots, TravelIsCheckedAgainstTheCalendarDay)
{
    const QTimeZone berlin("Europe/Berlin");
    // Both trips go into both calls, and each call has to refuse the one of the other day.
    // Counting 24 hours from local midnight would fail twice: the October day would end at 22:00Z
    // and lose its trip, and the March day would end at 23:00Z and let its trip in.
    PlanResponse response;
    // 2025-10-26 has 25 hours: it ends at 2025-10-26T23:00Z.
    response.travel.push_back(PlanTravel{"Late", utc("2025-10-26T21:00:00Z"), utc("2025-10-26T23:00:00Z")});
    // 2025-03-30 has 23 hours: its midnight-to-midnight is 2025-03-29T23:00Z..2025-03-30T22:00Z.
    response.travel.push_back(PlanTravel{"Late", utc("2025-03-30T21:00:00Z"), utc("2025-03-30T23:00:00Z")});
    const RefMap none;
    EXPECT_EQ(fitSlots(response, none, {utc("2025-10-26T08:00:00Z"), utc("2025-10-26T16:00:00Z")}, {}, {}, berlin).size(),
              1u);
    EXPECT_TRUE(fitSlots(response, none, {utc("2025-03-30T08:00:00Z"), utc("2025-03-30T16:00:00Z")}, {}, {}, berlin)
                    .empty());
}

} // namespace
