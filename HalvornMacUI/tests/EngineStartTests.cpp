/*
 * Drives a live AppModel through starting, syncing, running and stopping, against a loopback job
 * backend, an in-memory cloud and virtual time. The fixture hands the model wrappers that count
 * calls or hold them back, so a test can step in during a contacts read, a sync wait or a request.
 * Timers follow the virtual scheduler while store writes, requests and pool threads take real
 * time, so the tests alternate between draining the event loop and advancing the timers. What a
 * test changes in the fixture's parts or hold settings has to be set before start(), which builds
 * the model from them.
 */
#include <HalvornEngine/Clock.h>
#include <HalvornEngine/EngineCoordinator.h>
#include <HalvornEngine/RunScheduler.h>
#include <HalvornEngineTesting/JobBackend.h>
#include <HalvornFixtures/FakeCalendar.h>
#include <HalvornFixtures/FakeContacts.h>
#include <HalvornJobs/HTTPJobClient.h>
#include <HalvornJobs/MemoryTokenStore.h>
#include <HalvornLocalStore/LocalStore.h>
#include <HalvornMacUI/model/AppModel.h>
#include <HalvornMacUI/setup/DemoProbe.h>
#include <HalvornModel/HalvornStore.h>
#include <HalvornModel/MacStatus.h>
#include <HalvornModel/TaskItem.h>
#include <HalvornSync/CloudKitSync.h>
#include <HalvornSync/SyncCore.h>
#include <HalvornSyncTesting/CloudWorld.h>
#include <PlatformDesktop/WakeSignal.h>
#include <PlatformLog/CapturedLog.h>
#include <PlatformStore/Container.h>
#include <PlatformStore/Context.h>
#include <TestSupport/CloudTesting.h>
#include <TestSupport/Coro.h>
#include <TestSupport/EventLoop.h>
#include <TestSupport/FakeLogind.h>
#include <TestSupport/PrivateBus.h>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDir>
#include <QRegularExpression>
#include <QNetworkAccessManager>
#include <QSemaphore>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QThread>
#include <QThreadPool>
#include <gtest/gtest.h>

#include <atomic>
#include <coroutine>

using namespace Halvorn;
using Platform::Date;

namespace {

// The model's clock: the virtual scheduler's time, moved apart from it by hand where a test needs
// the two to differ.
class EngineStartClock final : public Clock {
public:
    explicit EngineStartClock(std::shared_ptr<Platform::VirtualScheduler> timers) : m_timers(std::move(timers)) {}
    // With an offset of 3600 the model sees an hour gone by although no timer has fired; a
    // negative offset puts its clock behind the timers.
    Date now() const override { return m_timers->now().addingSeconds(offset); }
    std::atomic<double> offset{0};

private:
    std::shared_ptr<Platform::VirtualScheduler> m_timers;
};

// Open unless a test closes it; opening lets every waiter go on.
class EngineStartGate {
public:
    // The awaiter only points here: the coroutine machinery may copy what it awaits.
    struct Passage {
        // A plain pointer, so the gate has to outlive every coroutine that waits at it.
        EngineStartGate* gate;
        // An open gate does not suspend the caller at all, so tests that never close it see no
        // change in the order of steps.
        bool await_ready() const noexcept { return gate->m_open; }
        void await_suspend(std::coroutine_handle<> waiter) { gate->m_waiters.push_back(waiter); }
        void await_resume() const noexcept {}
    };
    Passage passage() { return Passage{this}; }
    void close() { m_open = false; }
    // The waiters run inside this call, one after another, up to their next suspension. The gate
    // is marked open first, so a waiter that comes by again while being resumed passes straight
    // through.
    void open()
    {
        m_open = true;
        // The list is emptied before the first resume. A resumed coroutine could otherwise append
        // to the vector while it is being walked, or be resumed a second time by a later open().
        for (const std::coroutine_handle<> waiter : std::exchange(m_waiters, {}))
            waiter.resume();
    }
    bool hasWaiters() const { return !m_waiters.empty(); }

private:
    bool m_open = true;
    std::vector<std::coroutine_handle<>> m_waiters;
};

// The real job client in front of the loopback backend, with a gate before the account request that
// starts every first run, and the virtual time at which the engine first asked.
class EngineStartJobClient final : public JobClient {
public:
    EngineStartJobClient(std::shared_ptr<JobClient> inner, std::shared_ptr<Platform::VirtualScheduler> timers)
        : m_inner(std::move(inner)), m_timers(std::move(timers))
    {
    }
    QCoro::Task<TriageResponse> triage(TriageRequest request) override { return m_inner->triage(std::move(request)); }
    QCoro::Task<PlanResponse> plan(PlanRequest request) override { return m_inner->plan(std::move(request)); }
    QCoro::Task<MeResponse> me() override
    {
        // Noted before the gate, so a closed gate does not shift the time, and only once, so later
        // runs leave the first run's time in place.
        if (!firstAskedAt)
            firstAskedAt = m_timers->now();
        co_await gate.passage();
        co_return co_await m_inner->me();
    }

    EngineStartGate gate;
    std::optional<Date> firstAskedAt;

private:
    std::shared_ptr<JobClient> m_inner;
    std::shared_ptr<Platform::VirtualScheduler> m_timers;
};

// The real transport, counted, with fetches from a given one on held back for a while of virtual time.
class EngineStartTransport final : public SyncTransport {
public:
    EngineStartTransport(std::shared_ptr<SyncTransport> inner, std::shared_ptr<Platform::VirtualScheduler> timers)
        : m_inner(std::move(inner)), m_timers(std::move(timers))
    {
    }
    // The counter goes up before the decision to hold, so holdBack already sees the number of the
    // fetch it is asked about: fetches == 1 means the very first one.
    QCoro::Task<void> fetchNow() override
    {
        ++fetches;
        // Decided once for each fetch. Setting fetchDelay to 0 while a fetch is held frees the
        // ones after it, but the held one still sleeps its full time.
        const bool held = fetchDelay > 0 && fetches >= delayFromFetch && (!holdBack || holdBack());
        if (held) {
            const SyncCoordinator::Sleep sleep = SyncCoordinator::sleepOn(m_timers);
            co_await sleep(fetchDelay);
        }
        co_await m_inner->fetchNow();
        // Reached only when the inner fetch returns normally, so fetches minus fetchesDone is the
        // number still under way or ended by an exception.
        ++fetchesDone;
        if (held)
            ++heldFetchesDone;
    }
    QCoro::Task<void> sendNow() override
    {
        // Counts the request to send, not its success.
        ++sends;
        return m_inner->sendNow();
    }
    void add(const std::vector<Platform::Cloud::RecordID>& saves,
             const std::vector<Platform::Cloud::RecordID>& deletes) override
    {
        m_inner->add(saves, deletes);
    }
    void remove(const std::vector<Platform::Cloud::RecordID>& saves) override { m_inner->remove(saves); }
    void refetchFromStart() override { m_inner->refetchFromStart(); }
    QCoro::Task<void> resetZone() override { return m_inner->resetZone(); }

    int fetches = 0;
    int fetchesDone = 0;
    int heldFetchesDone = 0;
    int sends = 0;
    int delayFromFetch = 1;
    double fetchDelay = 0;
    // When set, only the fetches it allows are held back.
    std::function<bool()> holdBack;

private:
    std::shared_ptr<SyncTransport> m_inner;
    std::shared_ptr<Platform::VirtualScheduler> m_timers;
};

// The machine's two clocks as the wake source reads them; a suspend moves only the boot-time one.
struct EngineStartMachine {
    double boottime = 1000;
    double monotonic = 1000;
    Platform::Desktop::SleepClocks clocks()
    {
        return {[this] { return boottime; }, [this] { return monotonic; }};
    }
};

// A few turns of the event loop, each once the sync's writes and requests in flight are done: they
// go on in real time, and the sync waits for them.
void engineStartDrain()
{
    for (int i = 0; i < 5; ++i)
        TestSupport::turnOnceCloudWorkIsDone();
}

// Waits for the given number of runs to have ended; sync steps take virtual time, so it moves on a
// tenth of a second each round, but never while the sync's writes or requests are in flight: they take
// real time, and the sync waits for them.
bool engineStartRunsEnded(AppModel& model, Platform::VirtualScheduler& timers, int runs)
{
    return TestSupport::turnEventLoopUntil([&] {
        if (!model.isRunning() && model.runCount() == runs)
            return true;
        if (Platform::Cloud::CloudDatabase::workInFlight() > 0)
            return false;
        timers.advance(0.1);
        return false;
    });
}

// Every contacts read has ended and the starts waiting for one have gone on.
void engineStartContactsDone()
{
    // Blocks the calling thread until the global pool is idle, so a contacts read held by a test
    // has to be released before this is called.
    QThreadPool::globalInstance()->waitForDone();
    engineStartDrain();
}

// Counts the log lines the tests take as a sync wait that ran out. The count covers everything
// since the log was created, so the log has to exist before the model starts.
int engineStartSyncTimeouts(const Platform::CapturedLog& log)
{
    return int(log.messages().filter(QStringLiteral("syncFailed code=-1002")).size());
}

// A live model on stores in files, the loopback backend, an in-memory cloud and virtual time. Setup
// is finished unless a test says otherwise.
class EngineStartTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(home.isValid());
        // Data and configuration folders are pointed into the temporary home before any part is
        // made, so that paths taken from the environment end up there and not in the user's own
        // folders.
        qputenv("XDG_DATA_HOME", QDir(home.path()).filePath(QStringLiteral("data")).toUtf8());
        qputenv("XDG_CONFIG_HOME", QDir(home.path()).filePath(QStringLiteral("config")).toUtf8());
        defaults.set(QStringLiteral("onboardingFinished"), true);
        parts.baseURL = backend.server.url(QStringLiteral("/"));
        parts.appVersion = QStringLiteral("1.2.3");
        parts.tokens = std::make_shared<MemoryTokenStore>(QStringLiteral("device-token"));
        auto http = std::make_shared<HTTPJobClient>(parts.baseURL, parts.tokens, parts.appVersion, &session);
        // The fixture keeps the wrapper as well as the model, so the gate can still be opened
        // after the model has been destroyed.
        jobs = std::make_shared<EngineStartJobClient>(http, timers);
        parts.jobClient = jobs;
        parts.container = [] { return HalvornStore::makeContainer(false); };
        parts.localStore = [this] {
            auto store = std::make_shared<LocalStore>(QDir(home.path()).filePath(QStringLiteral("local.sqlite")));
            // Only a weak pointer is kept. A strong one would keep the store alive by itself, and
            // TearDown's wait for it to be freed could never end.
            engineStore = store;
            return store;
        };
        parts.probe = std::make_shared<DemoProbe>();
        // Tests go on removing and reading the setup flag through the fixture's own defaults after
        // this copy, so they rely on both sharing one storage.
        parts.defaults = defaults;
        parts.calendar = std::make_shared<FakeCalendar>(QList<CalendarInfo>{}, QList<FakeEvent>{});
        // Runs on whichever thread the model chooses, which is why the counters and flags it
        // touches are atomic and the hold is a semaphore.
        parts.contacts = [this] {
            if (QThread::currentThread() == mainThread)
                contactsOnMainThread = true;
            ++contactCalls;
            // A read on the main thread is never held: the test fails on it instead of hanging.
            if (contactsHeld && !contactsOnMainThread)
                contactsRelease.acquire();
            return std::make_shared<FakeContacts>();
        };
        parts.registerLoginItem = [this] {
            // Captures the flag at the moment of registration, which is how a test can tell
            // whether it was written before the login item was asked for.
            loginItemSawFinished = defaults.boolValue(QStringLiteral("onboardingFinished")).value_or(false);
        };
        // Called while the model is being made, before any contacts are read, so tests can look at
        // the transport even when no engine ever appears.
        parts.sync = [this](const std::shared_ptr<Platform::Store::Container>& container) {
            const QString state = QDir(home.path()).filePath(QStringLiteral("Halvorn.sync"));
            auto core = std::make_shared<SyncCore>(container, SyncRole::mac, state, [this] { return timers->now(); });
            auto database = cloud.connect();
            cloudConnection = database;
            transport = std::make_shared<EngineStartTransport>(CloudKitSync::make(database, timers, state, core), timers);
            // The hold settings are copied here. After start() a test has to change them on the
            // transport itself; the fixture's fields no longer have any effect.
            transport->fetchDelay = fetchDelay;
            transport->delayFromFetch = delayFromFetch;
            transport->holdBack = holdBack;
            return SyncParts{core, transport, database};
        };
        parts.scheduler = timers;
    }

    // The contacts factory counts into this fixture: no read may outlive it. Nor may the model's other
    // work: a run goes on after its model has gone, holding the engine's store, and sync work holds the
    // cloud connection, until they return; the loopback backend, the session and virtual time they wait
    // on end with the fixture. Once the fixture lets go of the transport, both are freed when the last
    // of that work has ended.
    void TearDown() override
    {
        // The models are locals of the test bodies and already gone here, so what is left is work
        // that outlived them. Pool reads come first because their factory still uses this fixture.
        engineStartContactsDone();
        transport.reset();
        EXPECT_TRUE(TestSupport::turnEventLoopUntil([&] {
            if (engineStore.expired() && cloudConnection.expired())
                return true;
            timers->advance(0.1);
            return false;
        })) << "the model's runs and sync work ended";
    }

    // Making the model sets its start going by itself; tests call startWhenReady() only for a
    // second start. The start date is the current virtual time, so no real date gets in.
    std::unique_ptr<AppModel> start()
    {
        AppModel::Options options;
        options.clock = clock;
        options.startDate = timers->now();
        options.scheduler = timers;
        options.wake = wakeSource;
        return std::make_unique<AppModel>(parts, nullptr, options);
    }

    // Lets the start's contacts arrive and its first sync wait end.
    void settleStart(AppModel& model)
    {
        ASSERT_TRUE(TestSupport::turnEventLoopUntil([&] { return model.engine() != nullptr; }));
        for (int i = 0; i < 10; ++i) {
            engineStartDrain();
            timers->advance(0.5);
        }
    }

    QTemporaryDir home;
    // Declared ahead of the timers, clock, and wake signal below, which are initialised from it or
    // from each other in this order.
    SyncTest::CloudFixture cloud;
    std::shared_ptr<Platform::VirtualScheduler> timers = cloud.scheduler;
    std::shared_ptr<EngineStartClock> clock = std::make_shared<EngineStartClock>(timers);
    EngineStartMachine machine;
    // The named bus connection does not exist, so no resume can be reported over it. This leaves
    // the two machine clocks as the way to notice a suspend.
    Platform::Desktop::WakeSignal wake{QDBusConnection(QStringLiteral("no-such-bus")), *timers, machine.clocks()};
    // What the model hears resumes from.
    Platform::Desktop::WakeSignal* wakeSource = &wake;
    Testing::JobBackend backend;
    QNetworkAccessManager session;
    std::shared_ptr<EngineStartJobClient> jobs;
    std::shared_ptr<EngineStartTransport> transport;
    // What the transport holds back once it is made.
    double fetchDelay = 0;
    int delayFromFetch = 1;
    std::function<bool()> holdBack;
    Platform::UserDefaults defaults = Platform::UserDefaults::inMemory();
    LiveParts parts;
    QThread* mainThread = QThread::currentThread();
    std::atomic<int> contactCalls{0};
    std::atomic<bool> contactsOnMainThread{false};
    std::atomic<bool> contactsHeld{false};
    // Starts with nothing to acquire, so a held read blocks until the test releases it once.
    QSemaphore contactsRelease;
    // Stays empty when the login item is never registered, so comparing it with true fails for
    // that case too.
    std::optional<bool> loginItemSawFinished;
    // What the model was given, for the fixture's end to see its work end.
    std::weak_ptr<LocalStore> engineStore;
    std::weak_ptr<Platform::Cloud::CloudDatabase> cloudConnection;
};

TEST_F(EngineStartTest, ContactsAreReadOffTheMainThreadAndTheFirstRunFollowsTheFirstSync)
{
    // Held, or a read quicker than the start's own await would let the start go straight on.
    contactsHeld = true;
    const auto model = start();
    ASSERT_TRUE(TestSupport::turnEventLoopUntil([&] { return contactCalls == 1; }));
    engineStartDrain();
    EXPECT_EQ(model->engine(), nullptr) << "the start waits for the contacts";
    contactsRelease.release();
    settleStart(*model);
    EXPECT_EQ(contactCalls, 1);
    EXPECT_FALSE(contactsOnMainThread);
    ASSERT_NE(model->scheduler(), nullptr);
    EXPECT_TRUE(engineStartRunsEnded(*model, *timers, 1));
    EXPECT_EQ(backend.server.requestsFor("/v1/me").size(), 1);
    // At least two, since the first run asks for a fresh fetch of its own and does not rely on the
    // one made by the sync start.
    EXPECT_GE(transport->fetches, 2) << "the sync start's own fetch and one before the run";
}

TEST_F(EngineStartTest, TwoQuickStartsMakeOneEngine)
{
    const auto model = start();
    // A QCoro task runs from the moment it is called up to its first suspension, so this start is
    // under way beside the model's own before anything is awaited.
    QCoro::Task<> second = model->startWhenReady();
    settleStart(*model);
    EngineCoordinator* engine = model->engine();
    RunScheduler* scheduler = model->scheduler();
    engineStartContactsDone();
    // Both starts get as far as reading contacts. The pointers taken above then show that the one
    // arriving later neither replaces the engine nor makes a second scheduler.
    EXPECT_EQ(contactCalls, 2);
    settleStart(*model);
    EXPECT_EQ(model->engine(), engine);
    EXPECT_EQ(model->scheduler(), scheduler);
    EXPECT_TRUE(engineStartRunsEnded(*model, *timers, 1));
    // Ten minutes in which a second scheduler, had one been started, would have had its chance to
    // begin another run.
    timers->advance(600);
    engineStartDrain();
    EXPECT_EQ(model->runCount(), 1) << "one scheduler started";
}

TEST_F(EngineStartTest, AStopAndRestartDuringTheFirstSyncWaitLeavesOneTimerAndOneScheduler)
{
    Platform::CapturedLog log;
    // Longer than the 30 seconds a sync wait lasts, so the first start's wait ends while its fetch
    // is still held.
    fetchDelay = 45;
    const auto model = start();
    ASSERT_TRUE(TestSupport::turnEventLoopUntil([&] { return model->engine() != nullptr; }));
    engineStartDrain();
    EXPECT_EQ(transport->fetches, 1) << "the first sync start is under way";

    model->stopEngine();
    EXPECT_EQ(model->engine(), nullptr);
    EXPECT_EQ(model->scheduler(), nullptr);
    // Set on the transport because the model already exists. The first fetch sleeps on with its 45
    // seconds, and those of the restart are not delayed.
    transport->fetchDelay = 0;
    QCoro::Task<> restart = model->startWhenReady();
    ASSERT_TRUE(TestSupport::turnEventLoopUntil([&] { return model->engine() != nullptr; }));
    engineStartDrain();
    RunScheduler* second = model->scheduler();
    // The count goes up when a run begins, so it reads 1 here without any virtual time having
    // passed, while that run is still waiting for its fetch.
    EXPECT_TRUE(TestSupport::turnEventLoopUntil([&] { return model->runCount() == 1; })) << "the restart's scheduler started";

    timers->advance(30);
    engineStartDrain();
    // The restart's first run asked for a fetch while the first start's was still under way.
    EXPECT_EQ(engineStartSyncTimeouts(log), 2) << "the first start's wait and the first run's ran out";
    // Sixty seconds in all, past the 45 of the held fetch. Its late return is when the abandoned
    // first start might have put its own scheduler in place.
    timers->advance(30);
    engineStartDrain();
    EXPECT_EQ(model->scheduler(), second);
    EXPECT_TRUE(engineStartRunsEnded(*model, *timers, 1));
    EXPECT_EQ(model->runCount(), 1) << "the first start started no scheduler of its own";
}

TEST_F(EngineStartTest, AStopDuringTheFirstSyncWaitStartsNothingAfterIt)
{
    Platform::CapturedLog log;
    // Only the sync start's look at the cloud is held past the wait.
    fetchDelay = 45;
    holdBack = [this] { return transport->fetches == 1; };
    const auto model = start();
    ASSERT_TRUE(TestSupport::turnEventLoopUntil([&] { return model->engine() != nullptr; }));
    engineStartDrain();
    model->stopEngine();
    // Runs out the wait, but not the fetch, which has 15 of its 45 seconds left.
    timers->advance(30);
    engineStartDrain();
    EXPECT_EQ(engineStartSyncTimeouts(log), 1);
    // The sync start that outlived the wait goes on to its end in the background: its look, then its
    // own launch fetch. Nothing the engine would start follows it.
    timers->advance(15);
    ASSERT_TRUE(TestSupport::turnEventLoopUntil([&] {
        TestSupport::turnOnceCloudWorkIsDone();
        timers->advance(0.1);
        return !model->sync()->isBusy();
    }));
    EXPECT_EQ(transport->fetches, 2);
    // An hour with the engine stopped gives a leftover scheduler or repeating timer ample time to
    // show itself in the counts below.
    timers->advance(3600);
    engineStartDrain();
    EXPECT_EQ(model->scheduler(), nullptr);
    EXPECT_EQ(model->runCount(), 0);
    EXPECT_EQ(transport->fetches, 2) << "no run fetched and no timer did";
    EXPECT_EQ(log.messages().filter(QStringLiteral("syncFetched")).size(), 1);
    EXPECT_EQ(log.messages().filter(QRegularExpression(QStringLiteral("^syncFetched .*reason=7$"))).size(), 1)
        << "the one fetch that ended is the sync start's own";
}

TEST_F(EngineStartTest, ARequiredUpdateWhileTheContactsLoadStopsTheStart)
{
    contactsHeld = true;
    const auto model = start();
    ASSERT_TRUE(TestSupport::turnEventLoopUntil([&] { return contactCalls == 1; }));
    // The verdict arrives between the request for contacts and their arrival, so the start has to
    // look at it again after the wait, not just at its beginning.
    model->setVersionVerdict(VersionVerdict::updateRequired(std::nullopt));
    contactsRelease.release();
    engineStartContactsDone();
    timers->advance(60);
    engineStartDrain();
    EXPECT_EQ(model->engine(), nullptr);
    EXPECT_EQ(model->scheduler(), nullptr);
    EXPECT_EQ(transport->fetches, 0) << "nothing is synced";
}

TEST_F(EngineStartTest, FinishingSetupWritesTheFlagBeforeTheLoginItemAndTheStart)
{
    // Removed before the model is made, since the model decides from the flag whether it is
    // setting up.
    defaults.remove(QStringLiteral("onboardingFinished"));
    const auto model = start();
    ASSERT_TRUE(model->isSettingUp());
    engineStartDrain();
    // Reading contacts waits for setup as well, not only the engine.
    EXPECT_EQ(contactCalls, 0);
    model->finishOnboarding();
    EXPECT_EQ(loginItemSawFinished, true);
    EXPECT_EQ(defaults.boolValue(QStringLiteral("onboardingFinished")), true);
    settleStart(*model);
    EXPECT_NE(model->scheduler(), nullptr);
}

TEST_F(EngineStartTest, AStartupProblemNeverStartsTheEngine)
{
    // The missing store is the startup problem. The fixture's weak pointer then never gets a store
    // and counts as expired, so TearDown does not wait for one.
    parts.localStore = [] { return std::shared_ptr<LocalStore>(); };
    const auto model = start();
    QCoro::Task<> again = model->startWhenReady();
    engineStartContactsDone();
    EXPECT_EQ(contactCalls, 0);
    EXPECT_EQ(model->engine(), nullptr);
}

// What ends the engine while a run waits for the backend.
enum class EngineStartEnd { stop, quit };

class EngineStartRunEndTest : public EngineStartTest, public ::testing::WithParamInterface<EngineStartEnd> {};

TEST_P(EngineStartRunEndTest, TheRunInProgressEndsCleanly)
{
    // Closed before the model exists, so that the first run is sure to be caught just before its
    // account request.
    jobs->gate.close();
    auto model = start();
    settleStart(*model);
    ASSERT_TRUE(TestSupport::turnEventLoopUntil([&] { return jobs->gate.hasWaiters(); }));
    EXPECT_TRUE(model->isRunning());
    if (GetParam() == EngineStartEnd::stop) {
        model->stopEngine();
        EXPECT_EQ(model->engine(), nullptr);
    } else {
        // Destroys the model while its run is suspended at the gate. The gate belongs to the job
        // client, which the fixture still holds, so it can be opened safely afterwards.
        model.reset();
    }
    jobs->gate.open();
    // The run is not cut off by the end of the engine: once past the gate it still sends its one
    // account request.
    ASSERT_TRUE(TestSupport::turnEventLoopUntil([&] { return backend.server.requestsFor("/v1/me").size() == 1; }));
    if (model) {
        // A stopped model still sees its run through to the end and counts it, without getting an
        // engine back.
        EXPECT_TRUE(engineStartRunsEnded(*model, *timers, 1));
        EXPECT_EQ(model->engine(), nullptr);
    } else {
        // Whatever of the run is left finds the model gone.
        for (int i = 0; i < 50; ++i) {
            engineStartDrain();
            timers->advance(1);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Ends, EngineStartRunEndTest, ::testing::Values(EngineStartEnd::stop, EngineStartEnd::quit),
                         [](const auto& info) { return std::string(info.param == EngineStartEnd::stop ? "stop" : "quit"); });

TEST_F(EngineStartTest, ARunAfterTheStopDoesNothing)
{
    const auto model = start();
    settleStart(*model);
    ASSERT_TRUE(engineStartRunsEnded(*model, *timers, 1));
    model->stopEngine();
    // Attached after the first run has ended, so any signal it records would come from the run
    // asked for below.
    QSignalSpy running(model.get(), &AppModel::isRunningChanged);
    TestSupport::waitFor(model->performRun());
    EXPECT_EQ(running.count(), 0);
    EXPECT_EQ(model->runCount(), 1);
}

TEST_F(EngineStartTest, AWakeHalfAnHourAfterARunFetchesButDoesNotRun)
{
    const auto model = start();
    settleStart(*model);
    ASSERT_TRUE(engineStartRunsEnded(*model, *timers, 1));
    // Stops 30 seconds short of the half hour. The next advance of 30 then completes it and also
    // lets the wake source compare its clocks.
    timers->advance(1800 - 30);
    const int fetches = transport->fetches;
    // The boot-time clock gains 600 seconds on the monotonic one, and that difference is what
    // counts as a suspend.
    machine.boottime += 600; // a suspend between two clock checks
    timers->advance(30);
    engineStartDrain();
    // Exactly one more fetch: the wake's own. A run would have brought another and raised the
    // count below.
    EXPECT_EQ(transport->fetches, fetches + 1);
    EXPECT_EQ(model->runCount(), 1);

    // Once the engine is stopped a wake does neither.
    model->stopEngine();
    const int afterStop = transport->fetches;
    machine.boottime += 600;
    timers->advance(30);
    engineStartDrain();
    EXPECT_EQ(transport->fetches, afterStop);
}

TEST_F(EngineStartTest, EachResumeLogindReportsFetchesAndRunsOnlyWhenARunIsDue)
{
    PrivateBus bus;
    ASSERT_TRUE(bus.ready());
    PythonService logind(TestSupport::fakeLogindScript, bus.address());
    ASSERT_TRUE(logind.ready());
    // Declared before the model and so destroyed after it, because the model listens to it until
    // its end.
    Platform::Desktop::WakeSignal resumes(bus.connection(), *timers, machine.clocks());
    QSignalSpy chosen(&resumes, &Platform::Desktop::WakeSignal::sourceChosen);
    // The choice may already have been made before the spy was attached, and the signal would then
    // never come again, so the current source is checked first.
    ASSERT_TRUE(resumes.source() != Platform::Desktop::WakeSignal::Source::deciding || chosen.wait(10000));
    ASSERT_EQ(resumes.source(), Platform::Desktop::WakeSignal::Source::logind);
    wakeSource = &resumes;
    const auto model = start();
    settleStart(*model);
    ASSERT_TRUE(engineStartRunsEnded(*model, *timers, 1));
    // The round trip to the fake service returns only after the signals it sent earlier have
    // arrived. The second of virtual time then lets whatever they set off go on.
    const auto delivered = [&] {
        const bool answered = roundTrip(bus.connection(), QStringLiteral("org.freedesktop.login1"),
                                        QStringLiteral("/org/freedesktop/login1"));
        engineStartDrain();
        timers->advance(1);
        engineStartDrain();
        return answered;
    };

    // Half an hour after the run: a fetch, no run. Going to sleep alone does neither.
    timers->advance(1800);
    engineStartDrain();
    const int fetches = transport->fetches;
    logind.send("suspend");
    ASSERT_TRUE(delivered());
    EXPECT_EQ(transport->fetches, fetches + 1);
    EXPECT_EQ(model->runCount(), 1);
    logind.send("sleep");
    ASSERT_TRUE(delivered());
    EXPECT_EQ(transport->fetches, fetches + 1);

    // The machine slept an hour and more while the timers stood still: the resume runs at once.
    clock->offset = 3600;
    logind.send("suspend");
    ASSERT_TRUE(delivered());
    // A lower bound this time, since the run that follows fetches for itself as well as the
    // resume.
    EXPECT_GE(transport->fetches, fetches + 2);
    EXPECT_TRUE(engineStartRunsEnded(*model, *timers, 2));
}

struct EngineStartRouteCase {
    const char* name;
    bool settingUp;
    std::function<QString(AppModel&)> route;
    std::optional<SidebarItem> item;
    // Whether the route names a task. While setting up the id is dropped all the same, so
    // "taskWhileSettingUp" has true here and still expects no requested task.
    bool task;
};

const QUuid engineStartRouteTask = QUuid::fromString(QStringLiteral("6f1c2d3e-0000-4000-8000-000000000042"));

class EngineStartRouteTest : public EngineStartTest, public ::testing::WithParamInterface<EngineStartRouteCase> {};

TEST_P(EngineStartRouteTest, LeadsToTheSetupWindowUntilSetupIsFinished)
{
    const EngineStartRouteCase& c = GetParam();
    if (c.settingUp)
        defaults.remove(QStringLiteral("onboardingFinished"));
    const auto model = start();
    ASSERT_EQ(model->isSettingUp(), c.settingUp);
    const QString window = c.route(*model);
    EXPECT_EQ(window, c.settingUp ? QStringLiteral("onboarding") : QStringLiteral("main"));
    // During setup the route is not kept for later either: neither an item nor a task stays
    // requested.
    EXPECT_EQ(model->requestedSidebarItem(), c.settingUp ? std::nullopt : c.item);
    EXPECT_EQ(model->requestedTaskID(), c.task && !c.settingUp ? std::optional<QUuid>(engineStartRouteTask) : std::nullopt);
}

// The routes take different arguments, so small functions give them the one signature the table
// needs.
QString engineStartToSettings(AppModel& model)
{
    return model.routeToSettings();
}
QString engineStartToReview(AppModel& model)
{
    return model.routeToReview();
}
QString engineStartToTasks(AppModel& model)
{
    return model.routeToSidebarItem(SidebarItem::tasks);
}
QString engineStartToTask(AppModel& model)
{
    return model.routeToTask(engineStartRouteTask);
}

INSTANTIATE_TEST_SUITE_P(
    Routes, EngineStartRouteTest,
    ::testing::Values(EngineStartRouteCase{"settings", false, engineStartToSettings, SidebarItem::settings, false},
                      EngineStartRouteCase{"review", false, engineStartToReview, SidebarItem::review, false},
                      EngineStartRouteCase{"tasks", false, engineStartToTasks, SidebarItem::tasks, false},
                      EngineStartRouteCase{"task", false, engineStartToTask, SidebarItem::now, true},
                      EngineStartRouteCase{"settingsWhileSettingUp", true, engineStartToSettings, std::nullopt, false},
                      EngineStartRouteCase{"taskWhileSettingUp", true, engineStartToTask, std::nullopt, true}),
    [](const auto& info) { return std::string(info.param.name); });

struct EngineStartWaitCase {
    const char* name;
    double fetchTakes;
    // The smaller of the fetch's own time and the 30-second wait: 30 for a fetch of 45 seconds, 2
    // for one of 2.
    double engineAfter;
    int timeouts;
};

class EngineStartWaitTest : public EngineStartTest, public ::testing::WithParamInterface<EngineStartWaitCase> {};

TEST_P(EngineStartWaitTest, TheRunWaitsForItsFetchAtMostTheSyncWait)
{
    const EngineStartWaitCase& c = GetParam();
    Platform::CapturedLog log;
    fetchDelay = c.fetchTakes;
    std::unique_ptr<AppModel> model;
    // The sync start's own fetches are quick; the run's takes its time.
    holdBack = [&model] { return model && model->isRunning(); };
    model = start();
    ASSERT_TRUE(TestSupport::turnEventLoopUntil([&] { return model->engine() != nullptr; }));
    // At most 120 half seconds, a minute of virtual time, which is twice the longest wait
    // expected. The loop stops as soon as the engine has asked the backend.
    for (int i = 0; i < 120 && !jobs->firstAskedAt; ++i) {
        engineStartDrain();
        timers->advance(0.5);
    }
    ASSERT_TRUE(jobs->firstAskedAt.has_value());
    ASSERT_TRUE(model->lastRunStartedAt().has_value());
    // Virtual time moves in half seconds here.
    const double engineAfter = jobs->firstAskedAt->secondsSince(*model->lastRunStartedAt());
    // The upper margin is one step of the loop and the lower one covers rounding, so the slow case
    // accepts 29.99 up to 30.5 seconds and the quick one 1.99 up to 2.5.
    EXPECT_GE(engineAfter, c.engineAfter - 0.01);
    EXPECT_LT(engineAfter, c.engineAfter + 0.5);
    if (c.timeouts > 0) {
        EXPECT_EQ(transport->heldFetchesDone, 0) << "the engine went on before the run's fetch ended";
    }
    EXPECT_TRUE(engineStartRunsEnded(*model, *timers, 1));
    // Past the 45 seconds of the slow fetch, which goes on in the background after the run has
    // stopped waiting for it.
    timers->advance(60);
    // The fetch's last steps run on the store's own turns of the event loop, as many as they take.
    EXPECT_TRUE(TestSupport::turnEventLoopUntil([&] { return transport->heldFetchesDone >= 1; })) << "the run's fetch still ends";
    EXPECT_EQ(engineStartSyncTimeouts(log), c.timeouts);
}

INSTANTIATE_TEST_SUITE_P(Fetches, EngineStartWaitTest,
                         ::testing::Values(EngineStartWaitCase{"slow", 45, 30, 1}, EngineStartWaitCase{"quick", 2, 2, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(EngineStartTest, APushFetchesOnlyOnceSyncHasStarted)
{
    defaults.remove(QStringLiteral("onboardingFinished"));
    const auto model = start();
    // The cloud connection is there even during setup, so a push can arrive before sync has
    // started.
    ASSERT_NE(model->cloudDatabase(), nullptr);
    model->fetchOnPush();
    engineStartDrain();
    timers->advance(10);
    EXPECT_EQ(transport->fetches, 0) << "before setup is finished nothing is fetched";

    model->finishOnboarding();
    settleStart(*model);
    ASSERT_TRUE(engineStartRunsEnded(*model, *timers, 1));
    const int fetches = transport->fetches;
    model->fetchOnPush();
    engineStartDrain();
    timers->advance(1);
    EXPECT_EQ(transport->fetches, fetches + 1);
}

struct EngineStartRecentCase {
    const char* name;
    // Seconds from the remote change to the model's present; a negative number puts the change in
    // the future, as after a clock was set back.
    std::optional<double> changedSecondsAgo; // none: no remote change ever
    bool recent;
    // Fetches of the repeating fetch in the next 120 s, where the answer holds that long.
    std::optional<int> timerFetches;
};

class EngineStartRecentTest : public EngineStartTest, public ::testing::WithParamInterface<EngineStartRecentCase> {};

TEST_P(EngineStartRecentTest, TheTimerFetchesOnlyAfterARecentRemoteChange)
{
    const EngineStartRecentCase& c = GetParam();
    const auto model = start();
    settleStart(*model);
    ASSERT_TRUE(engineStartRunsEnded(*model, *timers, 1));
    if (c.changedSecondsAgo) {
        // A second device on the same cloud. Its change has to be sent and then fetched by this
        // model before the model has a remote change to remember.
        SyncTest::Side phone(cloud, SyncRole::phone, QDir(home.path()).filePath(QStringLiteral("phone.sync")));
        TestSupport::waitFor(phone.coordinator->start());
        phone.addTask(QStringLiteral("Bring the ladder"));
        TestSupport::waitFor(phone.coordinator->send());
        model->fetchOnPush();
        ASSERT_TRUE(TestSupport::turnEventLoopUntil([&] {
            timers->advance(0.1);
            return model->sync()->core()->lastRemoteChangeAt().has_value();
        }));
        const Date changed = *model->sync()->core()->lastRemoteChangeAt();
        // The model's clock then reads exactly the time of the change plus the case's seconds,
        // however far the loop above has moved the timers.
        clock->offset = changed.addingSeconds(*c.changedSecondsAgo).secondsSince(timers->now());
    }
    EXPECT_EQ(model->remoteChangedRecently(), c.recent);
    // With a change 86399 seconds old the answer flips after one more second, so two minutes of
    // counting would say nothing clear. A change 60 seconds ahead is still only a minute old at
    // the end.
    if (c.timerFetches) {
        const int fetches = transport->fetches;
        timers->advance(120);
        engineStartDrain();
        EXPECT_EQ(transport->fetches - fetches, *c.timerFetches);
    }
}

// The day is an open limit: 86399 seconds still count as recent and 86400 no longer do. A change
// in the future counts as recent too, and gives one repeating fetch in the two minutes.
INSTANTIATE_TEST_SUITE_P(Changes, EngineStartRecentTest,
                         ::testing::Values(EngineStartRecentCase{"aSecondWithinADay", 86399, true, std::nullopt},
                                           EngineStartRecentCase{"aDay", 86400, false, std::nullopt},
                                           EngineStartRecentCase{"never", std::nullopt, false, 0},
                                           EngineStartRecentCase{"inTheFuture", -60, true, 1}),
                         [](const auto& info) { return std::string(info.param.name); });

struct EngineStartSaveCase {
    const char* name;
    bool mainContext;
    int sends;
};

class EngineStartSaveTest : public EngineStartTest, public ::testing::WithParamInterface<EngineStartSaveCase> {};

TEST_P(EngineStartSaveTest, OnlyTheMainContextsSavesAreSentASecondLater)
{
    const auto model = start();
    settleStart(*model);
    ASSERT_TRUE(engineStartRunsEnded(*model, *timers, 1));
    // Lets sends brought on by the start and the first run go out before the count is taken, so
    // that they are not put down to the save below.
    timers->advance(5);
    engineStartDrain();
    const int sends = transport->sends;

    std::unique_ptr<Platform::Store::Context> syncContext = model->container()->makeContext(QStringLiteral("sync"));
    // The other context works on the same container under the name "sync". Its saves must not set
    // off a send, or the sync's own writes would keep bringing on new ones.
    Platform::Store::Context& context = GetParam().mainContext ? model->container()->mainContext() : *syncContext;
    context.insert(TaskItem::make(QStringLiteral("Order the tiles"), TaskStatus::active, Bucket::today,
                                  TaskSource::manual, std::nullopt, timers->now()));
    context.save();
    engineStartDrain();
    // 0.9 and then 0.1 seconds bracket the one-second delay: nothing may be sent before it is
    // over, and the send has to follow as soon as it is.
    timers->advance(0.9);
    engineStartDrain();
    EXPECT_EQ(transport->sends, sends);
    timers->advance(0.1);
    engineStartDrain();
    EXPECT_EQ(transport->sends, sends + GetParam().sends);
    // The same expected number ten seconds later shows that one save brings one send and not a
    // repeating one.
    timers->advance(10);
    engineStartDrain();
    EXPECT_EQ(transport->sends, sends + GetParam().sends);
}

INSTANTIATE_TEST_SUITE_P(Contexts, EngineStartSaveTest,
                         ::testing::Values(EngineStartSaveCase{"main", true, 1}, EngineStartSaveCase{"sync", false, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

class EngineStartDemoTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(home.isValid());
        qputenv("XDG_CONFIG_HOME", QDir(home.path()).filePath(QStringLiteral("config")).toUtf8());
    }
    QTemporaryDir home;
    // A fixed starting time, so the demo's dates do not depend on the day the test runs.
    std::shared_ptr<Platform::VirtualScheduler> timers = std::make_shared<Platform::VirtualScheduler>(Date(1'774'440'000.0));
};

TEST_F(EngineStartDemoTest, TheEngineWaitsUntilAsked)
{
    Platform::CapturedLog log;
    AppModel::Options options;
    options.clock = std::make_shared<EngineStartClock>(timers);
    options.startDate = timers->now();
    options.scheduler = timers;
    options.demoTemporaryFolder = home.path();
    // No parts are handed over here. The demo setup makes its own and has its engine at once, so
    // there is no start to wait for.
    const auto model = std::make_unique<AppModel>(AppModel::DemoSetup{}, nullptr, options);
    ASSERT_NE(model->engine(), nullptr) << "the demo's engine is there at once";
    ASSERT_NE(model->scheduler(), nullptr);
    // May already hold a time from the demo's data, which is why the test also checks that the run
    // replaces it.
    const std::optional<Date> lastRunBefore = model->lastRunStartedAt();

    timers->advance(300);
    engineStartDrain();
    EXPECT_EQ(model->runCount(), 0) << "the demo's scheduler is never started";

    // Virtual time stands still between this and the request, so the run's start has to equal it
    // exactly, with no tolerance.
    const Date askedAt = timers->now();
    model->scheduler()->runNow();
    ASSERT_TRUE(engineStartRunsEnded(*model, *timers, 1));
    EXPECT_EQ(model->lastRunStartedAt(), askedAt);
    EXPECT_NE(model->lastRunStartedAt(), lastRunBefore);
    const QStringList finished = log.messages().filter(QStringLiteral("runFinished"));
    ASSERT_EQ(finished.size(), 1);
    // The spaces on both sides keep the match exact, so that 80 messages read or a longer field
    // name ending in "read" would not pass.
    EXPECT_TRUE(finished.front().contains(QStringLiteral(" read=8 "))) << finished.front().toStdString();
    EXPECT_TRUE(finished.front().contains(QStringLiteral(" failed=0"))) << finished.front().toStdString();
    const std::shared_ptr<MacStatus> status = model->latestMacStatus();
    ASSERT_NE(status, nullptr);
    // The stored status carries the time the run was asked for, not the slightly later virtual
    // time at which it ended.
    EXPECT_EQ(status->lastRunAt(), askedAt);
    EXPECT_EQ(status->messagesHealth(), ReaderHealth::ok);
    EXPECT_EQ(status->mailHealth(), ReaderHealth::ok);
}

} // namespace
