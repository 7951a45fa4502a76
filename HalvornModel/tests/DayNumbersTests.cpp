/*
 * Checks the daily and weekly task counts computed from a list of tasks, a current instant and a
 * time zone. Each table row describes its tasks as short specs with wall-clock times; these are
 * turned into task objects, counted, and compared with a complete expected result. Further tests
 * check which task fields the computation reads, and the values derived from the counts: progress,
 * whether the day is empty or cleared, and whether a change has just cleared it.
 */
#include "HalvornModel/DayNumbers.h"
#include "HalvornModel/TaskItem.h"

#include <PlatformStore/Observation.h>

#include <QDateTime>
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

using namespace Halvorn;
using Platform::Date;

namespace Halvorn {
// GoogleTest finds this printer by argument-dependent lookup, so it has to stand in the namespace
// of DayNumbers. Without it a failed comparison would not show the counts by name.
inline void PrintTo(const DayNumbers& n, std::ostream* os)
{
    *os << "{left " << n.leftToday << ", done " << n.doneToday << ", week " << n.doneThisWeek << " [";
    for (const qint64 count : n.weekDays)
        *os << count << ' ';
    *os << "], today " << n.todayIndex << '}';
}
} // namespace Halvorn

namespace {

// "yyyy-MM-dd HH:mm" on the wall clock of `zone`, converted by Qt itself (never a skipped time).
Date local(const char* wall, const char* zoneId)
{
    const QDateTime naive = QDateTime::fromString(QString::fromLatin1(wall), QStringLiteral("yyyy-MM-dd HH:mm"));
    EXPECT_TRUE(naive.isValid()) << wall;
    // The conversion goes through Qt and not through CalendarDay, so the inputs do not depend on
    // the project's own day arithmetic.
    return Date::fromQDateTime(QDateTime(naive.date(), naive.time(), QTimeZone(QByteArray(zoneId))));
}

// Times are wall-clock strings in the zone of the case. A null pointer means that the field is
// never set on the task, which differs from any date.
struct TaskSpec {
    const char* status;
    const char* bucket;
    const char* doneAt = nullptr;
    const char* notBefore = nullptr;
};

std::vector<std::shared_ptr<TaskItem>> makeTasks(const std::vector<TaskSpec>& specs, const char* zoneId)
{
    std::vector<std::shared_ptr<TaskItem>> tasks;
    for (const TaskSpec& spec : specs) {
        auto task = std::make_shared<TaskItem>();
        task->setStatusRaw(QString::fromLatin1(spec.status));
        task->setBucketRaw(QString::fromLatin1(spec.bucket));
        if (spec.doneAt)
            task->setDoneAt(local(spec.doneAt, zoneId));
        if (spec.notBefore)
            task->setNotBefore(local(spec.notBefore, zoneId));
        tasks.push_back(std::move(task));
    }
    return tasks;
}

constexpr const char* berlin = "Europe/Berlin";
// Wednesday; its week runs from Monday 10 to Sunday 16 March 2025.
constexpr const char* wednesdayMorning = "2025-03-12 09:00";

// The expected values follow the order left today, done today, done this week, the seven days from
// Monday to Sunday, and today's index. An empty {} for the days means seven zeros.
struct CountCase {
    const char* name;
    const char* zone;
    const char* now;
    std::vector<TaskSpec> tasks;
    DayNumbers expected;
};

class DayNumbersCount : public ::testing::TestWithParam<CountCase> {};

} // namespace

TEST_P(DayNumbersCount, CountsTheDayAndTheWeek)
{
    const CountCase& c = GetParam();
    auto tasks = makeTasks(c.tasks, c.zone);
    const Date now = local(c.now, c.zone);
    const QTimeZone zone(QByteArray(c.zone));
    EXPECT_EQ(DayNumbers::compute(tasks, now, zone), c.expected);
    // Counting the same tasks backwards catches a result that depends on which task comes first or
    // last.
    std::reverse(tasks.begin(), tasks.end());
    EXPECT_EQ(DayNumbers::compute(tasks, now, zone), c.expected) << "the order of the tasks does not matter";
}

// A task is left when its status is not done, dismissed or suggested, its bucket is exactly "now"
// or "today", and its notBefore is unset or reached; equality counts as reached. The week runs
// from Monday's start up to, but not including, the next Monday's. The clock-change rows rule out
// a fixed 168 hours: from 24 March 00:00 in Berlin these would end at 01:00 on the 31st and take
// in the task done at 00:00 that day, while in autumn they would end at 23:00 on Sunday and lose
// the one done at 23:30.
INSTANTIATE_TEST_SUITE_P(
    Cases, DayNumbersCount,
    ::testing::Values(
        CountCase{"NoTasks", berlin, wednesdayMorning, {}, {0, 0, 0, {}, 2}},
        CountCase{"DoneEarlierTodayCountsTodayAndInTheWeek", berlin, wednesdayMorning,
                  {{"done", "today", "2025-03-12 00:00"}}, {0, 1, 1, {0, 0, 1, 0, 0, 0, 0}, 2}},
        CountCase{"DoneYesterdayCountsOnlyInTheWeek", berlin, wednesdayMorning,
                  {{"done", "today", "2025-03-11 23:59"}}, {0, 0, 1, {0, 1, 0, 0, 0, 0, 0}, 2}},
        CountCase{"DoneLastWeekCountsNowhere", berlin, wednesdayMorning, {{"done", "now", "2025-03-09 23:59"}},
                  {0, 0, 0, {}, 2}},
        CountCase{"DoneWithoutDateCountsNowhere", berlin, wednesdayMorning, {{"done", "now"}}, {0, 0, 0, {}, 2}},
        CountCase{"DismissedAndSuggestedCountNowhere", berlin, wednesdayMorning,
                  {{"dismissed", "now", "2025-03-12 08:00"}, {"suggested", "today", "2025-03-12 08:00"},
                   {"suggested", "now"}},
                  {0, 0, 0, {}, 2}},
        CountCase{"NowAndTodayBucketsAreLeft", berlin, wednesdayMorning,
                  {{"active", "now"}, {"active", "today", nullptr, "2025-03-01 10:00"}}, {2, 0, 0, {}, 2}},
        CountCase{"OtherBucketsAreNeverLeftToday", berlin, wednesdayMorning,
                  {{"active", "week"}, {"active", "later"}, {"active", "Today"}, {"active", ""}}, {0, 0, 0, {}, 2}},
        CountCase{"PutOffTaskIsNotLeftBeforeItsTime", berlin, wednesdayMorning,
                  {{"active", "today", nullptr, "2025-03-12 15:00"}}, {0, 0, 0, {}, 2}},
        CountCase{"PutOffTaskIsLeftFromItsTimeOn", berlin, "2025-03-12 15:00",
                  {{"active", "today", nullptr, "2025-03-12 15:00"}}, {1, 0, 0, {}, 2}},
        CountCase{"CapitalisedDoneCountsAsActive", berlin, wednesdayMorning,
                  {{"Done", "today", "2025-03-12 08:00"}}, {1, 0, 0, {}, 2}},
        CountCase{"UnknownStatusCountsAsActive", berlin, wednesdayMorning, {{"paused", "now"}}, {1, 0, 0, {}, 2}},
        CountCase{"DoneLaterThisWeekCountsInTheWeek", berlin, wednesdayMorning,
                  {{"done", "today", "2025-03-16 23:59"}}, {0, 0, 1, {0, 0, 0, 0, 0, 0, 1}, 2}},
        CountCase{"DoneNextMondayIsOutsideTheWeek", berlin, wednesdayMorning,
                  {{"done", "today", "2025-03-17 00:00"}}, {0, 0, 0, {}, 2}},
        CountCase{"SundayIsTheLastDayOfTheWeek", berlin, "2025-03-16 20:00",
                  {{"done", "today", "2025-03-10 00:00"}, {"done", "today", "2025-03-09 23:59"},
                   {"done", "today", "2025-03-16 07:00"}},
                  {0, 1, 2, {1, 0, 0, 0, 0, 0, 1}, 6}},
        CountCase{"WeekWithTheSpringChange", berlin, "2025-03-30 20:00",
                  {{"done", "today", "2025-03-24 00:00"}, {"done", "today", "2025-03-30 23:30"},
                   {"done", "today", "2025-03-31 00:00"}},
                  {0, 1, 2, {1, 0, 0, 0, 0, 0, 1}, 6}},
        CountCase{"WeekWithTheAutumnChange", berlin, "2025-10-26 20:00",
                  {{"done", "today", "2025-10-20 00:00"}, {"done", "today", "2025-10-26 23:30"},
                   {"done", "today", "2025-10-27 00:00"}},
                  {0, 1, 2, {1, 0, 0, 0, 0, 0, 1}, 6}},
        CountCase{"DayWhoseMidnightIsSkipped", "America/Sao_Paulo", "2018-11-04 12:00",
                  {{"done", "today", "2018-10-29 00:00"}, {"done", "today", "2018-11-03 23:59"},
                   {"done", "today", "2018-11-04 01:00"}},
                  {0, 1, 3, {1, 0, 0, 0, 0, 1, 1}, 6}},
        CountCase{"MondayAfterASkippedMidnight", "America/Sao_Paulo", "2018-11-05 08:00",
                  {{"done", "today", "2018-11-04 23:00"}, {"done", "today", "2018-11-05 00:00"}},
                  {0, 1, 1, {1, 0, 0, 0, 0, 0, 0}, 0}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(DayNumbers, TodayIndexCountsFromMonday)
{
    const QTimeZone zone("America/New_York");
    // The last entry is late on the Sunday when New York's clocks go forward, one minute before
    // the week ends.
    const char* const days[] = {"2025-03-03 12:00", "2025-03-04 12:00", "2025-03-05 12:00", "2025-03-06 12:00",
                                "2025-03-07 12:00", "2025-03-08 12:00", "2025-03-09 23:59"};
    for (qint64 index = 0; index < 7; ++index) {
        const DayNumbers numbers = DayNumbers::compute({}, local(days[index], "America/New_York"), zone);
        EXPECT_EQ(numbers.todayIndex, index) << days[index];
    }
}

TEST(DayNumbers, ReadsOnlyStatusBucketNotBeforeAndDoneAt)
{
    // One active task whose notBefore has passed, one done task and one suggested task together
    // lead the computation through all four fields.
    const auto tasks = makeTasks({{"active", "today", nullptr, "2025-03-12 08:00"},
                                  {"done", "week", "2025-03-11 10:00"},
                                  {"suggested", "now"}},
                                 berlin);
    std::set<int> read;
    {
        // Created after the tasks, so that filling them in is not recorded. The set drops repeated
        // reads, and a read of any further field makes the comparison fail.
        Platform::Store::AccessRecorder recorder;
        DayNumbers::compute(tasks, local(wednesdayMorning, berlin), QTimeZone(berlin));
        for (const auto& access : recorder.accesses())
            read.insert(access.field);
    }
    EXPECT_EQ(read, (std::set<int>{TaskItem::FieldIndex::statusRaw, TaskItem::FieldIndex::bucketRaw,
                                   TaskItem::FieldIndex::notBefore, TaskItem::FieldIndex::doneAt}));
}

TEST(DayNumbers, ProgressIsTheShareDone)
{
    // The share is done / (left + done), here 3 / (1 + 3) = 0.75. With no tasks at all the sum is
    // zero, and the result is 0.0 instead of a division by zero.
    EXPECT_DOUBLE_EQ((DayNumbers{1, 3, 3, {}, 0}).progress(), 0.75);
    EXPECT_DOUBLE_EQ((DayNumbers{0, 2, 2, {}, 0}).progress(), 1.0);
    EXPECT_DOUBLE_EQ((DayNumbers{4, 0, 0, {}, 0}).progress(), 0.0);
    EXPECT_DOUBLE_EQ(DayNumbers{}.progress(), 0.0);
}

TEST(DayNumbers, ClearedMeansNothingLeftAndSomethingDone)
{
    EXPECT_TRUE((DayNumbers{0, 2, 2, {}, 0}).isCleared());
    EXPECT_FALSE((DayNumbers{1, 2, 2, {}, 0}).isCleared());
    // A day without tasks is empty but not cleared; being cleared needs at least one task done
    // today.
    EXPECT_FALSE(DayNumbers{}.isCleared());
    EXPECT_TRUE(DayNumbers{}.isEmpty());
    EXPECT_FALSE((DayNumbers{0, 1, 1, {}, 0}).isEmpty());
    EXPECT_FALSE((DayNumbers{1, 0, 0, {}, 0}).isEmpty());
}

namespace {

struct ClearCase {
    const char* name;
    DayNumbers before;
    DayNumbers after;
    bool justCleared;
};

class JustCleared : public ::testing::TestWithParam<ClearCase> {};

} // namespace

TEST_P(JustCleared, HoldsOnlyForTheChangeThatClearedTheDay)
{
    EXPECT_EQ(DayNumbers::justCleared(GetParam().before, GetParam().after), GetParam().justCleared);
}

// True only when the day was not cleared before and is cleared after, as from 3 left and 1 done to
// 0 left and 4 done. Finishing one more task on a cleared day does not count again, and removing
// the last open task with nothing done leaves the day empty, not cleared.
INSTANTIATE_TEST_SUITE_P(
    Cases, JustCleared,
    ::testing::Values(ClearCase{"LastTaskDone", {3, 1, 1, {}, 0}, {0, 4, 4, {}, 0}, true},
                      ClearCase{"AlreadyCleared", {0, 4, 4, {}, 0}, {0, 5, 5, {}, 0}, false},
                      ClearCase{"StillTasksLeft", {2, 1, 1, {}, 0}, {1, 2, 2, {}, 0}, false},
                      ClearCase{"LastTaskRemovedNotDone", {1, 0, 0, {}, 0}, {0, 0, 0, {}, 0}, false}),
    [](const auto& info) { return std::string(info.param.name); });
