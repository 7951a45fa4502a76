/*
 * Runs one table of situations through ticking a task or closing one that looks done, and compares
 * the outcome, the reported events, the clock reads and the task's state afterwards. Each case
 * prepares a store, a sink and a clock that counts its reads, then makes a single call. The fixed
 * moment from that clock must end up as the task's finishing time, so a second read shows up as a
 * wrong count.
 */
#include "HalvornUI/components/Completion.h"

#include <HalvornModel/HalvornStore.h>
#include <HalvornModel/StoreMeta.h>
#include <HalvornModel/TaskItem.h>
#include <HalvornTelemetry/AnalyticsEvent.h>
#include <HalvornTelemetry/RecordingSink.h>

#include <gtest/gtest.h>

using namespace Halvorn;
using namespace Halvorn::UI;
using Platform::Date;

namespace {

// Each value changes one circumstance of the same starting scene. lastTaskOfToday changes nothing
// and serves as the plain case: one open task today and one finished earlier.
enum class Setup { alreadyDone, refusedStore, noContext, lastTaskOfToday, laterBucket, failedFetch, lastTaskNoSink, closeLooksDone };

struct CompletionCase {
    const char* name;
    Setup setup;
    DoneOutcome expected;
    std::vector<AnalyticsEvent> events;
    int clockReads;
    TaskStatus statusAfter;
};

// Hands the list back unchanged; it neither filters nor adds events.
std::vector<AnalyticsEvent> done(std::vector<AnalyticsEvent> events)
{
    return events;
}

class CompleteTask : public testing::TestWithParam<CompletionCase> {};

TEST_P(CompleteTask, DecidesReportsAndReadsTheClockOnce)
{
    const CompletionCase& c = GetParam();
    const Date moment = Date::wallNow();
    auto container = HalvornStore::makeContainer(true);
    Platform::Store::Context& context = container->mainContext();

    auto task = TaskItem::make("Call Anna", TaskStatus::active, c.setup == Setup::laterBucket ? Bucket::later : Bucket::today,
                               TaskSource::manual, std::nullopt, moment.addingSeconds(-3600));
    if (c.setup == Setup::alreadyDone)
        task->setStatus(TaskStatus::done);
    if (c.setup == Setup::closeLooksDone)
        task->setLooksDone(true);
    // Without the insert the task belongs to no store. It can still be ticked and reported, but no
    // day can be counted as cleared.
    if (c.setup != Setup::noContext) {
        context.insert(task);
        // One task finished earlier today, so a cleared day counts two.
        auto earlier = TaskItem::make("Earlier", TaskStatus::done, Bucket::today, TaskSource::manual, std::nullopt, moment);
        // Uses the same moment as the tick, so both tasks fall on one day even when the test runs
        // close to midnight.
        earlier->setDoneAt(moment);
        context.insert(earlier);
        if (c.setup == Setup::refusedStore)
            context.insert(StoreMeta::make(3));
        context.save();
    }
    // Set only after the save, so that the failure is left for the call under test and not used up
    // by the preparation.
    if (c.setup == Setup::failedFetch)
        container->failNextFetch(QStringLiteral("TaskItem"));

    auto sink = c.setup == Setup::lastTaskNoSink ? nullptr : std::make_shared<RecordingSink>();
    int reads = 0;
    const Clock clock{std::nullopt, [&] {
                          ++reads;
                          return moment;
                      }};
    const DoneOutcome outcome = c.setup == Setup::closeLooksDone
                                    ? closeTask(*task, clock, sink, UserAction::looksDoneClosed)
                                    : tickTask(*task, clock, sink, UserAction::taskDone);
    EXPECT_EQ(outcome, c.expected);
    if (sink) {
        EXPECT_EQ(sink->events(), c.events);
    }
    EXPECT_EQ(reads, c.clockReads);
    EXPECT_EQ(task->status(), c.statusAfter);
    // The alreadyDone task is left out because it was finished during preparation, not by this
    // call, so the moment does not apply to it.
    if (c.statusAfter == TaskStatus::done && c.setup != Setup::alreadyDone) {
        EXPECT_EQ(task->doneAt(), std::optional(moment)) << "the one moment";
    }
    if (c.setup == Setup::closeLooksDone) {
        EXPECT_FALSE(task->looksDone());
    }
}

const AnalyticsEvent tickEvent = AnalyticsEvent::UserAction{UserAction::taskDone};

// A blocked call reports nothing; an already done task is turned away before the clock is read, a
// refused store only after. A failed fetch still leaves the task done but gives ticked, since the
// day cannot be confirmed as cleared. A cleared day counts 2, this task and the earlier one, and
// its event follows the user's action. The case names become test names, so they must be unique
// and made of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, CompleteTask,
    testing::Values(
        CompletionCase{"alreadyDone", Setup::alreadyDone, DoneOutcome::blocked(), {}, 0, TaskStatus::done},
        CompletionCase{"refusedStore", Setup::refusedStore, DoneOutcome::blocked(), {}, 1, TaskStatus::active},
        CompletionCase{"noContext", Setup::noContext, DoneOutcome::ticked(), done({tickEvent}), 1, TaskStatus::done},
        CompletionCase{"lastTaskOfToday", Setup::lastTaskOfToday, DoneOutcome::clearedDay(2),
                       done({tickEvent, AnalyticsEvent::DayCleared{2}}), 1, TaskStatus::done},
        CompletionCase{"laterBucket", Setup::laterBucket, DoneOutcome::ticked(), done({tickEvent}), 1, TaskStatus::done},
        CompletionCase{"failedFetch", Setup::failedFetch, DoneOutcome::ticked(), done({tickEvent}), 1, TaskStatus::done},
        CompletionCase{"lastTaskNoSink", Setup::lastTaskNoSink, DoneOutcome::clearedDay(2), {}, 1, TaskStatus::done},
        CompletionCase{"closeLooksDone", Setup::closeLooksDone, DoneOutcome::clearedDay(2),
                       done({AnalyticsEvent::UserAction{UserAction::looksDoneClosed}, AnalyticsEvent::DayCleared{2}}), 1,
                       TaskStatus::done}),
    [](const testing::TestParamInfo<CompletionCase>& info) { return std::string(info.param.name); });

} // namespace

// The count is part of the outcome's identity, so 3 and 4 differ although both are cleared days. A
// blocked outcome does not count as completed.
TEST(DoneOutcome, ClearedDaysAreEqualOnlyWithEqualCounts)
{
    EXPECT_EQ(DoneOutcome::clearedDay(3), DoneOutcome::clearedDay(3));
    EXPECT_NE(DoneOutcome::clearedDay(3), DoneOutcome::clearedDay(4));
    EXPECT_NE(DoneOutcome::ticked(), DoneOutcome::blocked());
    EXPECT_FALSE(DoneOutcome::blocked().completed());
    EXPECT_TRUE(DoneOutcome::clearedDay(1).completed());
}
