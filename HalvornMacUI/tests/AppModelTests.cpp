/*
 * Exercises AppModel through its two ways to start: a live one put together from fakes, and the
 * demo one. A live test changes `parts` or the defaults first and calls start() afterwards,
 * because the model opens its stores and builds its sync while it is constructed. The checks then
 * read what the model publishes and count its change signals, so that a refresh with equal input
 * is seen to stay silent. Time is virtual and moves when a test advances the scheduler. One test
 * runs a real sync server and takes it down to follow the cloud line through the outage.
 */
#include <HalvornEngine/RunScheduler.h>
#include <HalvornEngine/SettingsStore.h>
#include <HalvornFixtures/FakeCalendar.h>
#include <HalvornFixtures/FakeContacts.h>
#include <HalvornFixtures/FakeJobClient.h>
#include <HalvornFixtures/FixedClock.h>
#include <HalvornJobs/MemoryTokenStore.h>
#include <HalvornLocalStore/LocalStore.h>
#include <HalvornMacUI/model/AppModel.h>
#include <HalvornMacUI/model/DemoEnvironment.h>
#include <HalvornMacUI/setup/DemoProbe.h>
#include <HalvornModel/HalvornStore.h>
#include <HalvornModel/MacStatus.h>
#include <HalvornModel/PendingAction.h>
#include <HalvornModel/TaskItem.h>
#include <HalvornSync/CloudKitSync.h>
#include <HalvornSync/SyncCore.h>
#include <HalvornTelemetry/RecordingSink.h>
#include <PlatformCloud/CloudDatabase.h>
#include <PlatformCloud/KeySource.h>
#include <PlatformDesktop/LifeCycle.h>
#include <PlatformStore/Container.h>
#include <PlatformStore/Context.h>
#include <TestSupport/CloudTesting.h>
#include <TestSupport/Coro.h>
#include <TestSupport/CouchServer.h>

#include <QApplication>
#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <algorithm>
#include <coroutine>
#include <thread>

using namespace Halvorn;
using Platform::Date;
using TestSupport::awaited;

namespace {

// One instant shared by the clock, the scheduler and the records, so ages come out the same on
// every run: a record dated modelStart.addingSeconds(-600) is ten minutes old.
const Date modelStart(1'774'440'000.0);

// A probe that counts how often anything asks it about the setup steps. The mail-download poll's
// readings run on another thread and ask no step, so they are not counted; they find no Mail data,
// which equals the model's first value, so a reading never refreshes the connection lines on its own.
class ModelCountingProbe final : public OnboardingProbe {
public:
    // The comma operator counts the question first and then yields the answer.
    bool hasFullDiskAccess() const override { return ++asked, true; }
    ReaderHealth mailHealth() const override { return ++asked, ReaderHealth::ok; }
    std::optional<MailDownloadProgress> mailDownload() const override { return std::nullopt; }
    const PermissionProbe& permissions() const override { return ++asked, m_granted; }
    bool hasICloud() const override { return ++asked, true; }

    // Mutable because the interface's questions are const. A plain int is enough, as the one
    // method called from another thread leaves it alone.
    mutable int asked = 0;

private:
    // permissions() hands out a reference to this member, so the probe has to outlive whoever
    // keeps that reference.
    DemoProbe::Granted m_granted;
};

// Parks a coroutine in the virtual scheduler. It never reports itself ready, so even a sleep of
// zero seconds goes through schedule() and the coroutine goes on from the scheduler's callback.
// The scheduler is held by reference and must outlive the sleep.
struct ModelVirtualSleep {
    Platform::VirtualScheduler& timers;
    double seconds;
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> waiter) { timers.schedule(seconds, [waiter] { waiter.resume(); }); }
    void await_resume() const noexcept {}
};

// The pointer and the seconds are copied into the coroutine's frame, so the caller's arguments may
// be gone while it sleeps; the scheduler they point to may not.
QCoro::Task<> modelSleepOn(Platform::VirtualScheduler* timers, double seconds)
{
    co_await ModelVirtualSleep{*timers, seconds};
}

void drainModelEvents()
{
    // Several passes, because a handler may post a further event that a single pass would leave
    // behind. processEvents() returns when nothing is pending, so this does not wait for work
    // still running on another thread.
    for (int i = 0; i < 5; ++i)
        QCoreApplication::processEvents();
}

// A live start over fakes: in-memory stores, an in-memory defaults suite, a counting probe and a sync
// factory over a signed-out cloud connection, with virtual time. The private data and config homes
// keep the real folders out of reach.
class AppModelLiveTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A fatal failure in SetUp keeps the test body from running, so no test goes on without
        // its private folders.
        ASSERT_TRUE(dataHome.isValid() && configHome.isValid() && stateDir.isValid());
        // The environment belongs to the whole process and each test has new folders, so both
        // variables are set again here, before anything asks for a default path.
        qputenv("XDG_DATA_HOME", dataHome.path().toUtf8());
        qputenv("XDG_CONFIG_HOME", configHome.path().toUtf8());
        parts.baseURL = QUrl(QStringLiteral("https://api.example.test/"));
        parts.appVersion = QStringLiteral("1.2.3");
        parts.tokens = std::make_shared<MemoryTokenStore>();
        parts.jobClient = std::make_shared<FakeJobClient>();
        parts.container = [] { return HalvornStore::makeContainer(true); };
        parts.localStore = [] { return std::make_shared<LocalStore>(QStringLiteral(":memory:")); };
        parts.probe = probe;
        // Tests write through `defaults` after this line and expect the model to see it, so both
        // handles have to stand for the same suite.
        parts.defaults = defaults;
        parts.calendar = std::make_shared<FakeCalendar>(QList<CalendarInfo>{}, QList<FakeEvent>{});
        parts.contacts = [] { return std::make_shared<FakeContacts>(); };
        parts.registerLoginItem = [this] { ++loginItems; };
        // Counts its calls before doing anything else, which lets a test tell "the model did not
        // ask for sync" from "sync could not be built". The core and the transport are given the
        // same state path, and both take their time from `timers`.
        parts.sync = [this](const std::shared_ptr<Platform::Store::Container>& container) {
            ++syncFactoryCalls;
            const QString state = QDir(stateDir.path()).filePath(QStringLiteral("Halvorn.sync"));
            auto core = std::make_shared<SyncCore>(container, SyncRole::mac, state, [this] { return timers->now(); });
            Platform::Cloud::CloudDatabaseOptions options;
            options.keySource = std::make_shared<Platform::Cloud::MemoryKeySource>(
                QByteArray(Platform::Cloud::KeySource::keySize, '\x11'));
            auto database = Platform::Cloud::CloudDatabase::signedOut(options);
            auto transport = CloudKitSync::make(database, timers, state, core);
            return SyncParts{core, transport, database};
        };
        parts.scheduler = timers;
    }

    // Uses `parts` as it stands at the moment of the call, so a change made later does not reach
    // this model. The fixture keeps its own parts, and a test may call this twice.
    std::unique_ptr<AppModel> start(std::shared_ptr<AnalyticsSink> sink = nullptr)
    {
        AppModel::Options options;
        options.clock = clock;
        options.startDate = modelStart;
        options.scheduler = timers;
        return std::make_unique<AppModel>(parts, std::move(sink), options);
    }

    QTemporaryDir dataHome;
    QTemporaryDir configHome;
    QTemporaryDir stateDir;
    // Declared before `parts`, and so destroyed after it: the factories in `parts` reach back to
    // these members. A model made by start() is a local of the test body and is gone before any of
    // them.
    std::shared_ptr<Platform::VirtualScheduler> timers = std::make_shared<Platform::VirtualScheduler>(modelStart);
    std::shared_ptr<FixedClock> clock = std::make_shared<FixedClock>(modelStart);
    std::shared_ptr<ModelCountingProbe> probe = std::make_shared<ModelCountingProbe>();
    Platform::UserDefaults defaults = Platform::UserDefaults::inMemory();
    LiveParts parts;
    int syncFactoryCalls = 0;
    int loginItems = 0;
};

// One way for the stores to open or fail, with what the model should publish. The factory count
// doubles as the expectation for sync(): 1 means that sync is there, 0 that it is null.
struct StoreFailureCase {
    const char* name;
    bool containerFails;
    bool localStoreFails;
    std::optional<StartupProblem> problem;
    int syncFactoryCalls;
};

class AppModelStoreFailureTest : public AppModelLiveTest, public ::testing::WithParamInterface<StoreFailureCase> {};

TEST_P(AppModelStoreFailureTest, PublishesTheProblemAndSyncsOnlyWithBothStores)
{
    const StoreFailureCase& c = GetParam();
    // The return type is spelled out because a body that only throws would be deduced as void,
    // which does not convert to a factory that returns a container.
    if (c.containerFails)
        parts.container = []() -> std::shared_ptr<Platform::Store::Container> { throw std::runtime_error("no store"); };
    // The two stores fail in different ways on purpose: the container's factory throws, while this
    // one returns a null pointer. The model has to cope with either.
    if (c.localStoreFails)
        parts.localStore = [] { return std::shared_ptr<LocalStore>(); };
    const auto model = start();
    EXPECT_EQ(model->problem(), c.problem);
    EXPECT_EQ(syncFactoryCalls, c.syncFactoryCalls);
    EXPECT_EQ(model->sync() != nullptr, c.syncFactoryCalls == 1);
    // Fatal, since the next line dereferences it. A container must exist even after a failure, so
    // the rest of the app has something to read from.
    ASSERT_NE(model->container(), nullptr);
    EXPECT_FALSE(model->container()->storePath().has_value()) << "a failed store falls back to memory";
}

// The model publishes a single problem, so the "both" row fixes which one wins: with the two
// stores failing, the synced store is reported and the local one is not.
INSTANTIATE_TEST_SUITE_P(Stores, AppModelStoreFailureTest,
                         ::testing::Values(StoreFailureCase{"bothOpen", false, false, std::nullopt, 1},
                                           StoreFailureCase{"containerThrows", true, false,
                                                            StartupProblem::syncedStoreUnavailable, 0},
                                           StoreFailureCase{"noLocalStore", false, true,
                                                            StartupProblem::localStoreUnavailable, 0},
                                           StoreFailureCase{"both", true, true, StartupProblem::syncedStoreUnavailable, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(AppModelLiveTest, AStoreFileThatDoesNotOpenStaysUntouched)
{
    // The default path follows the data home set in SetUp, so the file written here lies in this
    // test's temporary folder.
    const QString path = HalvornStore::defaultStorePath();
    ASSERT_TRUE(QDir().mkpath(QFileInfo(path).absolutePath()));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // The line is 52 bytes long, so 200 copies make 10400 bytes of text. Comparing all of them
    // later shows a truncation, a rewrite or a repaired header alike.
    const QByteArray garbage = QByteArray("this is not a database, only text that must survive\n").repeated(200);
    file.write(garbage);
    file.close();
    // The fixture's container lives in memory and would not touch the file; passing false makes
    // this start open the one on disk.
    parts.container = [] { return HalvornStore::makeContainer(false); };

    const auto model = start();
    EXPECT_EQ(model->problem(), StartupProblem::syncedStoreUnavailable);
    // Read while the model is still alive: the fallback to memory must neither have replaced the
    // file nor moved it away.
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), garbage);
    EXPECT_EQ(syncFactoryCalls, 0);
}

TEST_F(AppModelLiveTest, FinishedSetupNeverAsksTheProbeForAStep)
{
    defaults.set(QStringLiteral("onboardingFinished"), true);
    // The baseline is measured instead of written down, so a new connection line that asks the
    // probe once more does not break the test. The model used for it dies when the lambda returns.
    const int askedByRefresh = [&] {
        // What refreshing the connection lines alone asks, measured on a model whose setup is finished.
        const auto model = start();
        // Taken after the start, so what the constructor asked is left out and the difference is
        // one refresh alone.
        const int before = probe->asked;
        model->refreshConnections();
        return probe->asked - before;
    }();
    // Counting starts again for a second model. Its start may ask exactly as much as one refresh;
    // if it looked for the current step as well, the total would come out higher than
    // askedByRefresh.
    probe->asked = 0;
    const auto model = start();
    EXPECT_FALSE(model->onboardingStep().has_value());
    EXPECT_EQ(probe->asked, askedByRefresh) << "only the connection lines asked";
    EXPECT_EQ(model->windowToOpen(), QStringLiteral("main"));
}

TEST_F(AppModelLiveTest, UnfinishedSetupPublishesTheFirstStep)
{
    // The probe grants every step, yet the first one is published: what decides is that the
    // defaults hold no finished mark, not a check that failed.
    const auto model = start();
    EXPECT_EQ(model->onboardingStep(), OnboardingStep::privacy);
    EXPECT_TRUE(model->isSettingUp());
    EXPECT_EQ(model->windowToOpen(), QStringLiteral("onboarding"));
}

// The cloud line of a live start whose sync server is gone: it says so, and the account stays.
TEST_F(AppModelLiveTest, TheCloudLineTellsOfASyncServerThatIsGoneAndOfItsReturn)
{
    // Declared before the server, so the folder is removed after the server that writes into it is
    // gone.
    QTemporaryDir couchFolder;
    ASSERT_TRUE(couchFolder.isValid());
    TestSupport::CouchServer couch(couchFolder.filePath(QStringLiteral("data")));
    const TestSupport::CouchAccount account = couch.freshAccount();
    const auto location = Platform::Cloud::CloudLocation::server(account.url, account.user, account.database);
    Platform::Cloud::CloudDatabaseOptions options;
    options.keySource =
        std::make_shared<Platform::Cloud::MemoryKeySource>(QByteArray(Platform::Cloud::KeySource::keySize, '\x11'));
    options.serverTimeout = std::chrono::seconds(10);
    options.serverPassword = [password = account.password](const Platform::Cloud::CloudLocation&) {
        return std::optional<QString>(password);
    };
    // An earlier launch reached the server and learned the account.
    const std::optional<QString> known = TestSupport::openCloud(location, options)->userRecordName();
    // The name has to be learned while the server still runs. From here on the options return it
    // from memory, which is how the later open() knows the account without an answer.
    ASSERT_TRUE(known);
    options.knownUserRecordName = [known](const Platform::Cloud::CloudLocation&) { return known; };

    // The server goes down before the model starts, so the launch itself meets the outage.
    couch.kill();
    std::shared_ptr<Platform::Cloud::CloudDatabase> database;
    // Takes the place of the fixture's signed-out factory. `database` is kept outside so that the
    // test can drive the very connection the model watches.
    parts.sync = [&](const std::shared_ptr<Platform::Store::Container>& container) {
        const QString state = QDir(stateDir.path()).filePath(QStringLiteral("Halvorn.sync"));
        auto core = std::make_shared<SyncCore>(container, SyncRole::mac, state, [this] { return timers->now(); });
        database = Platform::Cloud::CloudDatabase::open(location, options);
        auto transport = CloudKitSync::make(database, timers, state, core);
        return SyncParts{core, transport, database};
    };
    const auto model = start();
    drainModelEvents();
    // Looks the line up anew on each call, since a refresh changes the list. If there is no cloud
    // line, a default Connection comes back and its text fails the comparison below.
    const auto cloudLine = [&] {
        for (const Connection& line : model->connections())
            if (line.kind == ConnectionKind::iCloud)
                return line;
        return Connection{};
    };
    EXPECT_EQ(database->userRecordName(), known);
    // The launch does not wait for the server; the first call that asks it learns that it is gone.
    EXPECT_THROW(awaited(database->fetchAllZoneIDs()), Platform::Cloud::CloudError);
    // The failed call has ended, but the model hears of it through the event loop, so its line is
    // read only after the events have run.
    drainModelEvents();
    EXPECT_EQ(database->userRecordName(), known);
    EXPECT_EQ(cloudLine().state, ConnectionState::attention);
    EXPECT_EQ(cloudLine().line, QStringLiteral("Can't reach your sync server. Changes are kept."));

    // The line does not recover because the server is back, but because a call reaches it: the
    // fetch below is what the model learns from.
    couch.start();
    EXPECT_NO_THROW(awaited(database->fetchAllZoneIDs()));
    drainModelEvents();
    EXPECT_EQ(cloudLine().state, ConnectionState::ok);
    EXPECT_EQ(cloudLine().line, QStringLiteral("Signed in"));
}

// What the defaults hold before the start and what the model should make of it. An empty `stored`
// leaves the key unset, which differs from storing false.
struct SoundCase {
    const char* name;
    std::optional<Platform::PlistValue> stored;
    bool soundOn;
};

class AppModelSoundTest : public AppModelLiveTest, public ::testing::WithParamInterface<SoundCase> {};

TEST_P(AppModelSoundTest, ReadsOnlyABoolAndWritesOnlyAChange)
{
    if (GetParam().stored)
        defaults.set(QStringLiteral("sound.taskDone"), *GetParam().stored);
    const auto model = start();
    EXPECT_EQ(model->soundOn(), GetParam().soundOn);
    // The whole value is kept, type included. If setting the same state wrote a bool over the
    // stored text "false", this comparison would show it.
    const auto storedBefore = defaults.value(QStringLiteral("sound.taskDone"));

    QSignalSpy changed(model.get(), &AppModel::soundOnChanged);
    model->setSoundOn(GetParam().soundOn);
    EXPECT_EQ(changed.count(), 0);
    EXPECT_EQ(defaults.value(QStringLiteral("sound.taskDone")), storedBefore) << "the same value writes nothing";

    // Follow the "string" row: the text counts as sound on, so this sets false, one signal comes,
    // and a real bool false now stands where the text was.
    model->setSoundOn(!GetParam().soundOn);
    EXPECT_EQ(changed.count(), 1);
    EXPECT_EQ(defaults.boolValue(QStringLiteral("sound.taskDone")), !GetParam().soundOn);
}

// Only a real bool is believed. The text "false" and the integer 0 both look like "off" but fall
// back to the default, which is on.
INSTANTIATE_TEST_SUITE_P(Values, AppModelSoundTest,
                         ::testing::Values(SoundCase{"absent", std::nullopt, true},
                                           SoundCase{"boolFalse", Platform::PlistValue(false), false},
                                           SoundCase{"boolTrue", Platform::PlistValue(true), true},
                                           SoundCase{"string", Platform::PlistValue(QStringLiteral("false")), true},
                                           SoundCase{"integer", Platform::PlistValue(0), true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(AppModelLiveTest, EqualConnectionInputsPublishOnce)
{
    defaults.set(QStringLiteral("onboardingFinished"), true);
    const auto model = start();
    QSignalSpy changed(model.get(), &AppModel::connectionsChanged);
    model->refreshConnections();
    // The start has already built the lines, so a refresh over the same input has nothing to
    // announce.
    EXPECT_EQ(changed.count(), 0) << "nothing changed since the model's own refresh";

    auto status = MacStatus::make(QStringLiteral("id"), modelStart);
    status->setMessagesHealthRaw(Platform::rawValue(ReaderHealth::ok));
    status->setMailHealthRaw(Platform::rawValue(ReaderHealth::ok));
    status->setLastRunAt(modelStart);
    model->container()->mainContext().insert(status);
    model->container()->mainContext().save();
    model->refreshConnections();
    // Two refreshes after one saved record: the first finds a difference and signals, the second
    // finds none.
    model->refreshConnections();
    EXPECT_EQ(changed.count(), 1);

    // The spy goes on counting from above, so one more signal makes 2; a signal for the repeated
    // value would make 3.
    model->setMailDownload(MailDownloadProgress{10, 2});
    model->setMailDownload(MailDownloadProgress{10, 2});
    EXPECT_EQ(changed.count(), 2) << "a new download count refreshes the lines once";
}

TEST_F(AppModelLiveTest, BecomingActiveRefreshesTheConnectionLines)
{
    auto* application = qobject_cast<QApplication*>(QCoreApplication::instance());
    ASSERT_NE(application, nullptr);
    Platform::Desktop::LifeCycle lifeCycle(*application);
    // Built by hand instead of through start(), because the life cycle has to be in the options
    // when the model is constructed.
    AppModel::Options options;
    options.clock = clock;
    options.scheduler = timers;
    options.lifeCycle = &lifeCycle;
    auto model = std::make_unique<AppModel>(parts, nullptr, options);
    QSignalSpy changed(model.get(), &AppModel::connectionsChanged);

    auto status = MacStatus::make(QStringLiteral("id"), modelStart);
    status->setMessagesHealthRaw(Platform::rawValue(ReaderHealth::ok));
    model->container()->mainContext().insert(status);
    model->container()->mainContext().save();
    // Saving a record does not refresh the lines by itself. This makes sure that the signal
    // counted below comes from the activation.
    EXPECT_EQ(changed.count(), 0);
    emit lifeCycle.applicationBecameActive();
    drainModelEvents();
    EXPECT_EQ(changed.count(), 1);

    // The life cycle outlives the model here, as in the app, so the model's end must also end its
    // interest in the signal.
    model.reset();
    emit lifeCycle.applicationBecameActive(); // nothing is left to refresh
    drainModelEvents();
}

TEST_F(AppModelLiveTest, ReplanWaitingFollowsTheOpenRequests)
{
    const auto model = start();
    QSignalSpy changed(model.get(), &AppModel::replanWaitingChanged);
    auto& context = model->container()->mainContext();
    // An answer is an open request too, but not a replan: it appears among the pending identifiers
    // while the waiting flag stays false.
    auto answer = PendingAction::make(PendingKind::answer, QUuid::createUuid(), modelStart);
    context.insert(answer);
    context.save();
    model->refreshReplanWaiting();
    EXPECT_FALSE(model->replanWaiting());

    auto replan = PendingAction::make(PendingKind::replan, std::nullopt, modelStart);
    context.insert(replan);
    context.save();
    // The second call finds the same requests and must not signal again, hence the count of 1
    // below.
    model->refreshReplanWaiting();
    model->refreshReplanWaiting();
    EXPECT_TRUE(model->replanWaiting());
    EXPECT_EQ(changed.count(), 1);
    EXPECT_EQ(model->pendingActionIDs(), (QSet<QUuid>{answer->id(), replan->id()}));

    // A processed request is no longer open. It leaves both the flag and the set of identifiers,
    // although its record is still in the store.
    replan->setProcessedAt(modelStart);
    context.save();
    model->refreshReplanWaiting();
    EXPECT_FALSE(model->replanWaiting());
    EXPECT_EQ(model->pendingActionIDs(), QSet<QUuid>{answer->id()});
}

TEST_F(AppModelLiveTest, WindowRequestsOnlyGrow)
{
    const auto model = start();
    QSignalSpy changed(model.get(), &AppModel::windowRequestsChanged);
    // A count and not a flag: a second request made before anyone acted on the first still changes
    // the value, from 1 to 2, and so still signals.
    model->requestWindow();
    model->requestWindow();
    EXPECT_EQ(model->windowRequests(), 2);
    EXPECT_EQ(changed.count(), 2);
}

TEST_F(AppModelLiveTest, LatestStatusIsTheNewestByUpdate)
{
    const auto model = start();
    EXPECT_EQ(model->latestMacStatus(), nullptr);
    auto& context = model->container()->mainContext();
    auto older = MacStatus::make(QStringLiteral("older"), modelStart.addingSeconds(-60));
    auto newer = MacStatus::make(QStringLiteral("newer"), modelStart);
    // The newer record goes in first, so neither taking the last one inserted nor relying on
    // storage order would give the right answer by luck.
    context.insert(newer);
    context.insert(older);
    context.save();
    ASSERT_NE(model->latestMacStatus(), nullptr);
    EXPECT_EQ(model->latestMacStatus()->analyticsID(), QStringLiteral("newer"));
}

// What the newest status record says of the last runs, and the server line the model makes of it: a
// run that never got its answer from the backend is not "Connected", and the engine's blocker waits
// for three such runs in a row before the line tells of a problem.
struct ServerLineCase {
    const char* name;
    int failedRunsInARow;
    std::optional<Blocker> blocker;
    ConnectionState state;
    // Compared as a prefix, because the text after it depends on when the last run was.
    const char* line;
};

class AppModelServerLineTest : public AppModelLiveTest, public ::testing::WithParamInterface<ServerLineCase> {};

TEST_P(AppModelServerLineTest, FollowsTheLastRunsOfTheNewestStatus)
{
    const ServerLineCase& c = GetParam();
    const auto model = start();
    auto& context = model->container()->mainContext();
    auto status = MacStatus::make(QString(), modelStart);
    status->setLastRunAt(modelStart.addingSeconds(-600));
    status->setMessagesHealth(ReaderHealth::ok);
    status->setMailHealth(ReaderHealth::ok);
    status->setFailedRunsInARow(c.failedRunsInARow);
    // The blocker is written as the engine would leave it. The model is not expected to derive it
    // from the number of failed runs.
    status->setBlocker(c.blocker);
    context.insert(status);
    context.save();
    model->refreshConnections();
    const std::vector<Connection>& lines = model->connections();
    const auto server = std::find_if(lines.begin(), lines.end(),
                                     [](const Connection& line) { return line.kind == ConnectionKind::server; });
    // Fatal, as `server` is dereferenced next and must not be the end iterator.
    ASSERT_NE(server, lines.end());
    EXPECT_EQ(server->state, c.state) << server->line.toStdString();
    EXPECT_TRUE(server->line.startsWith(QString::fromUtf8(c.line))) << server->line.toStdString();
}

// One and two failed runs give the same mild line; the third row of failures also carries the
// blocker, and with it the state rises from attention to problem.
INSTANTIATE_TEST_SUITE_P(
    Runs, AppModelServerLineTest,
    ::testing::Values(ServerLineCase{"answered", 0, std::nullopt, ConnectionState::ok, "Connected \u00B7 last run "},
                      ServerLineCase{"oneFailed", 1, std::nullopt, ConnectionState::attention, "Not reached \u00B7 last run "},
                      ServerLineCase{"twoFailed", 2, std::nullopt, ConnectionState::attention, "Not reached \u00B7 last run "},
                      ServerLineCase{"threeFailed", 3, Blocker::backendUnreachable, ConnectionState::problem,
                                     "Can't reach Halvorn's server"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(AppModelLiveTest, AnAnsweredQuestionAsksTheSchedulerForAPendingRun)
{
    auto recording = std::make_shared<RecordingSink>();
    const auto model = start(recording);
    const AnalyticsEvent answered = AnalyticsEvent::UserAction{UserAction::questionAnswered};
    const AnalyticsEvent other = AnalyticsEvent::UserAction{UserAction::taskDone};

    // No scheduler yet: only passed on.
    model->analytics()->track(answered);
    drainModelEvents();
    EXPECT_EQ(recording->events().size(), 1u);

    int runs = 0;
    // The sleep runs on virtual time, so the scheduler under test waits until advance() is called
    // and the test itself takes no real time.
    model->setScheduler(std::make_unique<RunScheduler>(
        *clock, 3600, std::nullopt, model->pendingDelay(),
        [this](double seconds) { return modelSleepOn(timers.get(), seconds); },
        [&runs]() -> QCoro::Task<> {
            ++runs;
            co_return;
        }));
    model->analytics()->track(other);
    drainModelEvents();
    timers->advance(60);
    EXPECT_EQ(runs, 0) << "another event is only passed on";

    // From another thread, as the engine's sinks may be called.
    std::thread worker([&] { model->analytics()->track(answered); });
    // After join() the call has returned, but what it handed to this thread still needs the event
    // loop, so the events run before time moves.
    worker.join();
    drainModelEvents();
    // Checks the edge of the delay: with a delay of 30 seconds, 29 bring no run and the thirtieth
    // brings exactly one.
    timers->advance(model->pendingDelay() - 1);
    EXPECT_EQ(runs, 0);
    timers->advance(1);
    EXPECT_EQ(runs, 1);
    // Two answered questions and one other event. Each is recorded once, whether or not it also
    // asked for a run.
    EXPECT_EQ(recording->events().size(), 3u);
}

class AppModelDemoTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(configHome.isValid() && temp.isValid());
        qputenv("XDG_CONFIG_HOME", configHome.path().toUtf8());
    }
    std::unique_ptr<AppModel> start()
    {
        AppModel::Options options;
        options.startDate = modelStart;
        options.scheduler = std::make_shared<Platform::VirtualScheduler>(modelStart);
        options.demoTemporaryFolder = temp.path();
        return std::make_unique<AppModel>(AppModel::DemoSetup{}, nullptr, options);
    }
    QTemporaryDir configHome;
    QTemporaryDir temp;
};

TEST_F(AppModelDemoTest, EveryDemoStartBeginsWithEmptySettings)
{
    // Lives outside the block so that the values survive the first model; the block's end closes
    // that model, as quitting would, before the second starts.
    EngineSettings changedSettings;
    {
        const auto first = start();
        EXPECT_TRUE(first->isDemo());
        EXPECT_FALSE(first->problem().has_value());
        EXPECT_FALSE(first->onboardingStep().has_value());
        EXPECT_EQ(first->defaults().suiteName(), AppModel::demoSuiteName);
        first->setSoundOn(false);
        changedSettings = first->settings();
        changedSettings.aboutMe = QStringLiteral("I write the demo's tests.");
        first->settingsStore().save(changedSettings);
        // Proves that the save took hold. Without it, the empty settings found by the second start
        // could just mean that nothing was ever stored.
        ASSERT_EQ(first->settingsStore().load().aboutMe, changedSettings.aboutMe);
    }
    const auto second = start();
    EXPECT_TRUE(second->soundOn());
    EXPECT_EQ(second->settings(), EngineSettings());
    EXPECT_FALSE(second->defaults().value(QStringLiteral("sound.taskDone")).has_value());
}

TEST_F(AppModelDemoTest, TheDemoWorldFillsTheServices)
{
    const auto model = start();
    ASSERT_NE(model->demo(), nullptr);
    ASSERT_TRUE(model->messages().has_value());
    EXPECT_EQ(model->messages()->dbPath, model->demo()->messages.dbPath);
    // The demo's message database is a real file and must lie in the folder given in the options.
    EXPECT_TRUE(model->messages()->dbPath.startsWith(temp.path()));
    // The cast brings both pointers to the same type; what is compared is that they are one
    // object, not two equal clients.
    EXPECT_EQ(model->jobClient(), std::static_pointer_cast<JobClient>(model->demo()->client));
    EXPECT_EQ(model->sync(), nullptr);
    EXPECT_EQ(model->versions(), nullptr);
    EXPECT_FALSE(model->container()->storePath().has_value());
    EXPECT_GT(model->container()->mainContext().fetchCount<TaskItem>(), 0);
    EXPECT_EQ(model->pendingDelay(), RunScheduler::defaultPendingDelay);
}

} // namespace
