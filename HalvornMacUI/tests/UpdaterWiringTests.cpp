/*
 * Joins a live AppModel to a real UpdateController and checks when a staged update is installed,
 * with which trigger, and in which order offers are handled. The fixture prepares the parts,
 * start() builds controller and model from them, and stage() offers a version and waits until the
 * model reports it staged. Tests then change the window flag, the idle time or the verdict and
 * advance virtual time to the install loop's next round. Downloads and phase changes need the real
 * event loop, so tests wait for them with qWaitFor. installedWith() reads the result from the
 * controller fixture.
 */
#include "GrantedProbe.h"

#include <HalvornFixtures/FixedClock.h>
#include <HalvornMacUI/model/AppModel.h>
#include <HalvornMacUITesting/FinishedLiveParts.h>
#include <HalvornUpdater/UpdateController.h>
#include <HalvornUpdaterTesting/ControllerFixture.h>
#include <PlatformDesktop/Windows.h>

#include <TestSupport/Coro.h>

#include <PlatformFoundation/TimerTimeout.h>
#include <QCoroTask>
#include <QCoreApplication>
#include <QFile>
#include <QHash>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QWidget>
#include <gtest/gtest.h>

using namespace Halvorn;
using Platform::Date;

namespace {

// The fixed clock, the model's start date and the virtual scheduler all begin at this instant, so
// they agree on the time.
const Date wiringStart(1'774'440'000.0);

// Copies the archive prepared for each address, each download held until released.
class WiringHeldDownloader final : public UpdateDownloading {
public:
    WiringHeldDownloader() { release.setSingleShot(true); }

    // The address is noted before the wait, so a test can see a request that is still held. The
    // coroutine then sleeps until the release timer fires.
    QCoro::Task<bool> download(QUrl from, QString to) override
    {
        requested << from;
        if (held) {
            Platform::TimerTimeout released(release);
            co_await released.next();
        }
        // QFile::copy does not overwrite, so an older file at the target has to go first. An
        // address without a prepared archive gives an empty source name, the copy fails and the
        // download reports false.
        QFile::remove(to);
        co_return QFile::copy(archives.value(from), to);
    }

    // Clearing the flag first lets downloads that begin later pass without a wait. The zero timer
    // fires from the event loop and not inside this call, so the caller must still turn the loop.
    void releaseAll()
    {
        held = false;
        release.start(0);
    }

    bool held = true;
    QTimer release;
    QHash<QUrl, QString> archives;
    QList<QUrl> requested;
};

// A live model with the real update controller over real folders (ControllerFixture), no version
// source, virtual time, and the quiet moment's window and idle time in the test's hands. Setup is
// finished without an engine: the step is cleared and the flag set after the start.
class UpdaterWiringTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dataHome.isValid() && configHome.isValid());
        // Both variables point into temporary folders before the parts are made, so that paths
        // resolved from them stay out of the user's own home.
        qputenv("XDG_DATA_HOME", dataHome.path().toUtf8());
        qputenv("XDG_CONFIG_HOME", configHome.path().toUtf8());
        parts = Testing::finishedLiveParts(QStringLiteral("1.0.0"), defaults);
        parts.probe = std::make_shared<TestSupportMac::GrantedProbe>();
        parts.scheduler = timers;
    }

    // A test that wants held downloads must set heldDownloader before this call, because the
    // controller takes its parts here. The callbacks capture the fixture and read its fields at
    // each question, so later changes take effect without a restart.
    std::unique_ptr<AppModel> start(std::function<bool()> windowVisible = {})
    {
        UpdateParts updaterParts = updates.parts();
        if (heldDownloader)
            updaterParts.downloader = heldDownloader;
        controller = std::make_shared<UpdateController>(std::move(updaterParts));
        parts.updater = controller;
        AppModel::Options options;
        options.clock = std::make_shared<FixedClock>(wiringStart);
        options.startDate = wiringStart;
        options.scheduler = timers;
        options.windowVisible = windowVisible ? std::move(windowVisible) : [this] { return windowShown; };
        options.idleSeconds = [this] { return idle; };
        auto model = std::make_unique<AppModel>(parts, nullptr, options);
        model->setOnboardingStep(std::nullopt);
        defaults.set(QStringLiteral("onboardingFinished"), Platform::PlistValue(true));
        return model;
    }

    void stage(AppModel& model)
    {
        // Staging goes through the download and the unpacking on real folders, hence the long
        // limit. A failed ASSERT leaves only this helper; the calling test goes on.
        model.considerUpdate(updates.info(updates.offer()));
        ASSERT_TRUE(QTest::qWaitFor([&] { return model.updatePhase().kind() == UpdatePhase::Kind::staged; }, 10000))
            << "phase " << int(model.updatePhase().kind());
    }

    // The trigger of the install that began, none when none did.
    std::optional<QString> installedWith() const
    {
        // The termination count is the sign that an install began. The trigger is read from the
        // controller fixture's defaults, not from this fixture's own `defaults` member.
        if (updates.terminated == 0)
            return std::nullopt;
        return updates.defaults.string(QStringLiteral("updateTrigger"));
    }

    QTemporaryDir dataHome;
    QTemporaryDir configHome;
    UpdaterTest::ControllerFixture updates;
    std::shared_ptr<WiringHeldDownloader> heldDownloader;
    std::shared_ptr<UpdateController> controller;
    std::shared_ptr<Platform::VirtualScheduler> timers = std::make_shared<Platform::VirtualScheduler>(wiringStart);
    Platform::UserDefaults defaults = Platform::UserDefaults::inMemory();
    LiveParts parts;
    // Starts as a user at work: a window is open and the idle time is 0. A version staged under
    // these values stays staged until a test changes them.
    bool windowShown = true;
    double idle = 0;
};

// The install loop's next round with a version staged: a window the user works in keeps it waiting
// for ten minutes without input; a required update waits for nothing but a run.
struct InstallRoundCase {
    const char* name;
    bool windowShown;
    double idle;
    bool required;
    // Empty when the case expects no install at all; otherwise the trigger text the updater should
    // have recorded.
    std::optional<const char*> trigger;
};

class UpdaterWiringRoundTest : public UpdaterWiringTest, public ::testing::WithParamInterface<InstallRoundCase> {};

TEST_P(UpdaterWiringRoundTest, InstallsAtTheLoopsNextRoundOnlyWhenQuiet)
{
    const InstallRoundCase& c = GetParam();
    const auto model = start();
    stage(*model);
    EXPECT_EQ(installedWith(), std::nullopt) << "the user was at work when it was staged";
    EXPECT_TRUE(model->installLoopRunning());
    // The case's values are set only after staging, so the install can come from the loop's round
    // and not from the staging itself.
    windowShown = c.windowShown;
    idle = c.idle;
    if (c.required)
        model->setVersionVerdict(VersionVerdict::updateRequired(std::nullopt));
    EXPECT_EQ(model->isInstallingRequiredUpdate(), c.required);

    // Stopping one short of the interval shows that neither the new values nor the required
    // verdict installs by itself; the last step then completes the interval and lets the round
    // run.
    timers->advance(AppModel::installRetryInterval - 1);
    EXPECT_EQ(installedWith(), std::nullopt) << "not before the round";
    timers->advance(1);
    if (c.trigger) {
        EXPECT_EQ(installedWith(), QString::fromLatin1(*c.trigger));
        EXPECT_EQ(model->updatePhase().kind(), UpdatePhase::Kind::installing);
        EXPECT_FALSE(model->installLoopRunning()) << "the loop lives only while a version is staged";
    } else {
        EXPECT_EQ(installedWith(), std::nullopt);
        EXPECT_TRUE(model->installLoopRunning());
        // A second full interval with the same values shows that a round which declined leaves the
        // loop alive and declines again.
        timers->advance(AppModel::installRetryInterval);
        EXPECT_EQ(installedWith(), std::nullopt);
    }
}

// The first two cases mark the border: with a window open, 599 seconds of idle time keep the
// update waiting and 600 install it. The required cases install with an idle time of 0, with or
// without a window.
INSTANTIATE_TEST_SUITE_P(
    Moments, UpdaterWiringRoundTest,
    ::testing::Values(InstallRoundCase{"typing", true, 599, false, std::nullopt},
                      InstallRoundCase{"tenMinutesIdle", true, 600, false, "idle"},
                      InstallRoundCase{"requiredWithAWindow", true, 0, true, "required"},
                      InstallRoundCase{"requiredNoWindow", false, 0, true, "required"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(UpdaterWiringTest, ARequiredUpdateWaitsForTheRunThenInstallsAfterIt)
{
    const auto model = start();
    stage(*model);
    model->setVersionVerdict(VersionVerdict::updateRequired(std::nullopt));
    model->setIsRunning(true);
    timers->advance(AppModel::installRetryInterval);
    EXPECT_EQ(installedWith(), std::nullopt) << "never during a run";
    model->setIsRunning(false);
    // The test makes this try itself, so the install needs no further round of the loop.
    EXPECT_TRUE(model->installIfQuiet()) << "the run's end tries again";
    EXPECT_EQ(installedWith(), QStringLiteral("required"));
}

TEST_F(UpdaterWiringTest, TheLastWindowClosedInstallsOnceTheCloseIsDone)
{
    // Declared before the model, whose window callback refers to the registry. Locals go in
    // reverse order, so the model is gone first.
    Platform::Desktop::WindowRegistry registry;
    QWidget panel;
    registry.setPanel(&panel);
    const auto model = start([&registry] { return AppModel::anyWindowVisible(registry); });
    QWidget window;
    Platform::Desktop::setWindowId(&window, QStringLiteral("main"));
    window.show();
    // The panel stays visible after the window closes, so an install below shows that it was not
    // counted as a window.
    panel.show();
    stage(*model);
    EXPECT_EQ(installedWith(), std::nullopt) << "a window is open and the user is at work";

    window.close();
    EXPECT_EQ(installedWith(), std::nullopt) << "the try waits for the close to finish";
    ASSERT_TRUE(QTest::qWaitFor([&] { return installedWith().has_value(); }, 5000));
    EXPECT_EQ(installedWith(), QStringLiteral("quiet")) << "the panel is no window";
    EXPECT_EQ(timers->scheduledCount(), 0u) << "no round of the loop was needed";
}

TEST_F(UpdaterWiringTest, AStoppedInstallLoopEndsItsWaitAndTriesNoMore)
{
    auto model = start();
    stage(*model);
    ASSERT_TRUE(model->installLoopRunning());
    model.reset();
    EXPECT_EQ(timers->scheduledCount(), 0u);
    // Every condition now favours an install: a huge idle time, no window and ten intervals. A
    // loop that had outlived its model would show itself here.
    idle = 1e6;
    windowShown = false;
    timers->advance(10 * AppModel::installRetryInterval);
    EXPECT_EQ(installedWith(), std::nullopt);
}

TEST_F(UpdaterWiringTest, ABlockIsMirroredAndClearedByADownload)
{
    updates.blockReason = UpdateBlockReason::outsideApplications;
    heldDownloader = std::make_shared<WiringHeldDownloader>();
    heldDownloader->archives.insert(updates.offer().url, updates.downloader->archive);
    const auto model = start();
    EXPECT_EQ(model->installBlock(), UpdateBlockReason::outsideApplications) << "asked at the start";
    EXPECT_TRUE(model->isOutsideApplications());

    updates.blockReason = UpdateBlockReason::notWritable;
    model->considerUpdate(updates.info(updates.offer()));
    ASSERT_TRUE(QTest::qWaitFor([&] { return model->updatePhase().kind() == UpdatePhase::Kind::blocked; }, 5000));
    EXPECT_EQ(model->installBlock(), UpdateBlockReason::notWritable);
    EXPECT_FALSE(model->isOutsideApplications());

    // The same offer is considered again with the block lifted. The held download keeps the phase
    // at downloading long enough to check that the mirrored block has gone.
    updates.blockReason = std::nullopt;
    model->considerUpdate(updates.info(updates.offer()));
    ASSERT_TRUE(QTest::qWaitFor([&] { return model->updatePhase().kind() == UpdatePhase::Kind::downloading; }, 5000));
    EXPECT_EQ(model->installBlock(), std::nullopt);
    EXPECT_FALSE(model->installLoopRunning());
    heldDownloader->releaseAll();
    ASSERT_TRUE(QTest::qWaitFor([&] { return model->updatePhase().kind() == UpdatePhase::Kind::staged; }, 10000));
}

TEST_F(UpdaterWiringTest, AnswersReachTheUpdaterOneAfterAnotherInTheirOrder)
{
    heldDownloader = std::make_shared<WiringHeldDownloader>();
    const UpdatePackage first = updates.offer(QStringLiteral("1.0.1"));
    // The path is copied into the table before the 1.0.2 archive is prepared, and the second entry
    // is read after it, so each address keeps the archive that belongs to it.
    heldDownloader->archives.insert(first.url, updates.downloader->archive);
    updates.prepareArchive(QStringLiteral("1.0.2"));
    const UpdatePackage second = updates.offer(QStringLiteral("1.0.2"));
    heldDownloader->archives.insert(second.url, updates.downloader->archive);
    windowShown = true;
    const auto model = start();

    model->considerUpdate(updates.info(first));
    model->considerUpdate(updates.info(second));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !heldDownloader->requested.isEmpty(); }, 5000));
    // Nothing signals that a request did not happen, so a few turns of the event loop give the
    // second offer its chance to slip past the first.
    for (int i = 0; i < 10; ++i)
        QCoreApplication::processEvents();
    EXPECT_EQ(heldDownloader->requested, QList<QUrl>{first.url}) << "the second answer waits for the first";

    heldDownloader->releaseAll();
    ASSERT_TRUE(QTest::qWaitFor([&] { return heldDownloader->requested.size() == 2; }, 10000));
    EXPECT_EQ(heldDownloader->requested, (QList<QUrl>{first.url, second.url}));
    // The phase alone would also match the first version once staged, so the version is compared
    // too.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return model->updatePhase().kind() == UpdatePhase::Kind::staged && model->updatePhase().version() == second.version; },
        10000));
}

} // namespace
