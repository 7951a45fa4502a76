/*
 * Runs a plan runner against a scripted job client, a calendar, a set clock and a store, and
 * checks what it sends and what it does with the reply. A typical case inserts tasks, queues a
 * reply or an error in the client, calls runPlan to completion, then compares the report, the
 * recorded request and the stored models. The reply has to be queued before the run; cases that
 * expect no call queue none and check that no request was recorded. Tasks are referred to by their
 * position in the request, counted from 1, so the order in which the runner lists them decides
 * which task a reply changes.
 */
#include <HalvornEngine/PlanRunner.h>
#include <HalvornFixtures/FakeJobClient.h>
#include <HalvornModel/ActivityEntry.h>
#include <HalvornModel/PlanSlot.h>
#include <HalvornModel/StoreMeta.h>
#include <HalvornModel/TaskQuestion.h>
#include <PlatformLog/CapturedLog.h>

#include "EngineTesting.h"
#include "PlanTesting.h"

#include <TestSupport/Coro.h>
#include <TestSupport/Oracle.h>

#include <gtest/gtest.h>

namespace {

using namespace Halvorn;
using PlanTesting::PlanWorld;
using PlanTesting::utc;
using Platform::Date;

// Waits for the coroutine to finish, so a test can read the report, the client and the store
// straight after the call. The refine set is moved into the run and is empty unless a test passes
// one.
PlanReport runPlan(PlanRunner& runner, PlanMode mode, QSet<QUuid> refine = {})
{
    return TestSupport::waitFor(runner.run(mode, std::move(refine)));
}

// Called without arguments it gives a valid reply that proposes nothing, for tests that look only
// at the request. The usage numbers all differ, so two swapped columns would show up in the usage
// row.
PlanResponse planAnswer(std::vector<PlanTaskResult> tasks = {}, std::vector<Jobs::PlanSlot> proposed = {},
                    std::vector<PlanTravel> travel = {})
{
    PlanResponse response;
    response.tasks = std::move(tasks);
    response.planSlots = std::move(proposed);
    response.travel = std::move(travel);
    response.usage = Usage{"m", 11, 22, 33, 44, 55};
    return response;
}

template <class T>
std::vector<std::shared_ptr<T>> all(PlanWorld& world)
{
    return world.context().fetch<T>();
}

// Monday 2025-10-20 07:00 in Berlin: the default hours give 09:00-17:00 (07:00Z-15:00Z).
class PlanRunnerTest : public ::testing::Test {
protected:
    // Declared before the world, because the runner inside the world is built on this client;
    // members are destroyed in reverse, so the client also outlives it.
    FakeJobClient client;
    PlanWorld world{client};
};

TEST_F(PlanRunnerTest, ReplanWithoutWorkingTimeIsSkippedBeforeTheBackOffAndAsksNobody)
{
    world.clock.setNow(utc("2025-10-25T10:00:00Z")); // a Saturday
    world.addTask("Pay rent");
    world.context().save();
    // This failure alone would put the runner in back-off at the same instant. The report shows
    // only skipped, which proves that the check for working time comes first.
    world.local->recordFailure("plan", world.clock.now());

    EXPECT_EQ(runPlan(world.runner, PlanMode::replan), (PlanReport{.skipped = true}));
    EXPECT_EQ(world.calendar.asked, 0);
    EXPECT_TRUE(client.planRequests().empty());
}

TEST_F(PlanRunnerTest, MorningPlanWithoutWorkingTimeSendsAZeroWindowAtNowAndNothingPlaceable)
{
    world.clock.setNow(utc("2025-10-25T10:00:00Z"));
    world.addTask("Pay rent");
    world.context().save();
    client.enqueuePlan(planAnswer());

    EXPECT_EQ(runPlan(world.runner, PlanMode::morning), PlanReport{});
    ASSERT_EQ(client.planRequests().size(), 1u);
    const PlanRequest request = client.planRequests()[0];
    // With no working hours on a Saturday the window collapses to start and end at the current
    // time, 10:00Z. The calendar is not asked for such an empty window, so the busy list stays
    // empty too.
    EXPECT_EQ(request.window, (WireInterval{world.clock.now(), world.clock.now()}));
    EXPECT_TRUE(request.busy.empty());
    EXPECT_EQ(world.calendar.asked, 0);
    // The task is still sent, only marked as not placeable: a morning run also sorts tasks into
    // buckets, which needs no free time.
    ASSERT_EQ(request.tasks.size(), 1u);
    EXPECT_FALSE(request.tasks[0].placeable);
}

TEST_F(PlanRunnerTest, BackOffInForceSendsNothing)
{
    world.local->recordFailure("plan", world.clock.now());
    EXPECT_EQ(runPlan(world.runner, PlanMode::morning), (PlanReport{.backedOff = true}));
    EXPECT_TRUE(client.planRequests().empty());
    // One failure holds for 3600 seconds. The clock lands exactly on the end of that time, so this
    // also pins the boundary: at the retry time itself the run goes ahead.
    world.clock.advance(3600);
    client.enqueuePlan(planAnswer());
    EXPECT_TRUE(runPlan(world.runner, PlanMode::morning).succeeded());
    EXPECT_FALSE(world.local->failure("plan")) << "a successful application clears the back-off";
}

TEST_F(PlanRunnerTest, RefineSetDecidesWhoIsAmongTheSixtyListedInPlanOrder)
{
    std::vector<QUuid> ordered;
    // The loop index is also the creation offset in seconds. Bucket and missing due date are the
    // same for all 75, so creation time alone puts T0 to T74 in plan order.
    for (int i = 0; i < 75; ++i)
        ordered.push_back(world.addTask(QStringLiteral("T%1").arg(i), Bucket::week, std::nullopt, i)->id());
    world.context().save();
    client.enqueuePlan(planAnswer());

    // T69 and T71 both lie beyond the first 60. They must get in anyway, so two others give way:
    // the request holds T0 to T57, then T69 and T71, and T58 and T59 drop out. The chosen ones
    // keep their plan order and are not moved to the front.
    runPlan(world.runner, PlanMode::refine, {ordered[69], ordered[71]});
    ASSERT_EQ(client.planRequests().size(), 1u);
    const PlanRequest request = client.planRequests()[0];
    ASSERT_EQ(request.tasks.size(), 60u);
    for (int i = 0; i < 58; ++i) {
        EXPECT_EQ(request.tasks[size_t(i)].title, QStringLiteral("T%1").arg(i));
        EXPECT_FALSE(request.tasks[size_t(i)].refine);
    }
    EXPECT_EQ(request.tasks[58].title, "T69");
    EXPECT_EQ(request.tasks[59].title, "T71");
    EXPECT_TRUE(request.tasks[58].refine && request.tasks[59].refine);
}

TEST_F(PlanRunnerTest, RequestCarriesTasksAnswersAndBusyTimeAsStored)
{
    // Read from the fixture's own world, which starts at the same 05:00Z as busyWorld below, so
    // one value serves both.
    const Date now = world.clock.now();
    // Busy whole intervals, as the calendar returns them (not cut to the window).
    PlanWorld busyWorld(client, "2025-10-20T05:00:00Z",
                        {{"work", {utc("2025-10-20T06:00:00Z"), utc("2025-10-20T08:00:00Z")}},
                         {"home", {utc("2025-10-20T14:30:00Z"), utc("2025-10-20T16:00:00Z")}}});
    auto dated = busyWorld.addTask("Dated", Bucket::today, utc("2025-10-21T10:00:00Z"));
    auto later = busyWorld.addTask("Odd bucket", Bucket::now);
    later->setBucketRaw("someday"); // reads as later: sorts last
    auto put = busyWorld.addTask("Put off", Bucket::now);
    // One second ahead is enough to make the task not placeable, while a time equal to now, as set
    // on the next task, no longer holds it back.
    put->setNotBefore(now.addingSeconds(1));
    // The offset of 5 seconds makes it newer than "Put off". Both are in the now bucket without a
    // due date, so it comes second and gets ref 2.
    auto ready = busyWorld.addTask("Ready now", Bucket::now, std::nullopt, 5);
    ready->setNotBefore(now);
    ready->setDurationMin(45);
    ready->setReason("because");
    ready->setNotes("notes");
    // Inserted newest first on purpose: "Tuesday" belongs to the question from 50 seconds ago,
    // "Home" to the one from 100 seconds ago. The request must list the older one first, so the
    // order comes from the question's time and not from insertion. The blank answer is left out.
    auto q1 = TaskQuestion::make(ready->id(), "When?", now.addingSeconds(-50));
    q1->setAnswer("Tuesday");
    auto q2 = TaskQuestion::make(ready->id(), "Where?", now.addingSeconds(-100));
    q2->setAnswer("Home");
    auto blank = TaskQuestion::make(ready->id(), "Who?", now.addingSeconds(-10));
    blank->setAnswer("");
    for (const auto& q : {q1, q2, blank})
        busyWorld.context().insert(q);
    busyWorld.context().save();
    EngineSettings settings;
    // Nothing remains after trimming, so the field has to be absent from the request, not an empty
    // string.
    settings.aboutMe = " \n ";
    busyWorld.runner.setSettings(settings);
    client.enqueuePlan(planAnswer());

    ASSERT_TRUE(runPlan(busyWorld.runner, PlanMode::morning).succeeded());
    const PlanRequest request = client.planRequests().at(0);
    EXPECT_EQ(request.formatVersion, 1);
    EXPECT_EQ(request.now, now);
    EXPECT_EQ(request.timeZone, "Europe/Berlin");
    EXPECT_FALSE(request.aboutMe);
    EXPECT_EQ(request.mode, PlanMode::morning);
    // The run starts at 07:00 in Berlin, before working hours, so the window begins at 09:00 local
    // time and not at now.
    EXPECT_EQ(request.window, (WireInterval{utc("2025-10-20T07:00:00Z"), utc("2025-10-20T15:00:00Z")}));
    EXPECT_EQ(request.busy, (std::vector<WireInterval>{{utc("2025-10-20T06:00:00Z"), utc("2025-10-20T08:00:00Z")},
                                                       {utc("2025-10-20T14:30:00Z"), utc("2025-10-20T16:00:00Z")}}));
    ASSERT_EQ(request.tasks.size(), 4u);
    EXPECT_EQ(request.tasks[0].title, "Put off");
    EXPECT_FALSE(request.tasks[0].placeable);
    const PlanTaskInput& readyInput = request.tasks[1];
    // The last two values are placeable and refine: ready since now, and not in a refine run.
    EXPECT_EQ(readyInput, (PlanTaskInput{2, "Ready now", Jobs::Bucket::now, std::nullopt, 45, "because", "notes",
                                         {"Home", "Tuesday"}, true, false}));
    EXPECT_EQ(request.tasks[2].title, "Dated");
    EXPECT_EQ(request.tasks[2].dueAt, utc("2025-10-21T10:00:00Z"));
    EXPECT_EQ(request.tasks[3].title, "Odd bucket");
    // A raw bucket value that is not known is sent as no bucket, although the task is sorted as
    // later.
    EXPECT_FALSE(request.tasks[3].bucket);
    for (qsizetype i = 0; i < 4; ++i)
        EXPECT_EQ(request.tasks[size_t(i)].ref, i + 1);
}

TEST_F(PlanRunnerTest, AboutMeIsClippedAndSent)
{
    EngineSettings settings;
    // Two spaces and 310 letters. Trimming has to come before the cut to 300: the other way round,
    // the spaces would use up two places and only 298 letters would be left.
    settings.aboutMe = "  " + QString(310, QLatin1Char('x'));
    world.runner.setSettings(settings);
    client.enqueuePlan(planAnswer());
    runPlan(world.runner, PlanMode::morning);
    EXPECT_EQ(client.planRequests().at(0).aboutMe, QString(300, QLatin1Char('x')));
}

// One error from the client, the failure code the report must carry, and whether the error starts
// a back-off.
struct PlanErrorCase {
    JobError::Code error;
    FailureCode failure;
    bool backsOff;
};

class PlanJobErrors : public ::testing::TestWithParam<PlanErrorCase> {};

// Refused, bad output and timeout start a back-off; the other four leave no trace, so the next run
// may ask again at once. The raw value of the error becomes the test name, and gtest accepts only
// unique names made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Cases, PlanJobErrors,
                         ::testing::Values(PlanErrorCase{JobError::Code::unauthorized, FailureCode::unauthorized, false},
                                           PlanErrorCase{JobError::Code::refused, FailureCode::refused, true},
                                           PlanErrorCase{JobError::Code::badOutput, FailureCode::badOutput, true},
                                           PlanErrorCase{JobError::Code::unavailable, FailureCode::unavailable, false},
                                           PlanErrorCase{JobError::Code::rejected, FailureCode::rejected, false},
                                           PlanErrorCase{JobError::Code::timeout, FailureCode::timeout, true},
                                           PlanErrorCase{JobError::Code::updateRequired, FailureCode::updateRequired,
                                                     false}),
                         [](const auto& info) { return std::string(Platform::rawValue(info.param.error).toStdString()); });

TEST_P(PlanJobErrors, AreLoggedMappedAndBackOffOnlyForTheirOwnFaults)
{
    // Built here because the parameterized class does not derive from PlanRunnerTest and so has no
    // client or world of its own.
    FakeJobClient client;
    PlanWorld world(client);
    client.enqueuePlan(JobError(GetParam().error));
    // Starts capturing only after the world is set up, so that the single expected message can
    // come only from the run.
    Platform::CapturedLog log;

    EXPECT_EQ(runPlan(world.runner, PlanMode::morning), (PlanReport{.failure = GetParam().failure}));
    ASSERT_EQ(log.messages().size(), 1);
    EXPECT_EQ(log.messages()[0].trimmed(), "planFailed");
    // Only an answered call counts as a call: an error sets no call time and records no usage.
    EXPECT_FALSE(world.runner.lastPlanCallAt());
    EXPECT_EQ(world.local->usageTotals(Date(0)).calls, 0);
    if (GetParam().backsOff) {
        EXPECT_EQ(world.runner.failureCount(), 1);
        EXPECT_EQ(world.runner.retryAt(), world.clock.now().addingSeconds(3600));
        // Nothing is queued for this second run. The back-off has to stop it before it reaches the
        // client.
        EXPECT_EQ(runPlan(world.runner, PlanMode::morning), (PlanReport{.backedOff = true}));
    } else {
        EXPECT_EQ(world.runner.failureCount(), 0);
        EXPECT_FALSE(world.runner.retryAt());
    }
}

TEST_F(PlanRunnerTest, ABackOffFarAheadAfterTheClockWasSetBackCountsAsOver)
{
    client.enqueuePlan(JobError(JobError::Code::timeout));
    runPlan(world.runner, PlanMode::morning);
    ASSERT_EQ(world.runner.retryAt(), world.clock.now().addingSeconds(3600));
    // Two days back, the stored retry time lies 176400 seconds ahead (172800 + 3600), far more
    // than one failure can ask for. Without the rule that such a time counts as over, a corrected
    // clock would block planning for two days. The new date is a Saturday, but a morning run goes
    // ahead without working time.
    world.clock.setNow(world.clock.now().addingSeconds(-2 * 86400));
    EXPECT_FALSE(world.runner.retryAt());
    client.enqueuePlan(planAnswer());
    EXPECT_FALSE(runPlan(world.runner, PlanMode::morning).backedOff);
}

TEST_F(PlanRunnerTest, AnAnswerRecordsTheCallTimeAndUsage)
{
    client.enqueuePlan(planAnswer());
    runPlan(world.runner, PlanMode::morning);
    EXPECT_EQ(world.runner.lastPlanCallAt(), world.clock.now());
    // The call time is kept in the defaults as seconds since 1970, so the key and the unit are
    // part of what is checked.
    EXPECT_EQ(world.defaults.doubleValue("lastPlanCallAt"), world.clock.now().secondsSince1970());
    // Reads the database file directly and not through the local store, which pins the column each
    // usage number ends up in.
    const auto rows = TestSupport::sqlite(world.dir.filePath("local.sqlite"),
                                          "SELECT job, input_tokens, output_tokens, cache_read_tokens, "
                                          "cache_write_tokens, cost_micros FROM usage;");
    EXPECT_EQ(rows.out.trimmed(), "plan|11|22|33|44|55");
}

TEST_F(PlanRunnerTest, AFailedUsageRecordOnlySetsTheFlag)
{
    // Without its table the usage record cannot be written. The plan must still be applied, with
    // its one slot, and the report only adds the flag.
    ASSERT_EQ(TestSupport::sqlite(world.dir.filePath("local.sqlite"), "DROP TABLE usage;").exitCode, 0);
    auto task = world.addTask("Write");
    world.context().save();
    client.enqueuePlan(planAnswer({}, {{1, utc("2025-10-20T08:00:00Z"), utc("2025-10-20T09:00:00Z")}}));
    EXPECT_EQ(runPlan(world.runner, PlanMode::morning), (PlanReport{.slotCount = 1, .localStoreFailed = true}));
}

TEST_F(PlanRunnerTest, WithoutLocalStoreOrDefaultsNothingIsKept)
{
    // Has neither a local store nor defaults, but shares the client, calendar and context with the
    // world's runner.
    PlanRunner bare(client, world.calendar, world.context(), world.clock, EngineSettings{}, nullptr, world.zone,
                    std::nullopt);
    client.enqueuePlan(JobError(JobError::Code::timeout));
    EXPECT_EQ(runPlan(bare, PlanMode::morning), (PlanReport{.failure = FailureCode::timeout}));
    EXPECT_EQ(bare.failureCount(), 0);
    EXPECT_FALSE(bare.retryAt());
    // The timeout just before would normally block this run for an hour. With nowhere to record it
    // there is no back-off, so the reply is used. The call time stays empty as well, so it is not
    // held in memory instead.
    client.enqueuePlan(planAnswer());
    EXPECT_TRUE(runPlan(bare, PlanMode::morning).succeeded());
    EXPECT_FALSE(bare.lastPlanCallAt());
}

TEST(PlanRunnerDayKey, IsZeroPaddedInTheGivenZone)
{
    // Each case crosses midnight in the given zone: 23:30Z is 00:30 the next day in Berlin, one
    // hour ahead in early March, and 01:00Z is 20:00 the day before in New York, five hours
    // behind.
    EXPECT_EQ(PlanRunner::dayKey(utc("2025-03-04T23:30:00Z"), QTimeZone("Europe/Berlin")), "2025-03-05");
    EXPECT_EQ(PlanRunner::dayKey(utc("2025-03-05T01:00:00Z"), QTimeZone("America/New_York")), "2025-03-04");
    // An infinite date falls on no calendar day; the key keeps its shape and is filled with zeros.
    EXPECT_EQ(PlanRunner::dayKey(Date(std::numeric_limits<double>::infinity()), QTimeZone("UTC")), "0000-00-00");
}

// --- applying the answer

struct ApplyFixture : PlanRunnerTest {
    std::shared_ptr<TaskItem> a = world.addTask("Alpha", Bucket::now);
    std::shared_ptr<TaskItem> b = world.addTask("Beta", Bucket::today);
    std::shared_ptr<TaskItem> c = world.addTask("Gamma", Bucket::week);
    // Gives the first task a due date and a reason, so tests can tell a kept value from an
    // overwritten one, and saves so that a run starts without pending changes.
    void SetUp() override
    {
        a->setDueAt(utc("2025-10-22T10:00:00Z"));
        a->setReason("old");
        world.context().save();
    }
    // Sorted by start, so tests can compare slots by index.
    std::vector<std::shared_ptr<PlanSlot>> slotsOf(const QString& day)
    {
        return world.context().fetch<PlanSlot>({.predicate = PlanSlot::Key::day == day, .sortBy = {PlanSlot::Key::start}});
    }
    // Counts the log entries for plans made; one applied reply adds one.
    int planEntries()
    {
        return world.context().fetchCount<ActivityEntry>(ActivityEntry::Key::kindRaw == "planMade");
    }
};

TEST_F(ApplyFixture, MorningResultsUpdateTasksAndIgnoreBadRefs)
{
    // Refs 1 and 2 are real tasks. 0, -1 and 4 fall outside the valid range of 1 to 3 and must be
    // skipped without failing the run; if 4 were pulled back to the last task, Gamma would move to
    // later. The long reason is cut from 100 to 80 characters, and the blank one becomes empty.
    client.enqueuePlan(planAnswer({{1, Jobs::Bucket::week, std::nullopt, 30, QString(100, QLatin1Char('r'))},
                               {2, Jobs::Bucket::now, utc("2025-10-23T09:00:00Z"), std::nullopt, "  "},
                               {0, Jobs::Bucket::later, std::nullopt, std::nullopt, "x"},
                               {-1, Jobs::Bucket::later, std::nullopt, std::nullopt, "x"},
                               {4, Jobs::Bucket::later, std::nullopt, std::nullopt, "x"}}));
    ASSERT_TRUE(runPlan(world.runner, PlanMode::morning).succeeded());
    EXPECT_EQ(a->bucket(), Bucket::week);
    EXPECT_EQ(a->dueAt(), utc("2025-10-22T10:00:00Z")) << "an absent due date keeps the stored one";
    EXPECT_EQ(a->durationMin(), 30);
    EXPECT_EQ(a->reason(), QString(80, QLatin1Char('r')));
    EXPECT_EQ(a->updatedAt(), world.clock.now());
    EXPECT_EQ(b->bucket(), Bucket::now);
    EXPECT_EQ(b->dueAt(), utc("2025-10-23T09:00:00Z"));
    EXPECT_EQ(b->reason(), "");
    EXPECT_EQ(c->bucket(), Bucket::week);
    EXPECT_EQ(planEntries(), 1);
}

TEST_F(ApplyFixture, ReplanChangesNoTaskButReplacesTodaysSlots)
{
    // One slot on the day of the run and one on the day before: only the first may be replaced.
    auto old = PlanSlot::make("2025-10-20", std::nullopt, "old", utc("2025-10-20T07:00:00Z"), utc("2025-10-20T07:30:00Z"), true);
    auto yesterday = PlanSlot::make("2025-10-19", std::nullopt, "kept", utc("2025-10-19T07:00:00Z"), utc("2025-10-19T07:30:00Z"), true);
    world.context().insert(old);
    world.context().insert(yesterday);
    world.context().save();
    // Carries a task result as well, which a replan has to ignore. The slot for ref 2 and the bus
    // trip are both stored, which makes the slot count 2, and the earlier start puts the trip
    // first.
    client.enqueuePlan(planAnswer({{1, Jobs::Bucket::later, utc("2025-10-29T09:00:00Z"), 5, "no"}},
                              {{2, utc("2025-10-20T08:00:00Z"), utc("2025-10-20T09:00:00Z")}},
                              {{"Bus", utc("2025-10-20T07:30:00Z"), utc("2025-10-20T08:00:00Z")}}));
    EXPECT_EQ(runPlan(world.runner, PlanMode::replan), PlanReport{.slotCount = 2});
    EXPECT_EQ(a->bucket(), Bucket::now);
    EXPECT_EQ(a->reason(), "old");
    const auto today = slotsOf("2025-10-20");
    ASSERT_EQ(today.size(), 2u);
    EXPECT_EQ(today[0]->label(), "Bus");
    EXPECT_TRUE(today[0]->isTravel());
    EXPECT_EQ(today[1]->label(), "Beta");
    EXPECT_EQ(today[1]->taskID(), b->id());
    EXPECT_EQ(slotsOf("2025-10-19").size(), 1u);
    EXPECT_EQ(planEntries(), 1);

    client.enqueuePlan(planAnswer({}, {{1, utc("2025-10-20T10:00:00Z"), utc("2025-10-20T10:30:00Z")}}));
    EXPECT_EQ(runPlan(world.runner, PlanMode::replan), PlanReport{.slotCount = 1});
    ASSERT_EQ(slotsOf("2025-10-20").size(), 1u) << "a second run of the day replaces the first one's slots";
    EXPECT_EQ(slotsOf("2025-10-20")[0]->label(), "Alpha");
}

TEST_F(ApplyFixture, RefineChangesOnlyTheRefineSet)
{
    client.enqueuePlan(planAnswer({{1, Jobs::Bucket::later, std::nullopt, std::nullopt, "a"},
                               {2, Jobs::Bucket::later, std::nullopt, std::nullopt, "b"},
                               {3, Jobs::Bucket::later, std::nullopt, std::nullopt, "c"}}));
    // The reply wants all three tasks moved to later. Only the second is in the refine set, so
    // results for the others are dropped even though their refs are valid.
    runPlan(world.runner, PlanMode::refine, {b->id()});
    EXPECT_EQ(a->bucket(), Bucket::now);
    EXPECT_EQ(b->bucket(), Bucket::later);
    EXPECT_EQ(c->bucket(), Bucket::week);
}

TEST_F(ApplyFixture, MorningWithoutWindowKeepsSlotsAndStillNotesThePlan)
{
    // 18:00 in Berlin, an hour after working hours end, so no window is left for today.
    world.clock.setNow(utc("2025-10-20T16:00:00Z"));
    world.context().insert(
        PlanSlot::make("2025-10-20", a->id(), "Alpha", utc("2025-10-20T08:00:00Z"), utc("2025-10-20T09:00:00Z"), false));
    world.context().save();
    // The proposed slot lies outside working time and is not stored. The existing slot must
    // survive: replacing the day's slots with nothing would wipe the plan of the day just worked.
    client.enqueuePlan(planAnswer({}, {{1, utc("2025-10-20T16:30:00Z"), utc("2025-10-20T17:00:00Z")}}));
    EXPECT_EQ(runPlan(world.runner, PlanMode::morning), PlanReport{});
    EXPECT_EQ(slotsOf("2025-10-20").size(), 1u);
    EXPECT_EQ(planEntries(), 1);
}

TEST_F(ApplyFixture, UnsavedChangesAreSavedFirstAndAFailedSaveRollsTheAnswerBack)
{
    a->setTitle("Alpha renamed");
    client.enqueuePlan(planAnswer({{1, Jobs::Bucket::later, std::nullopt, std::nullopt, "x"}},
                              {{1, utc("2025-10-20T08:00:00Z"), utc("2025-10-20T09:00:00Z")}}));
    // The run saves twice: first the pending title, then the applied reply with its log entry.
    // Naming the log entry makes the second save fail, so the title is kept while bucket, slots
    // and entry are rolled back together.
    world.container->failNextSave("ActivityEntry");
    EXPECT_EQ(runPlan(world.runner, PlanMode::morning), (PlanReport{.storeFailed = true}));
    EXPECT_EQ(a->title(), "Alpha renamed") << "saved before the answer was applied";
    EXPECT_EQ(a->bucket(), Bucket::now);
    EXPECT_FALSE(world.context().hasChanges());
    EXPECT_TRUE(slotsOf("2025-10-20").empty());
    EXPECT_EQ(planEntries(), 0);
    // A reply that could not be stored counts as a failure and feeds the back-off, unlike a failed
    // fetch before the call.
    EXPECT_EQ(world.runner.failureCount(), 1);
    EXPECT_TRUE(world.runner.lastPlanCallAt()) << "the call itself was answered";
}

TEST_F(ApplyFixture, AFailedTaskFetchSendsNothingAndRecordsNoFailure)
{
    // The tasks are read before anything is sent, so a failure here costs no call and starts no
    // back-off.
    world.container->failNextFetch("TaskItem");
    EXPECT_EQ(runPlan(world.runner, PlanMode::morning), (PlanReport{.storeFailed = true}));
    EXPECT_TRUE(client.planRequests().empty());
    EXPECT_EQ(world.runner.failureCount(), 0);
}

TEST_F(ApplyFixture, ANewerStoreBeforeTheRunBlocksIt)
{
    // Marks the store with a version newer than the runner accepts. The run has to stop before it
    // asks the client, and reports a blocked store, not a failed one.
    world.context().insert(StoreMeta::make(3));
    world.context().save();
    EXPECT_EQ(runPlan(world.runner, PlanMode::morning), (PlanReport{.storeBlocked = true}));
    EXPECT_TRUE(client.planRequests().empty());
}

} // namespace
