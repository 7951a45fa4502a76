/*
 * Drives the whole desktop program as a user would, against a temporary home, a local HTTP backend
 * and a second sync side that plays the phone. The fixture owns that world: the home supplies the
 * files the program reads, the backend records each request for later checks, and the phone
 * exchanges data with the Mac through one cloud file. Time is virtual, so nothing falls due until
 * a test moves the clock with advanceTo or the harness, while settleUntil waits for work that ends
 * on its own. Results are compared in several places at once: on screen, in the store, in the
 * settings file and in the requests sent.
 */
#include "LiveWorld.h"

#include <HalvornEngine/SettingsStore.h>
#include <HalvornJobs/PlanWire.h>
#include <HalvornJobs/TriageWire.h>
#include <HalvornJobs/WireCoding.h>
#include <HalvornMacUI/main/MainWindow.h>
#include <HalvornMacUI/setup/OnboardingView.h>
#include <HalvornMacUI/settings/SettingsView.h>
#include <HalvornMacUI/setup/SetupComponents.h>
#include <HalvornMacUI/setup/SetupPages.h>
#include <HalvornModel/PendingAction.h>
#include <HalvornModel/PlanSlot.h>
#include <HalvornModel/TaskActions.h>
#include <HalvornModel/TaskItem.h>
#include <HalvornModel/TaskQuestion.h>
#include <HalvornUI/components/AXID.h>
#include <HalvornUI/effects/RewardCenter.h>
#include <HalvornUI/review/ReviewQueue.h>
#include <PlatformStore/Context.h>
#include <PlatformView/Colors.h>
#include <PlatformView/Environment.h>
#include <PlatformView/TextView.h>
#include <PlatformView/Typography.h>
#include <TestSupport/Coro.h>
#include <TestSupport/Oracle.h>

#include <QAbstractButton>
#include <QAction>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPlainTextEdit>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <HalvornModel/PlatformWords.h>
#include <HalvornReaders/SourceHome.h>

using namespace Halvorn;
using namespace Halvorn::Acceptance;
using Platform::Date;
using Platform::View::Testing::Harness;

namespace {

// The live world, from a fresh home whose setup has not begun.
class LiveAcceptance : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A fatal failure here keeps the test body from running, so no step has to check again
        // that the temporary folder exists.
        ASSERT_TRUE(root.isValid());
        // Comes before the phone's cloud below, which takes its file path from the home.
        home = std::make_unique<LiveWorldHome>(root.path());
        // Signed out of the cloud account at first.
        defaults = Platform::UserDefaults::standard(appFolders());
        defaults->set(QString::fromLatin1(Platform::Cloud::CloudAccount::locationKey), QString());
        KeychainTokenStore().save(QStringLiteral("acceptance-device-token"));
        // The handler captures the fixture and reads versionRequired anew on each request, so a
        // test changes the backend's answer by flipping the flag, without registering another
        // handler.
        backend.server.handle("/v1/version", [this](const TestSupport::HttpRequest&) {
            return TestSupport::HttpResponse::json(200, liveWorldVersionAnswer(versionRequired));
        });
        phoneCloud = std::make_unique<SyncTest::CloudFixture>(liveWorldCloud(home->cloudFile(), timers));
    }

    void TearDown() override
    {
        // The order follows who uses what: the phone and the app have files in the home, and the
        // app was handed the sink, so both go before those. Resetting a pointer that was never
        // filled is harmless, which covers a test that starts no phone.
        phone.reset();
        app.reset();
        sink.reset();
        home.reset();
    }

    void startApp()
    {
        // Analytics go to the same local server as the job calls; posted() later picks them out by
        // their path.
        sink = std::make_shared<HttpAnalyticsSink>(backend.server.url(QStringLiteral("/")), QStringLiteral("acceptance-key"));
        app = std::make_unique<LiveWorldApp>(harness, backend.server.url(QStringLiteral("/")), sink);
        // The program opens windows of its own beside the harness's root, and the later clicks and
        // lookups have to reach into them.
        harness.searchAllWindows();
        harness.settle();
    }

    void startPhone()
    {
        // The cloud file's folder may not exist yet, since the phone can be the first to use it.
        QDir().mkpath(QFileInfo(home->cloudFile()).absolutePath());
        phone = std::make_unique<SyncTest::Side>(*phoneCloud, SyncRole::phone, home->path(QStringLiteral("phone.sync")));
        // Blocks until the coordinator has started, so that a caller may fetch or send straight
        // away.
        TestSupport::waitFor(phone->coordinator->start());
    }

    // Valid only after startApp(); before that there is no app to dereference.
    AppModel& model() const { return *app->model; }

    bool settleUntil(const std::function<bool()>& done) { return liveWorldSettleUntil(harness, done); }
    // Waits for two things together: the model's running total has reached the count and no run is
    // under way. The count is a total, not an increment, so a caller who wants one more run passes
    // the earlier total plus one.
    bool runsFinished(int count)
    {
        return settleUntil([&] { return model().runCount() >= count && !model().isRunning(); });
    }

    // Moves the one clock on to `target`, a timer at a time, letting every run that falls due end before
    // time goes on.
    ::testing::AssertionResult advanceTo(Date target)
    {
        for (;;) {
            harness.settle();
            // Without an app there are no runs to wait for, and the clock simply moves. With one,
            // a run that does not end becomes a failure the caller can assert on.
            if (app && !settleUntil([&] { return !model().isRunning(); }))
                return ::testing::AssertionFailure() << "a run never ended";
            const double left = target.secondsSince(timers->now());
            // A target that is now or already past succeeds without moving the clock, but only
            // after the settling above.
            if (left <= 0)
                return ::testing::AssertionSuccess();
            // A negative answer means no timer is waiting, so the rest is crossed in one step.
            // With 60 seconds left and a timer due in 25, the loop moves 25, lets the run finish,
            // then looks again and moves at most the remaining 35. No step asks for more than what
            // is left.
            const double next = timers->secondsUntilNext();
            harness.advance(next < 0 || next > left ? left : next);
        }
    }

    QString pageTitle() const
    {
        return setupPageTitle(Platform::Desktop::findWindow(QStringLiteral("onboarding"), false));
    }

    MainWindow* mainWindow() const
    {
        // A cast from null gives null, so the result is null both when no such window is open and
        // when it is of another type. walkSetup relies on this to show that the main window is not
        // there yet.
        return dynamic_cast<MainWindow*>(Platform::Desktop::findWindow(QStringLiteral("main"), false));
    }

    std::vector<TestSupport::HttpRequest> asked(const char* path) const
    {
        // Hands back a copy of the requests so far; later requests do not appear in it, which is
        // why callers ask again after moving the clock.
        const QList<TestSupport::HttpRequest> found = backend.server.requestsFor(path);
        return {found.begin(), found.end()};
    }

    // The analytics posts of one event name, as the endpoint received them.
    std::vector<QJsonObject> posted(const QString& event) const
    {
        std::vector<QJsonObject> found;
        for (const auto& request : backend.server.requestsFor("/capture/")) {
            // A body that is not a JSON object parses to an empty one, whose event name is empty,
            // so it falls out of the comparison below instead of failing.
            const QJsonObject body = QJsonDocument::fromJson(request.body).object();
            if (body.value(QStringLiteral("event")).toString() == event)
                found.push_back(body);
        }
        return found;
    }

    // The store file of the Mac as the sqlite3 CLI reads it.
    QString storeQuery(const QString& query) const
    {
        // Reads the file with a separate tool, so a row counts only if the program really wrote
        // it, not because an object in memory says so.
        return TestSupport::sqliteOutput(model().container()->storePath().value_or(QString()), query);
    }

    // The Now screen's task rows by their spoken names.
    std::set<QString> rowsOnScreen(const char* identifier) const
    {
        // A set, so the order of rows does not matter and two rows of the same name count as one.
        // Where duplicates matter, the tests count rows in the store instead.
        std::set<QString> names;
        for (QWidget* row : harness.findAll(QString::fromLatin1(identifier)))
            names.insert(row->accessibleName());
        return names;
    }

    // The engine settings in the suite file, as plistlib and json read them.
    QJsonObject storedSettingsWithPython() const
    {
        // The file follows a change within half a second, off this thread; another process sees it then.
        defaults->synchronize();
        // The script prints an empty object when the key is missing or holds something other than
        // bytes. The caller then sees missing values in its own checks rather than a failed
        // script.
        const TestSupport::ProcessResult result = TestSupport::python(
            QStringLiteral("import json, plistlib, sys\n"
                           "with open(sys.argv[1], 'rb') as f:\n"
                           "    data = plistlib.load(f)\n"
                           "print(data['engineSettings'].decode() if isinstance(data.get('engineSettings'), bytes) else '{}')\n"),
            {*defaults->filePath()});
        // Not an ASSERT, because GoogleTest's fatal assertions can only return from a function
        // that returns void.
        EXPECT_EQ(result.exitCode, 0) << result.err.toStdString();
        return QJsonDocument::fromJson(result.out).object();
    }

    // Every open window of the application as the user sees it, into <build>/screenshots/acceptance/.
    void renderWindows(const QString& step)
    {
        // Whatever moves has come to rest.
        harness.advance(1);
        // Drawn through the program's own look, not the toolkit's default colours.
        const Platform::View::ColorScheme scheme = DesktopLook::colorSchemeOf(app->appearance().colorScheme());
        // Compares the application's palette with the scheme the app reports, so a picture drawn
        // in the wrong colours fails here and not only to the eye.
        EXPECT_EQ(QApplication::palette().color(QPalette::Window), Platform::View::schemePalette(scheme).color(QPalette::Window));
        const QDir folder(Harness::screenshotDirectory() + QStringLiteral("/acceptance"));
        folder.mkpath(QStringLiteral("."));
        QWidgetList windows = QApplication::topLevelWidgets();
        for (QWidget* window : windows) {
            // The harness's own root is a top-level widget too, but no window of the application.
            if (!window->isVisible() || window == harness.root())
                continue;
            // The panel is recognised by its pointer and named by hand; other windows are named by
            // their desktop id, and one without an id is skipped.
            const QString id = window == app->panel()->window() ? QStringLiteral("panel") : Platform::Desktop::windowId(window);
            if (id.isEmpty())
                continue;
            EXPECT_EQ(Platform::View::Environment::value(window, Platform::View::colorScheme), scheme) << id.toStdString();
            // Step and window id make up the name: step 2-first-run and the main window give
            // live-2-first-run-main.png. A step name used twice would overwrite the earlier
            // picture.
            const QString path = folder.filePath(QStringLiteral("live-%1-%2.png").arg(step, id));
            EXPECT_TRUE(window->grab().save(path)) << path.toStdString();
        }
    }

    // The texts of a window that do not show whole: shorter than their lines need, or cut off by a widget
    // around them (a scroll area's viewport excepted, which shows part of what it holds by design). A
    // text that ends in an ellipsis counts as shown.
    static QStringList cutTexts(QWidget* window)
    {
        QStringList cut;
        for (auto* text : window->findChildren<Platform::View::TextView*>()) {
            if (!text->isVisible() || text->text().isEmpty())
                continue;
            // Asks how tall the text has to be at the width it has now. A text that wraps to 60
            // pixels but got 40 is reported as "(40 of 60)", and the clipping check below is
            // skipped, so each text is listed at most once.
            const int needed = text->heightForWidth(text->width());
            if (text->height() < needed) {
                cut.push_back(QStringLiteral("%1 (%2 of %3)").arg(text->text()).arg(text->height()).arg(needed));
                continue;
            }
            // All rectangles are mapped to the window's coordinates, since a parent's own
            // coordinates could not be intersected with those of its child.
            QRect shown(text->mapTo(window, QPoint(0, 0)), text->size());
            // Narrows the visible part by each enclosing widget, up to but not including the
            // window. A text 20 high at y 90 inside a parent 100 high that starts at 0 keeps 10
            // and is listed as "shows 10 of 20". One wholly outside its parent leaves an empty
            // rectangle of height 0.
            for (QWidget* around = text->parentWidget(); around && around != window; around = around->parentWidget()) {
                // Ends the climb altogether: widgets further out than the scroll area are not
                // intersected either.
                if (around->inherits("QAbstractScrollArea") || around->objectName() == QLatin1String("qt_scrollarea_viewport"))
                    break;
                shown &= QRect(around->mapTo(window, QPoint(0, 0)), around->size());
            }
            // Only height is compared, so a text that merely loses some width to a parent is not
            // listed.
            if (shown.height() < text->height())
                cut.push_back(QStringLiteral("%1 (shows %2 of %3)").arg(text->text()).arg(shown.height()).arg(text->height()));
        }
        return cut;
    }

    QAction* replanAction() const
    {
        // Matches by prefix because the same action changes its text while a request waits;
        // "Replanning" begins with "Replan" as well. Needs an open main window, and gives null
        // when no action matches.
        for (QAction* action : mainWindow()->findChildren<QAction*>())
            if (action->text().startsWith(QStringLiteral("Replan")))
                return action;
        return nullptr;
    }

    // Step 1: the setup window, page by page, as the user changes the home between them.
    void walkSetup()
    {
        // The broken chat file has to be in place before the app starts, as the Messages page is
        // meant to find it and stay put.
        home->writeGarbageChats();
        startPhone();
        startApp();
        ASSERT_EQ(app->openWindows(), QStringList{QStringLiteral("onboarding")}) << "only the setup window";
        ASSERT_EQ(mainWindow(), nullptr);
        ASSERT_EQ(pageTitle().toStdString(), std::string("What Halvorn reads, and where it goes"));
        QWidget* setupWindow = Platform::Desktop::findWindow(QStringLiteral("onboarding"), false);
        UI::RewardCenter* center = Platform::View::Environment::value(setupWindow, UI::rewardCenter);
        ASSERT_NE(center, nullptr);
        int effects = 0;
        // The signal can come several times while one effect is active. Inserting the id into
        // seenEffects succeeds only the first time, so each setupDone effect adds one to the count
        // however often it is announced.
        QObject::connect(center, &UI::RewardCenter::activeChanged, center, [&] {
            for (const auto& active : center->active())
                if (active.source == UI::RewardSourceID(QStringLiteral("setupDone")) && seenEffects.insert(active.id).second)
                    ++effects;
        });

        harness.click(QString::fromLatin1(SetupID::understandButton));
        ASSERT_EQ(pageTitle().toStdString(), std::string("Let Halvorn read Messages and Mail"));
        // Coming back to the application is what makes setup look at the home again; without it,
        // the check below would say nothing about the broken file.
        app->activate();
        harness.settle();
        EXPECT_EQ(pageTitle().toStdString(), std::string("Let Halvorn read Messages and Mail")) << "a garbage chat.db holds the page";

        // Writing the real chats changes nothing on screen by itself. The title is checked before
        // and after the activation to prove that the activation, not the file change, turns the
        // page.
        chats = home->writeChats();
        EXPECT_EQ(pageTitle().toStdString(), std::string("Let Halvorn read Messages and Mail")) << "only an activation looks again";
        app->activate();
        harness.settle();
        ASSERT_EQ(pageTitle().toStdString(), std::string("Set up Apple Mail"));

        // Here the button does the looking, first with no Mail data, so that the page stays, and
        // then with the data written.
        harness.click(QString::fromLatin1(Setup::CheckAgain::identifier));
        EXPECT_EQ(pageTitle().toStdString(), std::string("Set up Apple Mail")) << "no Mail data holds the page";
        home->writeMail();
        harness.click(QString::fromLatin1(Setup::CheckAgain::identifier));
        ASSERT_EQ(pageTitle().toStdString(), std::string("Allow Contacts and Calendar"));

        // Written before the button is pressed, so that both sources exist when access is allowed.
        home->writeContactsAndCalendar();
        harness.click(QString::fromLatin1(SetupID::allowButton));
        // The page does not have to turn within the click, so this waits for it. The expected
        // title passes through PlatformWords because its wording is adapted to the platform.
        ASSERT_TRUE(settleUntil([&] { return pageTitle() == PlatformWords::replaced(u"Sign in to iCloud"); })) << pageTitle().toStdString();

        app->activate();
        harness.settle();
        EXPECT_EQ(pageTitle().toStdString(), PlatformWords::replaced(u"Sign in to iCloud").toStdString()) << "signed out: the page holds";
        // Filling in the location signs the user in; SetUp had left it blank. The page again holds
        // until the next activation.
        defaults->set(QString::fromLatin1(Platform::Cloud::CloudAccount::locationKey), home->cloudFile());
        EXPECT_EQ(pageTitle().toStdString(), PlatformWords::replaced(u"Sign in to iCloud").toStdString()) << "only an activation looks again";
        app->activate();
        harness.settle();
        ASSERT_EQ(pageTitle().toStdString(), std::string("You're all set"));
        // A further activation on the done page gives the effect a chance to play again, which the
        // count of 1 rules out.
        app->activate();
        harness.settle();
        EXPECT_EQ(effects, 1) << "the effect plays once";

        renderWindows(QStringLiteral("1-setup-done"));
        // Finishing setup swaps the windows: the list checked below must hold the main window
        // alone, so the setup window has to be gone.
        harness.click(QString::fromLatin1(SetupID::openHalvornButton));
        harness.advance(1);
        ASSERT_EQ(app->openWindows(), QStringList{QStringLiteral("main")});
        EXPECT_TRUE(QFileInfo::exists(QDir(qEnvironmentVariable("XDG_CONFIG_HOME")).filePath(QStringLiteral("autostart/halvorn.desktop"))))
            << "the autostart entry";
        // Another process reads the file next, so pending changes are written out first.
        defaults->synchronize();
        const TestSupport::ProcessResult stored = TestSupport::python(
            QStringLiteral("import json, plistlib, sys\n"
                           "with open(sys.argv[1], 'rb') as f:\n"
                           "    data = plistlib.load(f)\n"
                           "print(json.dumps({k: data.get(k) for k in ('onboardingFinished', 'CloudDatabasePath')}))\n"),
            {*defaults->filePath()});
        ASSERT_EQ(stored.exitCode, 0) << stored.err.toStdString();
        // Compares the whole object, and a key missing from the file arrives as null, so an absent
        // value fails just as a wrong one does.
        EXPECT_EQ(QJsonDocument::fromJson(stored.out).object(),
                  (QJsonObject{{QStringLiteral("onboardingFinished"), true},
                               {QStringLiteral("CloudDatabasePath"), home->cloudFile()}}));
    }

    // Step 2: the first run after setup.
    void checkFirstRun()
    {
        // Nothing starts this run by hand; finishing setup has to lead to it. The exact request
        // counts below then also show that it was the only one.
        ASSERT_TRUE(runsFinished(1)) << "the first run";
        harness.settle();
        EXPECT_EQ(asked("/v1/me").size(), 1u);
        EXPECT_EQ(asked("/v1/triage").size(), 1u);
        const auto plans = asked("/v1/plan");
        ASSERT_EQ(plans.size(), 1u);
        EXPECT_EQ(WireCoding::decode<PlanRequest>(plans[0].body).mode, PlanMode::morning);

        std::set<QString> titles;
        // Only active tasks are collected here. The row count from the store file then rules out
        // further rows that the set of titles would hide, such as a duplicate or a task in another
        // state.
        for (const auto& task : model().container()->mainContext().fetch<TaskItem>())
            if (task->status() == TaskStatus::active)
                titles.insert(task->title());
        EXPECT_EQ(titles, (std::set<QString>{QStringLiteral("Send the report"), QStringLiteral("Book the venue")}));
        EXPECT_EQ(storeQuery(QStringLiteral("SELECT count(*) FROM TaskItem;")).toStdString(), "2");
        const TriageRequest triage = WireCoding::decode<TriageRequest>(asked("/v1/triage").front().body);
        EXPECT_EQ(triage.conversations.size(), 2u) << "the chat and the mail, in one batch";
        EXPECT_EQ(rowsOnScreen(UI::AXID::nowTaskRow), titles);

        // Builds the queue from the store just as a check value, then holds the sidebar's number
        // against it, so the two cannot drift apart unnoticed.
        const auto queue = UI::ReviewQueue::load(model().container()->mainContext(), timers->now());
        EXPECT_EQ(queue.size(), 1u) << "the one question";
        EXPECT_EQ(mainWindow()->content()->sidebar()->reviewCount(), static_cast<int>(queue.size()));
        // Has to be fatal, because the optional is dereferenced in the next statement.
        ASSERT_TRUE(model().lastRunStartedAt());
        // Converted to the world's time zone, so the expected text does not depend on the zone of
        // the machine that runs the test.
        const QString at = QLocale().toString(model().lastRunStartedAt()->toQDateTime().toTimeZone(liveWorldZone).time(),
                                              QLocale::ShortFormat);
        EXPECT_EQ(harness.find(QString::fromLatin1(UI::AXID::sidebarStatus))->accessibleName(),
                  QStringLiteral("Updated ") + at);
    }

    std::shared_ptr<TaskItem> storedTask(const QString& title) const
    {
        // Reads through a new context on each call, so the answer reflects what was saved and not
        // unsaved changes in the main context. The first task of that title wins; null means there
        // is none.
        for (const auto& task : model().container()->makeContext()->fetch<TaskItem>())
            if (task->title() == title)
                return task;
        return nullptr;
    }

    std::shared_ptr<TaskItem> phoneTask(const QUuid& id) const
    {
        const std::unique_ptr<Platform::Store::Context> reader = phone->container->makeContext();
        // The static cast checks nothing, so the entity name in the string and the type in the
        // cast must be changed together. A task not found stays null through the cast.
        return std::static_pointer_cast<TaskItem>(SyncCore::findModel(QStringLiteral("TaskItem"), id, *reader));
    }

    // Declared first and therefore destroyed last, so the folder is still there while the other
    // members go away.
    QTemporaryDir root;
    std::unique_ptr<LiveWorldHome> home;
    std::optional<Platform::UserDefaults> defaults;
    Harness harness{liveWorldAt(9, 0), QSize(400, 300)};
    // Shares the harness's scheduler without owning it: the pointer is built on an empty owner, so
    // releasing it deletes nothing. It must stay declared after the harness, whose scheduler it
    // needs at construction, and must not be used once the harness is gone.
    std::shared_ptr<Platform::VirtualScheduler> timers{std::shared_ptr<void>(), &harness.scheduler()};
    Testing::JobBackend backend;
    bool versionRequired = false;
    // Declared before the phone, which is built on a reference to it and so has to be destroyed
    // first.
    std::unique_ptr<SyncTest::CloudFixture> phoneCloud;
    std::unique_ptr<SyncTest::Side> phone;
    std::shared_ptr<ChatDBFixture> chats;
    std::shared_ptr<HttpAnalyticsSink> sink;
    std::unique_ptr<LiveWorldApp> app;
    // Ids of the effects already counted in walkSetup.
    std::set<QUuid> seenEffects;
};

// A copy of another computer's home in a folder of its own, named on the command line: the setup
// finds Messages and Mail there and reaches its done page with nothing of them in the home.
TEST_F(LiveAcceptance, SetupReadsTheHomeTheSettingNamesAndReachesTheDonePage)
{
    const QString copied = home->path(QStringLiteral("copied-home"));
    // Has to come before the write calls below, so that Messages, Mail, contacts and calendar land
    // in the copied folder and not in the home.
    home->setLibraryHome(copied);
    chats = home->writeChats();
    home->writeMail();
    home->writeContactsAndCalendar();
    // Set before the start, so setup finds the user signed in and goes from Contacts and Calendar
    // straight to the done page.
    defaults->set(QString::fromLatin1(Platform::Cloud::CloudAccount::locationKey), home->cloudFile());
    // Takes the form of a command line: the program's name, then a dash and the setting's key,
    // then its value.
    Platform::UserDefaults::setArguments(
        {QStringLiteral("Halvorn"), QStringLiteral("-") + QString::fromLatin1(SourceHome::settingKey), copied});
    startApp();
    // The arguments are static state that outlives this fixture, so they are cleared once the app
    // has started; otherwise a later test would start with them too.
    Platform::UserDefaults::setArguments({});
    ASSERT_EQ(pageTitle().toStdString(), std::string("What Halvorn reads, and where it goes"));
    harness.click(QString::fromLatin1(SetupID::understandButton));
    // Two pages are skipped at once, Messages and Mail access as well as the Apple Mail setup, as
    // both find their data.
    ASSERT_EQ(pageTitle().toStdString(), std::string("Allow Contacts and Calendar"))
        << "Messages and Mail are found in the named folder";
    harness.click(QString::fromLatin1(SetupID::allowButton));
    ASSERT_TRUE(settleUntil([&] { return pageTitle() == QStringLiteral("You're all set"); })) << pageTitle().toStdString();
    EXPECT_FALSE(QFileInfo::exists(QDir(home->home()).filePath(QStringLiteral("Library")))) << "nothing in the home";
    renderWindows(QStringLiteral("named-home-setup-done"));
}

// One long day in a single world: each step builds on what the earlier ones left behind, so the
// steps cannot be reordered or run alone. Counts are therefore mostly taken before an action and
// compared afterwards.
TEST_F(LiveAcceptance, SetUpRunTickTellRequestAndGate)
{
    // 1. Setup, page by page.
    walkSetup();
    // A failed ASSERT inside a helper returns from that helper only. Without this check the test
    // would go on with windows that may not exist.
    if (HasFatalFailure())
        return;

    // 2. The first run.
    checkFirstRun();
    if (HasFatalFailure())
        return;

    renderWindows(QStringLiteral("2-first-run"));
    EXPECT_EQ(cutTexts(app->panel()->window()).join(QLatin1Char('/')).toStdString(), "") << "the panel's texts show whole";
    EXPECT_EQ(cutTexts(mainWindow()).join(QLatin1Char('/')).toStdString(), "") << "the main window's texts show whole";
    {
        // The smallest window at the largest text size gives every text the height of its lines. (Texts
        // that end in an ellipsis are not looked at here.)
        const QSize before = mainWindow()->size();
        mainWindow()->resize(780, 560);
        // The cast gives both entries of the list the same type, which the loop needs to deduce
        // what it runs over.
        for (QWidget* window : {static_cast<QWidget*>(mainWindow()), app->panel()})
            Platform::View::Environment::set(window, Platform::View::typeSize, Platform::View::TypeSize::accessibility3);
        harness.advance(1);
        renderWindows(QStringLiteral("2-small-accessibility3"));
        EXPECT_EQ(cutTexts(mainWindow()).join(QLatin1Char('/')).toStdString(), "") << "780x560 at accessibility3";
        EXPECT_EQ(cutTexts(app->panel()).join(QLatin1Char('/')).toStdString(), "") << "the panel at accessibility3";
        // The text size is set to large outright, while the window returns to the size kept in
        // before, so the later steps and pictures do not inherit the cramped layout.
        for (QWidget* window : {static_cast<QWidget*>(mainWindow()), app->panel()})
            Platform::View::Environment::set(window, Platform::View::typeSize, Platform::View::TypeSize::large);
        mainWindow()->resize(before);
        harness.advance(1);
    }

    // 3. A tick in the panel and its Undo; ticked again, the phone has it done after a sync.
    ASSERT_TRUE(advanceTo(timers->now().addingSeconds(60)));
    if (!app->panel()->isVisible())
        app->clickStatusItem();
    harness.settle();
    ASSERT_NE(app->panel(), nullptr);
    ASSERT_TRUE(app->panel()->isVisible());
    const QString ticked = QStringLiteral("Send the report");
    QWidget* tick = liveWorldPanelTick(harness, ticked);
    ASSERT_NE(tick, nullptr) << "the panel lists today's tasks";
    harness.click(tick);
    // Half a second is enough for the Undo button to show and short enough that the tick can still
    // be taken back.
    harness.advance(0.5);
    ASSERT_TRUE(harness.exists(QString::fromLatin1(UI::AXID::menuUndoButton)));
    harness.click(QString::fromLatin1(UI::AXID::menuUndoButton));
    harness.advance(1);
    ASSERT_NE(storedTask(ticked), nullptr);
    EXPECT_EQ(storedTask(ticked)->status(), TaskStatus::active) << "Undo keeps it open in the store";
    EXPECT_TRUE(rowsOnScreen(UI::AXID::nowTaskRow).contains(ticked)) << "and on screen";

    // Looked up afresh, because the earlier pointer would dangle if the panel had rebuilt its row
    // after the Undo.
    tick = liveWorldPanelTick(harness, ticked);
    ASSERT_NE(tick, nullptr);
    harness.click(tick);
    ASSERT_TRUE(advanceTo(timers->now().addingSeconds(30)));
    EXPECT_EQ(storedTask(ticked)->status(), TaskStatus::done);
    ASSERT_TRUE(storedTask(ticked)->doneAt().has_value());
    // The tick came 30 seconds ago in virtual time, so its age lies between 0 and 30, with 10 to
    // spare. A stamp from the machine's real clock would fall outside these bounds.
    EXPECT_LE(timers->now().secondsSince(*storedTask(ticked)->doneAt()), 40) << "done on the world's clock";
    EXPECT_GE(timers->now().secondsSince(*storedTask(ticked)->doneAt()), 0) << "done on the world's clock";
    EXPECT_EQ(storeQuery(QStringLiteral("SELECT count(*) FROM TaskItem WHERE title = 'Send the report';")), QStringLiteral("1"));
    TestSupport::waitFor(phone->coordinator->fetch(SyncReason::push));
    // The id comes from the Mac's store and is looked up on the phone, so the check fails if
    // syncing made a new task under the same title.
    const QUuid tickedID = storedTask(ticked)->id();
    ASSERT_NE(phoneTask(tickedID), nullptr) << "the phone never heard of the task";
    EXPECT_EQ(phoneTask(tickedID)->status(), TaskStatus::done);

    // 4. Saturday becomes a working day and the user tells about themselves: the next run says both.
    harness.click(QString::fromLatin1(UI::AXID::sidebarSettingsButton));
    harness.settle();
    SettingsSwitch* saturday = nullptr;
    // Hidden switches of the same name are passed over, since a click has to land on the one the
    // user sees.
    for (SettingsSwitch* candidate : mainWindow()->findChildren<SettingsSwitch*>())
        if (candidate->text() == QStringLiteral("Saturday") && candidate->isVisible())
            saturday = candidate;
    ASSERT_NE(saturday, nullptr);
    // Must start unchecked, or the click below would switch Saturday off.
    ASSERT_FALSE(saturday->isChecked());
    harness.click(saturday);
    EXPECT_TRUE(saturday->isChecked());
    QPlainTextEdit* aboutMe = nullptr;
    for (QPlainTextEdit* candidate : mainWindow()->findChildren<QPlainTextEdit*>())
        if (candidate->accessibleName() == QStringLiteral("About me"))
            aboutMe = candidate;
    ASSERT_NE(aboutMe, nullptr);
    const QString aboutText = QStringLiteral("I am Anna, call me Annie");
    aboutMe->setFocus();
    QTest::keyClicks(aboutMe, aboutText);
    harness.settle();
    EXPECT_EQ(model().settings().aboutMe, aboutText);
    EXPECT_TRUE(model().settings().workingHours.contains(7)) << "Saturday is stored as weekday 7";

    // A new message, so that the next run has something to triage.
    chats.reset();
    // The file is written again with the current virtual time, after the old fixture was let go,
    // so there is a message newer than the last run.
    chats = home->writeChats(timers->now());
    const size_t triagesBefore = asked("/v1/triage").size();
    const int runsBefore = model().runCount();
    // An hour and 100 seconds, so that an hourly run falls due within the span; advanceTo also
    // waits for it to end.
    ASSERT_TRUE(advanceTo(timers->now().addingSeconds(3700)));
    ASSERT_GT(model().runCount(), runsBefore) << "the hourly run";
    const auto triages = asked("/v1/triage");
    ASSERT_GT(triages.size(), triagesBefore);
    EXPECT_EQ(WireCoding::decode<TriageRequest>(triages.back().body).aboutMe, aboutText);
    // The file follows a change by up to half a second of the wall clock, which virtual time does not move.
    model().settingsStore().defaults().synchronize();
    const QJsonObject storedSettings = storedSettingsWithPython();
    EXPECT_EQ(storedSettings.value(QStringLiteral("aboutMe")).toString(), aboutText) << "in the suite file";
    // JSON object keys are strings, so weekday 7 is looked up as "7".
    EXPECT_TRUE(storedSettings.value(QStringLiteral("workingHours")).toObject().contains(QStringLiteral("7")));

    // 5. Past the re-plan's cool-down, the phone answers the question and asks for a re-plan: one run
    // after the pending delay.
    ASSERT_TRUE(advanceTo(timers->now().addingSeconds(16 * 60)));
    // Leaves the settings, because the plan's rows are later looked for on the Now screen.
    harness.clickRow(QStringLiteral("Now"));
    harness.settle();
    // The phone can answer only a question it has received, so it fetches before reading its own
    // store.
    TestSupport::waitFor(phone->coordinator->fetch(SyncReason::push));
    const auto questions = phone->container->mainContext().fetch<TaskQuestion>();
    ASSERT_EQ(questions.size(), 1u);
    const QString answerText = QStringLiteral("Friday suits");
    const std::shared_ptr<PendingAction> answer =
        TaskActions::answerQuestion(*questions[0], answerText, phone->container->mainContext(), timers->now());
    ASSERT_NE(answer, nullptr);
    // The second request goes in by hand next to the answer. Both are saved and then sent in one
    // go, so the Mac has two requests to serve with one run.
    const auto replan = PendingAction::make(PendingKind::replan, std::nullopt, timers->now());
    phone->container->mainContext().insert(replan);
    phone->save();
    // The pending delay is measured from here, so the time is taken before the requests are sent.
    const Date asked5 = timers->now();
    const size_t plansBefore = asked("/v1/plan").size();
    const int runsBefore5 = model().runCount();
    TestSupport::waitFor(phone->coordinator->send());
    ASSERT_TRUE(settleUntil([&] { return model().replanWaiting(); })) << "the Mac never heard of the requests";
    harness.settle();
    ASSERT_NE(replanAction(), nullptr);
    EXPECT_EQ(replanAction()->text(), QStringLiteral("Replanning\u2026"));
    // Probes both sides of the delay: one second before its end the run count must not have moved,
    // and five seconds after it exactly one run must have been added, although two requests came
    // in.
    ASSERT_TRUE(advanceTo(asked5.addingSeconds(model().pendingDelay() - 1)));
    EXPECT_EQ(model().runCount(), runsBefore5) << "the pending delay holds the run back";
    ASSERT_TRUE(advanceTo(asked5.addingSeconds(model().pendingDelay() + 5)));
    EXPECT_EQ(model().runCount(), runsBefore5 + 1) << "one run";
    const auto plans = asked("/v1/plan");
    ASSERT_EQ(plans.size(), plansBefore + 1) << "one plan call";
    const PlanRequest plan = WireCoding::decode<PlanRequest>(plans.back().body);
    bool carriesAnswer = false;
    // The answer may sit on whichever task the question belonged to, so one match among all tasks
    // is enough.
    for (const PlanTaskInput& task : plan.tasks)
        carriesAnswer = carriesAnswer || std::find(task.answers.begin(), task.answers.end(), answerText) != task.answers.end();
    EXPECT_TRUE(carriesAnswer) << plans.back().body.toStdString();
    EXPECT_EQ(plan.aboutMe, aboutText);
    EXPECT_GT(plan.window.end, plan.window.start) << "Saturday is a working day now";
    EXPECT_EQ(plan.busy, (std::vector<WireInterval>{{liveWorldAt(10, 0), liveWorldAt(11, 0)}})) << "the calendar file";

    harness.settle();
    std::set<QString> slotNames = rowsOnScreen(UI::AXID::nowSlotRow);
    // The next event is drawn under an identifier of its own, so its name is added to those of the
    // slot rows; otherwise a slot shown there would look missing.
    slotNames.merge(rowsOnScreen(UI::AXID::nowNextEvent));
    const auto plannedSlots = model().container()->makeContext()->fetch<PlanSlot>(
        {.predicate = PlanSlot::Key::day == liveWorldDay.toString(Qt::ISODate)});
    ASSERT_FALSE(plannedSlots.empty()) << "the re-plan made slots";
    for (const auto& slot : plannedSlots) {
        // Touching the meeting is allowed, overlapping it is not: 9:30 to 10:00 passes by its end,
        // while 9:45 to 10:15 ends too late and starts too early, so it fails both halves.
        EXPECT_TRUE(slot->end() <= liveWorldAt(10, 0) || slot->start() >= liveWorldAt(11, 0)) << "over the meeting";
        // Looks for the label inside the spoken name, which may say more than the label alone.
        EXPECT_TRUE(std::any_of(slotNames.begin(), slotNames.end(),
                                [&](const QString& name) { return name.contains(slot->label()); }))
            << slot->label().toStdString() << " is not on screen";
    }
    renderWindows(QStringLiteral("5-replanned"));
    EXPECT_FALSE(model().replanWaiting());
    EXPECT_NE(replanAction()->text(), QStringLiteral("Replanning\u2026"));

    TestSupport::waitFor(phone->coordinator->fetch(SyncReason::push));
    // Both requests must come back to the phone as processed with the outcome planned, even though
    // a single run dealt with them. Each is read through a new context, so the synced state is
    // what counts.
    for (const QUuid& id : {answer->id(), replan->id()}) {
        const std::unique_ptr<Platform::Store::Context> reader = phone->container->makeContext();
        const auto seen = std::static_pointer_cast<PendingAction>(SyncCore::findModel(QStringLiteral("PendingAction"), id, *reader));
        ASSERT_NE(seen, nullptr);
        EXPECT_TRUE(seen->processedAt().has_value()) << "the phone sees it processed";
        EXPECT_EQ(seen->outcome(), RequestOutcome::planned);
    }
    // Each request is reported once; the sink posts from its own thread.
    ASSERT_TRUE(settleUntil([&] { return posted(QStringLiteral("phone_request_handled")).size() >= 2; }));
    // The wait above ends as soon as two posts are there. Five more seconds give a surplus third
    // one the chance to turn up before the exact count is checked.
    ASSERT_TRUE(advanceTo(timers->now().addingSeconds(5)));
    EXPECT_EQ(posted(QStringLiteral("phone_request_handled")).size(), 2u);

    // 6. The backend requires a newer version: only the gate, in both windows, and no run.
    versionRequired = true;
    ASSERT_TRUE(advanceTo(liveWorldAt(15, 0, 1)));
    ASSERT_EQ(model().versionVerdict().kind(), VersionVerdict::Kind::updateRequired);
    harness.settle();
    const std::vector<QWidget*> gates = harness.findAll(QString::fromLatin1(UI::AXID::updateRequiredText));
    // Gathered as a set of window names, so it shows which windows carry the gate, however many
    // texts each has.
    std::set<QString> gateWindows;
    for (QWidget* gate : gates)
        gateWindows.insert(gate->window() == app->panel()->window() ? QStringLiteral("panel") : Platform::Desktop::windowId(gate->window()));
    EXPECT_EQ(gateWindows, (std::set<QString>{QStringLiteral("main"), QStringLiteral("panel")}));
    renderWindows(QStringLiteral("6-gate"));
    EXPECT_FALSE(harness.exists(QString::fromLatin1(UI::AXID::nowTaskRow))) << "only the gate";
    EXPECT_FALSE(harness.exists(QString::fromLatin1(UI::AXID::menuTaskRow))) << "only the gate";
    const int gatedRuns = model().runCount();
    const size_t gatedTriages = asked("/v1/triage").size();
    // Three hours in which hourly runs would have fallen due; both the run count and the triage
    // requests have to stand still.
    ASSERT_TRUE(advanceTo(liveWorldAt(18, 0)));
    EXPECT_EQ(model().runCount(), gatedRuns) << "no run behind the gate";
    EXPECT_EQ(asked("/v1/triage").size(), gatedTriages);

    // Current again at the next check: the runs come back.
    versionRequired = false;
    ASSERT_TRUE(advanceTo(liveWorldAt(21, 0, 1)));
    // Waits for the total to pass the count frozen behind the gate, which shows that runs resume
    // without a restart.
    ASSERT_TRUE(runsFinished(gatedRuns + 1)) << "no run after the gate";
    harness.settle();
    EXPECT_FALSE(harness.exists(QString::fromLatin1(UI::AXID::updateRequiredText)));
    harness.clickRow(QStringLiteral("Now"));
    harness.settle();
    EXPECT_TRUE(harness.exists(QString::fromLatin1(UI::AXID::nowTaskRow)));

    // Ctrl+Q closes the windows; the application runs on in its status item and opens them again.
    MainWindow* main = mainWindow();
    ASSERT_NE(main, nullptr);
    // The shortcut is meant for the active window, so the main window is made active before the
    // key is sent.
    QApplication::setActiveWindow(main);
    QTest::keyClick(main, Qt::Key_Q, Qt::ControlModifier);
    harness.advance(1);
    // Widgets marked with deleteLater go away only when their delete event is handled. Sending
    // those events now completes the closing before the list of open windows is read.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(app->openWindows().isEmpty()) << app->openWindows().join(QLatin1Char(' ')).toStdString();
    const int runsBeforeQuit = model().runCount();
    // Another hour and 100 seconds with no window open; a higher run count proves that the program
    // lives on.
    ASSERT_TRUE(advanceTo(timers->now().addingSeconds(3700)));
    EXPECT_GT(model().runCount(), runsBeforeQuit) << "still running";
    // Clicks the status item only if the panel is hidden, since the menu button used next has to
    // be on screen.
    if (!app->panel()->isVisible())
        app->clickStatusItem();
    harness.settle();
    harness.click(QString::fromLatin1(UI::AXID::menuOpenButton));
    harness.advance(1);
    EXPECT_EQ(app->openWindows(), QStringList{QStringLiteral("main")});
}

} // namespace
