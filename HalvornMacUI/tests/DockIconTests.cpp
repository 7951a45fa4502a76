/*
 * Checks which windows keep the application in the dock and how Ctrl+Q closes windows instead of
 * quitting. The table cases feed open and close reports straight into a DockIcon and compare both
 * the set it keeps and the activation policies it hands to its callback, while a later test lets a
 * real window's events make the same reports. The last test works with the one application-wide
 * DockIcon and with shortcuts, so it needs a running QApplication and windows that can become
 * active.
 */
#include "HalvornMacUI/app/DockIcon.h"

#include <PlatformDesktop/LifeCycle.h>
#include <PlatformDesktop/Windows.h>

#include <QApplication>
#include <QTest>
#include <QWidget>
#include <gtest/gtest.h>

#include <vector>

using namespace Halvorn;
using Platform::Desktop::ActivationPolicy;

namespace {

using Step = std::pair<QString, bool>; // identifier, opened

struct DockCase {
    const char* name;
    std::vector<Step> steps;
    std::set<QString> open;
    // The policies in the order they are applied. A report that leaves the policy as it was adds
    // no entry, so four reports for "main" can still give just two policies.
    std::vector<ActivationPolicy> applied;
};

class DockIconPolicy : public ::testing::TestWithParam<DockCase> {};

TEST_P(DockIconPolicy, FollowsTheSetOfOpenWindows)
{
    std::vector<ActivationPolicy> applied;
    // The callback writes into the vector above, which therefore has to be declared first.
    // Construction alone applies nothing: the cases with only ignored windows expect an empty
    // list.
    DockIcon dock([&](ActivationPolicy policy) { applied.push_back(policy); });
    for (const auto& [identifier, opened] : GetParam().steps)
        dock.windowChanged(identifier, opened);
    EXPECT_EQ(dock.open(), GetParam().open);
    EXPECT_EQ(applied, GetParam().applied);
}

constexpr auto regular = ActivationPolicy::regular;
constexpr auto accessory = ActivationPolicy::accessory;

// In "suffixedMainWithSetupOpen" the setup window brings regular, "main-2" is then counted as
// "main", and closing setup still leaves "main" open, so neither later step applies a policy. Only
// closing "main-2" as well brings accessory.
INSTANTIATE_TEST_SUITE_P(
    Cases, DockIconPolicy,
    ::testing::Values(
        DockCase{"setupShownThenClosed", {{"onboarding", true}, {"onboarding", false}}, {}, {regular, accessory}},
        DockCase{"mainReportedTwiceEachWay",
                 {{"main", true}, {"main", true}, {"main", false}, {"main", false}},
                 {},
                 {regular, accessory}},
        DockCase{"suffixedMainWithSetupOpen",
                 {{"onboarding", true}, {"main-2", true}, {"onboarding", false}},
                 {"main"},
                 {regular}},
        DockCase{"suffixedMainThenClosed",
                 {{"onboarding", true}, {"main-2", true}, {"onboarding", false}, {"main-2", false}},
                 {},
                 {regular, accessory}},
        DockCase{"mainXIsNotMain", {{"mainX", true}, {"onboardingX", true}}, {}, {}},
        DockCase{"panelIsIgnored", {{"panel", true}, {"", true}}, {}, {}},
        DockCase{"firstEvaluationAppliesEvenAccessory", {{"main", false}}, {}, {accessory}},
        DockCase{"closingAWindowNeverCountedChangesNothing", {{"main", true}, {"onboarding", false}}, {"main"}, {regular}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(DockIconPolicy, FollowsRealWindowsThroughTheirEvents)
{
    std::vector<ActivationPolicy> applied;
    DockIcon dock([&](ActivationPolicy policy) { applied.push_back(policy); });
    QWidget main;
    Platform::Desktop::setWindowId(&main, QStringLiteral("main"));
    main.show();
    main.activateWindow();
    // No call reports the window to the dock here; it has to learn of it from the window's own
    // events, so the set is read only after activation.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&main, 2000));
    EXPECT_EQ(dock.open(), (std::set<QString>{"main"}));
    main.close();
    EXPECT_EQ(dock.open(), std::set<QString>{});
    EXPECT_EQ(applied, (std::vector<ActivationPolicy>{regular, accessory}));
}

TEST(CloseInsteadOfQuit, CtrlQClosesTheMainAndSetupWindowsAndLeavesThePanel)
{
    auto& application = *qobject_cast<QApplication*>(QCoreApplication::instance());
    Platform::Desktop::LifeCycle lifeCycle(application);
    int quits = 0;
    // The comma counts the attempt and then answers false, so a quit that got through would show
    // up in the count instead of ending the test process.
    lifeCycle.setShouldTerminate([&](auto) { return ++quits, false; });
    // The application's one dock icon is live, as it is once any window of the scenes has been open,
    // and every window's activation reaches it.
    DockIcon::closed(QStringLiteral("main"));

    QWidget main;
    QWidget setup;
    QWidget panel;
    Platform::Desktop::setWindowId(&main, QStringLiteral("main"));
    Platform::Desktop::setWindowId(&setup, QStringLiteral("onboarding"));
    Platform::Desktop::setWindowId(&panel, QStringLiteral("panel"));
    CloseInsteadOfQuit::install(&main);
    CloseInsteadOfQuit::install(&setup);
    for (QWidget* window : {&panel, &setup, &main})
        window->show();
    // The key press below goes to the main window alone, yet the setup window has to close with
    // it.
    main.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&main, 2000));

    const auto actions = main.actions();
    ASSERT_EQ(actions.size(), 1);
    EXPECT_EQ(actions.front()->text(), QStringLiteral("Close Halvorn Windows"));
    EXPECT_EQ(actions.front()->shortcut(), QKeySequence(QStringLiteral("Ctrl+Q")));

    // Through the window system, where shortcuts are matched.
    QTest::keyClick(main.windowHandle(), Qt::Key_Q, Qt::ControlModifier);
    EXPECT_FALSE(main.isVisible());
    EXPECT_FALSE(setup.isVisible());
    EXPECT_TRUE(panel.isVisible());
    EXPECT_FALSE(application.quitOnLastWindowClosed());
    EXPECT_EQ(quits, 0);
}

} // namespace
