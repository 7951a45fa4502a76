/*
 * Runs PendingProcessor against a scripted plan client and a clock the tests move by hand, and
 * checks which saved requests it settles, with what outcome, and until when it puts the rest off.
 * A table test crosses one mix of requests with plan results, back-off, cooldown and a finished
 * day; the fixture tests take single edges such as shared ids, failed saves and exact time limits.
 * Requests are saved and client answers queued before the run that is to see them; afterwards the
 * returned map is compared with the stamps on the records.
 */
#include <HalvornEngine/PendingProcessor.h>
#include <HalvornFixtures/FakeJobClient.h>
#include <HalvornModel/PendingAction.h>
#include <HalvornModel/TaskQuestion.h>

#include "EngineTesting.h"
#include "PlanTesting.h"

#include <TestSupport/Coro.h>

#include <gtest/gtest.h>

namespace {

using namespace Halvorn;
using PlanTesting::PlanWorld;
using PlanTesting::utc;
using Platform::Date;

// What the client answers to a plan call. The two failures differ in their effect: `unavailable`
// leaves the runner free to try again, while `timesOut` counts as a failure and starts a back-off.
enum class Plan { succeeds, unavailable, timesOut };
enum class Deferred { no, byCooldown, byBackOff };

// The requests of one run: a covered and a due re-plan, an answer to a question of an active task
// (when `liveAnswer`) and an answer to a question of a finished task. Empty outcomes mean "stays open".
struct Row {
    // Becomes the last part of the test's name, so it has to be unique in the table and hold only
    // letters and digits.
    const char* name;
    bool liveAnswer;
    bool dueReplan;
    Plan plan;
    bool earlierFailure;  // an expired back-off with one failure before this run
    bool inCooldown;      // the last plan call was 5 minutes ago
    bool dayIsOver;       // no working time left today
    std::optional<PlanMode> call;
    // Expected stamps. In `due` and `live`, `std::nullopt` marks a request the row doesn't create,
    // and `stays` one that exists and must remain open; the two values are equal, so the
    // difference is for the reader only.
    std::optional<RequestOutcome> covered, due, live, other;
    Deferred deferred = Deferred::no;
};

// GoogleTest finds this by argument lookup and prints the row's name in failures instead of the
// raw bytes of the struct.
void PrintTo(const Row& row, std::ostream* os)
{
    *os << row.name;
}

constexpr auto planned = RequestOutcome::planned;
constexpr auto nothing = RequestOutcome::nothingToPlan;
constexpr auto gaveUp = RequestOutcome::gaveUp;
constexpr std::optional<RequestOutcome> stays;

// A failed refine without a final give-up leaves all four requests open, even the covered one and
// the answer that has nothing to plan. A failed re-plan does so only without a back-off: at the
// first back-off the covered request is still stamped `planned`, and just the due one waits. At
// the second failure the waiting requests are given up, so they can't hold the queue forever.
const Row rows[] = {
    {"RefineSucceeded", true, true, Plan::succeeds, false, false, false, PlanMode::refine, planned, planned, planned, nothing},
    {"RefineFailedWithoutBackOff", true, true, Plan::unavailable, false, false, false, PlanMode::refine, stays, stays, stays, stays},
    {"RefineFailedFirstBackOff", true, true, Plan::timesOut, false, false, false, PlanMode::refine, stays, stays, stays, stays,
     Deferred::byBackOff},
    {"RefineFailedSecondBackOff", true, true, Plan::timesOut, true, false, false, PlanMode::refine, gaveUp, gaveUp, gaveUp,
     nothing},
    {"NothingDue", false, false, Plan::succeeds, false, false, false, std::nullopt, planned, std::nullopt, std::nullopt, nothing},
    {"DueInsideCooldown", false, true, Plan::succeeds, false, true, false, std::nullopt, planned, stays, std::nullopt, nothing,
     Deferred::byCooldown},
    {"ReplanSucceeded", false, true, Plan::succeeds, false, false, false, PlanMode::replan, planned, planned, std::nullopt,
     nothing},
    {"ReplanSkipped", false, true, Plan::succeeds, false, false, true, std::nullopt, nothing, nothing, std::nullopt, nothing},
    {"ReplanFailedWithoutBackOff", false, true, Plan::unavailable, false, false, false, PlanMode::replan, stays, stays,
     std::nullopt, stays},
    {"ReplanFailedFirstBackOff", false, true, Plan::timesOut, false, false, false, PlanMode::replan, planned, stays,
     std::nullopt, nothing, Deferred::byBackOff},
    {"ReplanFailedSecondBackOff", false, true, Plan::timesOut, true, false, false, PlanMode::replan, gaveUp, gaveUp,
     std::nullopt, nothing},
};

class PendingOutcomeTable : public ::testing::TestWithParam<Row> {};

INSTANTIATE_TEST_SUITE_P(Rows, PendingOutcomeTable, ::testing::ValuesIn(rows),
                         [](const auto& info) { return std::string(info.param.name); });

// Only inserts; the caller has to save the context before the run. A null `question` serves for
// re-plans and also for an answer that points to no question.
std::shared_ptr<PendingAction> request(PlanWorld& world, PendingKind kind, std::optional<QUuid> question, Date at)
{
    auto action = PendingAction::make(kind, question, at);
    world.context().insert(action);
    return action;
}

// The processing time decides whether a request is settled. An outcome without a time reads as
// open, so the result can be compared directly with the table's optionals.
std::optional<RequestOutcome> stamped(const PendingAction& action)
{
    return action.processedAt() ? action.outcome() : std::nullopt;
}

TEST_P(PendingOutcomeTable, SettlesEachRequestAsTheTableSays)
{
    const Row& row = GetParam();
    FakeJobClient client;
    PlanWorld world(client, row.dayIsOver ? "2025-10-20T16:00:00Z" : "2025-10-20T08:00:00Z");
    const Date now = world.clock.now();
    // This is the line between the two re-plans below: the covered one was made at now - 120 s,
    // before the re-planning at now - 60 s, and the due one at now - 30 s, after it.
    const Date replannedAt = now.addingSeconds(-60);
    // Two hours back is beyond the one-hour wait after a first failure, so the plan call is
    // allowed, but the count is already one and another timeout becomes the second failure.
    if (row.earlierFailure)
        world.local->recordFailure("plan", now.addingSeconds(-7200));
    if (row.inCooldown)
        world.defaults.set("lastPlanCallAt", now.addingSeconds(-300).secondsSince1970());

    auto activeTask = world.addTask("Active");
    auto doneTask = world.addTask("Done");
    // Finishing the task is what leaves the answer to its question with nothing to plan.
    doneTask->setStatus(TaskStatus::done);
    auto liveQuestion = TaskQuestion::make(activeTask->id(), "When?", now.addingSeconds(-1000));
    auto deadQuestion = TaskQuestion::make(doneTask->id(), "Where?", now.addingSeconds(-1000));
    world.context().insert(liveQuestion);
    world.context().insert(deadQuestion);
    auto covered = request(world, PendingKind::replan, std::nullopt, replannedAt.addingSeconds(-60));
    auto due = row.dueReplan ? request(world, PendingKind::replan, std::nullopt, replannedAt.addingSeconds(30)) : nullptr;
    auto live = row.liveAnswer ? request(world, PendingKind::answer, liveQuestion->id(), now.addingSeconds(-500)) : nullptr;
    auto other = request(world, PendingKind::answer, deadQuestion->id(), now.addingSeconds(-400));
    world.context().save();

    // Queued for every row, even those that expect no call. A call made by mistake would therefore
    // get an answer and show up in the client's request list.
    if (row.plan == Plan::succeeds)
        client.enqueuePlan(PlanResponse{});
    else
        client.enqueuePlan(JobError(row.plan == Plan::timesOut ? JobError::Code::timeout : JobError::Code::unavailable));

    PendingProcessor processor(world.runner, world.context(), world.clock);
    // Moves the clock off `now`, so the stamps checked below must carry the time of the run, now +
    // 5 s, and not a time taken when the processor was built.
    world.clock.advance(5);
    const PendingOutcomes outcomes = TestSupport::waitFor(processor.run(replannedAt));

    EXPECT_EQ(stamped(*covered), row.covered);
    if (due) {
        EXPECT_EQ(stamped(*due), row.due);
    }
    if (live) {
        EXPECT_EQ(stamped(*live), row.live);
    }
    EXPECT_EQ(stamped(*other), row.other);
    // The map holds exactly what was stamped, and every stamp of the run carries one time.
    int settled = 0;
    // Reads every record back from the store, so a request stamped without a map entry, or the
    // reverse, is noticed. In "NothingDue" the covered re-plan and the dead answer give a count of
    // 2; in "RefineSucceeded" all four are settled.
    for (const auto& action : world.context().fetch<PendingAction>()) {
        if (!action->processedAt()) {
            EXPECT_FALSE(outcomes.contains(action->id()));
            continue;
        }
        ++settled;
        EXPECT_EQ(outcomes.value(action->id()), action->outcome());
        EXPECT_EQ(action->processedAt(), world.clock.now());
        EXPECT_EQ(action->statusAt(), world.clock.now());
    }
    EXPECT_EQ(outcomes.size(), settled);

    if (row.call) {
        ASSERT_EQ(client.planRequests().size(), 1u);
        EXPECT_EQ(client.planRequests()[0].mode, *row.call);
        ASSERT_TRUE(processor.lastPlan());
        if (*row.call == PlanMode::refine) {
            // Two tasks exist, but the refine request may carry only the active one whose question
            // was answered. The size is asserted first because the next line indexes the list.
            ASSERT_EQ(client.planRequests()[0].tasks.size(), 1u);
            EXPECT_TRUE(client.planRequests()[0].tasks[0].refine);
        }
    } else {
        EXPECT_TRUE(client.planRequests().empty());
    }
    switch (row.deferred) {
    case Deferred::no:
        EXPECT_FALSE(processor.deferredUntil());
        EXPECT_FALSE(processor.cooldownUntil());
        break;
    case Deferred::byCooldown:
        // Counted from the last plan call and not from the run: that call was at now - 300 s and
        // the cooldown lasts 900 s, which gives now + 600 s although the clock already stands at
        // now + 5 s.
        EXPECT_EQ(processor.deferredUntil(), now.addingSeconds(600));
        EXPECT_EQ(processor.cooldownUntil(), now.addingSeconds(600));
        break;
    case Deferred::byBackOff:
        EXPECT_EQ(processor.deferredUntil(), world.runner.retryAt());
        // Two empty optionals would also pass the comparison above; this makes sure there is a
        // retry time at all.
        EXPECT_TRUE(processor.deferredUntil());
        EXPECT_FALSE(processor.cooldownUntil());
        break;
    }
}

// The order of the members matters: the world is built on the client, and the processor on the
// world's runner, context and clock.
class PendingProcessorTest : public ::testing::Test {
protected:
    FakeJobClient client;
    PlanWorld world{client, "2025-10-20T08:00:00Z"};
    PendingProcessor processor{world.runner, world.context(), world.clock};

    // Without `replannedAt` no earlier planning covers a request, so each open re-plan needs a
    // plan call of its own.
    PendingOutcomes run(std::optional<Date> replannedAt = std::nullopt)
    {
        return TestSupport::waitFor(processor.run(replannedAt));
    }
};

TEST_F(PendingProcessorTest, NoRequestsMeansNoSaveNoPlanAndNoResults)
{
    int saves = 0;
    QObject::connect(&world.context(), &Platform::Store::Context::didSave, [&] { ++saves; });
    EXPECT_TRUE(run().isEmpty());
    EXPECT_EQ(saves, 0);
    EXPECT_TRUE(client.planRequests().empty());
    EXPECT_FALSE(processor.lastPlan());
}

// The map is keyed by id, so two records sharing one can have a single entry. The older record,
// made 50 s before the copy, gets the stamp and the copy stays open.
TEST_F(PendingProcessorTest, TwoRecordsWithOneIdAreOneRequestStampedOnce)
{
    auto first = request(world, PendingKind::replan, std::nullopt, world.clock.now().addingSeconds(-100));
    auto copy = request(world, PendingKind::replan, std::nullopt, world.clock.now().addingSeconds(-50));
    copy->setId(first->id());
    world.context().save();
    client.enqueuePlan(PlanResponse{});

    const PendingOutcomes outcomes = run();
    EXPECT_EQ(outcomes.size(), 1);
    EXPECT_EQ(client.planRequests().size(), 1u);
    EXPECT_TRUE(first->processedAt());
    EXPECT_FALSE(copy->processedAt());
}

// The limit is inclusive: a request made at the very instant of the re-planning counts as covered
// and is settled as planned without a call.
TEST_F(PendingProcessorTest, ReplanAtExactlyReplannedAtIsCovered)
{
    const Date at = world.clock.now().addingSeconds(-10);
    auto action = request(world, PendingKind::replan, std::nullopt, at);
    world.context().save();
    EXPECT_EQ(run(at), (PendingOutcomes{{action->id(), RequestOutcome::planned}}));
    EXPECT_TRUE(client.planRequests().empty());
}

TEST_F(PendingProcessorTest, CooldownHoldsAReplanThenLetsItRun)
{
    world.defaults.set("lastPlanCallAt", world.clock.now().addingSeconds(-300).secondsSince1970());
    auto action = request(world, PendingKind::replan, std::nullopt, world.clock.now());
    world.context().save();
    EXPECT_TRUE(run().isEmpty());
    EXPECT_EQ(processor.deferredUntil(), world.clock.now().addingSeconds(600));

    // Lands exactly on the end of the cooldown, 900 s after the last call. The end itself no
    // longer holds the request back.
    world.clock.advance(600);
    client.enqueuePlan(PlanResponse{});
    EXPECT_EQ(run(), (PendingOutcomes{{action->id(), RequestOutcome::planned}}));
    EXPECT_FALSE(processor.deferredUntil());
    EXPECT_EQ(client.planRequests().at(0).mode, PlanMode::replan);
}

// A last call 120 s ahead of the clock is ignored. Otherwise the cooldown would last until 1020 s
// from now, longer than its full length.
TEST_F(PendingProcessorTest, ALastCallInTheFutureGivesNoCooldown)
{
    world.defaults.set("lastPlanCallAt", world.clock.now().addingSeconds(120).secondsSince1970());
    auto action = request(world, PendingKind::replan, std::nullopt, world.clock.now());
    world.context().save();
    client.enqueuePlan(PlanResponse{});
    EXPECT_EQ(run(), (PendingOutcomes{{action->id(), RequestOutcome::planned}}));
    EXPECT_FALSE(processor.cooldownUntil());
}

// The plan itself succeeds here; what fails is the save of the stamps. The run must then report
// nothing and drop its changes from the context, or a later save would write outcomes that no
// caller was told of.
TEST_F(PendingProcessorTest, AFailedSaveLeavesEveryRequestOpenForTheNextRun)
{
    auto action = request(world, PendingKind::replan, std::nullopt, world.clock.now());
    world.context().save();
    client.enqueuePlan(PlanResponse{});
    world.container->failNextSave("PendingAction");
    EXPECT_TRUE(run().isEmpty());
    EXPECT_FALSE(action->processedAt());
    EXPECT_FALSE(world.context().hasChanges());

    // The first run did call the client, so the next re-plan has to wait out the cooldown before
    // it can go through.
    world.clock.advance(PendingProcessor::replanCooldown);
    client.enqueuePlan(PlanResponse{});
    EXPECT_EQ(run(), (PendingOutcomes{{action->id(), RequestOutcome::planned}}));
}

// Unlike after a failed save, the context must not be rolled back here: the run has changed
// nothing yet, and a rollback would throw away the unsaved title.
TEST_F(PendingProcessorTest, AFailedFetchLeavesEverythingOpen)
{
    auto action = request(world, PendingKind::replan, std::nullopt, world.clock.now());
    const auto task = world.addTask("Task");
    world.context().save();
    // A user's edit waiting in the context for its save: the engine changed nothing to give up.
    task->setTitle(QStringLiteral("Renamed"));
    world.container->failNextFetch("PendingAction");
    EXPECT_TRUE(run().isEmpty());
    EXPECT_FALSE(action->processedAt());
    EXPECT_TRUE(client.planRequests().empty());
    EXPECT_EQ(task->title(), QStringLiteral("Renamed"));
    EXPECT_TRUE(world.context().hasChanges());
}

TEST_F(PendingProcessorTest, TwoAnswersOfOneTaskMakeOneRefinePlan)
{
    auto task = world.addTask("Task");
    auto q1 = TaskQuestion::make(task->id(), "One?", world.clock.now());
    auto q2 = TaskQuestion::make(task->id(), "Two?", world.clock.now());
    world.context().insert(q1);
    world.context().insert(q2);
    auto a1 = request(world, PendingKind::answer, q1->id(), world.clock.now());
    auto a2 = request(world, PendingKind::answer, q2->id(), world.clock.now());
    // An answer without a question leads to no task. It is settled in the same run and doesn't
    // stop the other two from being planned.
    auto orphan = request(world, PendingKind::answer, std::nullopt, world.clock.now());
    world.context().save();
    client.enqueuePlan(PlanResponse{});
    EXPECT_EQ(run(), (PendingOutcomes{{a1->id(), RequestOutcome::planned},
                                      {a2->id(), RequestOutcome::planned},
                                      {orphan->id(), RequestOutcome::nothingToPlan}}));
    ASSERT_EQ(client.planRequests().size(), 1u);
    EXPECT_EQ(client.planRequests()[0].mode, PlanMode::refine);
}

// Timeline from the first run: the timeout at 0 s sets the retry time to 3600 s, the run at 600 s
// only waits, and the run at 3600 s is allowed to call again. Its bad output counts as the second
// failure just as a timeout would, so the request is given up after two calls.
TEST_F(PendingProcessorTest, WaitsThroughABackOffThenGivesUpAtTheSecondFailure)
{
    auto action = request(world, PendingKind::replan, std::nullopt, world.clock.now());
    world.context().save();
    client.enqueuePlan(JobError(JobError::Code::timeout));
    EXPECT_TRUE(run().isEmpty());
    EXPECT_EQ(processor.deferredUntil(), world.clock.now().addingSeconds(3600));

    world.clock.advance(600); // still backed off: no call, the count stays at one
    EXPECT_TRUE(run().isEmpty());
    EXPECT_EQ(processor.lastPlan(), (PlanReport{.backedOff = true}));
    EXPECT_FALSE(action->processedAt());

    world.clock.advance(3000);
    client.enqueuePlan(JobError(JobError::Code::badOutput));
    EXPECT_EQ(run(), (PendingOutcomes{{action->id(), RequestOutcome::gaveUp}}));
    EXPECT_EQ(client.planRequests().size(), 2u);
}

} // namespace
