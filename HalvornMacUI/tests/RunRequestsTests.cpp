/*
 * Drives an AppModel through its run-now, replan and request-intake paths and checks which runs
 * start, what gets stored and what the button texts say. Time is virtual: one set of timers feeds
 * the model's clock, the RunScheduler and the simulated run body, so a test moves time by hand and
 * compares exact start times. Python reads and writes the defaults suite file, which gives a
 * second opinion on its format. The order in a test matters: write the suite and swap any live
 * parts, then start the model, then install the scheduler, then act and advance.
 */
#include <HalvornEngine/Clock.h>
#include <HalvornEngine/RunScheduler.h>
#include <HalvornEngine/SettingsStore.h>
#include <HalvornFixtures/FakeCalendar.h>
#include <HalvornLocalStore/LocalStore.h>
#include <HalvornMacUI/model/AppModel.h>
#include <HalvornMacUITesting/FinishedLiveParts.h>
#include <HalvornModel/AppFolders.h>
#include <HalvornModel/HalvornStore.h>
#include <HalvornModel/PendingAction.h>
#include <HalvornModel/StoreFormat.h>
#include <HalvornModel/StoreMeta.h>
#include <HalvornModel/TaskActions.h>
#include <HalvornModel/TaskItem.h>
#include <HalvornTelemetry/AnalyticsEvent.h>
#include <HalvornTelemetry/RecordingSink.h>
#include <PlatformStore/Container.h>
#include <PlatformStore/Context.h>
#include <PlatformStore/StoreError.h>
#include <TestSupport/CommitThreads.h>
#include <TestSupport/Oracle.h>

#include <QCoreApplication>
#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <gtest/gtest.h>


#include <algorithm>
#include <coroutine>
#include <ostream>

using namespace Halvorn;
using Platform::Date;

namespace {

// A Monday morning; only its being a whole number of seconds matters to the integer rows.
const Date requestsOrigin(1'774'440'000.0);
// Must stay equal to DAY in the python snippet below, because expected times computed here are
// compared with times computed there.
constexpr double requestsDay = 86400;

// The model's clock follows the virtual timers, so that the scheduler and the model agree on now.
class RequestsClock final : public Clock {
public:
    explicit RequestsClock(const Platform::VirtualScheduler& timers) : m_timers(timers) {}
    Date now() const override { return m_timers.now(); }

private:
    // Held by reference, so the timers must outlive the clock.
    const Platform::VirtualScheduler& m_timers;
};

// Awaitable pause on the virtual timers. It suspends even for zero seconds, and the waiting
// coroutine goes on only when someone advances the timers, never through real time passing.
struct RequestsSleep {
    Platform::VirtualScheduler& timers;
    double seconds;
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> waiter) { timers.schedule(seconds, [waiter] { waiter.resume(); }); }
    void await_resume() const noexcept {}
};

// Wraps the awaitable in a task, the form the scheduler's sleep callback hands back. The pointer
// is copied into the coroutine frame, so the timers themselves have to live until the wait is
// over.
QCoro::Task<> requestsSleepOn(Platform::VirtualScheduler* timers, double seconds)
{
    co_await RequestsSleep{*timers, seconds};
}

// Takes several turns rather than one, so that a queued call which queues another gets that one
// handled too. The number is fixed: a chain of calls longer than this may still be unfinished on
// return.
void settleRequests()
{
    for (int i = 0; i < 5; ++i)
        QCoreApplication::processEvents();
}

// What the scheduler's runs did: their starts in seconds since the origin. A run with a length stands
// for the model's run wrapper: it is in progress for that long and hands over the requests seen meanwhile.
struct RequestsRunLog {
    // Both pointers are borrowed and are filled in by installScheduler; the run body dereferences
    // them without a check.
    Platform::VirtualScheduler* timers = nullptr;
    AppModel* model = nullptr;
    // At zero or below, a run ends as soon as it has been logged and never shows as in progress.
    double length = 0;
    std::vector<double> starts;
};

// Stands in for an engine run. It takes a pointer to the log, not a copy, so the starts it adds
// are the ones the test reads.
QCoro::Task<> requestsRunBody(RequestsRunLog* log)
{
    log->starts.push_back(log->timers->now().secondsSince(requestsOrigin));
    // Begins the cool-down that the model measures from the last start; without it a second
    // runEngineNow would never be held back.
    log->model->setLastRunStartedAt(log->timers->now());
    if (log->length <= 0)
        co_return;
    log->model->setIsRunning(true);
    co_await requestsSleepOn(log->timers, log->length);
    // The flag is cleared before the hand-over, so the requests that arrived meanwhile are
    // scheduled when the model no longer counts as running. Their pending delay therefore begins
    // at the end of this run, not at the time they arrived.
    log->model->setIsRunning(false);
    log->model->scheduleRequestsArrivedInRun();
}

// Connections to the object store's file count their commits by thread from the start.
TestSupport::CommitThreads& storeCommits = TestSupport::CommitThreads::watching("/Halvorn.store");

// Fixed ids for the stored maps; python gets the same texts.
const QString requestsIdA = QStringLiteral("5A0E1C7E-3B6D-4F4A-9C1B-2D8E7F6A5B4C");
const QString requestsIdB = QStringLiteral("C0FFEE00-1234-4ABC-8DEF-0123456789AB");

// A live model whose setup is still pending (so nothing starts an engine) over an in-memory object
// store, a local store file, a defaults suite file and a two-calendar source, all under private homes.
class RunRequestsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The homes are redirected before the parts are made, so that folders looked up from here
        // on lie in this test's temporary directories.
        ASSERT_TRUE(dataHome.isValid() && configHome.isValid());
        qputenv("XDG_DATA_HOME", dataHome.path().toUtf8());
        qputenv("XDG_CONFIG_HOME", configHome.path().toUtf8());
        // The defaults are the suite's, put in place at the start.
        parts = Testing::finishedLiveParts(QStringLiteral("1.2.3"));
        const QString localPath = QDir(dataHome.path()).filePath(QStringLiteral("local.sqlite"));
        // A factory, not a finished store, so a test can put another one in its place as long as
        // it does so before start(). The path is captured by value because the lambda outlives
        // this function.
        parts.localStore = [localPath] { return std::make_shared<LocalStore>(localPath); };
        parts.calendar = std::make_shared<FakeCalendar>(
            QList<CalendarInfo>{{QStringLiteral("work"), QStringLiteral("Work")},
                                {QStringLiteral("home"), QStringLiteral("Home")}},
            QList<FakeEvent>{});
        // The same timers are also given to the model's options in start(); two different sets
        // would let the parts and the model disagree about the time.
        parts.scheduler = timers;
    }

    // The suite file, opened on first use so that python can write it before anything reads it.
    Platform::UserDefaults& defaults()
    {
        if (!m_defaults)
            m_defaults = Platform::UserDefaults::suite(appFolders(), QString::fromLatin1(Platform::UserDefaults::standardSuiteName));
        return *m_defaults;
    }
    QString defaultsPath() const
    {
        return QDir(Platform::UserDefaults::directory(appFolders()))
            .filePath(QString::fromLatin1(Platform::UserDefaults::standardSuiteName) + QStringLiteral(".plist"));
    }

    // Writes the whole suite with python's plistlib; `dictionary` is a python expression over N (now,
    // seconds since 1970), DAY, A and B.
    void writeDefaultsWithPython(const QString& dictionary)
    {
        // Once the suite is open, a file changed behind its back might not be noticed, so the
        // write has to come before defaults() or start().
        ASSERT_FALSE(m_defaults) << "the suite must be written before it is opened";
        ASSERT_TRUE(QDir().mkpath(Platform::UserDefaults::directory(appFolders())));
        // The script's arguments are, in order, the file path, N, A, B and the expression, which
        // eval turns into the dictionary. "{'lastPlanCallAt': N - 60}", for instance, stores a
        // float one minute before the virtual now.
        const auto result = TestSupport::python(
            QStringLiteral("import plistlib, sys\n"
                           "N = float(sys.argv[2]); DAY = 86400.0; A = sys.argv[3]; B = sys.argv[4]\n"
                           "with open(sys.argv[1], 'wb') as f:\n"
                           "    plistlib.dump(eval(sys.argv[5]), f, fmt=plistlib.FMT_BINARY)\n"),
            {defaultsPath(), QString::number(timers->now().secondsSince1970(), 'f', 3), requestsIdA, requestsIdB,
             dictionary});
        ASSERT_EQ(result.exitCode, 0) << result.err.constData();
    }

    // The stored suite as python reads it: every value as [type name, value], data as JSON text.
    QJsonObject readDefaultsWithPython() const
    {
        // Synchronizing comes before python opens the file, so that values set in this process are
        // in it.
        Platform::UserDefaults::standard(appFolders()).synchronize();
        // Type names are kept so that a test can tell a float from an int or a string. A stored
        // {'ownPendingIDs': {A: 5.0}} comes back as {"ownPendingIDs": ["dict", {A: ["float",
        // 5.0]}]}, which is why callers take element 1 before looking at the content. A data value
        // must hold JSON, or the script fails.
        const auto result = TestSupport::python(
            QStringLiteral("import json, plistlib, sys\n"
                           "def typed(v):\n"
                           "    if isinstance(v, dict): return ['dict', {k: typed(x) for k, x in v.items()}]\n"
                           "    if isinstance(v, bytes): return ['data', json.loads(v)]\n"
                           "    return [type(v).__name__, v]\n"
                           "with open(sys.argv[1], 'rb') as f:\n"
                           "    print(json.dumps({k: typed(v) for k, v in plistlib.load(f).items()}))\n"),
            {defaultsPath()});
        EXPECT_EQ(result.exitCode, 0) << result.err.constData();
        return QJsonDocument::fromJson(result.out).object();
    }

    // Builds the model from the current parts. Everything a test wants to change in the parts or
    // the suite file has to be done first, because this call opens the suite and hands it over.
    // The final settling lets calls queued during construction finish before the test looks at
    // anything.
    std::unique_ptr<AppModel> start(std::shared_ptr<AnalyticsSink> sink = nullptr)
    {
        parts.defaults = defaults();
        AppModel::Options options;
        options.clock = clock;
        options.startDate = requestsOrigin;
        options.scheduler = timers;
        auto model = std::make_unique<AppModel>(parts, std::move(sink), options);
        settleRequests();
        return model;
    }

    // Gives the model a real RunScheduler whose sleep and run callbacks are this fixture's. The
    // callbacks capture the fixture and the log keeps a raw pointer to the model, so both must
    // stay alive while time is advanced. The tests count on installation alone starting no run.
    void installScheduler(AppModel& model, double runLength = 0)
    {
        runs.timers = timers.get();
        runs.model = &model;
        runs.length = runLength;
        model.setScheduler(std::make_unique<RunScheduler>(
            *clock, 3600, std::nullopt, model.pendingDelay(),
            [this](double seconds) { return requestsSleepOn(timers.get(), seconds); },
            [this] { return requestsRunBody(&runs); }));
    }

    // Second by second, with the event loop turned in between, as the model's queued asks need.
    void advanceTo(double seconds)
    {
        // The target is counted from the origin, not from now, so a target already reached only
        // settles the event loop. A fraction is kept for the last step: going from 5 to 7.5 takes
        // steps of 1, 1 and 0.5.
        settleRequests();
        for (double left = seconds - timers->now().secondsSince(requestsOrigin); left > 0; left -= 1) {
            timers->advance(std::min(1.0, left));
            settleRequests();
        }
    }

    Date now() const { return timers->now(); }

    // A request saved through a context of its own, as sync saves what the phone sent.
    std::shared_ptr<PendingAction> arriveFromPhone(AppModel& model, PendingKind kind, double ageSeconds = 0)
    {
        // Saving through a separate context leaves the request out of the model's own-request map,
        // and the model learns of it only when it looks at the store again. A positive age puts
        // the creation time in the past.
        const std::unique_ptr<Platform::Store::Context> context = model.container()->makeContext();
        auto action = PendingAction::make(kind, std::nullopt, now().addingSeconds(-ageSeconds));
        context->insert(action);
        context->save();
        return action;
    }

    int storedReplans(AppModel& model) const
    {
        // A fresh context counts what has really been saved; a request merely inserted into the
        // main context would not show. Processed and open requests count alike.
        const std::unique_ptr<Platform::Store::Context> context = model.container()->makeContext();
        return context->fetchCount<PendingAction>(PendingAction::Key::kindRaw ==
                                                  Platform::rawValue(PendingKind::replan));
    }

    QTemporaryDir dataHome;
    QTemporaryDir configHome;
    // Has to be declared before the clock, whose initializer dereferences it. Members are
    // destroyed in reverse order, so this also lets the clock go first.
    std::shared_ptr<Platform::VirtualScheduler> timers = std::make_shared<Platform::VirtualScheduler>(requestsOrigin);
    std::shared_ptr<RequestsClock> clock = std::make_shared<RequestsClock>(*timers);
    LiveParts parts;
    RequestsRunLog runs;

private:
    std::optional<Platform::UserDefaults> m_defaults;
};

// --- Run-now availability and its hint ---

struct RunHintRow {
    const char* name;
    std::optional<double> startedAgo; // seconds before now; negative: in the future
    // No value means that a run may start right away.
    std::optional<double> availableIn;
    const char* hint;
};

// GoogleTest finds this by argument lookup and prints the row's name in failure messages instead
// of the raw bytes of the struct. The other row types do the same.
void PrintTo(const RunHintRow& row, std::ostream* os)
{
    *os << row.name;
}

class RunRequestsRunHint : public RunRequestsTest, public ::testing::WithParamInterface<RunHintRow> {};

TEST_P(RunRequestsRunHint, CountsTheCoolDownFromTheLastStart)
{
    const RunHintRow& row = GetParam();
    const auto model = start();
    // With no value the setter is not called at all, so the model is left as one that has never
    // run.
    if (row.startedAgo)
        model->setLastRunStartedAt(now().addingSeconds(-*row.startedAgo));
    const auto expected = row.availableIn ? std::optional(now().addingSeconds(*row.availableIn)) : std::nullopt;
    EXPECT_EQ(model->runAvailableAt(), expected);
    EXPECT_EQ(model->runNowHint(), QString::fromUtf8(row.hint));
}

// The rows pin a cool-down of 300 seconds and minutes rounded up: 30 seconds after a start, 270
// remain, which is 4.5 minutes and reads as 5, and half a second still reads as 1. At exactly 300
// nothing remains. A start in the future, as after the clock was set back, is ignored instead of
// blocking runs for over an hour.
INSTANTIATE_TEST_SUITE_P(
    Rows, RunRequestsRunHint,
    ::testing::Values(RunHintRow{"noRunYet", std::nullopt, std::nullopt, "Look for new messages now"},
                      RunHintRow{"thirtySeconds", 30, 270, "You can run again in 5 min."},
                      RunHintRow{"twoHundredFortyOneSeconds", 241, 59, "You can run again in 1 min."},
                      RunHintRow{"halfASecondLeft", 299.5, 0.5, "You can run again in 1 min."},
                      RunHintRow{"exactlyTheCoolDown", 300, std::nullopt, "Look for new messages now"},
                      RunHintRow{"startInTheFuture", -3600, std::nullopt, "Look for new messages now"}),
    [](const auto& info) { return std::string(info.param.name); });

// --- Replan availability, hint and title ---

struct ReplanTextRow {
    const char* name;
    const char* storedDefaults; // python, see writeDefaultsWithPython
    // Whether a replan request from the phone is waiting in the store when the texts are read.
    bool openReplan;
    std::optional<double> availableIn;
    const char* hint;
    const char* title;
};

void PrintTo(const ReplanTextRow& row, std::ostream* os)
{
    *os << row.name;
}

class RunRequestsReplanTexts : public RunRequestsTest, public ::testing::WithParamInterface<ReplanTextRow> {};

TEST_P(RunRequestsReplanTexts, ReadTheLastPlanCallAndTheWaitingRequest)
{
    const ReplanTextRow& row = GetParam();
    writeDefaultsWithPython(QString::fromUtf8(row.storedDefaults));
    const auto model = start();
    if (row.openReplan) {
        arriveFromPhone(*model, PendingKind::replan);
        // The request was saved through another context, so the model has to look again before its
        // title can change.
        model->refreshReplanWaiting();
    }
    const auto expected = row.availableIn ? std::optional(now().addingSeconds(*row.availableIn)) : std::nullopt;
    EXPECT_EQ(model->replanAvailableAt(), expected);
    EXPECT_EQ(model->replanHint(), QString::fromUtf8(row.hint));
    EXPECT_EQ(model->replanButtonTitle(), QString::fromUtf8(row.title));
}

// The cool-down here is 900 seconds: a call 60 seconds ago leaves 840, or 14 minutes. A stored
// integer counts like a float, while a string, a missing value or a time in the future counts as
// no call. A waiting request changes the title but not the hint, and a running cool-down takes
// precedence over it in the title.
INSTANTIATE_TEST_SUITE_P(
    Rows, RunRequestsReplanTexts,
    ::testing::Values(
        ReplanTextRow{"sixtySecondsAgo", "{'lastPlanCallAt': N - 60}", false, 840, "You can replan again in 14 min.",
                      "Replan (in 14 min)"},
        ReplanTextRow{"anIntegerSixtySecondsAgo", "{'lastPlanCallAt': int(N) - 60}", false, 840,
                      "You can replan again in 14 min.", "Replan (in 14 min)"},
        ReplanTextRow{"aString", "{'lastPlanCallAt': str(N - 60)}", false, std::nullopt,
                      "Plan the rest of today again", "Replan"},
        ReplanTextRow{"missing", "{}", false, std::nullopt, "Plan the rest of today again", "Replan"},
        ReplanTextRow{"anHourAhead", "{'lastPlanCallAt': N + 3600}", false, std::nullopt,
                      "Plan the rest of today again", "Replan"},
        ReplanTextRow{"exactlyTheCoolDownAgo", "{'lastPlanCallAt': N - 900}", false, std::nullopt,
                      "Plan the rest of today again", "Replan"},
        ReplanTextRow{"aRequestWaiting", "{}", true, std::nullopt, "Plan the rest of today again",
                      "Replanning\u2026"},
        ReplanTextRow{"theCoolDownBeforeTheWaitingRequest", "{'lastPlanCallAt': N - 60}", true, 840,
                      "You can replan again in 14 min.", "Replan (in 14 min)"}),
    [](const auto& info) { return std::string(info.param.name); });

// --- The replan action ---

struct ReplanActionRow {
    const char* name;
    bool earlierRequestWaiting;
    bool newerStoreFormat;
    bool coolingDown;
    bool scheduler;
    // Counts all stored replans, including one that came from the phone beforehand.
    int replansAfter;
    bool waitingAfter;
    int runsAfter;
};

void PrintTo(const ReplanActionRow& row, std::ostream* os)
{
    *os << row.name;
}

class RunRequestsReplanAction : public RunRequestsTest, public ::testing::WithParamInterface<ReplanActionRow> {};

TEST_P(RunRequestsReplanAction, StoresOneOwnRequestAndAsksForAPendingRun)
{
    const ReplanActionRow& row = GetParam();
    // Must precede start(), which opens the suite.
    if (row.coolingDown)
        writeDefaultsWithPython(QStringLiteral("{'lastPlanCallAt': N - 60}"));
    const auto model = start();
    if (row.scheduler)
        installScheduler(*model);
    if (row.earlierRequestWaiting)
        arriveFromPhone(*model, PendingKind::replan, 30);
    // A format number one above the current one makes the store look as if a newer version of the
    // app had written it. The model must then add nothing to it.
    if (row.newerStoreFormat) {
        auto& context = model->container()->mainContext();
        context.insert(StoreMeta::make(StoreFormat::current + 1));
        context.save();
    }
    // Taken before the click, so that a phone request already in the store is not mistaken for one
    // made by replanNow.
    const int before = storedReplans(*model);

    model->replanNow();
    EXPECT_EQ(storedReplans(*model), row.replansAfter);
    EXPECT_EQ(model->replanWaiting(), row.waitingAfter);
    const bool inserted = storedReplans(*model) > before;
    EXPECT_EQ(model->ownPending().size(), inserted ? 1 : 0) << "only a request made here is the Mac's own";
    if (inserted) {
        const std::unique_ptr<Platform::Store::Context> context = model->container()->makeContext();
        const auto mine = context->fetch<PendingAction>(
            Platform::Store::FetchRequest{PendingAction::Key::id == model->ownPending().keys().first(), {}, 1});
        ASSERT_EQ(mine.size(), 1u) << "saved, so a fresh context sees it";
        // Exact equality holds because virtual time has not moved since the click.
        EXPECT_EQ(mine[0]->createdAt(), now());
        EXPECT_FALSE(mine[0]->processedAt().has_value());
        EXPECT_FALSE(mine[0]->questionID().has_value());
    }

    // Stops one second short of the delay to prove that the run does not come early. The further
    // 600 seconds below would expose a second run.
    advanceTo(model->pendingDelay() - 1);
    EXPECT_TRUE(runs.starts.empty()) << "the run waits for the pending delay";
    advanceTo(model->pendingDelay() + 600);
    EXPECT_EQ(static_cast<int>(runs.starts.size()), row.runsAfter);
}

// An earlier request that still waits makes the click do nothing new: no second row and no run,
// although the model now shows it as waiting. With a newer store format nothing is stored, yet a
// run is still asked for. In the cool-down neither happens. Without a scheduler the request is
// stored all the same and simply starts no run.
INSTANTIATE_TEST_SUITE_P(
    Rows, RunRequestsReplanAction,
    ::testing::Values(ReplanActionRow{"fresh", false, false, false, true, 1, true, 1},
                      ReplanActionRow{"anEarlierRequestWaiting", true, false, false, true, 1, true, 0},
                      ReplanActionRow{"aNewerStoreFormat", false, true, false, true, 0, false, 1},
                      ReplanActionRow{"coolingDown", false, false, true, true, 0, false, 0},
                      ReplanActionRow{"noSchedulerYet", false, false, false, false, 1, true, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(RunRequestsTest, TwoQuickReplansMakeOneRun)
{
    const auto model = start();
    installScheduler(*model);
    model->replanNow();
    advanceTo(5);
    // The second click falls inside the pending delay, while the first request is still open. It
    // must neither add a row nor push the run back, so the one start stays at the delay counted
    // from the first click.
    model->replanNow();
    advanceTo(600);
    EXPECT_EQ(storedReplans(*model), 1);
    EXPECT_EQ(runs.starts, std::vector<double>{model->pendingDelay()});
}

// --- Check now ---

struct CheckNowRow {
    const char* name;
    std::optional<double> startedAgo;
    // Expected start times in seconds since the origin; empty when the click must be ignored.
    std::vector<double> runs;
};

void PrintTo(const CheckNowRow& row, std::ostream* os)
{
    *os << row.name;
}

class RunRequestsCheckNow : public RunRequestsTest, public ::testing::WithParamInterface<CheckNowRow> {};

TEST_P(RunRequestsCheckNow, RunsOnlyOutsideTheCoolDown)
{
    const CheckNowRow& row = GetParam();
    const auto model = start();
    model->runEngineNow(); // no scheduler yet: nothing to ask
    installScheduler(*model);
    if (row.startedAgo)
        model->setLastRunStartedAt(now().addingSeconds(-*row.startedAgo));
    model->runEngineNow();
    // With a start 100 seconds ago, the cool-down ends exactly at 200. Advancing that far shows
    // that a refused click is dropped and not kept for later.
    advanceTo(200);
    EXPECT_EQ(runs.starts, row.runs);
}

// The accepted clicks start their run at 0, without the pending delay that stored requests wait
// for. Exactly 300 seconds is already outside the cool-down, and a start in the future does not
// hold a run back.
INSTANTIATE_TEST_SUITE_P(Rows, RunRequestsCheckNow,
                         ::testing::Values(CheckNowRow{"neverRan", std::nullopt, {0}},
                                           CheckNowRow{"coolingDown", 100, {}},
                                           CheckNowRow{"coolDownOver", 300, {0}},
                                           CheckNowRow{"startInTheFuture", -600, {0}}),
                         [](const auto& info) { return std::string(info.param.name); });

struct CheckDuringRunRow {
    const char* name;
    double clickAt;
    std::vector<double> runs;
};

void PrintTo(const CheckDuringRunRow& row, std::ostream* os)
{
    *os << row.name;
}

class RunRequestsCheckDuringRun : public RunRequestsTest, public ::testing::WithParamInterface<CheckDuringRunRow> {};

TEST_P(RunRequestsCheckDuringRun, AsksOnceTheCoolDownIsOverAndRunsAfterTheCurrentRun)
{
    const auto model = start();
    // The run lasts 400 seconds, longer than the cool-down of 300, so that there is a stretch in
    // which the cool-down is over while the run still goes on.
    installScheduler(*model, 400);
    model->runEngineNow();
    advanceTo(GetParam().clickAt);
    ASSERT_TRUE(model->isRunning());
    model->runEngineNow();
    advanceTo(1000);
    EXPECT_EQ(runs.starts, GetParam().runs);
}

// A click at 350 is past the cool-down and is kept until the run ends, so the next one starts at
// 400 with no further delay. A click at 100 is refused and leaves no trace after the run. The
// second run ends at 800, so stopping at 1000 would also reveal a third.
INSTANTIATE_TEST_SUITE_P(Rows, RunRequestsCheckDuringRun,
                         ::testing::Values(CheckDuringRunRow{"afterTheCoolDown", 350, {0, 400}},
                                           CheckDuringRunRow{"insideTheCoolDown", 100, {0}}),
                         [](const auto& info) { return std::string(info.param.name); });

// --- The requests made on this Mac ---

TEST_F(RunRequestsTest, OwnRequestsAreKeptThirtyDaysUnderUpperCaseIds)
{
    // One entry lies a day beyond the thirty-day limit and one a day inside it. The old one
    // disappears from the model's map at load, but from the file only when the map is next
    // written.
    writeDefaultsWithPython(QStringLiteral("{'ownPendingIDs': {A: N - 31 * DAY, B: N - 29 * DAY}}"));
    const auto model = start();
    EXPECT_EQ(model->ownPending(),
              (QHash<QUuid, Date>{{QUuid::fromString(requestsIdB), now().addingSeconds(-29 * requestsDay)}}));
    const QJsonObject afterLoad = readDefaultsWithPython()[QStringLiteral("ownPendingIDs")].toArray()[1].toObject();
    EXPECT_EQ(afterLoad.keys(), (QStringList{requestsIdA, requestsIdB})) << "loading writes nothing back";

    auto& context = model->container()->mainContext();
    // The quarter second shows that fractions survive being stored. It has an exact binary form,
    // so the comparison below needs no tolerance.
    const auto answer = PendingAction::make(PendingKind::answer, QUuid::createUuid(), now().addingSeconds(-0.25));
    context.insert(answer);
    model->rememberOwnPendingAction(*answer);
    EXPECT_FALSE(context.hasChanges()) << "remembering saves the main context";

    const QJsonObject stored = readDefaultsWithPython()[QStringLiteral("ownPendingIDs")].toArray()[1].toObject();
    // QUuid prints lower case, while the stored keys are upper case.
    const QString answerKey = answer->id().toString(QUuid::WithoutBraces).toUpper();
    QStringList expectedKeys{requestsIdB, answerKey};
    // The new id is random and may sort on either side of the fixed one, whereas QJsonObject
    // returns its keys sorted.
    expectedKeys.sort();
    EXPECT_EQ(stored.keys(), expectedKeys) << "the 31-day entry is gone";
    // The surviving entry is rewritten together with the new one and must keep its time and its
    // float type.
    EXPECT_EQ(stored[requestsIdB].toArray(),
              (QJsonArray{QStringLiteral("float"), now().addingSeconds(-29 * requestsDay).secondsSince1970()}));
    EXPECT_EQ(stored[answerKey].toArray(), (QJsonArray{QStringLiteral("float"), answer->createdAt().secondsSince1970()}));
}

TEST_F(RunRequestsTest, AStoredMapWithAStringIsReplacedAtTheNextOwnRequest)
{
    // A single value of the wrong type spoils the whole map, so the good entry beside it is
    // ignored too. Nothing is merged later: the next own request writes a map that holds just
    // itself.
    writeDefaultsWithPython(QStringLiteral("{'ownPendingIDs': {A: N - 60, B: 'yesterday'}}"));
    const auto model = start();
    EXPECT_TRUE(model->ownPending().isEmpty());

    const auto replan = PendingAction::make(PendingKind::replan, std::nullopt, now());
    model->container()->mainContext().insert(replan);
    // No explicit save is needed after the insert, as remembering a request saves the main
    // context.
    model->rememberOwnPendingAction(*replan);
    const QJsonObject stored = readDefaultsWithPython()[QStringLiteral("ownPendingIDs")].toArray()[1].toObject();
    EXPECT_EQ(stored.keys(), QStringList{replan->id().toString(QUuid::WithoutBraces).toUpper()});
}

// A request made here on a store on disk: its synced commit is the store writer's, so the main thread
// never waits for the disk (nor for a save of an edit still on its way), and the request reaches the
// file all the same.
struct OwnRequestOnDiskRow {
    const char* name;
    PendingKind kind;
    bool editOnItsWay;
};

void PrintTo(const OwnRequestOnDiskRow& row, std::ostream* os)
{
    *os << row.name;
}

class RunRequestsOwnRequestOnDisk : public RunRequestsTest, public ::testing::WithParamInterface<OwnRequestOnDiskRow> {};

TEST_P(RunRequestsOwnRequestOnDisk, IsCommittedByTheStoreWriterAndReachesTheFile)
{
    const OwnRequestOnDiskRow& row = GetParam();
    // Swaps the in-memory store for one on disk, before start() calls the factory.
    parts.container = [] { return HalvornStore::makeContainer(false); };
    const auto model = start();
    const QString storePath = HalvornStore::defaultStorePath();
    Platform::Store::Context& context = model->container()->mainContext();
    if (row.editOnItsWay) {
        context.insert(TaskItem::make(QStringLiteral("An edit"), TaskStatus::active, Bucket::today, TaskSource::manual,
                                      std::nullopt, now()));
        // Leaves a save under way when the request is made, the case in which the main thread
        // could be tempted to wait for it.
        context.saveInBackground();
    }
    // Connected before the request is made, so that no save signal can slip by unseen.
    QSignalSpy saved(model->container().get(), &Platform::Store::Container::didSave);
    // The counters run on across all tests in the process, so the checks compare against their
    // values at this point.
    const int onMainBefore = storeCommits.onMain();
    const int elsewhereBefore = storeCommits.elsewhere();

    if (row.kind == PendingKind::replan) {
        model->replanNow();
        EXPECT_TRUE(model->replanWaiting());
    } else {
        const auto answer = PendingAction::make(PendingKind::answer, QUuid::createUuid(), now());
        context.insert(answer);
        model->rememberOwnPendingAction(*answer);
    }
    // Checked before the event loop turns again: the call itself has returned without the main
    // thread committing anything.
    EXPECT_EQ(storeCommits.onMain(), onMainBefore) << "the main thread committed to the store itself";
    EXPECT_EQ(model->ownPending().size(), 1);

    const QString kindCount = QStringLiteral("SELECT count(*) FROM \"PendingAction\" WHERE kindRaw = '%1'")
                                  .arg(Platform::rawValue(row.kind));
    const QString expected = QStringLiteral("1");
    // Each save signal leads to a new look at both conditions, because the first signal may belong
    // to the edit and not to the request. Testing before waiting covers a commit that has already
    // landed. If no signal comes within 30 seconds the loop ends, and the expectations below
    // report what is missing.
    while ((context.hasChanges() || TestSupport::sqliteOutput(storePath, kindCount) != expected) && saved.wait(30000)) {
    }
    EXPECT_EQ(TestSupport::sqliteOutput(storePath, kindCount), expected);
    EXPECT_FALSE(context.hasChanges());
    EXPECT_EQ(storeCommits.onMain(), onMainBefore);
    EXPECT_GT(storeCommits.elsewhere(), elsewhereBefore) << "the store's writer committed it";
}

INSTANTIATE_TEST_SUITE_P(Rows, RunRequestsOwnRequestOnDisk,
                         ::testing::Values(OwnRequestOnDiskRow{"replan", PendingKind::replan, false},
                                           OwnRequestOnDiskRow{"answer", PendingKind::answer, false},
                                           OwnRequestOnDiskRow{"replanAfterAnEdit", PendingKind::replan, true},
                                           OwnRequestOnDiskRow{"answerAfterAnEdit", PendingKind::answer, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// A request made here whose save fails is reported as a failed task edit is, and stays in the context
// for a later save.
enum class FailedSave { taskEdit, replan, answer };

class RunRequestsFailedSave : public RunRequestsTest, public ::testing::WithParamInterface<FailedSave> {
protected:
    // The reporter is shared by the whole process and refers to a vector local to the test body,
    // so it must be removed before another test can trigger it.
    void TearDown() override { TaskActions::setSaveFailureReporter({}); }
};

TEST_P(RunRequestsFailedSave, IsReportedAsATaskEditsIs)
{
    const auto model = start();
    Platform::Store::Context& context = model->container()->mainContext();
    const auto task = TaskItem::make(QStringLiteral("Book the venue"), TaskStatus::active, Bucket::today,
                                     TaskSource::manual, std::nullopt, now());
    context.insert(task);
    // The task is saved before a failure is armed, so this save cannot use it up and the context
    // starts out with no changes.
    context.save();
    std::vector<Platform::Store::StoreError::Code> reported;
    TaskActions::setSaveFailureReporter(
        [&reported](const Platform::Store::StoreError& error) { reported.push_back(error.code()); });

    // Each case arms the failure for the entity its own action writes, then takes the ordinary
    // route to a save. The task edit is the yardstick for the two kinds of request.
    switch (GetParam()) {
    case FailedSave::taskEdit:
        model->container()->failNextSave(QStringLiteral("TaskItem"));
        TaskActions::markDone(*task, now());
        break;
    case FailedSave::replan:
        model->container()->failNextSave(QStringLiteral("PendingAction"));
        model->replanNow();
        break;
    case FailedSave::answer: {
        model->container()->failNextSave(QStringLiteral("PendingAction"));
        const auto answer = PendingAction::make(PendingKind::answer, QUuid::createUuid(), now());
        context.insert(answer);
        model->rememberOwnPendingAction(*answer);
        break;
    }
    }
    // Gives a report that arrives through the event loop the chance to be delivered.
    settleRequests();
    // Comparing the whole vector demands exactly one report, so a failure reported twice fails the
    // test as well.
    EXPECT_EQ(reported, std::vector{Platform::Store::StoreError::Code::injectedFailure});
    EXPECT_TRUE(context.hasChanges());
}

INSTANTIATE_TEST_SUITE_P(Rows, RunRequestsFailedSave,
                         ::testing::Values(FailedSave::taskEdit, FailedSave::replan, FailedSave::answer),
                         [](const auto& info) {
                             // GoogleTest test names may hold only letters, digits and
                             // underscores, so the enum is spelled out. The last case leaves the
                             // switch and uses the final return, which gives every path a value.
                             switch (info.param) {
                             case FailedSave::taskEdit:
                                 return std::string("taskEdit");
                             case FailedSave::replan:
                                 return std::string("replan");
                             case FailedSave::answer:
                                 break;
                             }
                             return std::string("answer");
                         });

struct OwnLoadRow {
    const char* name;
    const char* storedDefaults;
    // Empty when nothing may be loaded.
    std::vector<std::pair<QString, double>> expected; // id, seconds before now
};

void PrintTo(const OwnLoadRow& row, std::ostream* os)
{
    *os << row.name;
}

class RunRequestsOwnLoad : public RunRequestsTest, public ::testing::WithParamInterface<OwnLoadRow> {};

TEST_P(RunRequestsOwnLoad, KeepsOnlyRecentEntriesOfAMapOfNumbers)
{
    writeDefaultsWithPython(QString::fromUtf8(GetParam().storedDefaults));
    QHash<QUuid, Date> expected;
    for (const auto& [id, ago] : GetParam().expected)
        expected.insert(QUuid::fromString(id), now().addingSeconds(-ago));
    // Calls the loader directly, without a model, on the suite python has just written. The hash
    // comparison checks ids and times together, so an extra entry fails as surely as a missing
    // one.
    EXPECT_EQ(AppModel::loadOwnPending(defaults(), now()), expected);
}

// An entry exactly 30 days old is still kept. A string or a bool among the values discards the
// whole map, but a key that is no id costs just its own entry. Braces are refused although
// QUuid::fromString would accept them, while lower case and integer values are fine. An array
// instead of a dictionary, or nothing at all, loads as empty.
INSTANTIATE_TEST_SUITE_P(
    Rows, RunRequestsOwnLoad,
    ::testing::Values(
        OwnLoadRow{"thirtyOneAndTwentyNineDays", "{'ownPendingIDs': {A: N - 31 * DAY, B: N - 29 * DAY}}",
                   {{requestsIdB, 29 * requestsDay}}},
        OwnLoadRow{"exactlyThirtyDays", "{'ownPendingIDs': {A: N - 30 * DAY}}", {{requestsIdA, 30 * requestsDay}}},
        OwnLoadRow{"aStringValue", "{'ownPendingIDs': {A: N - 60, B: str(N)}}", {}},
        OwnLoadRow{"aBoolValue", "{'ownPendingIDs': {A: N - 60, B: True}}", {}},
        OwnLoadRow{"aBadKey", "{'ownPendingIDs': {'not-an-id': N - 60, B: N - 60}}", {{requestsIdB, 60}}},
        OwnLoadRow{"aBracedKey", "{'ownPendingIDs': {'{' + A + '}': N - 60}}", {}},
        OwnLoadRow{"aLowerCaseKey", "{'ownPendingIDs': {A.lower(): N - 60}}", {{requestsIdA, 60}}},
        OwnLoadRow{"anIntegerValue", "{'ownPendingIDs': {A: int(N) - 60}}", {{requestsIdA, 60}}},
        OwnLoadRow{"notADictionary", "{'ownPendingIDs': [A]}", {}},
        OwnLoadRow{"nothingStored", "{}", {}}),
    [](const auto& info) { return std::string(info.param.name); });

// --- Handled phone requests ---

struct HandledRequest {
    double createdAgo; // negative: in the future
    bool own;
};

struct HandledRow {
    const char* name;
    std::vector<HandledRequest> requests;
    // Expected durations in the order in which they must be reported.
    std::vector<qint64> seconds;
};

void PrintTo(const HandledRow& row, std::ostream* os)
{
    *os << row.name;
}

class RunRequestsHandled : public RunRequestsTest, public ::testing::WithParamInterface<HandledRow> {};

TEST_P(RunRequestsHandled, ReportsThePhonesRequestsOldestFirstInWholeSeconds)
{
    auto recording = std::make_shared<RecordingSink>();
    const auto model = start(recording);
    auto& context = model->container()->mainContext();
    // A hash has no dependable order, so the oldest-first order of the reports cannot come from
    // here; it has to be made from the creation times.
    QHash<QUuid, RequestOutcome> outcomes;
    for (const HandledRequest& request : GetParam().requests) {
        auto action = PendingAction::make(PendingKind::replan, std::nullopt, now().addingSeconds(-request.createdAgo));
        context.insert(action);
        if (request.own)
            model->rememberOwnPendingAction(*action);
        outcomes.insert(action->id(), RequestOutcome::planned);
    }
    // Remembering saved the own requests already; this covers the phone's, which were inserted
    // without a save.
    context.save();
    outcomes.insert(QUuid::createUuid(), RequestOutcome::gaveUp); // no longer stored: nothing to report
    // Starting the model may have recorded events of its own, so the check begins after those.
    const std::size_t eventsBefore = recording->events().size();

    model->reportPhoneRequestsHandled(outcomes);
    std::vector<qint64> seconds;
    const auto events = recording->events();
    for (std::size_t i = eventsBefore; i < events.size(); ++i) {
        const auto* handled = std::get_if<AnalyticsEvent::PhoneRequestHandled>(&events[i].eventCase());
        // Null for any other kind of event, so a stray one stops the test here.
        ASSERT_NE(handled, nullptr);
        EXPECT_EQ(events[i].name(), QStringLiteral("phone_request_handled"));
        seconds.push_back(handled->seconds);
    }
    EXPECT_EQ(seconds, GetParam().seconds);
}

// Durations round to the nearest second: 95.5 becomes 96 and 0.4 becomes 0. A creation time in the
// future gives 0, not a negative number. In the mixed row the own request of 10 seconds is left
// out and the phone's 700 comes before its 200, although it was inserted last.
INSTANTIATE_TEST_SUITE_P(Rows, RunRequestsHandled,
                         ::testing::Values(HandledRow{"halfUp", {{95.5, false}}, {96}},
                                           HandledRow{"underHalfASecond", {{0.4, false}}, {0}},
                                           HandledRow{"fromTheFuture", {{-30, false}}, {0}},
                                           HandledRow{"ownOnly", {{10, true}, {20, true}}, {}},
                                           HandledRow{"mixed", {{200, false}, {10, true}, {700, false}}, {700, 200}}),
                         [](const auto& info) { return std::string(info.param.name); });

// --- Intake after a fetch ---

TEST_F(RunRequestsTest, TwoRequestsFiveSecondsApartMakeOneRun)
{
    // The second request arrives while the first one's delay is still running. It joins that
    // pending run: the start stays where the first request put it, and no second run follows.
    const auto model = start();
    installScheduler(*model);
    arriveFromPhone(*model, PendingKind::answer);
    model->checkNewPendingActions();
    advanceTo(5);
    arriveFromPhone(*model, PendingKind::replan);
    model->checkNewPendingActions();
    EXPECT_TRUE(model->replanWaiting()) << "the arrived re-plan shows at once";
    advanceTo(600);
    EXPECT_EQ(runs.starts, std::vector<double>{model->pendingDelay()});

    model->checkNewPendingActions(); // nothing new since the last look
    advanceTo(1200);
    EXPECT_EQ(runs.starts.size(), 1u);
}

TEST_F(RunRequestsTest, AShrunkSetSchedulesNothingAndIsFollowed)
{
    const auto model = start();
    installScheduler(*model);
    const auto first = arriveFromPhone(*model, PendingKind::answer);
    model->checkNewPendingActions();
    // Lets the run for the first request happen, so that any later start could come only from the
    // change made below.
    advanceTo(600);
    ASSERT_EQ(runs.starts.size(), 1u);

    const std::unique_ptr<Platform::Store::Context> context = model->container()->makeContext();
    const auto stored = context->fetch<PendingAction>(Platform::Store::FetchRequest{PendingAction::Key::id == first->id(), {}, 1});
    ASSERT_EQ(stored.size(), 1u);
    // Marks the request as processed through another context. The set of open requests goes from
    // one to none, and the next check must see that nothing was added and ask for no run.
    stored[0]->setProcessedAt(now());
    context->save();
    model->checkNewPendingActions();
    advanceTo(1200);
    EXPECT_EQ(runs.starts.size(), 1u);
}

struct DuringRunRow {
    const char* name;
    bool requestArrives;
    std::vector<double> runs;
};

void PrintTo(const DuringRunRow& row, std::ostream* os)
{
    *os << row.name;
}

class RunRequestsDuringRun : public RunRequestsTest, public ::testing::WithParamInterface<DuringRunRow> {};

TEST_P(RunRequestsDuringRun, ARequestSeenDuringARunGetsOnePendingRunAfterIt)
{
    const auto model = start();
    // The first run lasts from 0 to 60, and both requests fall inside it.
    installScheduler(*model, 60);
    model->runEngineNow();
    advanceTo(20);
    ASSERT_TRUE(model->isRunning());
    if (GetParam().requestArrives) {
        arriveFromPhone(*model, PendingKind::answer);
        model->checkNewPendingActions();
        advanceTo(25);
        arriveFromPhone(*model, PendingKind::answer);
        model->checkNewPendingActions();
    }
    // One second before the run ends. Had the request at 20 been scheduled on arrival, its run
    // would have started long before this.
    advanceTo(59);
    EXPECT_EQ(runs.starts, std::vector<double>{0}) << "nothing is scheduled while the run is in progress";
    advanceTo(1000);
    EXPECT_EQ(runs.starts, GetParam().runs);
}

// The run body hands the requests over at 60, and the pending delay of 10 seconds puts the next
// start at 70. Two requests still give one run. With no request, the end of a run leads to
// nothing.
INSTANTIATE_TEST_SUITE_P(Rows, RunRequestsDuringRun,
                         ::testing::Values(DuringRunRow{"twoRequests", true, {0, 70}},
                                           DuringRunRow{"noRequest", false, {0}}),
                         [](const auto& info) { return std::string(info.param.name); });

// --- Settings and the lists the settings screen offers ---

TEST_F(RunRequestsTest, UpdateSettingsPublishesWhatTheStoreKeeps)
{
    const auto model = start();
    QSignalSpy settingsChanged(model.get(), &AppModel::settingsChanged);
    QSignalSpy connectionsChanged(model.get(), &AppModel::connectionsChanged);
    EngineSettings edited = model->settings();
    // Two leading spaces and 40 characters too many. The expected result is the full limit of x
    // characters, which shows that the text is trimmed before it is cut: cutting first would leave
    // two fewer.
    edited.aboutMe = QStringLiteral("  ") + QString(EngineSettings::aboutMeLimit + 40, QLatin1Char('x'));
    edited.maxGroupSize = 12;
    edited.calendarIDs = QSet<QString>{QStringLiteral("work")};
    edited.hiddenConvIDs = {QStringLiteral("chat-7")};

    model->updateSettings(edited);
    EXPECT_EQ(settingsChanged.count(), 1);
    // The model must publish the value as the store reads it back, not the edited one passed in.
    EXPECT_EQ(model->settings(), model->settingsStore().load());
    EXPECT_EQ(model->settings().aboutMe, QString(EngineSettings::aboutMeLimit, QLatin1Char('x')));
    EXPECT_EQ(connectionsChanged.count(), 1) << "the calendar line now counts one calendar";
    const auto calendarLine = std::find_if(model->connections().begin(), model->connections().end(),
                                           [](const Connection& c) { return c.kind == ConnectionKind::calendar; });
    ASSERT_NE(calendarLine, model->connections().end());
    // The calendar source offers two calendars, and the edit chose one of them.
    EXPECT_TRUE(calendarLine->line.endsWith(QStringLiteral("1 calendar on")));

    // The settings are stored as a data value holding JSON, which python has already parsed, so
    // element 1 is an object.
    const QJsonArray stored = readDefaultsWithPython()[QString::fromLatin1(SettingsStore::key)].toArray();
    ASSERT_EQ(stored[0].toString(), QStringLiteral("data"));
    const QJsonObject json = stored[1].toObject();
    EXPECT_EQ(json[QStringLiteral("aboutMe")].toString(), model->settings().aboutMe);
    EXPECT_EQ(json[QStringLiteral("maxGroupSize")].toInt(), 12);
    EXPECT_EQ(json[QStringLiteral("chosenCalendarIDs")].toArray(), QJsonArray{QStringLiteral("work")});
    EXPECT_EQ(json[QStringLiteral("hiddenConvIDs")].toArray(), QJsonArray{QStringLiteral("chat-7")});

    // The argument is the raw edit again, spaces and excess included. It comes out as the value
    // already stored, so the comparison has to be made after the clean-up for no signal to follow.
    model->updateSettings(edited);
    EXPECT_EQ(settingsChanged.count(), 1) << "the same stored value is not published again";
}

TEST_F(RunRequestsTest, RecentConversationsAreThoseOfTheLastTwoWeeks)
{
    const auto model = start();
    ASSERT_NE(model->localStore(), nullptr);
    // Builds a message that differs from the others in id, conversation, label and age alone.
    const auto item = [this](const char* ext, const char* conv, const char* label, double ago) {
        StoredItem stored;
        stored.source = SourceKind::messages;
        stored.extID = QString::fromLatin1(ext);
        stored.convID = QString::fromLatin1(conv);
        stored.convLabel = QString::fromLatin1(label);
        stored.participants = 2;
        stored.at = now().addingSeconds(-ago);
        stored.text = QStringLiteral("hello");
        return stored;
    };
    // Two messages from the same conversation, one exactly 14 days old and one a second older. The
    // limit itself still counts as recent, so the last conversation alone drops out.
    model->localStore()->insertItems({item("1", "anna", "Anna", requestsDay), item("2", "anna", "Anna", 3 * requestsDay),
                                      item("3", "ben", "Ben", 14 * requestsDay), item("4", "old", "Old", 14 * requestsDay + 1)},
                                     now());

    const std::vector<ConversationLabel> labels = model->recentConversations();
    ASSERT_EQ(labels.size(), 2u);
    // The conversation with two messages is listed once, dated by its newer one, and the list runs
    // from newest to oldest.
    EXPECT_EQ(labels[0], (ConversationLabel{SourceKind::messages, QStringLiteral("anna"), QStringLiteral("Anna"),
                                            now().addingSeconds(-requestsDay)}));
    EXPECT_EQ(labels[1].convID, QStringLiteral("ben"));
    EXPECT_EQ(model->calendars(), (QList<CalendarInfo>{{QStringLiteral("work"), QStringLiteral("Work")},
                                                       {QStringLiteral("home"), QStringLiteral("Home")}}));
}

TEST_F(RunRequestsTest, WithoutALocalStoreThereAreNoRecentConversations)
{
    // The factory yields a null store, and the model must answer with an empty list instead of
    // using it. It has to be replaced before start().
    parts.localStore = [] { return std::shared_ptr<LocalStore>(); };
    const auto model = start();
    EXPECT_TRUE(model->recentConversations().empty());
}

} // namespace
