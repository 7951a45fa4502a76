/*
 * Calls the static handlers of MacAppDelegate directly and counts the calls that reach onReopen.
 * The slot and the reopensWindow flag are static, so they outlast a test; a test sets them before
 * it calls a handler, and the fixture puts both back.
 */
#include <HalvornShell/MacAppDelegate.h>

#include <QCoreApplication>
#include <gtest/gtest.h>

using namespace Halvorn;

namespace {

class MacAppDelegateTest : public ::testing::Test {
protected:
    // The slot holds a lambda that captures a local of the test body by reference, so it must not
    // stay installed once that body has ended.
    void TearDown() override
    {
        MacAppDelegate::reopensWindow = false;
        MacAppDelegate::onReopen = nullptr;
    }
};

TEST_F(MacAppDelegateTest, AReopenAlwaysRequestsTheWindowAndLeavesTheRestToUs)
{
    int requests = 0;
    MacAppDelegate::onReopen = [&requests] { ++requests; };
    EXPECT_FALSE(MacAppDelegate::applicationShouldHandleReopen(true));
    EXPECT_FALSE(MacAppDelegate::applicationShouldHandleReopen(false));
    EXPECT_EQ(requests, 2);
    MacAppDelegate::onReopen = nullptr;
    EXPECT_FALSE(MacAppDelegate::applicationShouldHandleReopen(true)) << "an empty slot is no failure";
}

struct LaunchCase {
    const char* name;
    bool reopensWindow;
    int requests;
};

class MacAppDelegateLaunch : public MacAppDelegateTest, public ::testing::WithParamInterface<LaunchCase> {};

TEST_P(MacAppDelegateLaunch, OpensTheWindowAfterLaunchingOnlyWhenTheUpdateAskedForIt)
{
    int requests = 0;
    MacAppDelegate::onReopen = [&requests] { ++requests; };
    MacAppDelegate::reopensWindow = GetParam().reopensWindow;
    MacAppDelegate::applicationDidFinishLaunching();
    EXPECT_EQ(requests, 0) << "on a later turn, once launching has finished";
    // The request comes after the call has returned: the count is still 0 above, and these turns
    // let it arrive. With the flag unset they show that nothing comes late.
    for (int i = 0; i < 3; ++i)
        QCoreApplication::processEvents();
    EXPECT_EQ(requests, GetParam().requests);
}

INSTANTIATE_TEST_SUITE_P(Launches, MacAppDelegateLaunch,
                         ::testing::Values(LaunchCase{"afterUpdate", true, 1}, LaunchCase{"plain", false, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
