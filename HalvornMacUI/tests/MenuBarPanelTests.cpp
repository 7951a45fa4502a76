/*
 * Drives the menu bar panel from its pure decisions up to the pixels it draws. The table tests
 * call the free functions for state, titles, menu items and target windows. The flow tests share
 * one fixture, which starts a demo model at a fixed time, registers the application's scenes and
 * puts a panel in a harness; a test then changes the model or store, settles or advances the
 * harness, and reads the panel or the windows it opened. Fit and look tests run the same panel at
 * several text sizes, colour schemes and compositor settings. Panels refer to the model, so they
 * must go before it does.
 */
#include "WindowFlowSupport.h"

#include <HalvornMacUI/app/HalvornScenes.h>
#include <HalvornMacUI/main/MainWindow.h>
#include <HalvornMacUI/panel/MenuBarContent.h>
#include <HalvornMacUI/app/QuitGuard.h>
#include <HalvornMacUI/model/StatusTexts.h>
#include <HalvornModel/PendingAction.h>
#include <HalvornModel/TaskItem.h>
#include <HalvornModel/TaskQuestion.h>
#include <HalvornUI/components/AXID.h>
#include <HalvornUI/components/HalvornRoute.h>
#include <HalvornUI/components/Palette.h>
#include <HalvornUI/components/PendingTickWork.h>
#include <HalvornUI/components/Styles.h>
#include <HalvornUI/components/TaskRow.h>
#include <HalvornUI/components/UndoPill.h>
#include <HalvornUI/effects/RewardFeedback.h>
#include <HalvornUI/now/TodayTasksCard.h>
#include <HalvornUI/review/ReviewQueue.h>
#include <PlatformDesktop/LifeCycle.h>
#include <PlatformDesktop/Windows.h>
#include <PlatformView/Colors.h>
#include <PlatformView/Environment.h>
#include <PlatformView/FocusRing.h>
#include <PlatformView/TextView.h>
#include <PlatformView/Typography.h>
#include <PlatformViewTesting/Harness.h>
#include <PlatformViewTesting/TextChecks.h>

#include "AccessibleControls.h"
#include "TextFit.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QApplication>
#include <QDir>
#include <QFontMetricsF>
#include <QEnterEvent>
#include <QImage>
#include <QMenu>
#include <QRegion>
#include <QTimer>
#include <QPainter>
#include <QTest>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QToolButton>
#include <QWindow>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <cmath>

using namespace Halvorn;
using Halvorn::TestSupportMac::flowBerlinAt;
using Platform::Date;
using Platform::View::Testing::Harness;

namespace {

// The one instant that the demo home, the harness and the run times are based on. Cases offset it
// with addingSeconds, so a run at -30 started half a minute before the panel opens.
const Date panelStart = flowBerlinAt(4, 9, 50);

// ---- Tables ----------------------------------------------------------------------------------------------

struct PanelStateCase {
    const char* name;
    bool gate;
    std::optional<OnboardingStep> step;
    MenuBarState state;
};

class PanelStateChoice : public ::testing::TestWithParam<PanelStateCase> {};

// The gate outranks a pending setup step: the first row has both and still expects the gate. A
// step alone gives setup, and the normal state is what remains when neither is present.
TEST_P(PanelStateChoice, GateThenSetupThenNormal)
{
    const PanelStateCase& c = GetParam();
    const std::optional<MacGate> gate = c.gate ? std::optional(MacGate::updateRequired()) : std::nullopt;
    EXPECT_EQ(menuBarState(gate, c.step), c.state);
}

INSTANTIATE_TEST_SUITE_P(Panel, PanelStateChoice,
                         ::testing::Values(PanelStateCase{"gateWithAStepPending", true, OnboardingStep::mail, MenuBarState::gate},
                                           PanelStateCase{"gateAlone", true, std::nullopt, MenuBarState::gate},
                                           PanelStateCase{"stepPending", false, OnboardingStep::privacy, MenuBarState::setup},
                                           PanelStateCase{"neither", false, std::nullopt, MenuBarState::normal}),
                         [](const auto& info) { return std::string(info.param.name); });

struct CheckNowTitleCase {
    const char* name;
    bool running;
    // Seconds after the run's start; none: no cool-down.
    std::optional<double> availableAfter;
    // Also in seconds after the run's start, so it can be compared directly with availableAfter.
    double now;
    const char* title;
};

class PanelCheckNowTitle : public ::testing::TestWithParam<CheckNowTitleCase> {};

// The minutes left are rounded up. With availableAfter 300 and now 30 there are 270 seconds left,
// 4.5 minutes, shown as 5; at 90 there are 210 left, 3.5 minutes, shown as 4. At 300 nothing is
// left and the countdown goes. A run in progress wins over the countdown, as the first row shows
// with 270 seconds still to wait.
TEST_P(PanelCheckNowTitle, RunningOrTheCountdown)
{
    const CheckNowTitleCase& c = GetParam();
    const Date runStart = panelStart;
    const std::optional<Date> availableAt =
        c.availableAfter ? std::optional(runStart.addingSeconds(*c.availableAfter)) : std::nullopt;
    // Read as UTF-8 because the running title ends in an ellipsis, which Latin-1 has no character
    // for.
    EXPECT_EQ(menuBarCheckNowTitle(c.running, availableAt, runStart.addingSeconds(c.now)), QString::fromUtf8(c.title));
}

INSTANTIATE_TEST_SUITE_P(Panel, PanelCheckNowTitle,
                         ::testing::Values(CheckNowTitleCase{"running", true, 300.0, 30, "Running\u2026"},
                                           CheckNowTitleCase{"thirtySecondsIn", false, 300.0, 30, "Check now (in 5 min)"},
                                           CheckNowTitleCase{"ninetySecondsIn", false, 300.0, 90, "Check now (in 4 min)"},
                                           CheckNowTitleCase{"fiveMinutesIn", false, 300.0, 300, "Check now"},
                                           CheckNowTitleCase{"noCoolDown", false, std::nullopt, 30, "Check now"}),
                         [](const auto& info) { return std::string(info.param.name); });

struct AttentionCase {
    const char* name;
    QString line;
    bool link;
};

class PanelAttentionLine : public ::testing::TestWithParam<AttentionCase> {};

// The match is on the whole line, so losing the full stop is enough to make it plain text. The
// literal row pins the wording, and the row built from the shared constant keeps the check in step
// with the text that the panel shows.
TEST_P(PanelAttentionLine, OnlyTheExactTextIsALink)
{
    EXPECT_EQ(isAttentionStatusLine(GetParam().line), GetParam().link);
}

INSTANTIATE_TEST_SUITE_P(
    Panel, PanelAttentionLine,
    ::testing::Values(AttentionCase{"theLiteral", QStringLiteral("Needs your attention. Open Halvorn for details."), true},
                      AttentionCase{"theSharedConstant", needsAttentionStatusLine.toString(), true},
                      AttentionCase{"withoutItsFullStop", QStringLiteral("Needs your attention. Open Halvorn for details"), false},
                      AttentionCase{"anotherLine", QStringLiteral("Updated 09:30"), false}),
    [](const auto& info) { return std::string(info.param.name); });

struct MoreItemsCase {
    const char* name;
    MenuBarState state;
    // An empty string stands for a separator, the same convention that PanelFlow::menuTexts uses,
    // so the two lists can be compared directly.
    QStringList items;
};

class PanelMoreItems : public ::testing::TestWithParam<MoreItemsCase> {};

TEST_P(PanelMoreItems, SettingsOnlyInTheNormalState)
{
    EXPECT_EQ(menuBarMoreItems(GetParam().state), GetParam().items);
}

INSTANTIATE_TEST_SUITE_P(Panel, PanelMoreItems,
                         ::testing::Values(MoreItemsCase{"gate", MenuBarState::gate, {QStringLiteral("Quit Halvorn")}},
                                           MoreItemsCase{"setup", MenuBarState::setup, {QStringLiteral("Quit Halvorn")}},
                                           MoreItemsCase{"normal", MenuBarState::normal,
                                                         {QStringLiteral("Settings"), QString(), QStringLiteral("Quit Halvorn")}}),
                         [](const auto& info) { return std::string(info.param.name); });

struct WindowForCase {
    const char* name;
    MenuBarAction action;
    bool stepPending;
    // The window identifier expected back, the same strings that findWindow is given in the flow
    // tests.
    const char* window;
    // What the main window is asked to show afterwards.
    std::optional<SidebarItem> requested;
    bool requestsTask;
    // Answered by the model's routes.
    bool routed;
};

// Needs a model but no windows: the function under test returns an identifier and leaves its
// request on the model, so this fixture starts the demo home without registering scenes.
class PanelWindowFor : public ::testing::TestWithParam<WindowForCase> {
protected:
    PanelWindowFor() : home(panelStart) {}
    TestSupportMac::DemoModelHome home;
};

// During setup the answer is the onboarding window whatever was clicked, and nothing is left
// requested on the model; otherwise a click on a task or review row would be waiting for a main
// window that was not opened. Outside setup the sidebar request depends on the action, and opening
// Halvorn requests nothing.
TEST_P(PanelWindowFor, ByActionAndSetup)
{
    const WindowForCase& c = GetParam();
    const auto model = home.start();
    model->setOnboardingStep(c.stepPending ? std::optional(OnboardingStep::mail) : std::nullopt);
    // A task is passed for each action, also those that have no use for one. The check on
    // requestedTaskID then shows that the task row outside setup is the one case that keeps it.
    const QUuid task = QUuid::createUuid();
    const QString window = menuBarWindowFor(*model, c.action, task);
    EXPECT_EQ(window, QString::fromLatin1(c.window));
    EXPECT_EQ(model->requestedSidebarItem(), c.requested);
    EXPECT_EQ(model->requestedTaskID(), c.requestsTask ? std::optional(task) : std::nullopt);
}

INSTANTIATE_TEST_SUITE_P(
    Panel, PanelWindowFor,
    ::testing::Values(
        WindowForCase{"openHalvorn", MenuBarAction::openHalvorn, false, "main", std::nullopt, false, false},
        WindowForCase{"openHalvornDuringSetup", MenuBarAction::openHalvorn, true, "onboarding", std::nullopt, false, false},
        WindowForCase{"continueSetup", MenuBarAction::continueSetup, true, "onboarding", std::nullopt, false, false},
        WindowForCase{"settingsItem", MenuBarAction::settingsItem, false, "main", SidebarItem::settings, false, false},
        WindowForCase{"taskRow", MenuBarAction::taskRow, false, "main", SidebarItem::now, true, true},
        WindowForCase{"taskRowDuringSetup", MenuBarAction::taskRow, true, "onboarding", std::nullopt, false, true},
        WindowForCase{"reviewRow", MenuBarAction::reviewRow, false, "main", SidebarItem::review, false, true},
        WindowForCase{"reviewRowDuringSetup", MenuBarAction::reviewRow, true, "onboarding", std::nullopt, false, true},
        WindowForCase{"attentionLink", MenuBarAction::attentionLink, false, "main", SidebarItem::settings, false, true}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- Flows -------------------------------------------------------------------------------------------------

// Hears which sounds would play.
class PanelSounds final : public UI::SoundPlayer {
public:
    // Records the name instead of playing it. The order and any repeats are kept, so a test can
    // compare the full list.
    void play(const QString& name) override { played.push_back(name); }
    QStringList played;
};

const QString openId = QString::fromLatin1(UI::AXID::menuOpenButton);
const QString moreId = QString::fromLatin1(UI::AXID::menuMoreMenu);
const QString checkNowId = QString::fromLatin1(UI::AXID::menuCheckNowButton);
// Task ticks and task rows share one identifier across the card: findAll returns the whole set,
// and the tests treat a click on the identifier as a click on the first row.
const QString taskTickId = QString::fromLatin1(UI::AXID::menuTaskTick);
const QString taskRowId = QString::fromLatin1(UI::AXID::menuTaskRow);
const QString undoId = QString::fromLatin1(UI::AXID::menuUndoButton);
const QString reviewRowId = QString::fromLatin1(UI::AXID::menuReviewRow);
const QString attentionId = QString::fromLatin1(UI::AXID::menuAttentionButton);

// The panel over a demo model at 09:50 in Berlin, with the application's real windows behind it.
class PanelFlow : public ::testing::Test {
protected:
    // The harness starts at the same instant as the demo home, so a time on the panel and a time
    // in the store can be compared. The 640 height is a starting value; tests about layout resize
    // the root to the panel's own size hint.
    PanelFlow() : home(panelStart), harness(panelStart, QSize(MenuBarContent::panelWidth, 640)) {}

    // Builds the model first and then the scenes, which take it by reference. No status item is
    // asked for, because the tests create the panel themselves through open().
    void SetUp() override
    {
        model = home.start(std::make_shared<TestSupportMac::InterfaceClock>());
        HalvornScenes::Options options;
        options.statusItem = false;
        scenes = std::make_unique<HalvornScenes>(*model, registry, options);
    }
    // The order matters. The panel leaves the harness first, then the windows are deleted, and
    // then the scenes go, all while the model that they refer to still exists.
    void TearDown() override
    {
        harness.setContent(new QWidget);
        // The inner loop repeats until no window with that identifier is found, so it also clears
        // several windows of one kind. It ends because a deleted window is no longer found.
        for (const QString& id : {QStringLiteral("main"), QStringLiteral("onboarding")})
            while (QWidget* window = Platform::Desktop::findWindow(id, false))
                delete window;
        scenes.reset();
        model.reset();
    }

    // Puts a new panel in the harness and returns it laid out. Environment values and model state
    // that should hold from the first layout must be set before this call. The harness takes the
    // panel, so the pointer is good until the next setContent. A caller's hooks are kept, and the
    // fixture's registry is filled in if they name none.
    MenuBarContent* open(MenuBarHooks hooks = {})
    {
        if (!hooks.registry)
            hooks.registry = &registry;
        auto* panel = new MenuBarContent(*model, std::move(hooks));
        harness.setContent(panel);
        harness.settle();
        return panel;
    }
    Platform::Store::Context& context() { return model->container()->mainContext(); }
    // Every identifier of the panel's family on show.
    QStringList shownIdentifiers() const
    {
        // The result follows the order of AXID::all, not the order on screen. Tests that compare
        // it with a literal list, such as openId then moreId, depend on that order.
        QStringList ids;
        for (const auto& entry : UI::AXID::all) {
            // Built from pointer and length, so the identifier need not end in a null character.
            const QString id = QString::fromLatin1(entry.identifier.data(), static_cast<int>(entry.identifier.size()));
            if (id.startsWith(QStringLiteral("menu.")) && harness.exists(id))
                ids.push_back(id);
        }
        return ids;
    }
    static QStringList menuTexts(const MenuBarContent* panel)
    {
        // A separator becomes an empty string, which makes the list comparable with what
        // menuBarMoreItems returns.
        QStringList texts;
        for (QAction* action : panel->moreMenu()->actions())
            texts.push_back(action->isSeparator() ? QString() : action->text());
        return texts;
    }
    // Finds an item by its visible text and returns null if there is none, as for Settings outside
    // the normal state.
    static QAction* menuItem(const MenuBarContent* panel, const QString& text)
    {
        for (QAction* action : panel->moreMenu()->actions())
            if (action->text() == text)
                return action;
        return nullptr;
    }
    // Leaves nothing in the review queue: no questions, no suggestions, nothing that looks done.
    void emptyTheReviewQueue()
    {
        // Questions are removed, while tasks stay in the store: a suggestion becomes dismissed,
        // and the looks-done mark is cleared whatever the status. One save at the end makes it a
        // single store change.
        for (const auto& question : context().fetch<TaskQuestion>())
            context().remove(question);
        for (const auto& task : context().fetch<TaskItem>()) {
            if (task->status() == TaskStatus::suggested)
                task->setStatus(TaskStatus::dismissed);
            task->setLooksDone(false);
        }
        context().save();
    }

    // Declared first, so the Berlin locale is in place before the home and the harness are built
    // and is the last of these members to go.
    TestSupportMac::FlowBerlinLocale locale;
    TestSupportMac::DemoModelHome home;
    Harness harness;
    std::unique_ptr<AppModel> model;
    Platform::Desktop::WindowRegistry registry;
    // Declared after the model it refers to, so even without the explicit resets in TearDown it
    // would be destroyed first.
    std::unique_ptr<HalvornScenes> scenes;
};

// The baseline for the other states: the listed controls are there and the undo pill is not. The
// list is checked by containment rather than equality, so a further control in the panel's family
// would not break this test.
TEST_F(PanelFlow, TheNormalStateShowsItsRowsAndTheMoreMenuWithSettings)
{
    MenuBarContent* panel = open();
    EXPECT_EQ(panel->state(), MenuBarState::normal);
    // Written as a number on purpose of the check: comparing with panelWidth would still pass if
    // that constant changed.
    EXPECT_EQ(panel->width(), 320);
    const QStringList ids = shownIdentifiers();
    for (const QString& id : {openId, checkNowId, moreId, taskTickId, taskRowId, reviewRowId})
        EXPECT_TRUE(ids.contains(id)) << id.toStdString();
    EXPECT_FALSE(ids.contains(undoId)) << "no pill before a tick";
    EXPECT_EQ(qobject_cast<QAbstractButton*>(harness.find(openId))->text(), QStringLiteral("Open Halvorn"));
    // The button shows three middle dots, which say nothing when read aloud, so its accessible
    // name has to carry the word More.
    EXPECT_EQ(panel->moreButton()->text(), QStringLiteral("\u00B7\u00B7\u00B7"));
    EXPECT_EQ(panel->moreButton()->accessibleName(), QStringLiteral("More"));
    EXPECT_EQ(menuTexts(panel), menuBarMoreItems(MenuBarState::normal));
    // Goes over separators as well, which have no shortcut either.
    for (QAction* action : panel->moreMenu()->actions())
        EXPECT_TRUE(action->shortcut().isEmpty());
}

// In setup the open button stays but changes its title and its target. The exact list of
// identifiers shows that the task rows, the review row and Check now are gone.
TEST_F(PanelFlow, SetupShowsThePromptAndContinueSetupOpensTheSetupWindow)
{
    model->setOnboardingStep(OnboardingStep::mail);
    MenuBarContent* panel = open();
    EXPECT_EQ(panel->state(), MenuBarState::setup);
    EXPECT_EQ(shownIdentifiers(), (QStringList{openId, moreId}));
    EXPECT_EQ(qobject_cast<QAbstractButton*>(harness.find(openId))->text(), QStringLiteral("Continue setup"));
    EXPECT_EQ(menuTexts(panel), (QStringList{QStringLiteral("Quit Halvorn")}));

    harness.click(openId);
    EXPECT_NE(Platform::Desktop::findWindow(QStringLiteral("onboarding")), nullptr);
    // The main window must not have been created at all, since setup opens one window in place of
    // the other.
    EXPECT_EQ(Platform::Desktop::findWindow(QStringLiteral("main"), false), nullptr);
    EXPECT_FALSE(harness.root()->isVisible()) << "the panel goes once the window is open";
}

// A step is pending here too, so this shows the panel obeying the same precedence as menuBarState.
// The verdict carries no address, and of the panel's own identifiers the More button alone
// remains.
TEST_F(PanelFlow, TheGateLeavesOnlyQuit)
{
    model->setOnboardingStep(OnboardingStep::mail);
    model->setVersionVerdict(VersionVerdict::updateRequired(std::nullopt));
    MenuBarContent* panel = open();
    EXPECT_EQ(panel->state(), MenuBarState::gate);
    EXPECT_EQ(shownIdentifiers(), (QStringList{moreId}));
    EXPECT_EQ(menuTexts(panel), (QStringList{QStringLiteral("Quit Halvorn")}));
}

TEST_F(PanelFlow, OpenHalvornOpensTheMainWindowAndHidesThePanel)
{
    open();
    harness.click(openId);
    QWidget* main = Platform::Desktop::findWindow(QStringLiteral("main"));
    ASSERT_NE(main, nullptr);
    EXPECT_FALSE(harness.root()->isVisible());
}

// Follows one tick through card, store and pill. The row identifiers are copied before the click,
// because the card's order may change once the first task is done.
TEST_F(PanelFlow, ATickShowsTheUndoPillAndUndoReopensTheTask)
{
    MenuBarContent* panel = open();
    const std::vector<QUuid> rows = panel->todayCard()->rowIDs();
    ASSERT_FALSE(rows.empty()) << "the demo has tasks for today";
    harness.click(taskTickId);
    std::shared_ptr<TaskItem> ticked;
    // The task is looked up by identifier, since the order of a fetch need not be the order of the
    // card. The shared pointer is kept so that the status can be read again after Undo.
    for (const auto& task : context().fetch<TaskItem>())
        if (task->id() == rows.front())
            ticked = task;
    ASSERT_NE(ticked, nullptr);
    EXPECT_EQ(ticked->status(), TaskStatus::done);
    ASSERT_TRUE(harness.exists(undoId));
    ASSERT_NE(panel->undoHost()->pill(), nullptr);
    // The pill names the task by its title, so the expected text is built from the store rather
    // than from a fixed demo title.
    EXPECT_EQ(panel->undoHost()->pill()->text(), QStringLiteral("Done: ") + ticked->title());
    harness.click(undoId);
    EXPECT_EQ(ticked->status(), TaskStatus::active);
}

// A tick made from the keyboard leaves the focus on a control: Undo while the pill shows, then the row
// that took the ticked one's place, as on Now.
TEST_F(PanelFlow, AKeyboardTickTakesTheFocusToUndoAndThenBackToTheRows)
{
    // The test walks the panel by keyboard, so focus rings are switched on as they would be for
    // someone using Tab.
    Platform::View::showFocusRings(UI::Palette::accent());
    open();
    // A widget holds the keyboard focus only inside the active window, so without this the Tab
    // presses would not move anything that focusWidget reports.
    QApplication::setActiveWindow(harness.root());
    QWidget* tick = harness.findAll(taskTickId).front();
    // Tabs forward until the first tick has the focus. The limit of 40 turns a broken focus chain
    // into a failed assertion instead of an endless loop.
    for (int step = 0; step < 40 && QApplication::focusWidget() != tick; ++step) {
        // The key goes to whatever has the focus now, or to the root for the first press, when
        // nothing may have it yet.
        QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : harness.root(), Qt::Key_Tab);
        harness.settle();
    }
    ASSERT_EQ(QApplication::focusWidget(), tick);
    QTest::keyClick(tick, Qt::Key_Space);
    harness.settle();
    EXPECT_EQ(QApplication::focusWidget(), harness.find(undoId)) << "Undo is one key away";
    // Moves the clock one second past the pill's lifetime, which removes the control that holds
    // the focus. The focus has to land on something that still exists.
    harness.advance(UI::UndoPillHost::visibleSeconds + 1);
    ASSERT_FALSE(harness.exists(undoId));
    QWidget* focused = QApplication::focusWidget();
    ASSERT_NE(focused, nullptr) << "the focus went nowhere";
    // Either part of a row is accepted, the tick or the row itself. The point is that the focus
    // stays among the rows.
    const std::vector<QWidget*> ticks = harness.findAll(taskTickId);
    const std::vector<QWidget*> rows = harness.findAll(taskRowId);
    EXPECT_TRUE(std::find(ticks.begin(), ticks.end(), focused) != ticks.end() || std::find(rows.begin(), rows.end(), focused) != rows.end())
        << "focus on " << focused->objectName().toStdString();
}

// Ticks the tasks off one by one until no tick is left. The pill must then name the last of them,
// even though the card has nothing more to list.
TEST_F(PanelFlow, TheDaysLastTickShowsThatTaskNotTheClearedText)
{
    MenuBarContent* panel = open();
    QString lastTitle;
    // The guard of 20 bounds the loop should a tick ever fail to remove its row; the assertion
    // after it then reports the failure.
    for (int guard = 0; guard < 20 && harness.exists(taskTickId); ++guard) {
        // Read before the click, while the task to be ticked is still the first row. After the
        // last click there may be no row to ask.
        const QUuid id = panel->todayCard()->rowIDs().front();
        for (const auto& task : context().fetch<TaskItem>())
            if (task->id() == id)
                lastTitle = task->title();
        harness.click(taskTickId);
        // Lets the ticked row's short hold run out, so that the next click meets a new first row
        // rather than the one just done.
        harness.advance(2);
    }
    ASSERT_FALSE(harness.exists(taskTickId)) << "the day is cleared";
    ASSERT_NE(panel->undoHost()->pill(), nullptr);
    EXPECT_EQ(panel->undoHost()->pill()->text(), QStringLiteral("Done: ") + lastTitle);
}

// The row is absent at zero and appears with the first item. The queue is emptied before the panel
// opens, so the count seen afterwards comes from the one suggestion inserted here.
TEST_F(PanelFlow, TheReviewRowCountsFromOneAndOpensReview)
{
    emptyTheReviewQueue();
    MenuBarContent* panel = open();
    // Confirms with the queue's own loader that it is empty at this date; otherwise a count of 1
    // below would prove nothing.
    ASSERT_EQ(UI::ReviewQueue::load(context(), panelStart).size(), 0u);
    EXPECT_FALSE(harness.exists(reviewRowId));

    // A suggested task is one of the things that emptyTheReviewQueue clears, so inserting one
    // brings the queue from 0 to 1.
    context().insert(TaskItem::make(QStringLiteral("Book the boiler service"), TaskStatus::suggested, Bucket::week,
                                    TaskSource::mail, std::nullopt, panelStart));
    context().save();
    harness.settle();
    ASSERT_TRUE(harness.exists(reviewRowId));
    EXPECT_EQ(panel->reviewCount(), 1);
    QStringList texts;
    // The count and its label are separate text views. The comparison covers both their wording
    // and the order in which they are found.
    for (const auto* text : panel->reviewRow()->findChildren<Platform::View::TextView*>())
        texts.push_back(text->text());
    EXPECT_EQ(texts, (QStringList{QStringLiteral("1"), QStringLiteral("to review")}));

    harness.click(reviewRowId);
    auto* main = dynamic_cast<MainWindow*>(Platform::Desktop::findWindow(QStringLiteral("main")));
    ASSERT_NE(main, nullptr);
    // The click leaves a request on the model, and the newly opened window takes it up. Settling
    // gives it the chance to do so before its selection is read.
    harness.settle();
    EXPECT_EQ(main->content()->selection(), SidebarItem::review);
    EXPECT_FALSE(harness.root()->isVisible());
}

// The row must carry the identity of its task all the way into the main window: the sidebar
// selects Now, and the path there holds exactly one route, the one for the clicked task.
TEST_F(PanelFlow, ATaskRowOpensNowOnThatTasksDetail)
{
    MenuBarContent* panel = open();
    ASSERT_FALSE(panel->todayCard()->rowIDs().empty());
    const QUuid id = panel->todayCard()->rowIDs().front();
    harness.click(taskRowId);
    auto* main = dynamic_cast<MainWindow*>(Platform::Desktop::findWindow(QStringLiteral("main")));
    ASSERT_NE(main, nullptr);
    harness.settle();
    EXPECT_EQ(main->content()->selection(), SidebarItem::now);
    EXPECT_EQ(main->content()->nowPath(), (std::vector<UI::HalvornRoute>{UI::HalvornRoute::task(id)}));
    EXPECT_FALSE(harness.root()->isVisible());
}

// The status line has two forms, plain text and link, and must switch between them in an open
// panel. The store goes from needing attention to healthy and back, so the link is shown to vanish
// and to return in working order.
TEST_F(PanelFlow, TheAttentionLineIsALinkToSettings)
{
    // Set before the panel opens, so the first drawing already has the link.
    TestSupportMac::replaceStatusRecords(context(), TestSupportMac::statusRecord(panelStart, ReaderHealth::notSetUp));
    MenuBarContent* panel = open();
    ASSERT_EQ(panel->statusLine(), needsAttentionStatusLine.toString());
    ASSERT_TRUE(harness.exists(attentionId));
    // Capped well below the 320 of the panel, so the link cannot take over the row that it shares.
    EXPECT_LE(panel->attentionLink()->width(), 120);

    // The line changes with the store; the link goes with it.
    TestSupportMac::replaceStatusRecords(context(), TestSupportMac::statusRecord(panelStart));
    harness.settle();
    EXPECT_FALSE(harness.exists(attentionId));
    EXPECT_NE(panel->statusLine(), needsAttentionStatusLine.toString());
    // Puts the attention state back, because the click that follows needs the link on show.
    TestSupportMac::replaceStatusRecords(context(), TestSupportMac::statusRecord(panelStart, ReaderHealth::notSetUp));
    harness.settle();

    harness.click(attentionId);
    auto* main = dynamic_cast<MainWindow*>(Platform::Desktop::findWindow(QStringLiteral("main")));
    ASSERT_NE(main, nullptr);
    harness.settle();
    EXPECT_EQ(main->content()->selection(), SidebarItem::settings);
}

TEST_F(PanelFlow, TheSettingsItemOpensMainOnSettings)
{
    MenuBarContent* panel = open();
    // Triggers the action directly, without popping up the menu, so no menu loop runs during the
    // test.
    menuItem(panel, QStringLiteral("Settings"))->trigger();
    harness.settle();
    auto* main = dynamic_cast<MainWindow*>(Platform::Desktop::findWindow(QStringLiteral("main")));
    ASSERT_NE(main, nullptr);
    harness.settle();
    EXPECT_EQ(main->content()->selection(), SidebarItem::settings);
    // The request is used once. If it stayed on the model, it could send a later window to
    // Settings as well.
    EXPECT_FALSE(model->requestedSidebarItem().has_value());
    EXPECT_FALSE(harness.root()->isVisible());
}

// Runs Quit through the real life cycle object with the question answered by the test. Exactly one
// question is expected, and since the answer is no, the application goes on while the panel still
// closes.
TEST_F(PanelFlow, QuitAsksOnceAndCancelKeepsRunning)
{
    auto* application = qobject_cast<QApplication*>(QCoreApplication::instance());
    ASSERT_NE(application, nullptr);
    Platform::Desktop::LifeCycle lifeCycle(*application);
    int asked = 0;
    bool quitting = false;
    // The guard gets whether the model is past setup, the system's reason if there is one, and the
    // question to ask. Its answer is stored as well as returned, so the test can check it after
    // the trigger.
    lifeCycle.setShouldTerminate([&](std::optional<Platform::Desktop::SystemQuit> reason) {
        quitting = QuitGuard::shouldTerminate(!model->isSettingUp(), reason, [&asked] {
            // Counts the question and answers it with Cancel.
            ++asked;
            return false;
        });
        return quitting;
    });
    // The life cycle is the one hook set here; open() adds the fixture's registry.
    MenuBarHooks hooks;
    hooks.lifeCycle = &lifeCycle;
    MenuBarContent* panel = open(hooks);
    menuItem(panel, QStringLiteral("Quit Halvorn"))->trigger();
    harness.settle();
    EXPECT_EQ(asked, 1);
    EXPECT_FALSE(quitting);
    EXPECT_FALSE(harness.root()->isVisible());
}

// A screen reader reads every control of the panel by a name, in each state and with the undo pill up.
TEST_F(PanelFlow, EveryControlHasANameInEachState)
{
    // One panel is kept throughout and moved from state to state by changing the model, so this
    // also covers controls that are created or renamed while the panel is open.
    MenuBarContent* panel = open();
    ASSERT_EQ(panel->state(), MenuBarState::normal);
    // The helper returns the controls without a name. Joining them into a string and comparing
    // with an empty one makes a failure print which controls they are.
    EXPECT_EQ(TestSupportMac::unnamedControls(harness.root()).join(QStringLiteral("; ")).toStdString(), "") << "normal";
    harness.click(taskTickId);
    ASSERT_TRUE(harness.exists(undoId));
    EXPECT_EQ(TestSupportMac::unnamedControls(harness.root()).join(QStringLiteral("; ")).toStdString(), "") << "after a tick";

    model->setOnboardingStep(OnboardingStep::mail);
    harness.settle();
    ASSERT_EQ(panel->state(), MenuBarState::setup);
    EXPECT_EQ(TestSupportMac::unnamedControls(harness.root()).join(QStringLiteral("; ")).toStdString(), "") << "setup";

    // The setup step is still pending at this point; the verdict alone is enough to bring up the
    // gate.
    model->setVersionVerdict(VersionVerdict::updateRequired(QUrl(QStringLiteral("https://halvorn.example/download"))));
    harness.settle();
    ASSERT_EQ(panel->state(), MenuBarState::gate);
    EXPECT_EQ(TestSupportMac::unnamedControls(harness.root()).join(QStringLiteral("; ")).toStdString(), "") << "gate";
}

// The same rules as in the title table, now in a live panel. It must react to the model when a run
// starts or ends, and to the clock when a minute passes without any change in the model.
TEST_F(PanelFlow, CheckNowFollowsTheRunAndTheMinute)
{
    MenuBarContent* panel = open();
    QAbstractButton* checkNow = panel->checkNowButton();
    model->setIsRunning(true);
    harness.settle();
    EXPECT_EQ(checkNow->text(), QStringLiteral("Running\u2026"));
    EXPECT_FALSE(checkNow->isEnabled());
    model->setIsRunning(false);
    // A start 30 seconds ago leaves 4.5 minutes of the five-minute wait, shown as 5.
    model->setLastRunStartedAt(panelStart.addingSeconds(-30));
    harness.settle();
    EXPECT_EQ(checkNow->text(), QStringLiteral("Check now (in 5 min)"));
    EXPECT_FALSE(checkNow->isEnabled());
    // After another minute 3.5 remain, shown as 4. Nothing but the clock has moved, so the panel
    // must refresh its title by itself.
    harness.advance(60);
    EXPECT_EQ(checkNow->text(), QStringLiteral("Check now (in 4 min)"));
}

// At the default text size the actions keep to one row through a cool-down and while a run goes on:
// the check-now title gives way (three quarters of its size, the countdown on a second line) rather
// than the row breaking in two. The larger sizes are PanelSummaryAndCheckNow's.
struct ActionRowCase {
    const char* name;
    Platform::View::TypeSize size;
    // False means that a cool-down is showing instead, since the test then sets a run that started
    // 30 seconds ago.
    bool running;
};

// PanelFlow already derives from the test base class, so the parameter is added through
// WithParamInterface; TestWithParam would bring in that base a second time.
class PanelActionRow : public PanelFlow, public ::testing::WithParamInterface<ActionRowCase> {};

TEST_P(PanelActionRow, StaysOneRowAndCheckNowGivesWay)
{
    const ActionRowCase& c = GetParam();
    model->setIsRunning(c.running);
    if (!c.running)
        model->setLastRunStartedAt(panelStart.addingSeconds(-30));
    harness.setEnvironment(Platform::View::typeSize, c.size);
    MenuBarContent* panel = open();
    // The harness root begins 640 tall. Taking the panel's own size hint makes the layout the one
    // it asks for, with no spare height.
    harness.root()->resize(panel->sizeHint());
    harness.settle();
    // From here on this name hides the fixture's open(), so the panel has to be opened before it.
    QAbstractButton* open = panel->openButton();
    QAbstractButton* checkNow = panel->checkNowButton();
    // Makes sure that the intended title is showing; with the short idle title the row would fit
    // without any effort.
    ASSERT_TRUE(checkNow->text().startsWith(c.running ? QStringLiteral("Running") : QStringLiteral("Check now (in ")));
    // The three boxes are mapped into the panel's coordinates, because the buttons need not share
    // a parent.
    const QRect openBox(open->mapTo(panel, QPoint(0, 0)), open->size());
    const QRect checkBox(checkNow->mapTo(panel, QPoint(0, 0)), checkNow->size());
    const QRect moreBox(panel->moreButton()->mapTo(panel, QPoint(0, 0)), panel->moreButton()->size());
    // Buttons on one row may differ in height, so their centres are compared rather than their
    // tops.
    EXPECT_EQ(checkBox.center().y(), openBox.center().y()) << "check now went under Open Halvorn";
    EXPECT_EQ(moreBox.center().y(), openBox.center().y()) << "More went to another row";
    EXPECT_GT(checkBox.left(), openBox.right());
    EXPECT_LT(checkBox.right(), moreBox.left());
    // Check now is the button that has to give way, so Open Halvorn may not be narrower than it
    // asks to be.
    EXPECT_GE(open->width(), open->sizeHint().width()) << "Open Halvorn keeps its whole title";
}

INSTANTIATE_TEST_SUITE_P(Panel, PanelActionRow,
                         ::testing::Values(ActionRowCase{"defaultCountdown", Platform::View::TypeSize::large, false},
                                           ActionRowCase{"defaultRunning", Platform::View::TypeSize::large, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// The day's summary and Check now in the 320-wide panel at the default text size and at 1.25 (the
// nearest size, 1.24), with a twelve-hour status time ("Updated 9:50 AM") beside the summary and with
// or without the cool-down's countdown in the button: the summary keeps to one line, and the button
// draws its whole title inside itself. At the default size the actions keep to one row (the countdown
// on a second line in the button); at the larger sizes, where that leaves no room, the row breaks
// rather than cut the title. Above 1.25 the summary may wrap, the title still may not be cut.
struct SummaryRowCase {
    const char* name;
    Platform::View::TypeSize size;
    bool countdown;
    // Checked when true. False leaves the arrangement open: at the larger sizes the row may break
    // but is not required to.
    bool oneRow;
    // Likewise checked when true; false permits the summary to wrap.
    bool summaryOnOneLine;
};

class PanelSummaryAndCheckNow : public PanelFlow, public ::testing::WithParamInterface<SummaryRowCase> {};

// Looks at the text that was really drawn, line by line, instead of trusting sizes. A title can
// have a button of the right width and still be elided or painted past its edge.
TEST_P(PanelSummaryAndCheckNow, FitWhole)
{
    const SummaryRowCase& c = GetParam();
    // Replaces the Berlin locale with one that writes a twelve-hour time. The AM makes the status
    // line longer and leaves the summary beside it less room.
    QLocale::setDefault(QLocale(QStringLiteral("en_US")));
    // A run an hour ago is long past the five-minute wait, so the button shows its short title;
    // one 30 seconds ago gives the countdown.
    model->setLastRunStartedAt(panelStart.addingSeconds(c.countdown ? -30 : -3600));
    harness.setEnvironment(Platform::View::typeSize, c.size);
    MenuBarContent* panel = open();
    harness.root()->resize(panel->sizeHint());
    harness.settle();
    ASSERT_EQ(panel->width(), MenuBarContent::panelWidth);
    QAbstractButton* checkNow = panel->checkNowButton();
    // Guards the setup: the countdown is showing exactly when the case asks for it.
    ASSERT_EQ(checkNow->text().startsWith(QStringLiteral("Check now (in ")), c.countdown) << checkNow->text().toStdString();
    const QString summary = QStringLiteral("5 to go today");

    QStringList summaryLines;
    QStringList titleLines;
    // In the root's coordinates, because the drawn texts are collected from the root and their ink
    // is compared with this box.
    const QRectF button(checkNow->mapTo(harness.root(), QPoint(0, 0)), checkNow->size());
    // Each entry is one drawn piece of text with the widget it belongs to. A wrapped title
    // therefore gives several entries, collected in drawing order.
    for (const auto& drawn : Platform::View::Testing::drawnTexts(harness.root())) {
        if (const auto* text = qobject_cast<const Platform::View::TextView*>(drawn.widget.data()); text && text->text() == summary)
            summaryLines.push_back(drawn.text);
        if (drawn.widget == checkNow) {
            titleLines.push_back(drawn.text);
            // Half a point of slack on each side allows for antialiased glyph edges.
            EXPECT_TRUE(button.adjusted(-0.5, -0.5, 0.5, 0.5).contains(drawn.ink))
                << drawn.text.toStdString() << " runs out of the button " << button.width() << "x" << button.height();
        }
    }
    if (c.summaryOnOneLine) {
        EXPECT_EQ(summaryLines.join(QLatin1Char('|')).toStdString(), summary.toStdString()) << "the summary is not one whole line";
    }
    // Lines are joined with a space, where the title was broken. A title drawn as "Check now" and
    // "(in 5 min)" gives back the button's text, while an elided one does not.
    EXPECT_EQ(titleLines.join(QLatin1Char(' ')).toStdString(), checkNow->text().toStdString())
        << "the button's title is cut in " << checkNow->width() << " beside Open Halvorn's " << panel->openButton()->width();
    EXPECT_LE(titleLines.size(), 2);

    const QRect openBox(panel->openButton()->mapTo(panel, QPoint(0, 0)), panel->openButton()->size());
    const QRect checkBox(checkNow->mapTo(panel, QPoint(0, 0)), checkNow->size());
    const QRect moreBox(panel->moreButton()->mapTo(panel, QPoint(0, 0)), panel->moreButton()->size());
    if (c.oneRow) {
        EXPECT_EQ(checkBox.center().y(), openBox.center().y()) << "check now went under Open Halvorn";
        EXPECT_EQ(moreBox.center().y(), openBox.center().y()) << "More went to another row";
    }
    // The panel's width without its side padding, widened by one pixel on each side as a rounding
    // allowance. The height is left alone.
    const QRect content = panel->rect().adjusted(MenuBarContent::padding - 1, 0, 1 - MenuBarContent::padding, 0);
    for (const QRect& box : {openBox, checkBox, moreBox})
        EXPECT_TRUE(content.contains(box)) << box.x() << "," << box.y() << " " << box.width() << "x" << box.height();
    // A row that breaks must move its buttons apart, so the three possible pairs are checked for
    // overlap.
    EXPECT_FALSE(checkBox.intersects(openBox) || checkBox.intersects(moreBox) || openBox.intersects(moreBox));
    EXPECT_GE(panel->openButton()->width(), panel->openButton()->sizeHint().width()) << "Open Halvorn keeps its whole title";
}

// The first two rows ask for everything on one row at the default size. At xxLarge the row may
// break while the summary still keeps to one line, and at xxxLarge the summary may wrap too.
INSTANTIATE_TEST_SUITE_P(Panel, PanelSummaryAndCheckNow,
                         ::testing::Values(SummaryRowCase{"default", Platform::View::TypeSize::large, false, true, true},
                                           SummaryRowCase{"defaultCountdown", Platform::View::TypeSize::large, true, true, true},
                                           SummaryRowCase{"xxLarge", Platform::View::TypeSize::xxLarge, false, false, true},
                                           SummaryRowCase{"xxLargeCountdown", Platform::View::TypeSize::xxLarge, true, false, true},
                                           SummaryRowCase{"xxxLargeCountdown", Platform::View::TypeSize::xxxLarge, true, false, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// Whether the title's ink keeps clear of the button's sides: a title cut at the edge runs into them.
// Compared with the fill just inside the top edge, above the first line.
bool titleClearOfSides(QAbstractButton* button)
{
    // Works on the button's pixels. RGB32 drops transparency, so the colour comparison below needs
    // just three channels.
    const QImage image = button->grab().toImage().convertToFormat(QImage::Format_RGB32);
    const double ratio = image.devicePixelRatio();
    // Two points below the top edge in the middle, where the button shows its plain fill.
    const QColor fill = image.pixelColor(image.width() / 2, static_cast<int>(2 * ratio));
    // The strip examined ends five points in. The scan starts one point in to pass the border: at
    // ratio 2 it covers columns 2 to 9 and their mirror images on the right.
    const int side = static_cast<int>(std::ceil(5 * ratio));
    // Takes the middle rows from 30 to 70 percent of the height, such as 12 to 27 of 40, which
    // keeps the corners out of the comparison.
    for (int y = image.height() * 3 / 10; y < image.height() * 7 / 10; ++y)
        for (int x = static_cast<int>(ratio); x < side; ++x)
            for (const int column : {x, image.width() - 1 - x}) {
                const QColor c = image.pixelColor(column, y);
                // The differences of the three channels are added up. 20 in each makes 60 and
                // still passes as fill; 21 in each makes 63 and counts as ink.
                if (std::abs(c.red() - fill.red()) + std::abs(c.green() - fill.green()) + std::abs(c.blue() - fill.blue()) > 60)
                    return false;
            }
    return true;
}

// The panel's buttons at the large text sizes in the 320-wide panel: every button as tall as its text
// and, where its title is wider than the row, its title on more lines rather than cut at its sides
// (check now may draw its title down to three quarters of its size); none over another.
enum class PanelFitState { normal, setup, gate };

struct PanelFitCase {
    const char* name;
    Platform::View::TypeSize size;
    PanelFitState state;
    // False is not idle: the fixture then sets a recent run, so the button shows its countdown.
    bool running;
};

class PanelButtonsFit : public PanelFlow, public ::testing::WithParamInterface<PanelFitCase> {
protected:
    // The panel in the case's state at its text size, as tall as it asks to be.
    MenuBarContent* openFitting()
    {
        const PanelFitCase& fit = GetParam();
        // State, run and text size are all set before the panel is opened, so its first layout is
        // already the one under test.
        if (fit.state == PanelFitState::setup)
            model->setOnboardingStep(OnboardingStep::mail);
        if (fit.state == PanelFitState::gate)
            model->setVersionVerdict(VersionVerdict::updateRequired(QUrl(QStringLiteral("https://halvorn.example/download"))));
        model->setIsRunning(fit.running);
        if (!fit.running)
            model->setLastRunStartedAt(panelStart.addingSeconds(-30));
        harness.setEnvironment(Platform::View::typeSize, fit.size);
        MenuBarContent* panel = open();
        // Without this the root would keep its starting height, and a button could look tall
        // enough just because there was room to spare.
        harness.root()->resize(panel->sizeHint());
        harness.settle();
        return panel;
    }
};

// Checks each button's height, title and position, and then each against the others. Check now
// follows rules of its own, because it may shrink its title where the other buttons have to wrap.
TEST_P(PanelButtonsFit, NoButtonIsSqueezedBelowItsText)
{
    const PanelFitCase& fit = GetParam();
    MenuBarContent* panel = openFitting();

    // The set depends on the state. More is in it throughout, the gate replaces the open button
    // with its update button, and Check now belongs to the normal state alone.
    std::vector<QAbstractButton*> buttons{panel->moreButton()};
    if (fit.state == PanelFitState::gate)
        buttons.push_back(qobject_cast<QAbstractButton*>(harness.find(QString::fromLatin1(UI::AXID::updateRequiredButton))));
    else
        buttons.push_back(panel->openButton());
    if (fit.state == PanelFitState::normal)
        buttons.push_back(panel->checkNowButton());
    for (QAbstractButton* button : buttons) {
        ASSERT_NE(button, nullptr);
        ASSERT_TRUE(button->isVisibleTo(panel)) << button->text().toStdString();
        // A styled button draws its title in a label font that can differ from the widget's font,
        // so the metrics must come from that one. Other buttons fall back to their own font.
        const auto* styled = dynamic_cast<const UI::StyledButton*>(button);
        const QFontMetricsF metrics(styled ? styled->labelFont() : button->font());
        const std::string what = button->text().toStdString();
        EXPECT_GE(button->height(), std::ceil(metrics.height())) << what;
        if (button == panel->checkNowButton()) {
            // At the accessibility sizes its title may shrink to three quarters, and is cut short only when
            // a row of its own is too narrow; below them it keeps to the actions' one row.
            const int row = panel->width() - 2 * MenuBarContent::padding;
            // The smaller of two widths is required. A title 400 wide needs 300 at three quarters,
            // but if the row is just 280 wide, filling the row is enough.
            if (fit.size >= Platform::View::TypeSize::accessibility1) {
                EXPECT_GE(button->width(), std::min<double>(0.75 * metrics.horizontalAdvance(button->text()), row)) << what;
            }
            // Given the width its title needs at three quarters of its size, it draws the whole title.
            if (button->width() >= 0.75 * metrics.horizontalAdvance(button->text()) + 24) {
                // Each drawn piece must equal the full title, so at this width the title has to be
                // uncut and on a single line.
                for (const auto& drawn : Platform::View::Testing::drawnTexts(panel)) {
                    if (drawn.widget == button) {
                        EXPECT_EQ(drawn.text.toStdString(), what) << "in " << button->width();
                    }
                }
            }
        } else if (styled) {
            // A title wider than its button must have wrapped, so the button has to be at least
            // two lines tall.
            if (button->width() < metrics.horizontalAdvance(button->text())) {
                EXPECT_GE(button->height(), std::floor(2 * metrics.height())) << what << ": narrower than its title, yet one line";
            }
            // Height alone does not show where the text went, so the pixels near the sides are
            // examined as well.
            EXPECT_TRUE(titleClearOfSides(button)) << what << ": its title runs into its sides";
        }
        const QRect inPanel(button->mapTo(panel, QPoint(0, 0)), button->size());
        EXPECT_TRUE(panel->rect().adjusted(MenuBarContent::padding - 1, 0, 1 - MenuBarContent::padding, 0).contains(inPanel))
            << what << " lies outside the panel's content: " << inPanel.x() << "," << inPanel.y() << " " << inPanel.width()
            << "x" << inPanel.height() << " in " << panel->width() << "x" << panel->height();
        // Compares with the others of the set; a pair is met twice, once from each side, which
        // does no harm.
        for (QAbstractButton* other : buttons) {
            if (other != button) {
                EXPECT_FALSE(inPanel.intersects(QRect(other->mapTo(panel, QPoint(0, 0)), other->size())))
                    << what << " overlaps " << other->text().toStdString();
            }
        }
    }
}

// Every text of the panel whole and clear of the others: the today card, the review row, the lines.
TEST_P(PanelButtonsFit, NoTextIsCutOrOverAnother)
{
    MenuBarContent* panel = openFitting();
    // The text check means something just at the height the panel asked for, so this is confirmed
    // first.
    ASSERT_EQ(panel->height(), panel->sizeHint().height());
    // The report is empty when nothing is wrong. The case name goes in to label the faults.
    EXPECT_EQ(TestSupportMac::textFaultReport(harness.root(), GetParam().name), "");
}

INSTANTIATE_TEST_SUITE_P(
    Panel, PanelButtonsFit,
    ::testing::Values(PanelFitCase{"defaultCountdown", Platform::View::TypeSize::large, PanelFitState::normal, false},
                      PanelFitCase{"accessibility3Countdown", Platform::View::TypeSize::accessibility3, PanelFitState::normal, false},
                      PanelFitCase{"accessibility3Running", Platform::View::TypeSize::accessibility3, PanelFitState::normal, true},
                      PanelFitCase{"accessibility3Setup", Platform::View::TypeSize::accessibility3, PanelFitState::setup, false},
                      PanelFitCase{"defaultGate", Platform::View::TypeSize::large, PanelFitState::gate, false},
                      PanelFitCase{"accessibility3Gate", Platform::View::TypeSize::accessibility3, PanelFitState::gate, false},
                      PanelFitCase{"accessibility5Countdown", Platform::View::TypeSize::accessibility5, PanelFitState::normal, false},
                      PanelFitCase{"accessibility5Setup", Platform::View::TypeSize::accessibility5, PanelFitState::setup, false},
                      PanelFitCase{"accessibility5Running", Platform::View::TypeSize::accessibility5, PanelFitState::normal, true},
                      PanelFitCase{"accessibility5Gate", Platform::View::TypeSize::accessibility5, PanelFitState::gate, false},
                      PanelFitCase{"defaultSetup", Platform::View::TypeSize::large, PanelFitState::setup, false}),
    [](const auto& info) { return std::string(info.param.name); });

// The box, in points, of what `image` draws in colours that `isInk` picks.
QRectF inkBounds(const QImage& grabbed, const std::function<bool(const QColor&)>& isInk)
{
    // Opaque colours make the predicate's comparison straightforward.
    const QImage image = grabbed.convertToFormat(QImage::Format_RGB32);
    // Starts out null, and uniting a null rectangle with a pixel gives that pixel. If nothing
    // matches, it stays null and the result has no size, which callers catch by asserting a size
    // above 0.
    QRect ink;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (isInk(image.pixelColor(x, y)))
                ink |= QRect(x, y, 1, 1);
    // The scan counts device pixels; dividing by the ratio gives points, so 40 pixels at ratio 2
    // become 20.
    const double ratio = image.devicePixelRatio();
    return QRectF(ink.x() / ratio, ink.y() / ratio, ink.width() / ratio, ink.height() / ratio);
}

// Adds up the channel differences with the same limit of 60 as titleClearOfSides. The strict
// comparison means that a sum of exactly 60 still counts as near.
bool farFrom(const QColor& a, const QColor& b)
{
    return std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) + std::abs(a.blue() - b.blue()) > 60;
}

// The panel's brand mark and the More button's dots grow with the text as the other symbols of the
// application do, the mark clear of the name beside it; More stays at least as tall as the title line
// of the button beside it.
struct PanelSymbolCase {
    const char* name;
    Platform::View::TypeSize size;
};

class PanelSymbolsGrow : public PanelFlow, public ::testing::WithParamInterface<PanelSymbolCase> {
protected:
    // What one pass measures, in points, so results at different text sizes can be divided by each
    // other. The mark and the name's left edge are both taken from the header and can be compared;
    // the dots are relative to the More button.
    struct Measured {
        QRectF mark;
        double nameLeft = 0;
        QRectF dots;
        QSize more;
        double titleLine = 0;
    };
    // The setup panel (which has the header) at `size`.
    Measured measure(Platform::View::TypeSize size)
    {
        // Each call opens a new panel, which replaces the one before it in the harness, so nothing
        // of an earlier size carries over.
        model->setOnboardingStep(OnboardingStep::mail);
        harness.setEnvironment(Platform::View::typeSize, size);
        MenuBarContent* panel = open();
        harness.root()->resize(panel->sizeHint());
        harness.settle();
        Measured measured;
        QWidget* header = nullptr;
        // The header is recognised by its accessible name together with a text view inside it; the
        // name alone could also match a widget that holds no text.
        for (QWidget* widget : panel->findChildren<QWidget*>())
            if (widget->accessibleName() == QStringLiteral("Halvorn") && widget->findChild<Platform::View::TextView*>())
                header = widget;
        EXPECT_NE(header, nullptr);
        // An ASSERT macro cannot be used in a function that returns a value, so the missing header
        // is reported above and an empty result is returned here.
        if (!header)
            return measured;
        const QColor accent = UI::Palette::accent().resolved(header);
        // The mark is drawn in the accent colour, so ink here means close to the accent. The name
        // beside it has another colour and stays out of the box.
        measured.mark = inkBounds(header->grab().toImage(), [&](const QColor& c) { return !farFrom(c, accent); });
        measured.nameLeft = header->findChild<Platform::View::TextView*>()->x();
        QToolButton* more = panel->moreButton();
        const QImage dots = more->grab().toImage();
        // Sampled near the top middle, above the dots, and then used as the background that the
        // dots must stand out from.
        const QColor fill = dots.pixelColor(dots.width() / 2, static_cast<int>(2 * dots.devicePixelRatio()));
        measured.dots = inkBounds(dots, [&](const QColor& c) { return farFrom(c, fill); });
        measured.more = more->size();
        // The label font is offered by the styled button type alone, hence the cast. Its line
        // height is what More has to match.
        const auto* open = dynamic_cast<const UI::StyledButton*>(panel->openButton());
        EXPECT_NE(open, nullptr);
        if (open)
            measured.titleLine = QFontMetricsF(open->labelFont()).height();
        return measured;
    }
};

// Measures at the default size and again at the case's size, and compares the growth with the
// scale factor of the text rather than with fixed numbers.
TEST_P(PanelSymbolsGrow, TheBrandMarkAndMoreGrowWithTheText)
{
    const PanelSymbolCase& c = GetParam();
    const Measured base = measure(Platform::View::TypeSize::large);
    const Measured grown = measure(c.size);
    const double scale = Platform::View::scaleFactor(c.size);
    // With a base of zero the growth checks below would pass for any result, so both measurements
    // must have found something.
    ASSERT_GT(base.mark.height(), 0);
    ASSERT_GT(base.dots.width(), 0);
    // Ten percent of slack covers whole-pixel rounding. A mark 20 high at the default size must be
    // at least 36 high at a scale of 2.
    EXPECT_GE(grown.mark.height(), 0.9 * scale * base.mark.height()) << "the mark " << base.mark.height() << " at the default size";
    EXPECT_LE(grown.mark.right(), grown.nameLeft) << "the mark runs into the name";
    EXPECT_GE(grown.dots.width(), 0.9 * scale * base.dots.width()) << "the dots " << base.dots.width() << " at the default size";
    EXPECT_GE(grown.more.height(), std::ceil(grown.titleLine)) << "More is shorter than a title line";
    // The button may be wider than it is tall but not narrower.
    EXPECT_GE(grown.more.width(), grown.more.height());
}

INSTANTIATE_TEST_SUITE_P(Panel, PanelSymbolsGrow,
                         ::testing::Values(PanelSymbolCase{"xxxLarge", Platform::View::TypeSize::xxxLarge},
                                           PanelSymbolCase{"accessibility3", Platform::View::TypeSize::accessibility3},
                                           PanelSymbolCase{"accessibility5", Platform::View::TypeSize::accessibility5}),
                         [](const auto& info) { return std::string(info.param.name); });

// At the largest text size the panel as a window of its own keeps to its screen's room: what does not
// fit scrolls, and the row of actions stays in view under it.
class PanelOnAShortScreen : public PanelFlow, public ::testing::WithParamInterface<PanelFitCase> {};

// Here the panel is a top-level window without a parent, because the limit under test is that of
// the screen and the harness root would impose its own size.
TEST_P(PanelOnAShortScreen, ScrollsItsContentAndKeepsTheActionsInView)
{
    const PanelFitCase& fit = GetParam();
    if (fit.state == PanelFitState::setup)
        model->setOnboardingStep(OnboardingStep::mail);
    if (fit.state == PanelFitState::gate)
        model->setVersionVerdict(VersionVerdict::updateRequired(QUrl(QStringLiteral("https://halvorn.example/download"))));
    MenuBarHooks hooks;
    hooks.registry = &registry;
    // The test owns this panel, and it is destroyed when the body ends, before TearDown resets the
    // model.
    auto panel = std::make_unique<MenuBarContent>(*model, hooks);
    // Set on the panel itself, since it is not the content of the harness.
    Platform::View::Environment::set(panel.get(), Platform::View::typeSize, fit.size);
    panel->show();
    harness.settle();
    const QRect room = panel->screen()->availableGeometry();
    // A precondition: on a screen tall enough for all the content there would be nothing to scroll
    // and the rest would prove nothing.
    ASSERT_GT(panel->sizeHint().height(), room.height()) << "the content is taller than the screen";
    EXPECT_LE(panel->height(), room.height());
    // The buttons that must stay in view depend on the state, much as in
    // NoButtonIsSqueezedBelowItsText.
    std::vector<QWidget*> actions{panel->moreButton()};
    if (fit.state != PanelFitState::gate)
        actions.push_back(panel->openButton());
    if (fit.state == PanelFitState::normal)
        actions.push_back(panel->checkNowButton());
    for (QWidget* action : actions) {
        ASSERT_NE(action, nullptr);
        EXPECT_TRUE(action->isVisible());
        // Mapping to the panel shows where the button really lies; isVisible alone would also hold
        // for one below the window's edge.
        const QRect inPanel(action->mapTo(panel.get(), QPoint(0, 0)), action->size());
        EXPECT_TRUE(panel->rect().contains(inPanel))
            << action->accessibleName().toStdString() << " at " << inPanel.y() << ".." << inPanel.bottom() << " in " << panel->height();
    }
    auto* scroll = panel->findChild<QScrollArea*>();
    ASSERT_NE(scroll, nullptr);
    // A maximum above zero means that the content is taller than its viewport.
    EXPECT_GT(scroll->verticalScrollBar()->maximum(), 0) << "the rest can be scrolled to";
    EXPECT_EQ(scroll->focusPolicy(), Qt::NoFocus) << "no Tab stop of its own";
    QDir folder(Harness::screenshotDirectory());
    folder.mkpath(QStringLiteral("."));
    EXPECT_TRUE(panel->grab().save(folder.filePath(QStringLiteral("panel-short-screen-%1.png").arg(QString::fromLatin1(fit.name)))));
}

INSTANTIATE_TEST_SUITE_P(Panel, PanelOnAShortScreen,
                         ::testing::Values(PanelFitCase{"normal", Platform::View::TypeSize::accessibility5, PanelFitState::normal, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// Laid out first in too little height, then given what it asks for: the rows fit at the full width, and
// no scroll bar stays to narrow them.
TEST_F(PanelFlow, GivenItsHeightAfterAShortStartItDropsTheScrollBar)
{
    model->setLastRunStartedAt(panelStart.addingSeconds(-30));
    // A harness of its own, 100 high, so that the first layout is certain to need the scroll bar.
    Harness pictured(panelStart, QSize(MenuBarContent::panelWidth, 100));
    MenuBarHooks hooks;
    hooks.registry = &registry;
    auto* panel = new MenuBarContent(*model, hooks);
    pictured.setContent(panel);
    pictured.settle();
    auto* scroll = panel->findChild<QScrollArea*>();
    ASSERT_NE(scroll, nullptr);
    // The starting condition. Without a scroll bar here, its absence later would say nothing.
    ASSERT_TRUE(scroll->verticalScrollBar()->isVisible()) << "too short at first";
    // The bar narrows the rows, which can make them taller and so keep the bar needed. Given the
    // full height, the panel has to get out of that circle.
    pictured.root()->resize(MenuBarContent::panelWidth, panel->sizeHint().height());
    pictured.settle();
    EXPECT_FALSE(scroll->verticalScrollBar()->isVisible());
    // A bar that stayed would take its width from the viewport, so the full row width is the sign
    // that it is really gone.
    EXPECT_EQ(scroll->viewport()->width(), MenuBarContent::panelWidth - 2 * MenuBarContent::padding);
    EXPECT_LE(scroll->widget()->height(), scroll->viewport()->height()) << "rows cut at the bottom";
    pictured.setContent(new QWidget);
}

// At the accessibility sizes the panel grows with the text, up to its screen's width, so that a task's
// title keeps the lines it has at the default size instead of a word or two; below them it is 320 wide.
struct PanelWidthCase {
    const char* name;
    Platform::View::TypeSize size;
};

class PanelWidthAtSize : public PanelFlow, public ::testing::WithParamInterface<PanelWidthCase> {};

// Below the accessibility sizes the width is fixed. From accessibility1 on it is multiplied by the
// text's scale and limited by the screen: a scale of 2 would give 640, or the screen's width if
// that is less.
TEST_P(PanelWidthAtSize, GrowsWithTheTextUpToTheScreen)
{
    const PanelWidthCase& c = GetParam();
    harness.setEnvironment(Platform::View::typeSize, c.size);
    MenuBarContent* panel = open();
    const int screen = panel->screen()->availableGeometry().width();
    const double grown = MenuBarContent::panelWidth * Platform::View::scaleFactor(c.size);
    const int wanted = c.size >= Platform::View::TypeSize::accessibility1 ? std::min(screen, static_cast<int>(std::lround(grown)))
                                                                          : MenuBarContent::panelWidth;
    EXPECT_EQ(panel->width(), wanted);
    // The size hint has to agree with the width, because other code and tests size the window from
    // the hint.
    EXPECT_EQ(panel->sizeHint().width(), wanted);
}

INSTANTIATE_TEST_SUITE_P(Panel, PanelWidthAtSize,
                         ::testing::Values(PanelWidthCase{"default", Platform::View::TypeSize::large},
                                           PanelWidthCase{"xxxLarge", Platform::View::TypeSize::xxxLarge},
                                           PanelWidthCase{"accessibility1", Platform::View::TypeSize::accessibility1},
                                           PanelWidthCase{"accessibility3", Platform::View::TypeSize::accessibility3},
                                           PanelWidthCase{"accessibility5", Platform::View::TypeSize::accessibility5}),
                         [](const auto& info) { return std::string(info.param.name); });

// At the accessibility sizes each of the panel's task titles keeps two whole lines: the panel grows so
// that no word of a title is broken where the whole word fits, and the source and the due time go
// under the title; nothing of the row lies over the title or the due time, also while the row is
// hovered or has the keyboard focus.
struct PanelTitleCase {
    const char* name;
    Platform::View::TypeSize size;
    Platform::View::ColorScheme scheme;
};

class PanelTaskTitles : public PanelFlow, public ::testing::WithParamInterface<PanelTitleCase> {};

// The words of `text` as a title's lines show them: each whole, but the last one shown, which may be
// cut with "…".
std::string brokenWords(const QString& text, const QStringList& lines)
{
    // Compares the words as drawn with the words of the title, walking both in step across line
    // ends. For "Answer Sam about", the lines "Answer Sam" and "abo…" give no fault, while "abo…"
    // on an earlier line does. It judges the words that are shown; an empty result means that none
    // of them was broken.
    const QStringList words = text.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    qsizetype next = 0;
    std::string faults;
    for (qsizetype l = 0; l < lines.size(); ++l) {
        const QStringList tokens = lines[l].split(QLatin1Char(' '), Qt::SkipEmptyParts);
        // The position advances after a fault too, so a word split over two lines also shifts the
        // words after it and these are reported as well.
        for (qsizetype t = 0; t < tokens.size(); ++t, ++next) {
            if (next < words.size() && tokens[t] == words[next])
                continue;
            // The one exception is the very last word shown. It may end in an ellipsis if what
            // stands before the ellipsis is the start of the expected word.
            const bool elidedEnd = l + 1 == lines.size() && t + 1 == tokens.size() && tokens[t].endsWith(QStringLiteral("\u2026"))
                                   && next < words.size() && words[next].startsWith(tokens[t].chopped(1));
            if (!elidedEnd)
                faults += " \"" + tokens[t].toStdString() + "\"";
        }
    }
    return faults;
}

// Gives the three demo tasks demanding titles and then runs the same set of checks three times: at
// rest, hovered and with keyboard focus. Hover and focus can bring up extra controls, which must
// not cover the text.
TEST_P(PanelTaskTitles, KeepTwoWholeLinesClearOfTheDueTime)
{
    using Platform::View::Testing::drawnTexts;
    const PanelTitleCase& c = GetParam();
    // Three kinds of trouble: a sentence too long for two lines, a title with one very long word
    // that must not be split, and a short title that should simply fit.
    const QStringList titles{QStringLiteral("Send the signed contract to Harriet before her board meets this afternoon"),
                             QStringLiteral("Die Verlängerung der Betriebshaftpflichtversicherung prüfen"),
                             QStringLiteral("Answer Sam about moving Friday's review")};
    harness.setEnvironment(Platform::View::typeSize, c.size);
    harness.setEnvironment(Platform::View::colorScheme, c.scheme);
    MenuBarContent* panel = open();
    const std::vector<QUuid> shown = panel->todayCard()->rowIDs();
    // There is one title for each row, so the count has to be exactly three.
    ASSERT_EQ(shown.size(), 3u);
    // The titles are given out in the order of the rows on show, matched by identifier because the
    // fetch has an order of its own.
    for (std::size_t i = 0; i < shown.size(); ++i)
        for (const auto& task : context().fetch<TaskItem>())
            if (task->id() == shown[i])
                task->setTitle(titles[static_cast<qsizetype>(i)]);
    context().save();
    harness.settle();
    harness.root()->resize(panel->sizeHint());
    harness.settle();
    // The new titles must not have reordered or replaced the rows.
    ASSERT_EQ(panel->todayCard()->rowIDs(), shown);
    const QList<UI::TaskRowView*> rows = panel->todayCard()->findChildren<UI::TaskRowView*>();
    ASSERT_EQ(rows.size(), 3);

    // A failed ASSERT in here leaves the lambda and not the test, so a later call still runs. The
    // label goes into each message to tell the three passes apart.
    const auto check = [&](const std::string& when) {
        int dueTimes = 0;
        const std::vector<Platform::View::Testing::DrawnText> texts = drawnTexts(panel);
        for (UI::TaskRowView* row : rows) {
            UI::StruckTitle* title = row->title();
            const QString text = title->accessibleName();
            const std::string what = when + " \"" + text.toStdString() + "\"";
            QStringList lines;
            QRectF titleInk;
            QRectF dayInk;
            QRectF sourceInk;
            // Sorts the drawn pieces by the widget that drew them. The title's pieces are its
            // lines; for each part the ink boxes are united into one.
            for (const auto& drawn : texts) {
                if (drawn.widget == title) {
                    lines.push_back(drawn.text);
                    titleInk |= drawn.ink;
                } else if (drawn.widget == row->dayTextView()) {
                    dayInk |= drawn.ink;
                } else if (drawn.widget == row->sourceText()) {
                    sourceInk |= drawn.ink;
                }
            }
            ASSERT_FALSE(lines.isEmpty()) << what;
            // Two lines wherever the title needs them, each word whole.
            EXPECT_EQ(brokenWords(text, lines), "") << what << " is broken inside a word";
            // An ellipsis on a single line would mean that the second line, which the title is
            // entitled to, was not used.
            if (lines.size() == 1) {
                EXPECT_FALSE(lines.front().endsWith(QStringLiteral("\u2026"))) << what << " is cut on one line";
            }
            EXPECT_LE(lines.size(), 2) << what;
            // A word narrower than the screen's room has the title's whole line: the panel is as wide
            // as it needs for it, or as wide as the screen lets it be.
            const double widest = Platform::View::WrappedText(text, Platform::View::font(title, Platform::View::TextStyle::body)).widestWord();
            // A title narrower than its longest word is accepted in one situation: the panel
            // already has the whole width of the screen and cannot grow further.
            if (title->width() < widest) {
                EXPECT_EQ(panel->width(), panel->screen()->availableGeometry().width()) << what << " has " << title->width()
                                                                                         << " for a word of " << widest;
            }
            // The due time and the source under the title, clear of it and of each other.
            EXPECT_GE(sourceInk.top(), titleInk.bottom() - 1) << what;
            // A task need not have a due time, so the check applies where one is on show, and
            // those rows are counted.
            if (row->dayTextView()->isVisible()) {
                ++dueTimes;
                EXPECT_GE(dayInk.top(), sourceInk.bottom() - 1) << what;
            }
            // No control of the row other than its tick and its text lies over the title or the due time.
            const QRect rowRect(row->mapTo(panel, QPoint(0, 0)), row->size());
            // The search covers the whole panel, so a control laid over the row from outside it is
            // found as well. Buttons that do not touch this row are skipped below.
            for (QAbstractButton* button : panel->findChildren<QAbstractButton*>()) {
                // The tick and the open control belong to the row's normal layout; the tick is
                // compared with the title separately further down.
                if (!button->isVisible() || button == row->tick() || button == row->openControl())
                    continue;
                const QRectF at(button->mapTo(panel, QPoint(0, 0)), button->size());
                if (!at.intersects(rowRect))
                    continue;
                EXPECT_FALSE(at.intersects(titleInk)) << what << ": " << button->accessibleName().toStdString() << " over the title";
                EXPECT_FALSE(at.intersects(dayInk)) << what << ": " << button->accessibleName().toStdString() << " over the due time";
            }
            const QRectF tick(row->tick()->mapTo(panel, QPoint(0, 0)), row->tick()->size());
            EXPECT_FALSE(tick.intersects(titleInk)) << what;
        }
        // Keeps the due-time checks from passing for want of anything to check: at least two of
        // the three rows must show one.
        EXPECT_GE(dueTimes, 2) << when;
        EXPECT_EQ(TestSupportMac::textFaultReport(panel, when), "");
    };
    check("shown");
    const QString look = QStringLiteral("%1-%2").arg(QString::fromLatin1(c.name), c.scheme == Platform::View::ColorScheme::dark ? "dark" : "light");
    harness.render(QStringLiteral("panel-task-titles-%1").arg(look), c.scheme);

    // Hovered, then with the keyboard focus on the first row.
    QAbstractButton* first = rows.front()->openControl();
    // The hover is simulated by an event rather than by moving the real pointer, so the result
    // does not depend on where the pointer is.
    QEnterEvent enter(QPointF(first->width() / 2.0, first->height() / 2.0), first->mapTo(panel->window(), QPointF(first->width() / 2.0, 2)),
                      first->mapToGlobal(QPointF(first->width() / 2.0, 2)));
    // sendEvent delivers to the one widget it is given, so the row and its open control are each
    // told.
    QApplication::sendEvent(rows.front(), &enter);
    QApplication::sendEvent(first, &enter);
    harness.settle();
    check("hovered");
    // The row can take the keyboard focus only in the active window.
    QApplication::setActiveWindow(harness.root());
    // The Tab reason marks this as focus from the keyboard, which a widget can tell apart from
    // focus given by a click.
    first->setFocus(Qt::TabFocusReason);
    harness.settle();
    ASSERT_TRUE(first->hasFocus());
    check("focused");
    harness.render(QStringLiteral("panel-task-titles-focused-%1").arg(look), c.scheme);
}

INSTANTIATE_TEST_SUITE_P(Panel, PanelTaskTitles,
                         ::testing::Values(PanelTitleCase{"ax3", Platform::View::TypeSize::accessibility3, Platform::View::ColorScheme::light},
                                           PanelTitleCase{"ax3", Platform::View::TypeSize::accessibility3, Platform::View::ColorScheme::dark},
                                           PanelTitleCase{"ax4", Platform::View::TypeSize::accessibility4, Platform::View::ColorScheme::light},
                                           PanelTitleCase{"ax4", Platform::View::TypeSize::accessibility4, Platform::View::ColorScheme::dark}),
                         [](const auto& info) {
                             // The same name is used for both colour schemes, and test names have
                             // to be unique, so the scheme is added.
                             return std::string(info.param.name) + (info.param.scheme == Platform::View::ColorScheme::dark ? "_dark" : "_light");
                         });

// The More menu is set in the interface's type at the panel's text size, not the desktop's default.
TEST_F(PanelFlow, TheMoreMenuTakesThePanelsTypeAndSize)
{
    harness.setEnvironment(Platform::View::typeSize, Platform::View::TypeSize::accessibility3);
    MenuBarContent* panel = open();
    QMenu* menu = panel->moreMenu();
    ASSERT_NE(menu, nullptr);
    // Sends the signal that comes before a menu shows, so whatever is connected to it can set the
    // font without the menu being opened.
    emit menu->aboutToShow();
    const QFont wanted = Platform::View::font(panel, Platform::View::TextStyle::body);
    // Just the family is compared here, so the size passed to interfaceFont has no effect on the
    // result.
    EXPECT_EQ(menu->font().family().toStdString(), Platform::View::interfaceFont(13).family().toStdString());
    EXPECT_DOUBLE_EQ(menu->font().pointSizeF(), wanted.pointSizeF());
}

// An open menu is on the screen reader's tree: a child of the application, with its items, while it
// shows; gone from it when it closes.
TEST_F(PanelFlow, AnOpenMoreMenuIsListedByTheApplication)
{
    MenuBarContent* panel = open();
    QMenu* menu = panel->moreMenu();
    ASSERT_NE(menu, nullptr);
    // Walks the children of the application's accessible object, as a screen reader would. Finding
    // the menu is not enough: the index must lead back to the same child, and the menu must report
    // as many children as it has actions, the separator included.
    const auto listed = [menu] {
        QAccessibleInterface* application = QAccessible::queryAccessibleInterface(qApp);
        for (int i = 0; application && i < application->childCount(); ++i)
            if (QAccessibleInterface* child = application->child(i); child && child->object() == menu)
                return application->indexOfChild(child) == i && child->childCount() == menu->actions().size();
        return false;
    };
    // Asked before the first opening, so that the later result can be put down to the menu being
    // open.
    EXPECT_FALSE(listed());
    // popup returns at once, unlike exec, so the test can look at the tree while the menu is open.
    menu->popup(panel->mapToGlobal(QPoint(0, 0)));
    harness.settle();
    ASSERT_TRUE(menu->isVisible());
    EXPECT_TRUE(listed());
    menu->hide();
    harness.settle();
    EXPECT_FALSE(listed());
}

// The More menu marks the item under the keyboard or pointer as the application's menus do: a rounded
// pill of the accent inside the menu's edges, its text white; not the toolkit's full-width bar.
class MoreMenuHighlight : public PanelFlow, public ::testing::WithParamInterface<Platform::View::ColorScheme> {};

TEST_P(MoreMenuHighlight, IsARoundedAccentPill)
{
    const Platform::View::ColorScheme scheme = GetParam();
    const bool dark = scheme == Platform::View::ColorScheme::dark;
    harness.setEnvironment(Platform::View::colorScheme, scheme);
    // The palette the running application sets for the scheme, which the menu's own window takes.
    const QPalette before = QApplication::palette();
    QApplication::setPalette(Platform::View::schemePalette(scheme));
    MenuBarContent* panel = open();
    QMenu* menu = panel->moreMenu();
    ASSERT_NE(menu, nullptr);
    menu->popup(QPoint(0, 0));
    harness.settle();
    // Quit Halvorn is the last item in each state, so its position can be relied on.
    QAction* quit = menu->actions().back();
    menu->setActiveAction(quit);
    harness.settle();
    const QImage image = menu->grab().toImage();
    QDir().mkpath(Harness::screenshotDirectory());
    image.save(Harness::screenshotDirectory() + QStringLiteral("/panel-more-menu-highlight-%1.png").arg(dark ? "dark" : "light"));
    const double ratio = image.devicePixelRatio();
    // Item geometry is in points while the grabbed image is in device pixels, so the lambda below
    // scales each point by the ratio.
    const QRect item = menu->actionGeometry(quit);
    const auto at = [&](QPoint point) { return image.pixelColor((QPointF(point) * ratio).toPoint()); };
    // Three steps per channel are allowed for rounding when the colours are drawn and read back.
    const auto near = [](const QColor& a, const QColor& b) {
        return std::abs(a.red() - b.red()) <= 3 && std::abs(a.green() - b.green()) <= 3 && std::abs(a.blue() - b.blue()) <= 3;
    };
    const QColor accent = UI::Palette::accent().resolved(scheme);
    // Ten points in from the right end at mid height, inside the pill but away from the title,
    // which is looked for in the left half.
    const QColor fill = at(QPoint(item.right() - 10, item.center().y()));
    EXPECT_TRUE(near(fill, accent)) << "fill " << fill.name().toStdString() << ", the accent " << accent.name().toStdString();
    // A full-width bar would also fill the item's very corner. With a rounded pill set in from the
    // edges, the corner keeps the menu's own background.
    const QColor corner = at(item.topLeft());
    EXPECT_FALSE(near(corner, fill)) << "the item's corner is filled: " << corner.name().toStdString();
    // The title reads white on the pill.
    int whiteInk = 0;
    // Scans the left half of the item, where the title begins, and counts pixels that are nearly
    // white.
    for (int y = item.top(); y <= item.bottom(); ++y)
        for (int x = item.left(); x < item.center().x(); ++x)
            whiteInk += at(QPoint(x, y)).lightness() > 235 ? 1 : 0;
    EXPECT_GT(whiteInk, 0) << "no white text on the pill";
    menu->close();
    QApplication::setPalette(before);
}

// Opened from the keyboard, the menu marks its first item at once, on the rounded body of the
// application's popups rather than the toolkit's square box.
TEST_P(MoreMenuHighlight, OpenedFromTheKeyboardMarksItsFirstItemOnARoundedBody)
{
    harness.setEnvironment(Platform::View::colorScheme, GetParam());
    MenuBarContent* panel = open();
    auto* more = qobject_cast<QAbstractButton*>(harness.find(moreId));
    ASSERT_NE(more, nullptr);
    QMenu* menu = panel->moreMenu();
    ASSERT_NE(menu, nullptr);
    // Filled in by the timer while the menu is open and checked after it has closed, because the
    // menu's active item and appearance are wanted as they were then.
    QAction* marked = nullptr;
    QRegion shape;
    QImage look;
    // The button opens its menu in a loop of its own: it is looked at from inside that loop.
    QTimer::singleShot(0, menu, [&] {
        marked = menu->activeAction();
        shape = menu->mask();
        look = menu->grab().toImage();
        // Closing the menu ends its loop. Without this the key press below would not return and
        // the test would hang.
        menu->close();
    });
    more->setFocus();
    // Space activates the focused button, which counts as opening from the keyboard. The timer
    // above must already be set, since this call does not return until the menu has closed.
    QTest::keyClick(more, Qt::Key_Space);
    harness.settle();
    QDir().mkpath(Harness::screenshotDirectory());
    look.save(Harness::screenshotDirectory()
              + QStringLiteral("/panel-more-menu-keyboard-%1.png").arg(GetParam() == Platform::View::ColorScheme::dark ? "dark" : "light"));
    EXPECT_EQ(marked, menu->actions().value(0)) << "the keyboard's item is not marked";
    // An empty mask means that no shape was set on the window, which leaves it rectangular.
    ASSERT_FALSE(shape.isEmpty()) << "square";
    // Two opposite corners are tested; the last pixel is at width - 1 and height - 1.
    EXPECT_FALSE(shape.contains(QPoint(0, 0)));
    EXPECT_FALSE(shape.contains(QPoint(menu->width() - 1, menu->height() - 1)));
}

INSTANTIATE_TEST_SUITE_P(Panel, MoreMenuHighlight, ::testing::Values(Platform::View::ColorScheme::light, Platform::View::ColorScheme::dark),
                         [](const auto& info) {
                             return std::string(info.param == Platform::View::ColorScheme::dark ? "dark" : "light");
                         });

// A panel of its own has an edge, so that over a window of the same colour its border still shows.
class PanelEdge : public PanelFlow, public ::testing::WithParamInterface<Platform::View::ColorScheme> {};

// Compares the outermost pixel in the middle of each side with a pixel well inside. The edge must
// differ, and in the right direction: lighter than the body in the dark scheme, darker in the
// light one.
TEST_P(PanelEdge, ShowsOnEverySide)
{
    MenuBarHooks hooks;
    hooks.registry = &registry;
    auto panel = std::make_unique<MenuBarContent>(*model, hooks);
    Platform::View::Environment::set(panel.get(), Platform::View::colorScheme, GetParam());
    panel->show();
    harness.settle();
    const QImage image = panel->grab().toImage();
    const double ratio = image.devicePixelRatio();
    const int w = image.width();
    const int h = image.height();
    const QColor inside = image.pixelColor(static_cast<int>(6 * ratio), h / 2);
    const bool dark = GetParam() == Platform::View::ColorScheme::dark;
    // The positions are device pixels of the grabbed image, so the last column is w - 1 and the
    // last row h - 1. The middles of the sides avoid the corners.
    for (const QPoint edge : {QPoint(0, h / 2), QPoint(w - 1, h / 2), QPoint(w / 2, 0), QPoint(w / 2, h - 1)}) {
        const QColor seen = image.pixelColor(edge);
        EXPECT_NE(seen.rgb(), inside.rgb()) << edge.x() << "," << edge.y();
        if (dark) {
            EXPECT_GT(seen.lightness(), inside.lightness()) << edge.x() << "," << edge.y();
        } else {
            EXPECT_LT(seen.lightness(), inside.lightness()) << edge.x() << "," << edge.y();
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Panel, PanelEdge, ::testing::Values(Platform::View::ColorScheme::light, Platform::View::ColorScheme::dark),
                         [](const auto& info) {
                             return std::string(info.param == Platform::View::ColorScheme::dark ? "dark" : "light");
                         });

// A frameless panel window under a compositing manager draws a soft shadow round its body, which
// keeps its width and its edge; a click on the shadow is a click beside the panel and closes it.
// Without a compositor it has no room round its body, only the edge at its window's border. Each look
// is pictured over a window of the panel's own colour.
struct PanelLookCase {
    const char* name;
    // Fed to the panel through a hook, so both looks can be tested whatever the desktop running
    // the tests provides.
    bool compositing;
    Platform::View::ColorScheme scheme;
};

class PanelShadow : public PanelFlow, public ::testing::WithParamInterface<PanelLookCase> {};

// Checks the geometry, then the pixels, and finally the clicks. The shadow is room added around
// the body: the window grows by the margin on each side, while the body and its rows keep their
// size.
TEST_P(PanelShadow, IsDrawnOnlyWhereACompositorShowsIt)
{
    const PanelLookCase& c = GetParam();
    const bool dark = c.scheme == Platform::View::ColorScheme::dark;
    MenuBarHooks hooks;
    hooks.registry = &registry;
    hooks.compositing = [&c] { return c.compositing; };
    auto panel = std::make_unique<MenuBarContent>(*model, hooks);
    Platform::View::Environment::set(panel.get(), Platform::View::colorScheme, c.scheme);
    // Set before the first show, because changing the window flags of a visible widget hides it.
    panel->setWindowFlags(Qt::Tool | Qt::FramelessWindowHint);
    panel->show();
    harness.settle();
    ASSERT_EQ(panel->hasShadow(), c.compositing);
    // Zero without a compositor, so the same formulas below serve both cases: the body is then the
    // whole window.
    const int margin = c.compositing ? MenuBarContent::shadowSize : 0;
    EXPECT_EQ(panel->shadowMargin(), margin);
    EXPECT_EQ(panel->width(), MenuBarContent::panelWidth + 2 * margin);
    EXPECT_EQ(panel->bodyRect(), panel->rect().adjusted(margin, margin, -margin, -margin));
    EXPECT_EQ(panel->testAttribute(Qt::WA_TranslucentBackground), c.compositing);
    // The rows keep the body's width and stay inside it.
    for (QWidget* control : std::initializer_list<QWidget*>{panel->openButton(), panel->moreButton(), panel->todayCard()}) {
        const QRect at(control->mapTo(panel.get(), QPoint(0, 0)), control->size());
        EXPECT_TRUE(panel->bodyRect().adjusted(MenuBarContent::padding, 0, -MenuBarContent::padding, 0).contains(at))
            << control->accessibleName().toStdString();
    }
    // The exact width, not just containment: the margin must not be taken out of the rows.
    EXPECT_EQ(panel->todayCard()->width(), MenuBarContent::panelWidth - 2 * MenuBarContent::padding);

    // A format with alpha is needed here, because the shadow is recognised by how transparent its
    // pixels are.
    const QImage image = panel->grab().toImage().convertToFormat(QImage::Format_ARGB32);
    const double ratio = image.devicePixelRatio();
    const auto at = [&](double x, double y) { return image.pixelColor(int(x * ratio), int(y * ratio)); };
    const QRect body = panel->bodyRect();
    const QColor inside = at(body.left() + 6, body.center().y());
    EXPECT_EQ(inside.alpha(), 255);
    // The edge on every side of the body, set off from its inside.
    for (const QPointF edge : {QPointF(body.left() + 0.5, body.center().y()), QPointF(body.right() + 0.5, body.center().y()),
                               QPointF(body.center().x(), body.top() + 0.5), QPointF(body.center().x(), body.bottom() + 0.5)}) {
        // QRect's right() and bottom() name the last pixel inside, so adding 0.5 samples the
        // middle of the edge and not the first point beyond it.
        const QColor seen = at(edge.x(), edge.y());
        EXPECT_NE(seen.rgb(), inside.rgb()) << edge.x() << "," << edge.y();
    }
    if (c.compositing) {
        // Clear at the window's corner, shaded under the body and fading outwards.
        EXPECT_EQ(at(0, 0).alpha(), 0);
        const int x = body.center().x();
        // One sample 3 points below the body and one 3 points short of the shadow's outer limit.
        // The first must be the denser, and both must be partly transparent.
        const int near = at(x, body.bottom() + 3).alpha();
        const int far = at(x, body.bottom() + MenuBarContent::shadowSize - 3).alpha();
        EXPECT_GT(near, far);
        EXPECT_GT(far, 0);
        EXPECT_LT(near, 255);
        EXPECT_GT(at(body.left() - 3, body.center().y()).alpha(), 0);
    } else {
        EXPECT_EQ(at(0, body.center().y()).alpha(), 255);
    }

    // Pictured over a window of the panel's colour, where an edge alone barely shows.
    QImage over(image.size(), QImage::Format_ARGB32);
    // Must match the grabbed image. Otherwise the painter would draw that image at a different
    // scale and fill just part of this one at ratio 2.
    over.setDevicePixelRatio(ratio);
    over.fill(UI::Palette::windowBackground().resolved(c.scheme));
    {
        QPainter painter(&over);
        painter.drawImage(QPoint(0, 0), image);
    }
    QDir().mkpath(Harness::screenshotDirectory());
    EXPECT_TRUE(over.save(Harness::screenshotDirectory()
                          + QStringLiteral("/panel-%1-%2.png").arg(QString::fromLatin1(c.name), dark ? "dark" : "light")));

    // A press on the body's own background leaves it open; one on the shadow closes it.
    const QPoint onBody(body.center().x(), body.top() + 2);
    // Makes sure that no child lies at this point, so the press reaches the panel itself and not a
    // control.
    ASSERT_EQ(panel->childAt(onBody), nullptr);
    QTest::mouseClick(panel.get(), Qt::LeftButton, {}, onBody);
    harness.settle();
    EXPECT_TRUE(panel->isVisible());
    if (c.compositing) {
        // Six points below the body but still inside the window, so the panel receives the click
        // and has to tell the shadow from its body.
        QTest::mouseClick(panel.get(), Qt::LeftButton, {}, QPoint(body.center().x(), body.bottom() + 6));
        harness.settle();
        EXPECT_FALSE(panel->isVisible()) << "a click on the shadow left the panel open";
    }
}

INSTANTIATE_TEST_SUITE_P(Panel, PanelShadow,
                         ::testing::Values(PanelLookCase{"shadow", true, Platform::View::ColorScheme::light},
                                           PanelLookCase{"shadow", true, Platform::View::ColorScheme::dark},
                                           PanelLookCase{"edge-only", false, Platform::View::ColorScheme::light},
                                           PanelLookCase{"edge-only", false, Platform::View::ColorScheme::dark}),
                         [](const auto& info) {
                             std::string name = std::string(info.param.name) + (info.param.scheme == Platform::View::ColorScheme::dark ? "_dark" : "_light");
                             // Test names may hold letters, digits and underscores, so "edge-only"
                             // becomes "edge_only" here. The file names use the hyphen as it
                             // stands.
                             std::replace(name.begin(), name.end(), '-', '_');
                             return name;
                         });

// The look follows the desktop of each show: a compositor that starts or stops while the panel is
// hidden gives it its shadow, or takes it away, the next time it opens.
TEST_F(PanelFlow, ACompositorThatComesOrGoesIsFollowedAtTheNextShow)
{
    bool compositing = false;
    MenuBarHooks hooks;
    hooks.registry = &registry;
    // Refers to the local flag, so changing the flag changes what the panel is told at its next
    // show.
    hooks.compositing = [&compositing] { return compositing; };
    auto panel = std::make_unique<MenuBarContent>(*model, hooks);
    panel->setWindowFlags(Qt::Tool | Qt::FramelessWindowHint);
    // The order covers a start without a compositor, one that appears, one that stays and one that
    // goes away again.
    for (const bool running : {false, true, true, false}) {
        compositing = running;
        panel->show();
        harness.settle();
        EXPECT_TRUE(panel->isVisible());
        EXPECT_EQ(panel->hasShadow(), running);
        EXPECT_EQ(panel->testAttribute(Qt::WA_TranslucentBackground), running);
        // A native window takes its format when it is created, so the flag on the widget is not
        // enough; the window behind it must have been made to match.
        EXPECT_EQ(panel->windowHandle()->requestedFormat().hasAlpha(), running);
        EXPECT_EQ(panel->width(), MenuBarContent::panelWidth + 2 * panel->shadowMargin());
        EXPECT_EQ(panel->todayCard()->width(), MenuBarContent::panelWidth - 2 * MenuBarContent::padding);
        panel->hide();
        harness.settle();
    }
    // A panel inside another window never has one.
    compositing = true;
    // Makes it an ordinary child widget again, so that it can be placed in the harness while the
    // hook still reports a compositor.
    panel->setWindowFlags(Qt::Widget);
    MenuBarContent* const inside = panel.get();
    // Ownership passes from the test to the harness; the plain pointer taken just before is used
    // for the last check.
    harness.setContent(panel.release());
    harness.settle();
    EXPECT_FALSE(inside->hasShadow());
}

// The tray places the panel from the size it measures before it shows: a text size that reached the
// hidden panel (before its first opening, or since the last) is in that measure, not only in the
// size the panel takes once it shows.
TEST_F(PanelFlow, AHiddenPanelIsMeasuredAtTheTextSizeItWillShowAt)
{
    MenuBarHooks hooks;
    // No compositor, so the window has no margin and its width can be compared with
    // widthForTextSize directly.
    hooks.registry = &registry;
    hooks.compositing = [] { return false; };
    auto panel = std::make_unique<MenuBarContent>(*model, hooks);
    panel->setWindowFlags(Qt::Tool | Qt::FramelessWindowHint);
    // Goes up, down and up again. The first size arrives before the panel has ever been shown, the
    // others between two openings, so a width left over from the last showing would be noticed.
    for (const Platform::View::TypeSize size : {Platform::View::TypeSize::accessibility3, Platform::View::TypeSize::large,
                                               Platform::View::TypeSize::accessibility5}) {
        Platform::View::Environment::set(panel.get(), Platform::View::typeSize, size);
        // Sizes the hidden window from its hint, which is how a measure is taken before showing.
        panel->adjustSize();
        const int measured = panel->width();
        EXPECT_EQ(measured, panel->widthForTextSize()) << "measured hidden at " << static_cast<int>(size);
        panel->show();
        harness.settle();
        // If the panel changed its width on showing, a position worked out from the earlier
        // measure would be off.
        EXPECT_EQ(panel->width(), measured) << "shown at " << static_cast<int>(size);
        panel->hide();
        harness.settle();
    }
}

// The gate and the setup prompt: the panel stands at the height its content asks for at 320 wide, not
// at the height its texts would need one word a line.
struct PanelHeightCase {
    const char* name;
    Platform::View::TypeSize size;
    bool gate;
};

class PanelHeight : public PanelFlow, public ::testing::WithParamInterface<PanelHeightCase> {};

TEST_P(PanelHeight, IsTheHeightItsContentAsksFor)
{
    const PanelHeightCase& c = GetParam();
    // The step is set in the gate cases as well. The gate takes precedence, so one line serves
    // both kinds of case.
    model->setOnboardingStep(OnboardingStep::mail);
    if (c.gate)
        model->setVersionVerdict(VersionVerdict::updateRequired(QUrl(QStringLiteral("https://halvorn.example/download"))));
    harness.setEnvironment(Platform::View::typeSize, c.size);
    MenuBarContent* panel = open();
    ASSERT_EQ(panel->state(), c.gate ? MenuBarState::gate : MenuBarState::setup);
    // Read after open() has settled, when the texts have been wrapped at the panel's real width.
    const int asked = panel->sizeHint().height();
    harness.root()->resize(panel->width(), asked);
    harness.settle();
    EXPECT_EQ(panel->height(), asked);
    // A minimum above the height asked for would keep the window from ever taking that height.
    EXPECT_LE(panel->minimumSizeHint().height(), asked);
    const QRect more(panel->moreButton()->mapTo(panel, QPoint(0, 0)), panel->moreButton()->size());
    EXPECT_LE(more.bottom(), asked - MenuBarContent::padding) << "More stays inside";
}

INSTANTIATE_TEST_SUITE_P(Panel, PanelHeight,
                         ::testing::Values(PanelHeightCase{"gateDefault", Platform::View::TypeSize::large, true},
                                           PanelHeightCase{"gateAccessibility3", Platform::View::TypeSize::accessibility3, true},
                                           PanelHeightCase{"setupDefault", Platform::View::TypeSize::large, false},
                                           PanelHeightCase{"setupAccessibility3", Platform::View::TypeSize::accessibility3, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// A ticked row is held for a moment before it leaves. When the user turns to another window, the
// hold has to end at once and not wait for its time to pass.
TEST_F(PanelFlow, DeactivatingDropsATicksHold)
{
    MenuBarContent* panel = open();
    QApplication::setActiveWindow(harness.root());
    harness.settle();
    // A window that was never active cannot be deactivated, so this has to hold before the rest
    // means anything.
    ASSERT_TRUE(harness.root()->isActiveWindow());
    ASSERT_FALSE(panel->todayCard()->rowIDs().empty());
    const QUuid id = panel->todayCard()->rowIDs().front();
    harness.click(taskTickId);
    ASSERT_TRUE(panel->todayCard()->pending().isHolding(id)) << "the ticked row stays a moment";
    // A second window takes over the activation, which is how the panel's window loses it.
    QWidget elsewhere;
    elsewhere.show();
    QApplication::setActiveWindow(&elsewhere);
    harness.settle();
    EXPECT_FALSE(panel->todayCard()->pending().isHolding(id));
}

// Counts refreshes to show three things: one save causes one drawing, a hidden panel ignores
// store, model and clock alike, and showing it again brings it up to date.
TEST_F(PanelFlow, AHiddenPanelFollowsNothingAndIsCurrentWhenShown)
{
    MenuBarContent* panel = open();
    EXPECT_TRUE(panel->isFollowing());
    const int before = panel->refreshCount();
    // One save that touches tasks and questions draws once.
    context().fetch<TaskItem>().front()->setTitle(QStringLiteral("Renamed"));
    for (const auto& question : context().fetch<TaskQuestion>())
        context().remove(question);
    context().save();
    harness.settle();
    // Two kinds of object changed, yet they were saved together and must lead to a single refresh.
    EXPECT_EQ(panel->refreshCount(), before + 1);

    // Hiding the root hides the panel inside it, without touching the panel directly.
    harness.root()->hide();
    EXPECT_FALSE(panel->isFollowing());
    const int hidden = panel->refreshCount();
    emptyTheReviewQueue();
    model->setIsRunning(true);
    // Two minutes are enough to move a minute-based title at least once if the panel were still
    // following the clock.
    harness.advance(120);
    EXPECT_EQ(panel->refreshCount(), hidden);

    harness.root()->show();
    harness.settle();
    EXPECT_TRUE(panel->isFollowing());
    // The review count comes from the store and the button title from the model, so these two
    // lines cover both sources of change.
    EXPECT_EQ(panel->reviewCount(), 0);
    EXPECT_EQ(panel->checkNowButton()->text(), QStringLiteral("Running\u2026"));
}

// Hidden since it was built, or shown and hidden again: a store change costs the panel nothing, not
// even its today card's rows, and the next show draws the change once.
struct HiddenPanelCase {
    const char* name;
    bool shownBefore;
};

class HiddenPanel : public PanelFlow, public ::testing::WithParamInterface<HiddenPanelCase> {};

// Counts the work of panel, card and queue separately, because a panel that skips its own refresh
// could still have a card that reads the store.
TEST_P(HiddenPanel, DoesNoWorkOnStoreChangesAndIsCurrentWhenShown)
{
    MenuBarHooks hooks;
    hooks.registry = &registry;
    // Given a parent at construction but not shown: a child added to a parent stays hidden until
    // it is shown itself.
    auto* panel = new MenuBarContent(*model, hooks, harness.root());
    if (GetParam().shownBefore) {
        harness.setContent(panel);
        harness.root()->hide();
    }
    harness.settle();
    ASSERT_FALSE(panel->isVisible());
    EXPECT_FALSE(panel->isFollowing());
    ASSERT_NE(panel->todayCard(), nullptr);
    ASSERT_FALSE(panel->todayCard()->rowIDs().empty()) << "the demo has tasks for today";
    // Even a panel that was never shown has its first contents, so there is something that can go
    // out of date.
    ASSERT_GE(panel->reviewCount(), 1);
    const QUuid doneElsewhere = panel->todayCard()->rowIDs().front();
    const int refreshes = panel->refreshCount();
    const int cardDraws = panel->todayCard()->redrawCount();
    // This counter belongs to the class and not to one panel, so differences are compared and not
    // totals.
    const quint64 queues = UI::ReviewQueue::computations();

    for (const auto& task : context().fetch<TaskItem>())
        if (task->id() == doneElsewhere)
            task->setStatus(TaskStatus::done);
    context().save();
    harness.settle();
    emptyTheReviewQueue();
    // Lets two minutes pass after both saves, so delayed or timed work would have had its chance
    // to run.
    harness.advance(120);
    EXPECT_EQ(panel->refreshCount(), refreshes);
    EXPECT_EQ(panel->todayCard()->redrawCount(), cardDraws) << "the card read the store while hidden";
    EXPECT_EQ(UI::ReviewQueue::computations(), queues);

    // The first kind of panel returns with its window; the second is put in the harness now and
    // shown for the first time.
    if (GetParam().shownBefore)
        harness.root()->show();
    else
        harness.setContent(panel);
    harness.settle();
    EXPECT_TRUE(panel->isFollowing());
    const std::vector<QUuid> rows = panel->todayCard()->rowIDs();
    EXPECT_EQ(std::find(rows.begin(), rows.end(), doneElsewhere), rows.end()) << "the task done meanwhile is gone";
    EXPECT_EQ(panel->reviewCount(), 0);
    // isVisibleTo asks whether the row itself is hidden in the panel, independent of whether the
    // window is on screen.
    EXPECT_FALSE(panel->reviewRow()->isVisibleTo(panel));
    // Two saves and two minutes went by, but the show costs exactly one refresh, one drawing of
    // the card and one computation of the queue.
    EXPECT_EQ(panel->refreshCount() - refreshes, 1);
    EXPECT_EQ(panel->todayCard()->redrawCount() - cardDraws, 1);
    EXPECT_EQ(UI::ReviewQueue::computations() - queues, 1u);
}

INSTANTIATE_TEST_SUITE_P(Panel, HiddenPanel,
                         ::testing::Values(HiddenPanelCase{"builtNeverShown", false}, HiddenPanelCase{"shownThenHidden", true}),
                         [](const auto& info) { return std::string(info.param.name); });

// Both hooks are taken out of the panel's environment and called after the panel, the scenes and
// the model are gone. They must cope without the model, because whoever holds a copy may outlive
// it.
TEST_F(PanelFlow, TheSoundSwitchAndThePendingHookOutliveTheModelHarmlessly)
{
    auto sounds = std::make_shared<PanelSounds>();
    MenuBarHooks hooks;
    hooks.soundPlayer = sounds;
    MenuBarContent* panel = open(hooks);
    const auto feedback = Platform::View::Environment::value(panel, UI::rewardFeedback);
    const auto pending = Platform::View::Environment::value(panel, UI::onPendingCreated);
    // While the model lives its sound switch is obeyed, so this tick must leave no trace.
    model->setSoundOn(false);
    feedback->tick();
    EXPECT_TRUE(sounds->played.isEmpty());

    // The same order as in TearDown, which later runs again and finds the scenes and the model
    // already reset.
    harness.setContent(new QWidget);
    scenes.reset();
    model.reset();
    feedback->tick();
    EXPECT_EQ(sounds->played, QStringList{QStringLiteral("tick")}) << "with the model gone the sound is on";
    pending(PendingAction::make(PendingKind::replan, std::nullopt, panelStart)); // nothing to remember it in
}

// Renders each state at several text sizes and schemes for looking at. The one thing asserted is
// that a picture came out: seven pictures in five combinations, 35 in all.
TEST_F(PanelFlow, PicturesOfEachStateAndRow)
{
    using Platform::View::ColorScheme;
    using Platform::View::TypeSize;
    // Fills the optional lines of the panel for the pictures to come, so the normal state is drawn
    // with as much content as it can have here.
    TestSupportMac::replaceStatusRecords(context(), TestSupportMac::statusRecord(panelStart, ReaderHealth::notSetUp));
    model->setMailDownload(MailDownloadProgress{100, 40});
    model->setVersionVerdict(VersionVerdict::updateAvailable(QUrl(QStringLiteral("https://halvorn.example/download"))));
    struct Picture {
        const char* name;
        std::function<void()> prepare;
    };
    // The order matters, because the status record is not reset between pictures. The first entry
    // sets the attention state anew, the second replaces it with a healthy record, and the entries
    // after that inherit the healthy one.
    const std::vector<Picture> pictures{
        {"normal-attention",
         [this] {
             TestSupportMac::replaceStatusRecords(context(), TestSupportMac::statusRecord(panelStart, ReaderHealth::notSetUp));
         }},
        {"normal-updated", [this] { TestSupportMac::replaceStatusRecords(context(), TestSupportMac::statusRecord(panelStart)); }},
        {"normal-running", [this] { model->setIsRunning(true); }},
        {"normal-countdown", [this] { model->setLastRunStartedAt(panelStart.addingSeconds(-30)); }},
        {"setup", [this] { model->setOnboardingStep(OnboardingStep::mail); }},
        {"gate",
         [this] {
             model->setVersionVerdict(VersionVerdict::updateRequired(QUrl(QStringLiteral("https://halvorn.example/download"))));
         }},
        {"gate-nobutton", [this] { model->setVersionVerdict(VersionVerdict::updateRequired(std::nullopt)); }},
    };
    for (const TypeSize size : {TypeSize::large, TypeSize::accessibility3, TypeSize::accessibility5}) {
        for (const ColorScheme scheme : {ColorScheme::light, ColorScheme::dark}) {
            // The largest size is pictured in the light scheme alone.
            if (size == TypeSize::accessibility5 && scheme == ColorScheme::dark)
                continue;
            for (const Picture& picture : pictures) {
                // Puts back the model values that the entries change, so a run, a step or a gate
                // does not carry over into the next picture.
                model->setIsRunning(false);
                model->setLastRunStartedAt(std::nullopt);
                model->setOnboardingStep(std::nullopt);
                model->setVersionVerdict(VersionVerdict::updateAvailable(QUrl(QStringLiteral("https://halvorn.example/download"))));
                picture.prepare();
                // A new harness for each picture, so neither its environment nor its size comes
                // from the one before.
                Harness pictured(panelStart, QSize(MenuBarContent::panelWidth, 100));
                pictured.setEnvironment(Platform::View::typeSize, size);
                pictured.setEnvironment(Platform::View::colorScheme, scheme);
                MenuBarHooks hooks;
                hooks.registry = &registry;
                auto* panel = new MenuBarContent(*model, hooks);
                pictured.setContent(panel);
                pictured.settle();
                // Twice: laid out first in a short root, the rows scrolled at a narrower width.
                for (int fit = 0; fit < 2; ++fit) {
                    // The hint is read again in each pass: the second uses the height worked out
                    // once the rows have the full width.
                    pictured.root()->resize(panel->sizeHint());
                    pictured.settle();
                }
                const QString name = QStringLiteral("panel-%1-%2-%3")
                                         .arg(QString::fromLatin1(picture.name),
                                              size == TypeSize::large            ? QStringLiteral("default")
                                              : size == TypeSize::accessibility3 ? QStringLiteral("ax3")
                                                                                 : QStringLiteral("ax5"),
                                              scheme == ColorScheme::dark ? QStringLiteral("dark") : QStringLiteral("light"));
                EXPECT_FALSE(QImage(pictured.render(name, scheme)).isNull());
                // Takes the panel out before the next round changes the model that it follows.
                pictured.setContent(new QWidget);
            }
        }
    }
}

} // namespace
