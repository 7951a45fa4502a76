/*
 * Checks that a task added on a phone reaches the Mac's store soon after the phone sends it, if
 * setup is finished, and does not if setup is pending. Both sides connect to one in-memory cloud
 * and its virtual scheduler, so time moves only when a test advances it. The model is started and
 * settled first, then handed to MacAppDelegate, whose launch handler runs before the phone adds
 * its task.
 */
#include <HalvornShell/MacAppDelegate.h>

#include <HalvornMacUI/model/AppModel.h>
#include <HalvornMacUITesting/FinishedLiveParts.h>
#include <HalvornModel/HalvornStore.h>
#include <HalvornModel/TaskItem.h>
#include <HalvornSync/CloudKitSync.h>
#include <HalvornSync/SyncCore.h>
#include <HalvornSyncTesting/CloudWorld.h>
#include <PlatformStore/Container.h>
#include <PlatformStore/Context.h>
#include <TestSupport/CloudTesting.h>
#include <TestSupport/Coro.h>
#include <TestSupport/EventLoop.h>

#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace Halvorn;

namespace {

// A live model whose setup is finished, syncing through an in-memory cloud that a phone shares.
class PushHookTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(home.isValid());
        // The data and config folders point into the temporary home before the parts and the model
        // are built, so that a run stays off the user's own files.
        qputenv("XDG_DATA_HOME", QDir(home.path()).filePath(QStringLiteral("data")).toUtf8());
        qputenv("XDG_CONFIG_HOME", QDir(home.path()).filePath(QStringLiteral("config")).toUtf8());
        parts = Testing::finishedLiveParts(QStringLiteral("1.2.3"), defaults);
        // The factory runs when the model asks for its sync, not here. It captures the fixture,
        // which therefore has to outlive the model; the sync core reads its time from the cloud's
        // scheduler, the same clock the phone's side uses.
        parts.sync = [this](const std::shared_ptr<Platform::Store::Container>& container) {
            const QString state = QDir(home.path()).filePath(QStringLiteral("mac.sync"));
            auto core = std::make_shared<SyncCore>(container, SyncRole::mac, state, [this] { return cloud.scheduler->now(); });
            auto database = cloud.connect();
            return SyncParts{core, CloudKitSync::make(database, cloud.scheduler, state, core), database};
        };
        parts.scheduler = cloud.scheduler;
    }
    // The delegate holds a plain pointer to a model owned by the test body, so it is cleared
    // before another test can reach it.
    void TearDown() override { MacAppDelegate::model = nullptr; }

    std::unique_ptr<AppModel> start()
    {
        AppModel::Options options;
        options.startDate = cloud.scheduler->now();
        options.scheduler = cloud.scheduler;
        return std::make_unique<AppModel>(parts, nullptr, options);
    }

    int macTasks(AppModel& model) { return model.container()->mainContext().fetchCount<TaskItem>(); }

    // Alternates finished cloud work with half a virtual second, 20 times, which makes 10 virtual
    // seconds. Work that one step starts can so be finished in a later one.
    void settle()
    {
        for (int i = 0; i < 20; ++i) {
            TestSupport::turnOnceCloudWorkIsDone();
            cloud.scheduler->advance(0.5);
        }
    }

    QTemporaryDir home;
    SyncTest::CloudFixture cloud;
    Platform::UserDefaults defaults = Platform::UserDefaults::inMemory();
    LiveParts parts;
};

struct PushHookCase {
    const char* name;
    bool setupFinished;
    // How many tasks the Mac gains from the single one the phone adds.
    int fetched;
};

class PushHookPushTest : public PushHookTest, public ::testing::WithParamInterface<PushHookCase> {};

TEST_P(PushHookPushTest, AChangeFromThePhoneIsFetchedOnceSyncHasStarted)
{
    // The flag has to be in the defaults before start() builds the model.
    defaults.set(QStringLiteral("onboardingFinished"), GetParam().setupFinished);
    const auto model = start();
    if (GetParam().setupFinished) {
        ASSERT_TRUE(TestSupport::turnEventLoopUntil([&] { return model->scheduler() != nullptr; }));
    }
    settle();
    MacAppDelegate::model = model.get();
    MacAppDelegate::applicationDidFinishLaunching();

    SyncTest::Side phone(cloud, SyncRole::phone, QDir(home.path()).filePath(QStringLiteral("phone.sync")));
    TestSupport::waitFor(phone.coordinator->start());
    // The phone is already started but has added nothing yet, so the difference at the end comes
    // from its one task: before + 1 when setup is finished, before + 0 when it is pending.
    const int before = macTasks(*model);
    phone.addTask(QStringLiteral("Collect the keys"));
    TestSupport::waitFor(phone.coordinator->send());
    // Well within the 120-second repeating fetch, which asks only after a recent change anyway.
    for (int i = 0; i < 50; ++i) {
        TestSupport::turnOnceCloudWorkIsDone();
        cloud.scheduler->advance(0.1);
    }
    EXPECT_EQ(macTasks(*model), before + GetParam().fetched);
}

INSTANTIATE_TEST_SUITE_P(Setup, PushHookPushTest,
                         ::testing::Values(PushHookCase{"finished", true, 1}, PushHookCase{"pending", false, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
