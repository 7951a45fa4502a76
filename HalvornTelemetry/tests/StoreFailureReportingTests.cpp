/*
 * Drives task actions against a store whose save is made to fail, and checks what the installed
 * reporter does with the error. The failure travels from the store through TaskActions to the
 * reporter, which logs the code and tracks an event. The reporter is process-wide, so each test
 * installs its own and the fixture removes it afterwards.
 */
#include "HalvornTelemetry/Log.h"
#include "HalvornTelemetry/RecordingSink.h"
#include "HalvornTelemetry/StoreFailureReporting.h"
#include "TelemetryPrinting.h"

#include <HalvornModel/HalvornStore.h>
#include <HalvornModel/TaskActions.h>
#include <HalvornModel/TaskItem.h>
#include <PlatformLog/CapturedLog.h>
#include <PlatformStore/Container.h>

#include <gtest/gtest.h>

using namespace Halvorn;
using Platform::Date;

namespace {

// A stored task in an in-memory store whose next task save fails.
class StoreFailureReportingTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        context().insert(task);
        context().save();
        // Armed only after the setup save, so the failure hits the first save the test itself
        // causes.
        container->failNextSave(QStringLiteral("TaskItem"));
    }
    // Without this the reporter would keep the test's sink alive and act on failures in later
    // tests.
    void TearDown() override { TaskActions::setSaveFailureReporter({}); }

    Platform::Store::Context& context() { return container->mainContext(); }

    std::shared_ptr<Platform::Store::Container> container = HalvornStore::makeContainer(true);
    std::shared_ptr<TaskItem> task = TaskItem::make(QStringLiteral("Renew the lease"), TaskStatus::active,
                                                    Bucket::today, TaskSource::manual, std::nullopt, Date(1'700'000'000));
    std::shared_ptr<RecordingSink> sink = std::make_shared<RecordingSink>();
    Platform::CapturedLog captured;
};

} // namespace

TEST_F(StoreFailureReportingTest, FailedUserSaveIsLoggedWithItsCodeAndReported)
{
    installStoreFailureReporting(sink);
    TaskActions::markDone(*task, Date(1'700'000'100));

    // The injected failure is store error number 5.
    EXPECT_EQ(captured.messages(), QStringList{QStringLiteral("storeFailed code=5")});
    EXPECT_EQ(sink->events(), std::vector<AnalyticsEvent>{AnalyticsEvent::RunFailed{FailureCode::storeFailed}});
    EXPECT_EQ(task->statusRaw(), QStringLiteral("done")) << "the change stays for a later save";
}

TEST_F(StoreFailureReportingTest, WithoutSinkTheFailureIsStillLogged)
{
    installStoreFailureReporting(nullptr);
    TaskActions::dismiss(*task);
    EXPECT_EQ(captured.messages(), QStringList{QStringLiteral("storeFailed code=5")});
}

TEST_F(StoreFailureReportingTest, SuccessfulSavesReportNothing)
{
    installStoreFailureReporting(sink);
    TaskActions::dismiss(*task);
    // The injected failure was used up by dismiss, so this save succeeds and adds nothing.
    TaskActions::reopen(*task);
    EXPECT_EQ(captured.messages().size(), 1) << "only the first, failed save";
    EXPECT_EQ(sink->events().size(), 1u);
}

TEST_F(StoreFailureReportingTest, FailureIsNotForwardedAsASyncProblem)
{
    // Two sinks tell the routes apart: this one belongs to Log, the fixture's to the store
    // reporter.
    auto forwarded = std::make_shared<RecordingSink>();
    Log::install(forwarded, Date::wallNow);
    installStoreFailureReporting(sink);
    TaskActions::markDone(*task, Date(1'700'000'100));
    // The fixture's TearDown leaves Log alone, so its sink is removed here.
    Log::install(nullptr, Date::wallNow);
    EXPECT_TRUE(forwarded->events().empty());
    EXPECT_EQ(sink->events().size(), 1u);
}
