/*
 * Checks how a live AppModel turns the version endpoint's answers into a verdict, a gate, the
 * panel's update line, a stopped or restarted engine and a stored status record. A test sets the
 * loopback server's answer, starts a model and waits with settleAnswers for a running total of
 * answers. A wake signal or an advance of virtual time then causes the next check, so a new answer
 * must be in place before that step. Network, store and thread pool work in real time while the
 * model's own waits use virtual time, so tests combine event loop waits with timer advances.
 */
#include "GrantedProbe.h"

#include <HalvornEngineTesting/JobBackend.h>
#include <HalvornFixtures/ChatDBBuilder.h>
#include <HalvornFixtures/FixedClock.h>
#include <HalvornJobs/HTTPJobClient.h>
#include <HalvornJobs/MemoryTokenStore.h>
#include <HalvornMacUI/model/AppModel.h>
#include <HalvornMacUI/gate/GateScreens.h>
#include <HalvornMacUI/panel/MenuBarContent.h>
#include <HalvornMacUITesting/FinishedLiveParts.h>
#include <HalvornModel/HTTPVersionSource.h>
#include <HalvornModel/HalvornStore.h>
#include <HalvornModel/MacStatus.h>
#include <HalvornModel/TaskActions.h>
#include <HalvornModel/TaskItem.h>
#include <HalvornReaders/MessagesReader.h>
#include <HalvornUpdater/UpdateController.h>
#include <HalvornUI/components/AXID.h>
#include <HalvornUpdaterTesting/ControllerFixture.h>
#include <PlatformDesktop/WakeSignal.h>
#include <PlatformStore/Container.h>
#include <PlatformStore/Context.h>
#include <PlatformView/Typography.h>
#include <PlatformViewTesting/Harness.h>

#include <TestSupport/Coro.h>
#include <TestSupport/EventLoop.h>
#include <TestSupport/HttpServer.h>
#include <TestSupport/Oracle.h>
#include <TestSupport/WriteLock.h>

#include <PlatformFoundation/TimerTimeout.h>
#include <QCoroTask>
#include <QAbstractButton>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QNetworkAccessManager>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QThreadPool>
#include <QTimer>
#include <gtest/gtest.h>

#include <functional>

using namespace Halvorn;
using Platform::Date;
using TestSupport::HttpResponse;

namespace {

// The clock, the start date, both schedulers and the times of test records are counted from this
// instant.
const Date versionGateStart(1'774'440'000.0);
const QByteArray gateVersionPath("/v1/version");
const QUrl gateDownloadPage(QStringLiteral("https://halvorn.app/download"));

// Hands out the prepared archive only once released, so that a download stays in progress.
class VersionGateHeldDownloader final : public UpdateDownloading {
public:
    // Every download waits here for the next timeout of `release`, as there is no flag to skip the
    // wait. The address is noted first, so a pending request can already be seen.
    QCoro::Task<bool> download(QUrl from, QString to) override
    {
        requested << from;
        Platform::TimerTimeout released(release);
        co_await released.next();
        // QFile::copy fails when the target exists, so a file left there is removed first.
        QFile::remove(to);
        co_return QFile::copy(archive, to);
    }

    // The test makes this single shot and starts it when the download may go on. Until then it
    // does not fire and the download stays pending.
    QTimer release;
    QString archive;
    QList<QUrl> requested;
};

// The real job client in front of the loopback backend; while `held`, a triage request waits for
// `release` before it goes out, so that a test can change the world while a run is in progress.
class VersionGateHeldJobs final : public JobClient {
public:
    explicit VersionGateHeldJobs(std::shared_ptr<JobClient> inner) : m_inner(std::move(inner)) { release.setSingleShot(true); }

    QCoro::Task<TriageResponse> triage(TriageRequest request) override
    {
        // Counted before the wait, so a test can wait for this number to know that a run has
        // reached triage although nothing has gone to the backend yet.
        ++triageAsked;
        // The flag is read once, when the request arrives. Clearing it later lets new requests
        // through but does not free one that already waits; that takes the timer.
        if (held) {
            Platform::TimerTimeout released(release);
            co_await released.next();
        }
        co_return co_await m_inner->triage(std::move(request));
    }
    // Planning and account requests go straight to the inner client, so `held` stops a run at
    // triage and nowhere else.
    QCoro::Task<PlanResponse> plan(PlanRequest request) override { return m_inner->plan(std::move(request)); }
    QCoro::Task<MeResponse> me() override { return m_inner->me(); }

    bool held = false;
    int triageAsked = 0;
    QTimer release;

private:
    std::shared_ptr<JobClient> m_inner;
};

// The fixture runs version 2.3.0, which gives the arguments their meaning: minimum 2.0.0 with
// latest 2.3.0 is current, latest 2.4.0 makes an update available, and minimum 3.0.0 makes one
// required. The page and the package are left out unless a test needs them.
QByteArray versionDocument(const QString& minimum, const QString& latest, std::optional<QUrl> page = std::nullopt,
                           std::optional<UpdatePackage> package = std::nullopt)
{
    VersionResponse response;
    response.mac = AppVersionInfo{minimum, latest, std::move(page), std::move(package)};
    // The iPhone entry is the same in every answer, so a changed verdict can come only from the
    // Mac entry.
    response.iphone = AppVersionInfo{QStringLiteral("1.0.0"), QStringLiteral("1.0.0"), std::nullopt, std::nullopt};
    return response.encode();
}

HttpResponse versionAnswer(const QByteArray& document)
{
    return HttpResponse::json(200, document);
}

// A live model whose version source is the backend's version endpoint on a loopback server, with the
// real update controller over real folders, the store on disk and virtual time. Setup still waits on
// its first step, so no engine takes part.
class VersionGateTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dataHome.isValid() && configHome.isValid() && home.isValid());
        // Set before the parts and the store are made, so that paths resolved from these variables
        // lie in the temporary folders.
        qputenv("XDG_DATA_HOME", dataHome.path().toUtf8());
        qputenv("XDG_CONFIG_HOME", configHome.path().toUtf8());
        // The updater and the parts below must name the same running version, because both the
        // updater and the verdict compare offers with it.
        updates.runningVersion = QStringLiteral("2.3.0");
        updates.prepareArchive(QStringLiteral("2.4.0"));
        parts = Testing::finishedLiveParts(QStringLiteral("2.3.0"), defaults);
        parts.baseURL = server.url(QStringLiteral("/"));
        parts.tokens = std::make_shared<MemoryTokenStore>(QStringLiteral("device-token"));
        // The wrapper sits in front of the real client, so a released request still travels to the
        // loopback backend and meets the status a test has set there.
        jobs = std::make_shared<VersionGateHeldJobs>(
            std::make_shared<HTTPJobClient>(parts.baseURL, parts.tokens, parts.appVersion, &jobNetwork));
        parts.jobClient = jobs;
        parts.messages = MessagesReader::forHome(home.path());
        parts.versions = std::make_shared<HTTPVersionSource>(parts.baseURL, &network);
        parts.container = [] { return HalvornStore::makeContainer(false); };
        // The fixture keeps only a weak pointer to the newest store. It can thus see when the last
        // holder lets go without keeping the store alive itself. SQLite's :memory: name gives each
        // store a database of its own.
        parts.localStore = [this] {
            auto store = std::make_shared<LocalStore>(QStringLiteral(":memory:"));
            engineStore = store;
            return store;
        };
        parts.probe = std::make_shared<TestSupportMac::GrantedProbe>();
        parts.scheduler = timers;
    }

    // No contacts read of a start may outlive the fixture, nor a run: it goes on after its model has gone,
    // holding the engine's store until it returns, and its requests need the fixture's session and backend.
    void TearDown() override
    {
        // The engine starts that still wait must go on first, since they may begin a run that
        // holds the store. A test without an engine store passes the next line at once, because an
        // empty weak pointer counts as expired.
        engineReadsDone();
        EXPECT_TRUE(TestSupport::turnEventLoopUntil([&] { return engineStore.expired(); })) << "the runs ended";
    }

    // Builds a new controller and model from the fixture's parts. Changes to `parts` and a held
    // downloader must be in place before this call, while server answers can still change
    // afterwards.
    std::unique_ptr<AppModel> start()
    {
        UpdateParts updaterParts = updates.parts();
        if (heldDownloader)
            updaterParts.downloader = heldDownloader;
        parts.updater = std::make_shared<UpdateController>(std::move(updaterParts));
        AppModel::Options options;
        options.clock = clock;
        options.startDate = versionGateStart;
        options.scheduler = timers;
        // The model gets the address of the fixture's signal, so a test can emit woke() itself and
        // cause a check without any sleep.
        options.wake = &wake;
        // A visible window and no idle time stand for a user at work, so a staged version is not
        // installed behind the test's back.
        options.windowVisible = [] { return true; };
        options.idleSeconds = [] { return 0.0; };
        return std::make_unique<AppModel>(parts, nullptr, options);
    }

    // Runs the event loop until `count` answers have come back from the endpoint and what they started
    // has run.
    void settleAnswers(qsizetype count)
    {
        // The count is a total since the fixture was made, not the number of new answers: a test
        // that has settled 2 asks for 3 after the next wake. A failed ASSERT ends this helper
        // only.
        ASSERT_TRUE(QTest::qWaitFor([&] { return answers.count() >= count; }, 5000)) << "answers: " << answers.count();
        // A finished reply does not mean the model has dealt with it. The extra turns let
        // coroutines and queued calls that follow from the answer run before the test looks.
        for (int i = 0; i < 10; ++i)
            QCoreApplication::processEvents();
    }

    // Counted at the server, whereas settleAnswers counts replies at the client, so a test can
    // compare the requests made with the answers it waited for.
    qsizetype asked() const { return server.requestsFor(gateVersionPath).size(); }

    // Every engine start waiting for its contacts has gone on, and what it started has run.
    static void engineReadsDone()
    {
        // The order matters: the pool must be empty first, because what its work hands back to
        // this thread runs in the event loop turns that follow.
        QThreadPool::globalInstance()->waitForDone();
        for (int i = 0; i < 10; ++i)
            QCoreApplication::processEvents();
    }

    // A Messages database in the test home with one message for triage, an hour old.
    void writeMessageForTriage() const
    {
        // This is the same home that parts.messages reads from. Tests call this before start(), so
        // that the first run finds the message and asks for triage.
        const QString folder = QDir(home.path()).filePath(QStringLiteral("Library/Messages"));
        ASSERT_TRUE(QDir().mkpath(folder));
        ChatDBBuilder chats;
        const QString sender = QStringLiteral("+4915112345678");
        const qint64 chat = chats.addChat(QStringLiteral("iMessage;-;") + sender, std::nullopt, {sender});
        chats.addMessage(chat, {}, sender, QStringLiteral("Task: Send the report"), std::nullopt, false,
                         QStringLiteral("iMessage"), versionGateStart.addingSeconds(-3600), 0, 0);
        chats.write(folder, 0);
    }

    QString storePath() const { return HalvornStore::defaultStorePath(); }
    // Every status record's blocker and time stamp, read with the sqlite3 CLI.
    QString statusRows() const
    {
        // Each row reads like "updateRequired|time", with "-" for a record without a blocker. The
        // rows come oldest first, so a startsWith check looks at the oldest record. The CLI reads
        // the file itself and sees saved rows, not pending changes in the model's context.
        return TestSupport::sqliteOutput(storePath(), QStringLiteral("SELECT ifnull(blockerRaw, '-') || '|' || updatedAt "
                                                                     "FROM MacStatus ORDER BY updatedAt;"));
    }

    QTemporaryDir dataHome;
    QTemporaryDir configHome;
    QTemporaryDir home;
    Testing::JobBackend backend;
    // Jobs and version checks reach one server and are told apart by their path.
    TestSupport::HttpServer& server = backend.server;
    // Version checks only: the answers counted are theirs.
    QNetworkAccessManager network;
    // The spy below counts every reply on `network`. A triage reply there would raise the count
    // and end settleAnswers before the version answer had come.
    QNetworkAccessManager jobNetwork;
    std::shared_ptr<VersionGateHeldJobs> jobs;
    // Members are set up in the order of their declaration, so `network` must stand above the spy
    // that listens to it.
    QSignalSpy answers{&network, &QNetworkAccessManager::finished};
    UpdaterTest::ControllerFixture updates;
    std::shared_ptr<VersionGateHeldDownloader> heldDownloader;
    std::shared_ptr<Platform::VirtualScheduler> timers = std::make_shared<Platform::VirtualScheduler>(versionGateStart);
    // The wake signal's own clock check runs on a scheduler of its own, so the model's holds only its waits.
    Platform::VirtualScheduler wakeTimers{versionGateStart};
    // The connection is named but not opened here, so wakes come from the tests' own emits. Both
    // sleep clocks stay at 0 and thus show no time slept.
    Platform::Desktop::WakeSignal wake{QDBusConnection(QStringLiteral("halvorn-version-gate-no-bus")), wakeTimers,
                                       Platform::Desktop::SleepClocks{[] { return 0.0; }, [] { return 0.0; }}};
    std::shared_ptr<FixedClock> clock = std::make_shared<FixedClock>(versionGateStart);
    Platform::UserDefaults defaults = Platform::UserDefaults::inMemory();
    LiveParts parts;
    // The store the model was given, which its runs hold.
    std::weak_ptr<LocalStore> engineStore;
};

TEST_F(VersionGateTest, ChecksAtOnceThenAfterTheIntervalItsAnswerSetsAndOncePerWake)
{
    // The first check uses up the single 503; the checks after it get the lasting answer set on
    // the next line.
    server.respondOnce(gateVersionPath, HttpResponse::json(503, "{}"));
    server.respond(gateVersionPath, versionAnswer(versionDocument(QStringLiteral("2.0.0"), QStringLiteral("2.3.0"))));
    const auto model = start();
    settleAnswers(1);
    EXPECT_EQ(asked(), 1);

    // One second short of the interval nothing may go out. The single second that follows
    // completes the 900 and brings the second check.
    timers->advance(AppModel::versionRetryInterval - 1);
    QCoreApplication::processEvents();
    EXPECT_EQ(asked(), 1) << "a failed check waits 900 s";
    timers->advance(1);
    settleAnswers(2);
    EXPECT_EQ(asked(), 2);

    timers->advance(AppModel::versionCheckInterval - 1);
    QCoreApplication::processEvents();
    EXPECT_EQ(asked(), 2) << "an answered check waits 21600 s";
    timers->advance(1);
    settleAnswers(3);
    EXPECT_EQ(asked(), 3);

    emit wake.woke();
    settleAnswers(4);
    EXPECT_EQ(asked(), 4) << "one more check per wake";
    // No virtual time passed between the third check and the wake, so the loop's next check is
    // still due 21600 s after the third: nothing at 21599, the fifth one second later.
    timers->advance(AppModel::versionCheckInterval - 1);
    QCoreApplication::processEvents();
    EXPECT_EQ(asked(), 4) << "the wake leaves the loop's timer alone";
    timers->advance(1);
    settleAnswers(5);
    EXPECT_EQ(model->versionVerdict(), VersionVerdict::current());
}

TEST_F(VersionGateTest, AStoppedLoopEndsItsWaitAndAsksNoMore)
{
    server.respond(gateVersionPath, versionAnswer(versionDocument(QStringLiteral("2.0.0"), QStringLiteral("2.3.0"))));
    auto model = start();
    settleAnswers(1);
    // A pending wait must exist here, or the count of 0 after the reset would prove nothing.
    ASSERT_GT(timers->scheduledCount(), 0u);
    model.reset();
    EXPECT_EQ(timers->scheduledCount(), 0u) << "the loop's wait ended with the model";
    timers->advance(10 * AppModel::versionCheckInterval);
    // Both causes of a check are tried once the model has gone: ten intervals of the loop's timer
    // and a wake. Neither may reach the destroyed model or send a request.
    emit wake.woke();
    QCoreApplication::processEvents();
    EXPECT_EQ(asked(), 1);
}

TEST_F(VersionGateTest, ADismissedVersionHidesTheLineUntilTheServerNamesANewerOne)
{
    // Set before the start, as if an earlier session had dismissed 2.4.0. The verdict still says
    // that an update is available; the dismissal hides the line and nothing else.
    defaults.set(QStringLiteral("dismissedLatestVersion"), Platform::PlistValue(QStringLiteral("2.4.0")));
    server.respond(gateVersionPath, versionAnswer(versionDocument(QStringLiteral("2.0.0"), QStringLiteral("2.4.0"))));
    const auto model = start();
    settleAnswers(1);
    EXPECT_EQ(model->versionVerdict().kind(), VersionVerdict::Kind::updateAvailable);
    EXPECT_FALSE(model->showsUpdateAvailable());

    server.respond(gateVersionPath, versionAnswer(versionDocument(QStringLiteral("2.0.0"), QStringLiteral("2.5.0"))));
    // Attached after the first answer has settled, so it counts only the change that 2.5.0 brings.
    QSignalSpy shown(model.get(), &AppModel::showsUpdateAvailableChanged);
    emit wake.woke();
    settleAnswers(2);
    EXPECT_TRUE(model->showsUpdateAvailable());
    EXPECT_EQ(shown.count(), 1);

    model->dismissUpdate();
    EXPECT_FALSE(model->showsUpdateAvailable());
    // The dismissal stores the version that was on offer, so 2.5.0 replaces 2.4.0 and becomes the
    // version later answers are compared with.
    EXPECT_EQ(defaults.string(QStringLiteral("dismissedLatestVersion")), QStringLiteral("2.5.0"));
    emit wake.woke();
    settleAnswers(3);
    EXPECT_FALSE(model->showsUpdateAvailable()) << "the dismissal holds for the same latest version";
}

// Pictures of the panel with the update line and the line that asks to move Halvorn into the
// applications folder, and of the panel while a required update installs, in both schemes at the
// default size and a large one.
TEST_F(VersionGateTest, PicturesOfThePanelsUpdateMoveAndUpdatingStates)
{
    using Platform::View::ColorScheme;
    using Platform::View::TypeSize;
    server.respond(gateVersionPath, versionAnswer(versionDocument(QStringLiteral("2.0.0"), QStringLiteral("2.4.0"))));
    const auto model = start();
    settleAnswers(1);
    ASSERT_TRUE(model->showsUpdateAvailable());
    // The hook holds a reference to this flag. Flipping it between the two picture calls changes
    // what the panels of the second call are told.
    bool installing = false;
    // The hooks give the panel both states directly, so the test needs neither a folder to move
    // from nor an install in progress.
    MenuBarHooks hooks;
    hooks.isOutsideApplications = [] { return true; };
    hooks.isInstallingRequiredUpdate = [&installing] { return installing; };
    // Takes four pictures of one state, two type sizes in two colour schemes, each with a new
    // harness and panel so that no layout carries over. `check` runs after the last layout and
    // before the picture.
    const auto picture = [&](const QString& state, const std::function<void(Platform::View::Testing::Harness&)>& check) {
        for (const TypeSize size : {TypeSize::large, TypeSize::accessibility3}) {
            for (const ColorScheme scheme : {ColorScheme::light, ColorScheme::dark}) {
                Platform::View::Testing::Harness pictured(versionGateStart, QSize(MenuBarContent::panelWidth, 100));
                pictured.setEnvironment(Platform::View::typeSize, size);
                pictured.setEnvironment(Platform::View::colorScheme, scheme);
                auto* panel = new MenuBarContent(*model, hooks);
                pictured.setContent(panel);
                pictured.settle();
                // Twice: laid out first in a short root, the rows scrolled at a narrower width.
                for (int fit = 0; fit < 2; ++fit) {
                    pictured.root()->resize(panel->sizeHint());
                    pictured.settle();
                }
                check(pictured);
                // A name such as "panel-updating-ax3-dark" holds the state, the type size and the
                // scheme, so no picture shares its name with another.
                const QString name = QStringLiteral("panel-%1-%2-%3")
                                         .arg(state, size == TypeSize::large ? QStringLiteral("default") : QStringLiteral("ax3"),
                                              scheme == ColorScheme::dark ? QStringLiteral("dark") : QStringLiteral("light"));
                EXPECT_FALSE(QImage(pictured.render(name, scheme)).isNull()) << name.toStdString();
                pictured.setContent(new QWidget);
            }
        }
    };
    picture(QStringLiteral("update-and-move"), [](Platform::View::Testing::Harness& pictured) {
        EXPECT_TRUE(pictured.exists(QString::fromLatin1(UI::AXID::updateAvailableLine)));
        EXPECT_TRUE(pictured.exists(QString::fromLatin1(UI::AXID::updateMoveLine)));
    });
    // The verdict is set on the model directly, so no further answer from the server is needed for
    // this state.
    model->setVersionVerdict(VersionVerdict::updateRequired(QUrl(QStringLiteral("https://halvorn.example/download"))));
    installing = true;
    picture(QStringLiteral("updating"), [](Platform::View::Testing::Harness& pictured) {
        EXPECT_TRUE(pictured.exists(QString::fromLatin1(UI::AXID::updateUpdatingText)));
    });
}

// The line's Close in the panel, as the user meets it: the same version stays dismissed, a newer one
// brings the line back.
TEST_F(VersionGateTest, ClosingThePanelsUpdateLineHidesItUntilANewerVersion)
{
    server.respond(gateVersionPath, versionAnswer(versionDocument(QStringLiteral("2.0.0"), QStringLiteral("2.4.0"))));
    const auto model = start();
    settleAnswers(1);
    ASSERT_TRUE(model->showsUpdateAvailable());
    Platform::View::Testing::Harness harness(versionGateStart, QSize(MenuBarContent::panelWidth, 640));
    auto* panel = new MenuBarContent(*model);
    harness.setContent(panel);
    harness.settle();
    const QString lineId = QString::fromLatin1(UI::AXID::updateAvailableLine);
    ASSERT_TRUE(harness.exists(lineId));
    QAbstractButton* close = nullptr;
    // The button is found by its accessible name, as a screen reader would meet it. Buttons hidden
    // within the panel are passed over, and with several matches the last one is used.
    for (QAbstractButton* button : panel->findChildren<QAbstractButton*>())
        if (button->accessibleName() == QStringLiteral("Close") && button->isVisibleTo(panel))
            close = button;
    ASSERT_NE(close, nullptr);

    harness.click(close);
    harness.settle();
    EXPECT_FALSE(harness.exists(lineId));
    EXPECT_EQ(defaults.string(QStringLiteral("dismissedLatestVersion")), QStringLiteral("2.4.0"));

    // The endpoint still names 2.4.0, so this check shows that a repeated answer does not undo the
    // Close.
    emit wake.woke();
    settleAnswers(2);
    harness.settle();
    EXPECT_FALSE(harness.exists(lineId)) << "2.4.0 stays dismissed";

    server.respond(gateVersionPath, versionAnswer(versionDocument(QStringLiteral("2.0.0"), QStringLiteral("2.5.0"))));
    emit wake.woke();
    settleAnswers(3);
    harness.settle();
    EXPECT_TRUE(harness.exists(lineId)) << "2.5.0 is news";
    harness.setContent(new QWidget);
}

TEST_F(VersionGateTest, AnUpdateTheUpdaterIsDownloadingShowsNoLine)
{
    // Must be set before start(), which hands it to the controller. Its archive is the one SetUp
    // prepared for 2.4.0.
    heldDownloader = std::make_shared<VersionGateHeldDownloader>();
    heldDownloader->archive = updates.downloader->archive;
    heldDownloader->release.setSingleShot(true);
    // Unlike the answers in the tests above, this one carries a package, which gives the updater
    // something to download.
    server.respond(gateVersionPath, versionAnswer(versionDocument(QStringLiteral("2.0.0"), QStringLiteral("2.4.0"), gateDownloadPage,
                                                       updates.offer(QStringLiteral("2.4.0")))));
    const auto model = start();
    settleAnswers(1);
    // The download waits on its timer, so the phase stays at downloading while the checks below
    // run.
    ASSERT_TRUE(QTest::qWaitFor([&] { return model->updatePhase().kind() == UpdatePhase::Kind::downloading; }, 5000));
    // The verdict itself does not change: an update is available. The line is hidden because the
    // updater already has that version in hand.
    EXPECT_EQ(model->versionVerdict(), VersionVerdict::updateAvailable(gateDownloadPage));
    EXPECT_TRUE(model->updaterHandlesLatest());
    EXPECT_FALSE(model->showsUpdateAvailable());

    heldDownloader->release.start(0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return model->updatePhase().kind() == UpdatePhase::Kind::staged; }, 10000));
    EXPECT_FALSE(model->showsUpdateAvailable()) << "a staged version is the updater's too";
}

TEST_F(VersionGateTest, ARequiredVersionGatesBlocksAndRecordsOnceUntilTheServerAllowsItAgain)
{
    // The minimum of 3.0.0 lies above the running 2.3.0, so the answer requires an update, and the
    // gate must carry its page on.
    server.respond(gateVersionPath, versionAnswer(versionDocument(QStringLiteral("3.0.0"), QStringLiteral("3.0.0"), gateDownloadPage)));
    const auto model = start();
    settleAnswers(1);
    EXPECT_EQ(model->versionVerdict(), VersionVerdict::updateRequired(gateDownloadPage));
    EXPECT_EQ(model->gate(), MacGate::updateRequired(gateDownloadPage));
    EXPECT_FALSE(model->showsUpdateAvailable());
    EXPECT_EQ(model->engine(), nullptr);
    EXPECT_EQ(model->scheduler(), nullptr);
    EXPECT_EQ(defaults.boolValue(QStringLiteral("appVersionBlocked")), true);
    // The blocker is recorded in the store although no engine exists, so the model has to write
    // this record on its own.
    ASSERT_TRUE(QFile::exists(storePath()));
    const QString recorded = statusRows();
    EXPECT_TRUE(recorded.startsWith(QStringLiteral("updateRequired|"))) << recorded.toStdString();
    EXPECT_EQ(recorded.count(QLatin1Char('\n')), 0) << "one status record";
    // The sqlite3 CLI prints NULL and empty text alike, so an empty result means that the record
    // holds no ID in either form.
    EXPECT_EQ(TestSupport::sqliteOutput(storePath(), QStringLiteral("SELECT analyticsID FROM MacStatus;")), QString());

    // An hour passes on the clock first. Had the same blocker been written again with a new time
    // stamp, the row would differ from `recorded`.
    clock->advance(3600);
    emit wake.woke();
    settleAnswers(2);
    EXPECT_EQ(statusRows(), recorded) << "the same blocker is not written again";

    server.respond(gateVersionPath, versionAnswer(versionDocument(QStringLiteral("2.0.0"), QStringLiteral("2.3.0"))));
    emit wake.woke();
    settleAnswers(3);
    EXPECT_EQ(model->versionVerdict(), VersionVerdict::current());
    EXPECT_EQ(model->gate(), std::nullopt);
    // The flag is removed and not set to false: has_value() tells the two apart.
    EXPECT_FALSE(defaults.boolValue(QStringLiteral("appVersionBlocked")).has_value());
    // The record now has no blocker, which statusRows() prints as "-" before the bar.
    EXPECT_TRUE(statusRows().startsWith(QStringLiteral("-|"))) << statusRows().toStdString();
}

TEST_F(VersionGateTest, ARequiredVersionWithoutAPageGatesWithoutOne)
{
    server.respond(gateVersionPath, versionAnswer(versionDocument(QStringLiteral("3.0.0"), QStringLiteral("3.0.0"))));
    const auto model = start();
    settleAnswers(1);
    // The minimum alone decides on the gate. A page that was not sent stays empty in it and is not
    // filled with a default.
    EXPECT_EQ(model->gate(), MacGate::updateRequired(std::nullopt));
    EXPECT_TRUE(statusRows().startsWith(QStringLiteral("updateRequired|")));
}

TEST_F(VersionGateTest, TheRequiredGateRendersInBothSchemes)
{
    server.respond(gateVersionPath, versionAnswer(versionDocument(QStringLiteral("3.0.0"), QStringLiteral("3.0.0"), gateDownloadPage)));
    const auto model = start();
    settleAnswers(1);
    const std::optional<MacGate> gate = model->gate();
    ASSERT_TRUE(gate.has_value());
    for (const Platform::View::ColorScheme scheme : {Platform::View::ColorScheme::light, Platform::View::ColorScheme::dark}) {
        Platform::View::Testing::Harness harness(versionGateStart, QSize(640, 480));
        harness.setContent(new GateScreen(*gate, model->isInstallingRequiredUpdate()));
        harness.settle();
        const QString name = QStringLiteral("macui-version-gate-required-%1")
                                 .arg(scheme == Platform::View::ColorScheme::dark ? QStringLiteral("dark")
                                                                                  : QStringLiteral("light"));
        const QImage image(harness.render(name, scheme));
        ASSERT_FALSE(image.isNull()) << name.toStdString();
        // The picture is drawn at two pixels per point, so a screen 640 wide gives an image 1280
        // wide.
        EXPECT_EQ(image.width(), 640 * 2);
    }
}

// A run the backend refused for this version: the state is entered whatever the endpoint says now,
// keeping the page of a required answer that came while the run was in progress.
struct RefusedRunCase {
    const char* name;
    // When set, a required answer with a page arrives while the run is still held at triage.
    bool requiredBefore;
    // When set, the check that follows the refusal gets a 503; otherwise it gets an answer that
    // calls this version current.
    bool endpointDown;
};

class VersionGateRefusedRunTest : public VersionGateTest, public ::testing::WithParamInterface<RefusedRunCase> {};

TEST_P(VersionGateRefusedRunTest, EntersTheRequiredStateWithTheEarlierPageOrNone)
{
    const RefusedRunCase& c = GetParam();
    // Setup counts as finished before the start, so the model starts an engine, whose first run
    // then finds the message written on the next line.
    defaults.set(QStringLiteral("onboardingFinished"), true);
    writeMessageForTriage();
    // The backend will refuse the run with 426. The request is held back for now, so the refusal
    // comes only after the test has changed the endpoint's answers.
    backend.triageStatus = 426;
    jobs->held = true;
    server.respond(gateVersionPath, versionAnswer(versionDocument(QStringLiteral("2.0.0"), QStringLiteral("2.3.0"))));
    const auto model = start();
    settleAnswers(1);
    ASSERT_TRUE(QTest::qWaitFor([&] { return jobs->triageAsked == 1; }, 5000)) << "the first run reached triage";
    ASSERT_EQ(model->gate(), std::nullopt);

    // The running total for settleAnswers. It ends at 2 when no required answer comes during the
    // run and at 3 when one does.
    qsizetype checks = 1;
    if (c.requiredBefore) {
        server.respond(gateVersionPath,
                       versionAnswer(versionDocument(QStringLiteral("3.0.0"), QStringLiteral("3.0.0"), gateDownloadPage)));
        emit wake.woke();
        settleAnswers(++checks);
        ASSERT_EQ(model->gate(), MacGate::updateRequired(gateDownloadPage));
        EXPECT_EQ(model->engine(), nullptr) << "the run in progress goes on with an engine of its own";
    }
    // Set before the release, because the refusal itself makes the model ask the endpoint again at
    // once.
    if (c.endpointDown)
        server.respond(gateVersionPath, HttpResponse::json(503, "{}"));
    else
        server.respond(gateVersionPath, versionAnswer(versionDocument(QStringLiteral("2.0.0"), QStringLiteral("2.3.0"))));

    jobs->release.start(0);
    settleAnswers(++checks);
    EXPECT_EQ(backend.server.requestsFor("/v1/triage").size(), 1) << "the backend answered the run with 426";
    EXPECT_EQ(asked(), checks) << "the refusal asked the endpoint once more";
    // The last answer was either current or a 503, yet the verdict must stay required. Only the
    // page depends on the case: it comes from the earlier required answer, or there is none.
    const std::optional<QUrl> page = c.requiredBefore ? std::optional<QUrl>(gateDownloadPage) : std::nullopt;
    EXPECT_EQ(model->versionVerdict(), VersionVerdict::updateRequired(page));
    EXPECT_EQ(model->gate(), MacGate::updateRequired(page));
    EXPECT_EQ(model->engine(), nullptr);
    EXPECT_EQ(model->scheduler(), nullptr);
    EXPECT_EQ(defaults.boolValue(QStringLiteral("appVersionBlocked")), true);
    // This accepts the blocker in any of the records, not just in the oldest, since an engine has
    // been at work in this test.
    EXPECT_TRUE(statusRows().contains(QStringLiteral("updateRequired|"))) << statusRows().toStdString();
}

// The four cases cover both values of each flag, so the page and the endpoint's state are tested
// independently of each other.
INSTANTIATE_TEST_SUITE_P(Answers, VersionGateRefusedRunTest,
                         ::testing::Values(RefusedRunCase{"currentNoEarlierPage", false, false},
                                           RefusedRunCase{"currentEarlierPage", true, false},
                                           RefusedRunCase{"downNoEarlierPage", false, true},
                                           RefusedRunCase{"downEarlierPage", true, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// Once the server allows this version again, the engine comes back only when setup was finished.
class VersionGateEngineReturnTest : public VersionGateTest, public ::testing::WithParamInterface<bool> {};

// Goes from a current answer to a required one and back. The engine must follow `finished` before
// and after the gate, and be gone during it in both cases.
TEST_P(VersionGateEngineReturnTest, TheEngineComesBackAfterTheGateOnlyOnceSetupIsFinished)
{
    const bool finished = GetParam();
    if (finished)
        defaults.set(QStringLiteral("onboardingFinished"), true);
    const QByteArray current = versionDocument(QStringLiteral("2.0.0"), QStringLiteral("2.3.0"));
    server.respond(gateVersionPath, versionAnswer(current));
    const auto model = start();
    settleAnswers(1);
    // An engine's start waits for a contacts read on the thread pool, so the engine is looked for
    // only when that read is done.
    engineReadsDone();
    ASSERT_EQ(model->engine() != nullptr, finished);

    server.respond(gateVersionPath, versionAnswer(versionDocument(QStringLiteral("3.0.0"), QStringLiteral("3.0.0"), gateDownloadPage)));
    emit wake.woke();
    settleAnswers(2);
    engineReadsDone();
    ASSERT_EQ(model->gate(), MacGate::updateRequired(gateDownloadPage));
    ASSERT_EQ(model->engine(), nullptr);
    ASSERT_EQ(model->scheduler(), nullptr);

    server.respond(gateVersionPath, versionAnswer(current));
    // The first answer is served again, so any difference from the state after the start would
    // come from the time spent behind the gate.
    emit wake.woke();
    settleAnswers(3);
    // The engine comes back only once the stopped one's run has ended, whose saves land on the store's
    // own thread in real time.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !model->isRunning(); }, 5000));
    engineReadsDone();
    EXPECT_EQ(model->gate(), std::nullopt);
    EXPECT_EQ(model->engine() != nullptr, finished);
    EXPECT_EQ(model->scheduler() != nullptr, finished);
}

INSTANTIATE_TEST_SUITE_P(Setup, VersionGateEngineReturnTest, ::testing::Bool(),
                         [](const auto& info) { return std::string(info.param ? "finished" : "unfinished"); });

// A required answer stops the engine while its run is in progress, and a current answer comes before
// that run has ended: the engine starts again only once the run has ended, so two runs never work at
// once and the end of the old one never reads as the end of the new one.
TEST_F(VersionGateTest, ARestartWhileTheStoppedEnginesRunGoesOnWaitsForItsEnd)
{
    defaults.set(QStringLiteral("onboardingFinished"), true);
    writeMessageForTriage();
    // Keeps the first run at triage while the two answers below stop the engine and allow it
    // again.
    jobs->held = true;
    const QByteArray current = versionDocument(QStringLiteral("2.0.0"), QStringLiteral("2.3.0"));
    server.respond(gateVersionPath, versionAnswer(current));
    const auto model = start();
    settleAnswers(1);
    ASSERT_TRUE(QTest::qWaitFor([&] { return jobs->triageAsked == 1; }, 5000)) << "the first run reached triage";
    ASSERT_TRUE(model->isRunning());

    server.respond(gateVersionPath, versionAnswer(versionDocument(QStringLiteral("3.0.0"), QStringLiteral("3.0.0"), gateDownloadPage)));
    emit wake.woke();
    settleAnswers(2);
    ASSERT_EQ(model->engine(), nullptr);
    server.respond(gateVersionPath, versionAnswer(current));
    emit wake.woke();
    settleAnswers(3);
    // Gives an engine that restarted too early the time to begin a run, which would show as a
    // second run or a second triage request below.
    engineReadsDone();
    ASSERT_EQ(model->gate(), std::nullopt);
    EXPECT_EQ(model->runCount(), 1) << "a new run began while the stopped engine's run was in progress";
    EXPECT_EQ(jobs->triageAsked, 1);
    // The flag still follows the old run, which goes on although its engine was stopped and the
    // gate has already been lifted.
    EXPECT_TRUE(model->isRunning());

    // Connected while the first run is in progress, so the first entry is that run's end: false
    // for the old run, then true and false for the new one.
    QList<bool> running;
    QObject::connect(model.get(), &AppModel::isRunningChanged, model.get(),
                     [&running, &model] { running << model->isRunning(); });
    // Cleared before the timer starts, so the new run's triage request passes at once. Otherwise
    // it would wait for a second release that does not come.
    jobs->held = false;
    jobs->release.start(0);
    // Both conditions are needed: the count reaches 2 as soon as the new run begins, and
    // isRunning() is also false between the two runs.
    ASSERT_TRUE(QTest::qWaitFor([&] { return model->runCount() == 2 && !model->isRunning(); }, 10000))
        << "runs: " << model->runCount();
    EXPECT_EQ(running, (QList<bool>{false, true, false})) << "the old run's end and the new run, one after the other";
    EXPECT_NE(model->engine(), nullptr);
    EXPECT_NE(model->scheduler(), nullptr);
}

// The store refuses the blocker: what the model holds in memory goes back to what the file holds, and
// the next required answer tries again.
class VersionGateRefusedBlockerTest : public VersionGateTest, public ::testing::WithParamInterface<bool> {};

TEST_P(VersionGateRefusedBlockerTest, IsRolledBackAndWrittenOnceTheStoreTakesIt)
{
    const bool statusBefore = GetParam();
    {
        // Opening the container once creates the store's tables, which the triggers need. The
        // block closes it again before the sqlite3 CLI and the model use the file.
        const std::shared_ptr<Platform::Store::Container> container = HalvornStore::makeContainer(false);
        if (statusBefore) {
            container->mainContext().insert(MacStatus::make(QString(), versionGateStart.addingSeconds(-60)));
            container->mainContext().save();
        }
    }
    // arg() replaces both places of %1, which gives the triggers gateRefusesINSERT and
    // gateRefusesUPDATE. RAISE(ABORT) makes the statement fail, so a save that touches MacStatus
    // is refused while other tables stay writable.
    const QString refuse = QStringLiteral("CREATE TRIGGER gateRefuses%1 BEFORE %1 ON MacStatus "
                                          "BEGIN SELECT RAISE(ABORT, 'refused'); END;");
    // Both kinds are refused because the blocker is a new row when no record exists and a change
    // to the existing one otherwise.
    TestSupport::sqliteOutput(storePath(), refuse.arg(QStringLiteral("INSERT")) + refuse.arg(QStringLiteral("UPDATE")));
    const QString before = statusRows();

    server.respond(gateVersionPath, versionAnswer(versionDocument(QStringLiteral("3.0.0"), QStringLiteral("3.0.0"), gateDownloadPage)));
    const auto model = start();
    settleAnswers(1);
    EXPECT_EQ(model->gate(), MacGate::updateRequired(gateDownloadPage)) << "the gate does not depend on the store";
    // Nothing may stay pending after the failed save, or a later save of something else would
    // carry the refused blocker along.
    EXPECT_FALSE(model->container()->mainContext().hasChanges());
    const std::shared_ptr<MacStatus> rolledBack = model->latestMacStatus();
    // An existing record must survive the rollback without its blocker, and a record made just for
    // the blocker must be gone.
    EXPECT_EQ(rolledBack != nullptr, statusBefore);
    if (rolledBack) {
        EXPECT_EQ(rolledBack->blocker(), std::nullopt);
    }
    EXPECT_EQ(statusRows(), before);

    TestSupport::sqliteOutput(storePath(), QStringLiteral("DROP TRIGGER gateRefusesINSERT; DROP TRIGGER gateRefusesUPDATE;"));
    // The answer is the same as before. A model that took the blocker as recorded after the failed
    // save would skip the write here.
    emit wake.woke();
    settleAnswers(2);
    const std::shared_ptr<MacStatus> written = model->latestMacStatus();
    ASSERT_NE(written, nullptr);
    EXPECT_EQ(written->blocker(), Blocker::updateRequired);
    const QString rows = statusRows();
    EXPECT_TRUE(rows.startsWith(QStringLiteral("updateRequired|"))) << rows.toStdString();
    EXPECT_EQ(rows.count(QLatin1Char('\n')), 0) << "one status record";
}

INSTANTIATE_TEST_SUITE_P(Store, VersionGateRefusedBlockerTest, ::testing::Bool(),
                         [](const auto& info) { return std::string(info.param ? "statusBefore" : "noStatus"); });

// The user ticks a task done while another program holds the store's lock past the wait, and a
// required answer comes while that tick's save is on its way. The blocker's own save fails too: it
// gives up the blocker and nothing else, so the tick stays in the main context and lands with the
// next save once the lock is gone.
class VersionGateLockedBlockerTest : public VersionGateTest, public ::testing::WithParamInterface<bool> {};

TEST_P(VersionGateLockedBlockerTest, GivesUpTheBlockerAloneAndKeepsTheUsersTick)
{
    const bool statusBefore = GetParam();
    {
        const std::shared_ptr<Platform::Store::Container> container = HalvornStore::makeContainer(false);
        container->mainContext().insert(TaskItem::make(QStringLiteral("Water the plants"), TaskStatus::active, Bucket::today,
                                                       TaskSource::manual, std::nullopt, versionGateStart));
        // With a record already there the blocker is a change to it; without one it is a new
        // object. Giving it up takes a different path in each case.
        if (statusBefore)
            container->mainContext().insert(MacStatus::make(QString(), versionGateStart.addingSeconds(-60)));
        container->mainContext().save();
    }
    // A short wait for the lock, so that the saves fail soon.
    parts.container = [this] {
        return Platform::Store::Container::open(
            HalvornStore::schema(),
            Platform::Store::Configuration{QStringLiteral("Halvorn"), false, storePath(), std::chrono::milliseconds(300)});
    };
    const QString before = statusRows();
    server.respond(gateVersionPath, versionAnswer(versionDocument(QStringLiteral("2.0.0"), QStringLiteral("2.3.0"))));
    const auto model = start();
    settleAnswers(1);
    Platform::Store::Context& context = model->container()->mainContext();
    // The task is fetched from the model's own main context, so the tick below and the model's
    // blocker share the same set of pending changes.
    const auto tasks = context.fetch<TaskItem>();
    ASSERT_EQ(tasks.size(), 1u);
    const std::shared_ptr<TaskItem> task = tasks.front();

    // Taken before the tick, so neither the tick's save nor the blocker's can get through. The
    // optional lets the test drop the lock later without ending the scope.
    std::optional<TestSupport::WriteLock> lock(std::in_place, storePath());
    TaskActions::markDone(*task, versionGateStart);
    ASSERT_TRUE(context.hasChanges());
    server.respond(gateVersionPath, versionAnswer(versionDocument(QStringLiteral("3.0.0"), QStringLiteral("3.0.0"), gateDownloadPage)));
    emit wake.woke();
    settleAnswers(2);
    ASSERT_EQ(model->gate(), MacGate::updateRequired(gateDownloadPage));

    // The tick must be whole after the blocker's failure: the new status, its time, the link to
    // the context and the pending change. Rolling back the entire context would lose it.
    EXPECT_EQ(task->status(), TaskStatus::done);
    EXPECT_EQ(task->doneAt(), std::optional(versionGateStart));
    EXPECT_EQ(task->context(), &context);
    EXPECT_TRUE(context.hasChanges());
    const std::shared_ptr<MacStatus> status = model->latestMacStatus();
    EXPECT_EQ(status != nullptr, statusBefore) << "a record the blocker made leaves the context";
    if (status) {
        EXPECT_EQ(status->blocker(), std::nullopt);
    }

    lock.reset();
    // This save stands for whichever comes next once the store is free. It must carry the tick and
    // leave nothing pending.
    context.save();
    EXPECT_FALSE(context.hasChanges());
    EXPECT_EQ(TestSupport::sqliteOutput(storePath(), QStringLiteral("SELECT statusRaw FROM TaskItem;")).toStdString(), "done");
    // The rows match those from before the start, so the save that wrote the tick did not bring
    // the abandoned blocker with it.
    EXPECT_EQ(statusRows(), before) << "the blocker waits for the next required answer";
}

INSTANTIATE_TEST_SUITE_P(Store, VersionGateLockedBlockerTest, ::testing::Bool(),
                         [](const auto& info) { return std::string(info.param ? "statusBefore" : "noStatus"); });

} // namespace
