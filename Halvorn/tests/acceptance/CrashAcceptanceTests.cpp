/*
 * Kills the live application with SIGKILL in a child process at one of three moments, starts it
 * again in this process on the same files, and checks that nothing is lost or doubled. The child
 * is this same test program, told its case through an environment variable and filtered to one
 * test; it reports over stdout. The parent owns the backend, the phone and the root folder, so its
 * event loop must turn while the child runs. Only one process may have the application open at a
 * time, and each case ends by comparing Mac, phone and cloud.
 */
#include "LiveWorld.h"

#include <HalvornEngine/SettingsStore.h>
#include <HalvornJobs/PlanWire.h>
#include <HalvornJobs/WireCoding.h>
#include <HalvornModel/PendingAction.h>
#include <HalvornModel/TaskActions.h>
#include <HalvornModel/TaskQuestion.h>
#include <HalvornModel/TaskItem.h>
#include <HalvornSync/SyncRecords.h>
#include <HalvornSystem/SystemPermissions.h>
#include <HalvornTelemetry/AnalyticsEvent.h>
#include <HalvornTelemetry/RecordingSink.h>
#include <HalvornUI/components/AXID.h>
#include <PlatformStore/Context.h>
#include <TestSupport/Coro.h>
#include <TestSupport/Oracle.h>

#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdio>

using namespace Halvorn;
using namespace Halvorn::Acceptance;
using Platform::Date;
using Platform::View::Testing::Harness;

namespace {

// What the child of a crash test is told: "<case>|<root folder>|<backend URL>|<start, seconds since 1970>".
constexpr const char* crashChildVariable = "HALVORN_ACCEPTANCE_CRASH_CHILD";
// The child looks this task up by title to tick it, and the parent looks it up again after the
// restart, so both processes rely on the same text.
const QString crashTicked = QStringLiteral("Send the report");
// Written to the settings by the child and expected by the parent once the application has been
// restarted.
const QString crashAboutMe = QStringLiteral("Anna, from the crash test");

// For tickSaved and requestHandled the child kills itself from the store's save signal. For
// planStalled the parent does it, as only the parent knows that the plan request is hanging.
enum class CrashMoment { tickSaved, planStalled, requestHandled };

// The name travels to the child as the first field of its setting and also ends the name of the
// parameterised test, so the names must differ and hold only letters and digits.
const char* crashName(CrashMoment moment)
{
    switch (moment) {
    case CrashMoment::tickSaved:
        return "tickSaved";
    case CrashMoment::planStalled:
        return "planStalled";
    case CrashMoment::requestHandled:
        return "requestHandled";
    }
    return "";
}

void crashReport(const QString& line)
{
    std::fputs(qPrintable(line + QLatin1Char('\n')), stdout);
    // Stdout is a pipe here and therefore buffered. SIGKILL gives the process no chance to flush,
    // so without this the last line before the kill would be lost.
    std::fflush(stdout);
}

// Gives the first task with exactly this title, or null when the context has none.
std::shared_ptr<TaskItem> crashTask(Platform::Store::Context& context, const QString& title)
{
    for (const auto& task : context.fetch<TaskItem>())
        if (task->title() == title)
            return task;
    return nullptr;
}

// A home whose setup was finished before: every page's condition holds and the defaults say so.
void prepareFinishedHome(const LiveWorldHome& home)
{
    home.writeChats();
    home.writeMail();
    home.writeContactsAndCalendar();
    SystemPermissions permissions;
    TestSupport::waitFor(permissions.requestContactsAccess());
    TestSupport::waitFor(permissions.requestCalendarAccess());
    Platform::UserDefaults defaults = Platform::UserDefaults::standard(appFolders());
    // Points the cloud account at a file inside the home, the same file over which the parent's
    // phone works.
    defaults.set(QString::fromLatin1(Platform::Cloud::CloudAccount::locationKey), home.cloudFile());
    defaults.set(QStringLiteral("onboardingPrivacyAcknowledged"), true);
    defaults.set(QStringLiteral("onboardingFinished"), true);
}

// Every event goes to the endpoint and is also counted here, as it is tracked.
class CrashTeeSink final : public AnalyticsSink {
public:
    explicit CrashTeeSink(std::shared_ptr<AnalyticsSink> endpoint) : m_endpoint(std::move(endpoint)) {}
    // The event is recorded before it is passed on, so the count covers what was tracked, whether
    // or not a post ever reaches the backend.
    void track(const AnalyticsEvent& event) override
    {
        recorded.track(event);
        m_endpoint->track(event);
    }
    void identify(const QString& distinctId) override
    {
        recorded.identify(distinctId);
        m_endpoint->identify(distinctId);
    }
    size_t handled() const
    {
        // The list is held in one local so that both iterators belong to the same container.
        const auto events = recorded.events();
        return std::count_if(events.begin(), events.end(), [](const AnalyticsEvent& event) {
            return std::holds_alternative<AnalyticsEvent::PhoneRequestHandled>(event.eventCase());
        });
    }

    // Lives in memory, so it covers only the launch that this sink was made for; posts from other
    // launches are found through handledPosts().
    RecordingSink recorded;

private:
    std::shared_ptr<AnalyticsSink> m_endpoint;
};

// The child: the live application on the parent's files and backend, killed at the case's moment.
[[noreturn]] void runCrashChild(CrashMoment moment, const QString& rootPath, const QUrl& backendURL, Date start)
{
    // Opens the folder that the parent has already prepared; the settings saying that setup is
    // finished are there before the child starts.
    LiveWorldHome home(rootPath);
    std::shared_ptr<ChatDBFixture> chats = home.writeChats();
    Harness harness(start, QSize(400, 300));
    auto sink = std::make_shared<HttpAnalyticsSink>(backendURL, QStringLiteral("acceptance-key"));
    LiveWorldApp app(harness, backendURL, sink);
    Platform::Store::Context* main = &app.model->container()->mainContext();
    // Connected without a receiver object, so the handler runs directly, at the moment the save is
    // announced and before later work can follow it.
    QObject::connect(app.model->container().get(), &Platform::Store::Container::didSave,
                     [&, main](Platform::Store::Context* saved, const Platform::Store::SaveResult&) {
                         // Only a save of the main context in which the task is already done
                         // counts. Saves made during the first run leave the task open and do not
                         // trigger the kill.
                         if (moment == CrashMoment::tickSaved && saved == main) {
                             const auto task = crashTask(*main, crashTicked);
                             if (task && task->status() == TaskStatus::done) {
                                 crashReport(QStringLiteral("tick saved"));
                                 // SIGKILL cannot be caught: no destructor runs and no file is
                                 // flushed, so what survives is what had reached the disk.
                                 std::raise(SIGKILL);
                             }
                         }
                         if (moment == CrashMoment::requestHandled) {
                             // The save may come from any context, so a fresh one reads what the
                             // store itself now holds.
                             const std::unique_ptr<Platform::Store::Context> reader = app.model->container()->makeContext();
                             const auto requests = reader->fetch<PendingAction>();
                             if (std::any_of(requests.begin(), requests.end(),
                                             [](const auto& action) { return action->processedAt().has_value(); })) {
                                 crashReport(QStringLiteral("request handled"));
                                 std::raise(SIGKILL);
                             }
                         }
                     });
    harness.searchAllWindows();
    // A stalled plan keeps the child in this wait until the parent kills it. Each early way out
    // has its own exit code: 4 for no first run, 5 for no task, 6 for no tick to click, 9 for a
    // tick without effect, 7 for a second that did not settle and 3 for outliving it all.
    if (!liveWorldSettleUntil(harness, [&] { return app.model->runCount() >= 1 && !app.model->isRunning(); }))
        std::_Exit(4);
    // The parent does not wait for this line. It appears in the failure message and shows how far
    // the child came.
    crashReport(QStringLiteral("first run"));
    if (moment == CrashMoment::tickSaved) {
        EngineSettings settings = app.model->settings();
        settings.aboutMe = crashAboutMe;
        app.model->updateSettings(settings);
        // The settings file may follow a change by up to half a second, which a kill may take; the
        // user's edit is older than that by the time of the tick, so the child lets the file take it.
        app.model->settingsStore().defaults().synchronize();
        const auto task = crashTask(*main, crashTicked);
        if (!task)
            std::_Exit(5);
        if (!app.panel()->isVisible())
            app.clickStatusItem();
        harness.settle();
        QWidget* tick = liveWorldPanelTick(harness, crashTicked);
        if (!tick)
            std::_Exit(6);
        harness.click(tick);
        // The task may read as done in memory before its save has landed. The kill hangs on the
        // save, so it can come during this wait or in the seconds below.
        if (!liveWorldSettleUntil(harness, [&] {
                const auto ticked = crashTask(*main, crashTicked);
                return ticked && ticked->status() == TaskStatus::done;
            }))
            std::_Exit(9);
    }
    // Time goes on, a second at a time, each run that falls due ending before the next second. A save
    // of the app's (the tick's among them) commits on the store's own thread in real time: each second
    // also waits for it to land, which virtual seconds alone would not.
    for (int second = 0; second < 120; ++second) {
        harness.advance(1);
        if (!liveWorldSettleUntil(harness, [&] { return !app.model->isRunning() && !main->hasChanges(); }))
            std::_Exit(7);
    }
    std::_Exit(3); // meant to be killed before
}

TEST(LiveAcceptanceCrashChild, RunsOnlyWhenStartedByACrashTest)
{
    // In an ordinary run the variable is absent and the test is skipped. Otherwise it never
    // returns, since runCrashChild ends the process.
    const QByteArray setting = qgetenv(crashChildVariable);
    if (setting.isEmpty())
        GTEST_SKIP() << "the child of the crash tests";
    // The fields are told apart by "|" alone, so the root path must not contain one. A missing
    // field reads as an empty string.
    const QStringList parts = QString::fromLocal8Bit(setting).split(QLatin1Char('|'));
    CrashMoment moment = CrashMoment::tickSaved;
    // Compares with the names that crashName gives to the parent, so both directions use one
    // table.
    for (const CrashMoment candidate : {CrashMoment::tickSaved, CrashMoment::planStalled, CrashMoment::requestHandled})
        if (parts.value(0) == QLatin1String(crashName(candidate)))
            moment = candidate;
    runCrashChild(moment, parts.value(1), QUrl(parts.value(2)), Date::fromSecondsSince1970(parts.value(3).toDouble()));
}

// The live application killed at a bad moment in a child on the same files, then started again here.
class LiveCrash : public ::testing::TestWithParam<CrashMoment> {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(root.isValid());
        home = std::make_unique<LiveWorldHome>(root.path());
        // Saved before any launch, so that the child and the restarted application both start with
        // a token.
        KeychainTokenStore().save(QStringLiteral("acceptance-device-token"));
        prepareFinishedHome(*home);
        backend.server.handle("/v1/version", [](const TestSupport::HttpRequest&) {
            return TestSupport::HttpResponse::json(200, liveWorldVersionAnswer(false));
        });
        if (GetParam() == CrashMoment::planStalled) {
            backend.server.handle("/v1/plan", [this](const TestSupport::HttpRequest& request) {
                // The request being answered is already in the list, so a size of 1 means the
                // first one. It gets no answer, which leaves the child in the middle of its run;
                // the restarted application's request is a later one and gets a real plan.
                if (backend.server.requestsFor("/v1/plan").size() == 1) {
                    planStalled = true;
                    return TestSupport::HttpResponse::stalled();
                }
                return TestSupport::HttpResponse::json(
                    200, WireCoding::encode(Testing::backendPlanAnswer(WireCoding::decode<PlanRequest>(request.body))));
            });
        }
        // The cloud works on the home's file with the harness's clock, so the phone and the
        // restarted application share one time.
        cloud = std::make_unique<SyncTest::CloudFixture>(liveWorldCloud(home->cloudFile(), timers));
        QDir().mkpath(QFileInfo(home->cloudFile()).absolutePath());
        phone = std::make_unique<SyncTest::Side>(*cloud, SyncRole::phone, home->path(QStringLiteral("phone.sync")));
        TestSupport::waitFor(phone->coordinator->start());
    }

    void TearDown() override
    {
        // The phone and the application go before the home whose files they use.
        phone.reset();
        app.reset();
        home.reset();
    }

    // Runs the child until it has reported `last` (killing it then when it does not die by itself),
    // with the event loop turning so that the backend here answers it; gives what it reported.
    QStringList runChild(const QString& last, Date start)
    {
        QProcess child;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // Fixed notation with three decimals keeps the start exact to the millisecond:
        // 1700000000.25 becomes "1700000000.250", where the default format would shorten it to
        // "1.7e+09".
        environment.insert(QString::fromLatin1(crashChildVariable),
                           QStringList{QString::fromLatin1(crashName(GetParam())), root.path(),
                                       backend.server.url(QStringLiteral("/")).toString(),
                                       QString::number(start.secondsSince1970(), 'f', 3)}
                               .join(QLatin1Char('|')));
        child.setProcessEnvironment(environment);
        child.setProgram(QCoreApplication::applicationFilePath());
        // Without the filter the child would run the crash tests itself and start children of its
        // own.
        child.setArguments({QStringLiteral("--gtest_filter=LiveAcceptanceCrashChild.*")});
        // Stderr stays apart so that log output cannot get between the reported lines; its end is
        // printed when the child ends in the wrong way.
        child.setProcessChannelMode(QProcess::SeparateChannels);
        child.start();
        EXPECT_TRUE(child.waitForStarted());
        QStringList lines;
        QElapsedTimer waited;
        waited.start();
        // The limit is in real time, as the child has a virtual clock of its own that the parent
        // cannot see.
        while (child.state() != QProcess::NotRunning && waited.elapsed() < 180'000) {
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
            while (child.canReadLine())
                lines.append(QString::fromUtf8(child.readLine()).trimmed());
            // After its report the child is about to kill itself, so it does not matter which kill
            // comes first. A stalled plan has no report, and the flag set by the backend takes its
            // place.
            if (lines.contains(last) || (GetParam() == CrashMoment::planStalled && planStalled)) {
                child.kill();
                break;
            }
        }
        // The child must be gone before the caller opens the same store again, so the kill is
        // followed by a wait.
        if (child.state() != QProcess::NotRunning) {
            child.kill();
            EXPECT_TRUE(child.waitForFinished(30'000));
        }
        // A child that dies right after its report can leave the line unread when the loop ends,
        // so the rest is collected here.
        while (child.canReadLine())
            lines.append(QString::fromUtf8(child.readLine()).trimmed());
        // Death by a signal counts as CrashExit, while one of the child's own exit codes is a
        // normal end and fails here. A child killed for taking too long passes this check, so the
        // caller also looks for the expected line or flag.
        EXPECT_EQ(child.exitStatus(), QProcess::CrashExit)
            << "exit code " << child.exitCode() << "\n" << child.readAllStandardError().right(3000).toStdString();
        return lines;
    }

    // The application started again at `at`, on the same files, its first run over.
    void restart(Date at)
    {
        // The clock only moves forward. From 9:00 a restart at 10:05 advances it by 3900 seconds;
        // a time already reached leaves it alone.
        if (timers->now() < at)
            timers->advance(at.secondsSince(timers->now()));
        chats = home->writeChats();
        // A new sink for each launch, so its count starts at zero.
        sink = std::make_shared<CrashTeeSink>(
            std::make_shared<HttpAnalyticsSink>(backend.server.url(QStringLiteral("/")), QStringLiteral("acceptance-key")));
        app = std::make_unique<LiveWorldApp>(harness, backend.server.url(QStringLiteral("/")), sink);
        harness.searchAllWindows();
        harness.settle();
        // A failed ASSERT leaves only this function, which is why callers check HasFatalFailure()
        // before they go on.
        ASSERT_TRUE(liveWorldSettleUntil(harness, [&] { return app->model->runCount() >= 1 && !app->model->isRunning(); }));
    }

    // Both sides send and fetch until neither has anything left.
    void syncBoth()
    {
        // Both sides send before either fetches, so each round carries changes both ways. Whatever
        // a side makes out of a fetch goes out in the next round; four rounds take 8 virtual
        // seconds.
        for (int round = 0; round < 4; ++round) {
            timers->advance(2);
            harness.settle();
            TestSupport::waitFor(app->model->sync()->send());
            TestSupport::waitFor(phone->coordinator->send());
            TestSupport::waitFor(app->model->sync()->fetch(SyncReason::push));
            TestSupport::waitFor(phone->coordinator->fetch(SyncReason::push));
        }
        harness.settle();
    }

    // Turns each model in the Mac's store into its record's values under the record's name, the
    // form in which the phone's and the cloud's contents are compared.
    SyncTest::Contents macContents() const
    {
        SyncTest::Contents all;
        const std::unique_ptr<Platform::Store::Context> reader = app->model->container()->makeContext();
        for (const auto& model : SyncCore::allModels(*reader))
            all[SyncCore::recordID(*model)->recordName] = SyncCore::recordValues(*SyncRecords::fillRecord(*model));
        return all;
    }

    void expectConvergedWithThePhone()
    {
        // The Mac's contents are read once and compared with both others, so the phone and the
        // cloud are shown to agree with each other as well.
        const SyncTest::Contents macs = macContents();
        SyncTest::expectSame(macs, phone->contents(), "mac and phone");
        SyncTest::expectSame(macs, SyncTest::cloudContents(*cloud->connect()), "mac and cloud");
        // Equal contents would not show a change still queued for sending, so both queues are
        // checked too.
        EXPECT_FALSE(app->model->sync()->hasUnsent());
        EXPECT_FALSE(phone->core->hasUnsent());
    }

    // Counts by the body of each post that reached the backend, from whichever process it came.
    size_t handledPosts() const
    {
        size_t count = 0;
        for (const auto& request : backend.server.requestsFor("/capture/"))
            if (QJsonDocument::fromJson(request.body).object().value(QStringLiteral("event")).toString()
                == QStringLiteral("phone_request_handled"))
                ++count;
        return count;
    }

    QTemporaryDir root;
    std::unique_ptr<LiveWorldHome> home;
    Testing::JobBackend backend;
    // Set by the backend's handler and read by runChild as the sign to kill, then by the test as
    // proof that the moment was reached.
    bool planStalled = false;
    Harness harness{liveWorldAt(9, 0), QSize(400, 300)};
    // Shares the harness's scheduler without owning it: the owner is empty, so releasing the
    // pointer deletes nothing. It is declared after the harness and so is gone before it.
    std::shared_ptr<Platform::VirtualScheduler> timers{std::shared_ptr<void>(), &harness.scheduler()};
    std::unique_ptr<SyncTest::CloudFixture> cloud;
    std::unique_ptr<SyncTest::Side> phone;
    std::shared_ptr<ChatDBFixture> chats;
    std::shared_ptr<CrashTeeSink> sink;
    std::unique_ptr<LiveWorldApp> app;
};

TEST_P(LiveCrash, AfterARestartAndASyncNothingIsLostOrDoneTwice)
{
    // Stays null in the other two cases, and the checks on the request at the end are skipped by
    // that.
    std::shared_ptr<PendingAction> request;
    if (GetParam() == CrashMoment::requestHandled) {
        // A first launch here makes the cloud's zone; the phone answers its question once it sees it, and
        // the application quits before it has heard of the answer.
        restart(liveWorldAt(10, 5));
        if (HasFatalFailure())
            return;
        syncBoth();
        const auto questions = phone->container->mainContext().fetch<TaskQuestion>();
        // The question was made by the Mac's run and came to the phone in the sync above, so this
        // also proves that the cloud works before anything is killed.
        ASSERT_EQ(questions.size(), 1u);
        request = TaskActions::answerQuestion(*questions[0], QStringLiteral("Friday"), phone->container->mainContext(),
                                              timers->now());
        ASSERT_NE(request, nullptr);
        // The answer is saved and sent from the phone's side alone. There is no fetch on the Mac
        // after it, which leaves the request for the child to find.
        phone->save();
        harness.advance(2);
        TestSupport::waitFor(phone->coordinator->send());
        ASSERT_EQ(SyncTest::cloudContents(*cloud->connect()).count(SyncCore::recordID(*request)->recordName), 1u)
            << "the request is in the cloud";
        // Closes the application here before the child opens the same files.
        app.reset();
    }
    // The child's clock must not start before what is already in the store: the first launch was
    // at 10:05 and the sync took seconds, so 10:10 lies after both. The other cases have no
    // earlier launch and start at 9:00.
    const Date childStart = GetParam() == CrashMoment::requestHandled ? liveWorldAt(10, 10) : liveWorldAt(9, 0);
    // For a stalled plan this is a text that the child does not print, so only the backend's flag
    // ends the wait.
    const QString last = GetParam() == CrashMoment::tickSaved        ? QStringLiteral("tick saved")
                         : GetParam() == CrashMoment::requestHandled ? QStringLiteral("request handled")
                                                                     : QStringLiteral("never said");
    const QStringList lines = runChild(last, childStart);
    // The kill proves nothing unless the moment was reached, so this is a hard stop; the message
    // lists the lines that did arrive.
    if (GetParam() == CrashMoment::planStalled)
        ASSERT_TRUE(planStalled) << lines.join(QLatin1Char('/')).toStdString();
    else
        ASSERT_TRUE(lines.contains(last)) << lines.join(QLatin1Char('/')).toStdString();

    // An hour after the child's start: a run is due at launch.
    restart(childStart.addingSeconds(3900));
    if (HasFatalFailure())
        return;
    EXPECT_TRUE(app->openWindows().isEmpty()) << "no setup: " << app->openWindows().join(QLatin1Char(' ')).toStdString();
    EXPECT_FALSE(app->model->isSettingUp());
    syncBoth();

    const QString store = app->model->container()->storePath().value_or(QString());
    // Read from the file by sqlite rather than through the model. The output is two numbers such
    // as "2|2"; a task stored twice under one title would give "3|2" and fail the comparison.
    const QString counts = TestSupport::sqliteOutput(store, QStringLiteral("SELECT count(*), count(DISTINCT title) FROM TaskItem;"));
    const QStringList pair = counts.split(QLatin1Char('|'));
    ASSERT_EQ(pair.size(), 2) << counts.toStdString();
    EXPECT_EQ(pair[0], pair[1]) << "a task twice";
    // Catches what the comparison cannot: a lost task, or a second copy under another title.
    EXPECT_EQ(pair[0].toInt(), 2);

    if (GetParam() == CrashMoment::tickSaved) {
        const auto task = crashTask(*app->model->container()->makeContext(), crashTicked);
        ASSERT_NE(task, nullptr);
        EXPECT_EQ(task->status(), TaskStatus::done) << "the tick is kept";
        EXPECT_EQ(app->model->settings().aboutMe, crashAboutMe) << "the settings are kept";
        const std::unique_ptr<Platform::Store::Context> reader = phone->container->makeContext();
        // The task has the same id on both sides. findModel looks by entity name, which is what
        // makes the cast to TaskItem hold.
        const auto onPhone = std::static_pointer_cast<TaskItem>(SyncCore::findModel(QStringLiteral("TaskItem"), task->id(), *reader));
        ASSERT_NE(onPhone, nullptr);
        EXPECT_EQ(onPhone->status(), TaskStatus::done) << "and reaches the phone";
    }
    if (request) {
        // A fresh context reads what the sync stored on the phone, not the object that the phone's
        // main context made when it answered.
        const std::unique_ptr<Platform::Store::Context> reader = phone->container->makeContext();
        const auto seen = std::static_pointer_cast<PendingAction>(
            SyncCore::findModel(QStringLiteral("PendingAction"), request->id(), *reader));
        ASSERT_NE(seen, nullptr);
        EXPECT_TRUE(seen->processedAt().has_value()) << "processed";
        EXPECT_EQ(seen->outcome(), RequestOutcome::planned);
        // The child died before it could report the request, and the launch after it does not report
        // it either: the report is lost, never made twice. The child posts nothing after its save.
        EXPECT_EQ(handledPosts(), 0u) << "the killed child reported nothing";
        // This counts what the restarted application tracked, while the line above counts what
        // reached the backend from any launch.
        EXPECT_LE(sink->handled(), 1u) << "never reported twice";
    }
    expectConvergedWithThePhone();
}

INSTANTIATE_TEST_SUITE_P(Moments, LiveCrash,
                         ::testing::Values(CrashMoment::tickSaved, CrashMoment::planStalled, CrashMoment::requestHandled),
                         [](const ::testing::TestParamInfo<CrashMoment>& info) { return std::string(crashName(info.param)); });

} // namespace
