/*
 * Drives a real MainWindow over a demo model and checks its detail column: which areas stand over
 * or inside the screen, how the navigation paths and the toolbar follow the model, and whether
 * texts and controls fit at large type sizes. The DetailFlow fixture keeps the model, its data
 * homes and a harness with virtual time. A test first calls startModel, then builds a window on
 * that model, changes the model or the selection, lets the harness settle and reads the column
 * back. Tests that need another window size make a local Harness beside the fixture's own, which
 * shares the model.
 */
#include "WindowFlowSupport.h"

#include <HalvornMacUI/main/DetailColumn.h>
#include <HalvornMacUI/gate/MailDownloadNotice.h>
#include <HalvornMacUI/main/MainWindow.h>
#include <HalvornModel/PendingAction.h>
#include <HalvornModel/TaskItem.h>
#include <HalvornUI/components/HalvornRoute.h>
#include <HalvornUI/components/StatusBanner.h>
#include <HalvornUI/components/UIEnvironment.h>
#include <HalvornUI/history/ActivityView.h>
#include <HalvornUI/now/NowView.h>
#include <HalvornUI/review/ReviewView.h>
#include <HalvornUI/tasks/TaskDetailView.h>
#include <HalvornUI/tasks/TasksView.h>
#include <PlatformView/Environment.h>
#include <PlatformView/LiveQuery.h>
#include <PlatformView/Navigation.h>
#include <PlatformView/TextView.h>
#include <PlatformView/Typography.h>
#include <PlatformViewTesting/Harness.h>
#include <PlatformViewTesting/TextChecks.h>

#include "TextFit.h"

#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QAction>
#include <QApplication>
#include <QWidgetAction>
#include <QListWidget>
#include <QScrollArea>
#include <QScrollBar>
#include <QToolBar>
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <HalvornModel/PlatformWords.h>

using namespace Halvorn;
using Halvorn::TestSupportMac::flowBerlinAt;
using Platform::Date;
using Platform::View::Testing::Harness;

namespace {

// The status records put in the store before the window opens: none leaves no record at all, clean
// stores one dated at the start, and messagesNeedUser stores one whose reader health is notSetUp.
// In the cases below, none and messagesNeedUser bring up the status banner and clean does not.
enum class DetailStatus { none, clean, messagesNeedUser };

// One row of the area table. The fields up to noticeDue set the model and the selection, and the
// rest are what the column must then show. The name becomes the test's name, so it has to be
// unique and made of characters GoogleTest accepts there.
struct DetailCase {
    const char* name;
    // Empty means that no sidebar item is selected. The column still shows Now in that case, but
    // places its areas as it does for another screen.
    std::optional<SidebarItem> selection;
    bool startupProblem;
    DetailStatus status;
    bool noticeDue;
    // What shows.
    bool bannerArea;
    bool problemLine;
    bool statusBanner;
    // True when the notice exists over the screen and its area is visible; the test joins both
    // into this one value.
    bool noticeAbove;
    bool noticeInNow;
    const char* screen;
};

// A window over a demo model (or a model with a startup problem) at 09:50 in Berlin on Wednesday
// 4 March 2026, the model's clock on the harness's virtual time.
class DetailFlow : public ::testing::Test {
protected:
    // The two homes and the harness get the same start, so the model's data and the virtual clock
    // agree at the first reading. Members are built in their order of declaration: the locale
    // comes before the homes, and the model, declared last, is the first to be destroyed.
    DetailFlow() : home(start), problemHome(start), harness(start, QSize(1000, 720)) {}

    // Windows are built on a reference to the model, so they are deleted before the model is
    // reset. This has to happen here and not in the destructor, where the model would go first as
    // the last member. Only windows directly under the fixture's harness are found, so a test with
    // a local harness has to part with its window itself.
    void TearDown() override
    {
        for (QWidget* window : harness.root()->findChildren<MainWindow*>(Qt::FindDirectChildrenOnly))
            delete window;
        model.reset();
    }

    // Has to run before open() or context(), which both dereference the model. The two homes give
    // the two kinds of model, and the check makes sure the one started has a startup problem
    // exactly when asked for. It returns void because ASSERT_EQ needs that.
    void startModel(bool startupProblem = false)
    {
        model = startupProblem ? problemHome.start() : home.start(std::make_shared<TestSupportMac::InterfaceClock>());
        ASSERT_EQ(model->problem().has_value(), startupProblem);
    }
    // Builds the window on the current model, hands it to the fixture's harness and settles, so
    // the caller reads a window that is already laid out. The returned pointer stays valid until
    // TearDown deletes the window, unless a test replaces the content.
    MainWindow* open(SidebarItem initial = SidebarItem::now, MainWindowHooks hooks = {})
    {
        auto* window = new MainWindow(*model, initial, std::move(hooks));
        harness.setContent(window);
        harness.settle();
        return window;
    }
    Platform::Store::Context& context() { return model->container()->mainContext(); }
    // Null while a gate covers the window, as the toolbar test shows, so callers that raise a gate
    // must not go through this pointer afterwards.
    static DetailColumn* detail(MainWindow* window) { return window->content()->detail(); }
    // The toolbar's two buttons in their order.
    static std::vector<QAction*> toolbarButtons(MainWindow* window)
    {
        std::vector<QAction*> buttons;
        // Widget actions bring a widget of their own and are passed over. What remains keeps the
        // order of actions(), which lets a test compare the buttons by index.
        for (QAction* action : detail(window)->toolbar()->actions())
            if (!qobject_cast<QWidgetAction*>(action))
                buttons.push_back(action);
        return buttons;
    }

    static inline const Date start = flowBerlinAt(4, 9, 50);
    TestSupportMac::FlowBerlinLocale locale;
    TestSupportMac::DemoModelHome home;
    TestSupportMac::ProblemModelHome problemHome;
    Harness harness;
    std::unique_ptr<AppModel> model;
};

class DetailAreas : public DetailFlow, public ::testing::WithParamInterface<DetailCase> {};

// Names a screen by trying the known view types in turn. Settings is what remains, so another
// non-null screen type would also be called "settings" until it gets its own test here. A null
// screen gives "none", which no row of the table expects.
const char* screenName(QWidget* screen)
{
    if (qobject_cast<UI::NowView*>(screen))
        return "now";
    if (qobject_cast<UI::ReviewView*>(screen))
        return "review";
    if (qobject_cast<UI::TasksView*>(screen))
        return "tasks";
    if (qobject_cast<UI::ActivityView*>(screen))
        return "activity";
    return screen ? "settings" : "none";
}

TEST_P(DetailAreas, ShowWhereTheyApply)
{
    // The status, the onboarding step and the download are set before the window opens, so the
    // first layout already sees them. The window then opens on Now and moves to the row's
    // selection, which means that the rows for other places also go through a change of screen.
    const DetailCase& c = GetParam();
    startModel(c.startupProblem);
    switch (c.status) {
    case DetailStatus::none:
        TestSupportMac::replaceStatusRecords(context(), nullptr);
        break;
    case DetailStatus::clean:
        TestSupportMac::replaceStatusRecords(context(), TestSupportMac::statusRecord(start));
        break;
    case DetailStatus::messagesNeedUser:
        TestSupportMac::replaceStatusRecords(context(), TestSupportMac::statusRecord(start, ReaderHealth::notSetUp));
        break;
    }
    model->setOnboardingStep(std::nullopt);
    // The values are the total and then the number downloaded. With 79 of 100 the notice is due
    // and with 80 of 100 it is not, so the two rows on either side of noticeDue sit right at the
    // limit.
    model->setMailDownload(c.noticeDue ? std::optional(MailDownloadProgress{100, 79}) : std::optional(MailDownloadProgress{100, 80}));
    MainWindow* window = open();
    window->content()->setSelection(c.selection);
    harness.settle();

    DetailColumn* column = detail(window);
    ASSERT_NE(column, nullptr);
    EXPECT_EQ(column->bannerArea()->isVisible(), c.bannerArea);
    // The problem line and the status banner are compared by whether they exist, while the area
    // around them is compared by whether it is visible.
    EXPECT_EQ(column->problemLine() != nullptr, c.problemLine);
    EXPECT_EQ(column->statusBanner() != nullptr, c.statusBanner);
    EXPECT_EQ(column->noticeAbove() != nullptr && column->noticeArea()->isVisible(), c.noticeAbove);
    EXPECT_EQ(column->noticeInNow() != nullptr, c.noticeInNow);
    EXPECT_STREQ(screenName(column->screen()), c.screen);
    if (c.problemLine) {
        // The expected sentence goes through PlatformWords::replaced, so the comparison is with
        // its result and not with the literal as written here.
        EXPECT_EQ(column->problemLine()->accessibleName(),
                  PlatformWords::replaced(u"Halvorn can't open its data on this Mac. Quit Halvorn and open it again."));
    }
    if (c.noticeInNow) {
        // Being a descendant of the NowView is what tells this notice from the one over the
        // screen, since both can exist at once.
        auto* now = qobject_cast<UI::NowView*>(column->screen());
        ASSERT_NE(now, nullptr);
        EXPECT_TRUE(now->isAncestorOf(column->noticeInNow())) << "inside Now, below its own banner";
        EXPECT_TRUE(column->noticeInNow()->isVisible());
        EXPECT_EQ(MailDownloadNotice::text({100, 79}), QStringLiteral("Mail is still downloading: 79 of 100 recent emails"));
    }
    if (c.noticeAbove) {
        // QRect::bottom() is the last row inside the rectangle, not the one after it. A notice
        // area with top 0 and height 50 ends at 49; a screen that starts at 50 gives 49 < 51,
        // which passes. The screen's top is mapped to the column because the screen may lie deeper
        // in the widget tree.
        EXPECT_LT(column->noticeArea()->geometry().bottom(), column->screen()->mapTo(column, QPoint(0, 0)).y() + 1);
    }
    if (c.bannerArea) {
        // The limit holds for the first widget in the area's layout, not for the area around it.
        EXPECT_LE(column->bannerArea()->layout()->itemAt(0)->widget()->width(), DetailColumn::areaMaximumWidth);
    }
}

// After the status a row reads noticeDue, bannerArea, problemLine, statusBanner, noticeAbove,
// noticeInNow. With Now selected the column adds no status banner: a startup problem leaves the
// problem line alone there, while Review gets both. With no selection the screen is Now as well,
// yet the banner and the notice stand above it and the notice also shows inside.
INSTANTIATE_TEST_SUITE_P(
    Places, DetailAreas,
    ::testing::Values(
        DetailCase{"nowWithTheNoticeInside", SidebarItem::now, false, DetailStatus::clean, true, false, false, false, false, true, "now"},
        DetailCase{"tasksWithTheNoticeAbove", SidebarItem::tasks, false, DetailStatus::clean, true, false, false, false, true, false, "tasks"},
        DetailCase{"tasksWithNothingToSay", SidebarItem::tasks, false, DetailStatus::clean, false, false, false, false, false, false, "tasks"},
        DetailCase{"activityWithoutAnyStatus", SidebarItem::activity, false, DetailStatus::none, false, true, false, true, false, false, "activity"},
        DetailCase{"settingsWithAReaderProblem", SidebarItem::settings, false, DetailStatus::messagesNeedUser, false, true, false, true, false, false,
                   "settings"},
        DetailCase{"noSelectionCountsAsAnotherPlace", std::nullopt, false, DetailStatus::none, true, true, false, true, true, true, "now"},
        DetailCase{"nowWithAStartupProblem", SidebarItem::now, true, DetailStatus::none, false, true, true, false, false, false, "now"},
        DetailCase{"reviewWithAStartupProblem", SidebarItem::review, true, DetailStatus::none, false, true, true, true, false, false, "review"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(DetailFlow, ReviewLeftWithADetailOpenComesBackAtItsRoot)
{
    startModel();
    MainWindow* window = open(SidebarItem::review);
    DetailColumn* column = detail(window);
    // A QPointer turns null when its widget is destroyed, which is how the test can later tell
    // that the old screen is gone without touching a dangling pointer.
    QPointer<QWidget> firstReview = column->screen();
    ASSERT_NE(qobject_cast<UI::ReviewView*>(firstReview), nullptr);
    // The link function is read from the environment at the screen itself, so the route takes the
    // same way as a link clicked inside Review.
    const auto openRoute = Platform::View::Environment::value(firstReview.data(), UI::openRoute);
    ASSERT_TRUE(openRoute) << "the screen's links reach its stack";
    // The demo data must hold at least one task, because front() on an empty result is undefined.
    const QUuid id = context().fetch<TaskItem>().front()->id();
    openRoute(UI::HalvornRoute::task(id));
    harness.settle();
    ASSERT_EQ(column->navigationPath().size(), 1u);
    EXPECT_NE(qobject_cast<UI::TaskDetailView*>(column->navigationStack()->top()), nullptr);

    // Going to another place and back is what has to clear the path. The Review found at the end
    // is a new widget, and its stack must have depth 0, with no detail page left from before.
    window->content()->setSelection(SidebarItem::tasks);
    harness.settle();
    EXPECT_TRUE(firstReview.isNull()) << "left, the screen is gone";
    window->content()->setSelection(SidebarItem::review);
    harness.settle();
    EXPECT_TRUE(column->navigationPath().empty());
    EXPECT_EQ(column->navigationStack()->depth(), 0);
    EXPECT_NE(qobject_cast<UI::ReviewView*>(column->screen()), nullptr);
}

// The window's content keeps nowPath() and the column keeps navigationPath(). Three changes run
// one after another on the same window: a task requested through the model, the dismissal of its
// page, and a route opened by Now's own link. The second must leave both paths empty, or the sizes
// of 1 checked after the third would not hold.
TEST_F(DetailFlow, NowsPathAndTheWindowsStayEqualBothWays)
{
    startModel();
    MainWindow* window = open();
    DetailColumn* column = detail(window);
    QPointer<QWidget> now = column->screen();
    const QUuid id = context().fetch<TaskItem>().front()->id();

    // From the window to the stack: a requested task opens on top of the same Now.
    model->setRequestedTaskID(id);
    harness.settle();
    ASSERT_EQ(column->navigationPath().size(), 1u);
    EXPECT_EQ(column->navigationPath().front(), UI::HalvornRoute::task(id));
    EXPECT_EQ(column->screen(), now.data()) << "Now is not built again, so nothing it holds is lost";

    // From the stack to the window: the detail's way back empties both.
    ASSERT_TRUE(Platform::View::dismissFrom(column->navigationStack()->top()));
    harness.settle();
    EXPECT_TRUE(column->navigationPath().empty());
    EXPECT_TRUE(window->content()->nowPath().empty());

    // A link of Now pushes onto both.
    Platform::View::Environment::value(now.data(), UI::openRoute)(UI::HalvornRoute::review());
    harness.settle();
    ASSERT_EQ(window->content()->nowPath().size(), 1u);
    EXPECT_EQ(window->content()->nowPath().front(), UI::HalvornRoute::review());
}

TEST_F(DetailFlow, LeavingNowDestroysItAndLeavesNoQueryOfItsOwn)
{
    startModel();
    MainWindow* window = open();
    DetailColumn* column = detail(window);
    QPointer<QWidget> now = column->screen();
    ASSERT_NE(qobject_cast<UI::NowView*>(now), nullptr);
    // Makes sure that Now has live queries in the first place. Without this, the loop further down
    // would prove nothing about their going away.
    EXPECT_FALSE(now->findChildren<Platform::View::LiveQueryBase*>().empty());

    window->content()->setSelection(SidebarItem::tasks);
    harness.settle();
    EXPECT_TRUE(now.isNull());
    QWidget* tasks = column->screen();
    ASSERT_NE(qobject_cast<UI::TasksView*>(tasks), nullptr);
    for (Platform::View::LiveQueryBase* query : column->findChildren<Platform::View::LiveQueryBase*>()) {
        // Climbs from the query through its parents until it meets the Tasks screen or runs out of
        // parents. A query that hangs on some other part of the column ends at null and fails the
        // comparison.
        const QObject* owner = query;
        while (owner && owner != tasks)
            owner = owner->parent();
        EXPECT_EQ(owner, tasks) << "only the shown screen follows the store";
    }
}

// Only virtual time moves here, from 09:50 to 09:51, and nothing is written to the store. The new
// time has to reach the environment of the widget that is already there, so the pointer is
// compared as well.
TEST_F(DetailFlow, ActivityMovesOnAtTheMinuteWithoutAStoreChange)
{
    startModel();
    MainWindow* window = open(SidebarItem::activity);
    QWidget* activity = detail(window)->screen();
    ASSERT_NE(qobject_cast<UI::ActivityView*>(activity), nullptr);
    EXPECT_EQ(Platform::View::Environment::value(activity, UI::halvornNow), std::optional(start));
    harness.advance(60);
    EXPECT_EQ(Platform::View::Environment::value(activity, UI::halvornNow), std::optional(start.addingSeconds(60)));
    EXPECT_EQ(detail(window)->screen(), activity) << "the same screen, drawn at the new minute";
}

TEST_F(DetailFlow, TheToolbarHoldsReplanThenCheckNowAndGoesWithTheGate)
{
    startModel();
    // The demo's status names a run at the start; a run long ago leaves Check now free.
    model->setLastRunStartedAt(start.addingSeconds(-3600));
    bool gated = false;
    MainWindowHooks hooks;
    // The hook reads gated again at each call and ignores the blocker it is given, so the test can
    // open the window without a gate and raise one later through the same hook.
    hooks.gate = [&gated](std::optional<Blocker>) -> std::optional<MacGate> {
        return gated ? std::optional(MacGate::updateRequired()) : std::nullopt;
    };
    MainWindow* window = open(SidebarItem::now, hooks);
    const std::vector<QAction*> buttons = toolbarButtons(window);
    ASSERT_EQ(buttons.size(), 2u);
    EXPECT_EQ(buttons[0], detail(window)->replanAction());
    EXPECT_EQ(buttons[1], detail(window)->checkNowAction());
    EXPECT_EQ(buttons[1]->text(), QStringLiteral("Check now"));
    EXPECT_TRUE(buttons[1]->isEnabled()) << "the last run is an hour old";

    // Setting the flag alone tells the window nothing. The changed verdict in the model, followed
    // by settling, is the step after which the detail has to be gone.
    gated = true;
    model->setVersionVerdict(VersionVerdict::updateRequired(std::nullopt));
    harness.settle();
    EXPECT_EQ(window->content()->detail(), nullptr);
    // The column can no longer be asked for its toolbar, so the bars are looked up from the
    // window. None left at all is as good as bars that are hidden.
    for (const QToolBar* bar : window->findChildren<QToolBar*>())
        EXPECT_FALSE(bar->isVisible()) << "the toolbar goes with the split view";
}

// The toolbar's buttons take the user's text size as the other buttons do, when the window opens at it
// and when it changes while the window is open.
class DetailToolbarTextSize : public DetailFlow, public ::testing::WithParamInterface<Platform::View::TypeSize> {
protected:
    // Checks the toolbar against values worked out from the type size. The icons' height is 16
    // times the scale factor, rounded, so a factor of 1.5 would ask for 24. Each button must have
    // the body style's point size and be large enough for its own title.
    void expectButtonsAt(MainWindow* window, Platform::View::TypeSize size)
    {
        const double points = Platform::View::pointSize(Platform::View::TextStyle::body, size);
        QToolBar* bar = detail(window)->toolbar();
        EXPECT_EQ(bar->iconSize().height(), qRound(16 * Platform::View::scaleFactor(size)));
        for (QAction* action : toolbarButtons(window)) {
            QWidget* button = bar->widgetForAction(action);
            ASSERT_NE(button, nullptr);
            const std::string what = action->text().toStdString();
            EXPECT_NEAR(button->font().pointSizeF(), points, 0.01) << what;
            // The metrics come from the font the button really has, so the fit is judged at the
            // size shown. Heights of widgets are whole numbers, so a text height of 21.3 asks for
            // a button of at least 22.
            const QFontMetricsF metrics(button->font());
            EXPECT_GE(button->height(), std::ceil(metrics.height())) << what;
            EXPECT_GE(button->width(), metrics.horizontalAdvance(action->text())) << what;
        }
    }
};

TEST_P(DetailToolbarTextSize, ButtonsFollowTheTextSize)
{
    startModel();
    // Set before the window is built, so the first check covers a window that opens at this size.
    // The later changes cover an open window, going to the default size and back, so that each
    // size is both left and reached again.
    harness.setEnvironment(Platform::View::typeSize, GetParam());
    MainWindow* window = open();
    expectButtonsAt(window, GetParam());

    harness.setEnvironment(Platform::View::typeSize, Platform::View::TypeSize::large);
    harness.settle();
    expectButtonsAt(window, Platform::View::TypeSize::large);
    harness.setEnvironment(Platform::View::typeSize, GetParam());
    harness.settle();
    expectButtonsAt(window, GetParam());
}

INSTANTIATE_TEST_SUITE_P(Detail, DetailToolbarTextSize,
                         ::testing::Values(Platform::View::TypeSize::xSmall, Platform::View::TypeSize::xxxLarge,
                                           Platform::View::TypeSize::accessibility3),
                         [](const auto& info) {
                             // The default branch stands for accessibility3 alone. A further size
                             // in the list needs its own case here, because two instances with the
                             // same name are refused by GoogleTest.
                             switch (info.param) {
                             case Platform::View::TypeSize::xSmall:
                                 return std::string("xSmall");
                             case Platform::View::TypeSize::xxxLarge:
                                 return std::string("xxxLarge");
                             default:
                                 return std::string("accessibility3");
                             }
                         });

// At the largest text sizes in a narrow window both buttons stay on the toolbar, with their titles,
// rather than one going behind the toolbar's overflow button; their titles are never smaller than at
// the default text size.
TEST_F(DetailFlow, AtTheLargestTextSizesInANarrowWindowBothButtonsStayOnTheToolbar)
{
    startModel();
    // A run 30 seconds ago gives the button its longer title with the minutes left, "Check now (in
    // 5 min)", which makes the narrow toolbar harder to fill.
    model->setLastRunStartedAt(start.addingSeconds(-30));
    Harness narrow(start, QSize(780, 560));
    narrow.setEnvironment(Platform::View::typeSize, Platform::View::TypeSize::accessibility3);
    auto* window = new MainWindow(*model, SidebarItem::tasks);
    narrow.setContent(window);
    narrow.settle();
    QToolBar* bar = detail(window)->toolbar();
    // TypeSize::large is the default text size here, so its body point size is the floor that the
    // titles may not go below, however little room there is.
    const double leastPoints = Platform::View::pointSize(Platform::View::TextStyle::body, Platform::View::TypeSize::large);
    for (QAction* action : toolbarButtons(window)) {
        QWidget* button = bar->widgetForAction(action);
        ASSERT_NE(button, nullptr);
        const std::string what = action->text().toStdString();
        EXPECT_TRUE(button->isVisible()) << what << " is behind the overflow button";
        // A button's geometry is in the coordinates of the toolbar that is its parent, so it can
        // be compared with the toolbar's own rectangle directly.
        EXPECT_TRUE(bar->rect().contains(button->geometry())) << what;
        EXPECT_GE(button->font().pointSizeF(), leastPoints - 0.01) << what;
        EXPECT_GE(button->width(), QFontMetricsF(button->font()).horizontalAdvance(action->text())) << what;
    }
    EXPECT_GT(bar->font().pointSizeF(), leastPoints) << "the titles keep what room allows of the large text size";
    // TearDown looks only through the fixture's harness. An empty widget takes the window's place
    // in the local one while the model is still alive.
    narrow.setContent(new QWidget);
}

TEST_F(DetailFlow, RunningDisablesCheckNowWhateverTheCoolDown)
{
    startModel();
    MainWindow* window = open();
    QAction* checkNow = detail(window)->checkNowAction();
    model->setIsRunning(true);
    harness.settle();
    EXPECT_FALSE(checkNow->isEnabled());
    model->setIsRunning(false);
    harness.settle();
    // After the run ends, the button depends on the cool-down alone. The expected value is taken
    // from the model, since an empty runAvailableAt() means that a run may start at once.
    EXPECT_EQ(checkNow->isEnabled(), !model->runAvailableAt().has_value());
}

TEST_F(DetailFlow, CheckNowCountsDownTheCoolDownAtEachMinute)
{
    startModel();
    // The last run started at 09:49:30, so 30 seconds have passed when the window opens and the
    // title says 5 minutes. At 09:51 it is 90 seconds and 4 minutes; at 09:55 it is 330 seconds
    // and the button is free again. Only the clock moves between these checks.
    model->setLastRunStartedAt(start.addingSeconds(-30));
    MainWindow* window = open();
    QAction* checkNow = detail(window)->checkNowAction();
    EXPECT_FALSE(checkNow->isEnabled());
    EXPECT_EQ(checkNow->text(), QStringLiteral("Check now (in 5 min)"));
    EXPECT_EQ(checkNow->toolTip(), QStringLiteral("You can run again in 5 min. (Ctrl+R)"));
    harness.advance(60); // the tick 90 s after the start
    EXPECT_EQ(checkNow->text(), QStringLiteral("Check now (in 4 min)"));
    EXPECT_EQ(checkNow->toolTip(), QStringLiteral("You can run again in 4 min. (Ctrl+R)"));
    harness.advance(4 * 60);
    EXPECT_TRUE(checkNow->isEnabled());
    EXPECT_EQ(checkNow->text(), QStringLiteral("Check now"));
}

TEST_F(DetailFlow, ReplanStoresOneRequestAndWaitsUntilItIsProcessed)
{
    startModel();
    MainWindow* window = open();
    QAction* replan = detail(window)->replanAction();
    replan->trigger();
    harness.settle();
    // Fetches again at each call, so the count after the second click reflects the store at that
    // moment. Pending actions of other kinds are left out, because only the replan requests count
    // here.
    const auto replanRequests = [this] {
        std::vector<std::shared_ptr<PendingAction>> replans;
        for (const auto& action : context().fetch<PendingAction>())
            if (action->kind() == PendingKind::replan)
                replans.push_back(action);
        return replans;
    };
    const std::vector<std::shared_ptr<PendingAction>> replans = replanRequests();
    ASSERT_EQ(replans.size(), 1u);
    EXPECT_EQ(replan->text(), QStringLiteral("Replanning\u2026"));
    EXPECT_FALSE(replan->isEnabled());
    replan->trigger();
    harness.settle();
    EXPECT_EQ(replanRequests().size(), 1u) << "a second click asks nothing more";

    // The request is marked processed and saved first, and only then is the model told to look
    // again. In the other order the model could still find the request waiting and the button
    // would keep its waiting title.
    replans.front()->setProcessedAt(start);
    context().save();
    model->refreshReplanWaiting();
    harness.settle();
    EXPECT_NE(replan->text(), QStringLiteral("Replanning\u2026"));
}

struct WindowFitCase {
    SidebarItem place;
    Platform::View::TypeSize size;
};

class WindowTextFit : public DetailFlow, public ::testing::WithParamInterface<WindowFitCase> {};

// In the smallest window, at the default and the largest text size, every text of the sidebar, the
// toolbar, the areas and the screen shows whole (or wraps), and none lies over another.
TEST_P(WindowTextFit, NoTextIsCutOrOverAnotherInTheSmallestWindow)
{
    // The recent run and the unfinished download bring the long button title and the notice into
    // the window, so that the fit is tried with more text than a quiet model would show.
    startModel();
    model->setLastRunStartedAt(start.addingSeconds(-30));
    model->setMailDownload(MailDownloadProgress{100, 42});
    Harness smallest(start, QSize(780, 560));
    smallest.setEnvironment(Platform::View::typeSize, GetParam().size);
    auto* window = new MainWindow(*model, GetParam().place);
    smallest.setContent(window);
    smallest.settle();
    // The report is compared with an empty text instead of being turned into a yes or no, so a
    // failure prints the faults that were found. The place's raw value is handed in to tell the
    // reports apart.
    EXPECT_EQ(TestSupportMac::textFaultReport(smallest.root(), Platform::rawValue(GetParam().place).toStdString()), "");
    smallest.setContent(new QWidget);
}

// Pairs each sidebar item with the default size and with accessibility3. The items come from
// allCases, so a new place joins the test without a change here.
std::vector<WindowFitCase> windowFitCases()
{
    std::vector<WindowFitCase> cases;
    for (const auto size : {Platform::View::TypeSize::large, Platform::View::TypeSize::accessibility3})
        for (const SidebarItem place : Platform::allCases<SidebarItem>())
            cases.push_back({place, size});
    return cases;
}

// The place's raw value alone would occur twice, once for each size, so the suffix is needed to
// keep the names unique.
INSTANTIATE_TEST_SUITE_P(Window, WindowTextFit, ::testing::ValuesIn(windowFitCases()), [](const auto& info) {
    return Platform::rawValue(info.param.place).toStdString()
           + (info.param.size == Platform::View::TypeSize::large ? "_default" : "_accessibility3");
});

// A window too short for everything over and in a screen: at the large text sizes in the smallest
// window, with the status banner (and the startup problem) and the download notice above the screen,
// the scrolling parts give up their height and every text outside them keeps the height its width needs.
struct ShortWindowCase {
    const char* name;
    SidebarItem place;
    bool taskDetail;
    bool startupProblem;
    // Rows that leave the size out take accessibility3. It has to stay the last field for that,
    // since the rows are filled in by position.
    Platform::View::TypeSize size = Platform::View::TypeSize::accessibility3;
};

class ShortWindowTexts : public DetailFlow, public ::testing::WithParamInterface<ShortWindowCase> {};

TEST_P(ShortWindowTexts, KeepTheirHeightWhileTheScrollingPartShrinks)
{
    const ShortWindowCase& c = GetParam();
    const std::string place = c.name;
    startModel(c.startupProblem);
    // With no status record the status banner shows, which takes height away from the screen below
    // it.
    TestSupportMac::replaceStatusRecords(context(), nullptr);
    model->setOnboardingStep(std::nullopt);
    model->setLastRunStartedAt(start.addingSeconds(-30));
    model->setMailDownload(MailDownloadProgress{100, 42});
    Harness smallest(start, QSize(780, 560));
    smallest.setEnvironment(Platform::View::typeSize, c.size);
    auto* window = new MainWindow(*model, c.place);
    smallest.setContent(window);
    smallest.settle();
    DetailColumn* column = detail(window);
    // The simple rule about Now holds because no row here joins Now with a startup problem. In
    // that pairing the banner area does stand over Now, for the problem line, as the area table
    // expects.
    ASSERT_EQ(column->bannerArea()->isVisible(), c.place != SidebarItem::now) << "Now shows the status in itself";
    if (c.taskDetail) {
        Platform::View::Environment::value(column->screen(), UI::openRoute)(UI::HalvornRoute::task(context().fetch<TaskItem>().front()->id()));
        smallest.settle();
        ASSERT_NE(qobject_cast<UI::TaskDetailView*>(column->navigationStack()->top()), nullptr);
    }

    // Tells whether a widget lies in the viewport of a scroll area somewhere below the column.
    // Such widgets may be cut by the edge of the view and reached by scrolling. The test is on the
    // viewport, so a control that belongs to the area but lies outside its viewport still counts
    // as fixed.
    const auto scrolls = [column](const QWidget* widget) {
        for (const QWidget* up = widget; up && up != column; up = up->parentWidget())
            if (auto* area = qobject_cast<const QAbstractScrollArea*>(up->parentWidget()); area && area->viewport() == up)
                return true;
        return false;
    };
    // Counts the texts and buttons really compared. If a change of widget types made the loop skip
    // everything, the test would otherwise pass without having looked at anything.
    int checked = 0;
    for (QWidget* widget : column->findChildren<QWidget*>()) {
        if (!widget->isVisible() || scrolls(widget))
            continue;
        const bool text = qobject_cast<Platform::View::TextView*>(widget) != nullptr;
        if (!text && !qobject_cast<QAbstractButton*>(widget))
            continue;
        // A text that wraps needs a height that depends on its present width: if it breaks into
        // three lines there, it must be three lines high. Widgets without such a rule are held to
        // their minimum size hint.
        const int needed = widget->hasHeightForWidth() ? widget->heightForWidth(widget->width()) : widget->minimumSizeHint().height();
        EXPECT_GE(widget->height(), needed) << place << ": " << widget->metaObject()->className() << " "
                                            << (text ? static_cast<Platform::View::TextView*>(widget)->text().toStdString()
                                                     : static_cast<QAbstractButton*>(widget)->text().toStdString());
        ++checked;
    }
    EXPECT_GT(checked, 0);
    EXPECT_EQ(TestSupportMac::textFaultReport(smallest.root(), place), "");
    smallest.setContent(new QWidget);
}

INSTANTIATE_TEST_SUITE_P(Window, ShortWindowTexts,
                         ::testing::Values(ShortWindowCase{"now", SidebarItem::now, false, false},
                                           ShortWindowCase{"review", SidebarItem::review, false, false},
                                           ShortWindowCase{"tasks", SidebarItem::tasks, false, false},
                                           ShortWindowCase{"activity", SidebarItem::activity, false, false},
                                           ShortWindowCase{"settings", SidebarItem::settings, false, false},
                                           ShortWindowCase{"taskDetail", SidebarItem::tasks, true, false},
                                           ShortWindowCase{"reviewWithAStartupProblem", SidebarItem::review, false, true},
                                           ShortWindowCase{"tasksWithAStartupProblem", SidebarItem::tasks, false, true},
                                           ShortWindowCase{"nowAtAccessibility4", SidebarItem::now, false, false,
                                                           Platform::View::TypeSize::accessibility4},
                                           ShortWindowCase{"tasksAtAccessibility4", SidebarItem::tasks, false, false,
                                                           Platform::View::TypeSize::accessibility4}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(DetailFlow, PicturesOfTheAreasOverEachScreen)
{
    using Platform::View::ColorScheme;
    using Platform::View::TypeSize;
    startModel();
    TestSupportMac::replaceStatusRecords(context(), nullptr);
    model->setOnboardingStep(std::nullopt);
    model->setMailDownload(MailDownloadProgress{100, 42});
    struct Look {
        const char* name;
        TypeSize size;
        ColorScheme scheme;
        std::vector<SidebarItem> places;
    };
    // All five places are pictured at the default size, and two for each accessibility3 look. Over
    // two window sizes that makes 20 and 8 pictures, 28 before the last one of the running
    // toolbar.
    const std::vector<SidebarItem> every{SidebarItem::now, SidebarItem::review, SidebarItem::tasks, SidebarItem::activity,
                                         SidebarItem::settings};
    const std::vector<Look> looks{{"default-light", TypeSize::large, ColorScheme::light, every},
                                  {"default-dark", TypeSize::large, ColorScheme::dark, every},
                                  {"ax3-light", TypeSize::accessibility3, ColorScheme::light, {SidebarItem::now, SidebarItem::tasks}},
                                  {"ax3-dark", TypeSize::accessibility3, ColorScheme::dark, {SidebarItem::review, SidebarItem::activity}}};
    for (const Look& look : looks) {
        for (const QSize size : {QSize(780, 560), QSize(1400, 900)}) {
            for (const SidebarItem place : look.places) {
                // A new harness for each picture keeps the size, type size and colour scheme of
                // one from reaching the next. The model is shared, which is why the running state
                // is set only after this loop.
                Harness pictured(start, size);
                pictured.setEnvironment(Platform::View::typeSize, look.size);
                pictured.setEnvironment(Platform::View::colorScheme, look.scheme);
                pictured.setContent(new MainWindow(*model, place));
                pictured.settle();
                const QString name = QStringLiteral("detail-%1-%2x%3-%4")
                                         .arg(Platform::rawValue(place))
                                         .arg(size.width())
                                         .arg(size.height())
                                         .arg(QString::fromLatin1(look.name));
                // Checks only that an image came out. How it looks is not compared with anything
                // here.
                EXPECT_FALSE(QImage(pictured.render(name, look.scheme)).isNull());
            }
        }
    }
    // The toolbar while a run goes on.
    model->setIsRunning(true);
    Harness pictured(start, QSize(780, 560));
    pictured.setContent(new MainWindow(*model, SidebarItem::tasks));
    pictured.settle();
    EXPECT_FALSE(QImage(pictured.render(QStringLiteral("detail-toolbar-running"))).isNull());
}

// The smallest window at the large text sizes, where the areas over the screen need more room than
// the column leaves them: they scroll in their share and the screen keeps its header.
TEST_F(DetailFlow, PicturesOfTheAreasInAShortWindow)
{
    using Platform::View::ColorScheme;
    using Platform::View::TypeSize;
    struct Look {
        const char* name;
        SidebarItem place;
        bool startupProblem;
        TypeSize size;
    };
    const std::vector<Look> looks{{"now-780x560-ax4", SidebarItem::now, false, TypeSize::accessibility4},
                                  {"tasks-780x560-ax4", SidebarItem::tasks, false, TypeSize::accessibility4},
                                  {"tasks-780x560-ax3-problem", SidebarItem::tasks, true, TypeSize::accessibility3}};
    for (const Look& look : looks) {
        // The old model is ended before the next one starts. Assigning inside startModel would
        // start the new one first, so for a moment two models would be open on the homes. A fresh
        // model is needed because the startup problem is decided when it starts.
        model.reset();
        startModel(look.startupProblem);
        TestSupportMac::replaceStatusRecords(context(), nullptr);
        model->setOnboardingStep(std::nullopt);
        model->setLastRunStartedAt(start.addingSeconds(-30));
        model->setMailDownload(MailDownloadProgress{100, 42});
        for (const ColorScheme scheme : {ColorScheme::light, ColorScheme::dark}) {
            Harness pictured(start, QSize(780, 560));
            pictured.setEnvironment(Platform::View::typeSize, look.size);
            pictured.setEnvironment(Platform::View::colorScheme, scheme);
            pictured.setContent(new MainWindow(*model, look.place));
            pictured.settle();
            // Both markers are filled in one call, which gives names such as
            // "detail-now-780x560-ax4-light". Three looks in two colour schemes make six pictures.
            const QString name = QStringLiteral("detail-%1-%2")
                                     .arg(QString::fromLatin1(look.name),
                                          scheme == ColorScheme::light ? QStringLiteral("light") : QStringLiteral("dark"));
            EXPECT_FALSE(QImage(pictured.render(name, scheme)).isNull());
            // The window is taken out of the harness before the next round of the outer loop
            // resets the model it was built on.
            pictured.setContent(new QWidget);
        }
    }
}

// The add button never lies over the screen's content, in the smallest window and at a large text
// size alike, wherever its views are scrolled to: no text and no other control shows under it.
TEST_F(DetailFlow, TheAddButtonCoversNoContentInTheSmallestWindow)
{
    using Platform::View::TypeSize;
    startModel();
    model->setOnboardingStep(std::nullopt);
    model->setLastRunStartedAt(start.addingSeconds(-30));
    model->setMailDownload(MailDownloadProgress{100, 42});
    for (const auto& [place, id] : {std::pair{SidebarItem::now, UI::AXID::nowAddButton}, std::pair{SidebarItem::tasks, UI::AXID::tasksAddButton}}) {
        for (const TypeSize size : {TypeSize::large, TypeSize::accessibility4}) {
            Harness pictured(start, QSize(780, 560));
            pictured.setEnvironment(Platform::View::typeSize, size);
            auto* window = new MainWindow(*model, place);
            pictured.setContent(window);
            pictured.settle();
            auto* add = window->findChild<QAbstractButton*>(QString::fromLatin1(id));
            ASSERT_NE(add, nullptr) << id;
            ASSERT_TRUE(add->isVisible());
            const std::string where = std::string(id) + (size == TypeSize::large ? " at the default size" : " at ax4");
            // Runs once at the top and once at the end of the scrolling. The button's place is
            // worked out again at each call, and everything is mapped to the harness's root so
            // that the rectangles can be compared.
            const auto check = [&](const char* scrolled) {
                const QRect button(add->mapTo(pictured.root(), QPoint(0, 0)), add->size());
                for (const Platform::View::Testing::DrawnText& text : Platform::View::Testing::drawnTexts(pictured.root())) {
                    // The button's own title lies on the button by nature, and a text with an
                    // empty view is wholly clipped away; neither can count as covered.
                    if (text.widget == add || text.view.isEmpty())
                        continue;
                    // Only the ink that falls inside the visible part counts. A line drawn from
                    // 500 to 530 in a view that ends at 510 is taken as reaching to 510.
                    const QRectF shown = text.ink & text.view;
                    EXPECT_FALSE(shown.intersects(QRectF(button)))
                        << where << ", " << scrolled << ": \"" << text.text.toStdString() << "\" under the add button";
                }
                for (QAbstractButton* control : window->findChildren<QAbstractButton*>()) {
                    if (control == add || !control->isVisible())
                        continue;
                    QRect shown(control->mapTo(pictured.root(), QPoint(0, 0)), control->size());
                    // Cuts the control's rectangle down by each ancestor on the way to the root. A
                    // control at 600 in a list that ends at 560 is left with an empty rectangle,
                    // which intersects nothing, so one that is scrolled away is not reported.
                    for (QWidget* in = control->parentWidget(); in && in != pictured.root(); in = in->parentWidget())
                        shown &= QRect(in->mapTo(pictured.root(), QPoint(0, 0)), in->size());
                    EXPECT_FALSE(shown.intersects(button))
                        << where << ", " << scrolled << ": " << control->accessibleName().toStdString() << " under the add button";
                }
            };
            check("at the top");
            // Moves every visible scroll area to its end, not just the main list, then settles so
            // that the second check sees the new positions.
            for (QAbstractScrollArea* area : window->findChildren<QAbstractScrollArea*>())
                if (area->isVisible())
                    area->verticalScrollBar()->setValue(area->verticalScrollBar()->maximum());
            pictured.settle();
            check("scrolled to the end");
            pictured.setContent(new QWidget);
        }
    }
}

} // namespace

namespace {

struct TaskListRoomCase {
    const char* name;
    Platform::View::TypeSize size;
    bool startupProblem = false;
};

class TasksInTheSmallestWindow : public DetailFlow, public ::testing::WithParamInterface<TaskListRoomCase> {};

// The part of `widget` its ancestors up to `root` leave in view, in the root's coordinates.
QRect shownPart(const QWidget* widget, const QWidget* root)
{
    // Starts from the full rectangle and narrows it at each ancestor. When nothing is left the
    // result is a null rectangle with height 0, which the callers use to tell that a widget is out
    // of view.
    QRect shown(widget->mapTo(root, QPoint(0, 0)), widget->size());
    for (const QWidget* in = widget->parentWidget(); in && in != root; in = in->parentWidget())
        shown &= QRect(in->mapTo(root, QPoint(0, 0)), in->size());
    return shown;
}

} // namespace

// However large the text and whatever stands above the list, the smallest window shows task rows: one
// at the top of the list, and room enough to see a whole row, tick to due time, clear of the add button,
// once it is scrolled to. The list is what the screen is for; the areas above it and its header give
// way first.
TEST_P(TasksInTheSmallestWindow, ShowsAWholeTaskRow)
{
    const TaskListRoomCase& c = GetParam();
    startModel(c.startupProblem);
    TestSupportMac::replaceStatusRecords(context(), nullptr);
    model->setOnboardingStep(std::nullopt);
    model->setLastRunStartedAt(start.addingSeconds(-30));
    model->setMailDownload(MailDownloadProgress{100, 42});
    Harness pictured(start, QSize(780, 560));
    pictured.setEnvironment(Platform::View::typeSize, c.size);
    auto* window = new MainWindow(*model, SidebarItem::tasks);
    pictured.setContent(window);
    pictured.settle();
    ASSERT_NE(qobject_cast<UI::TasksView*>(detail(window)->screen()), nullptr);
    ASSERT_TRUE(detail(window)->bannerArea()->isVisible()) << "the status banner stands above the list";
    auto* add = window->findChild<QAbstractButton*>(QString::fromLatin1(UI::AXID::tasksAddButton));
    ASSERT_NE(add, nullptr);
    const QRect button(add->mapTo(pictured.root(), QPoint(0, 0)), add->size());
    // Searches afresh at each call and keeps the visible rows only, so a row that appeared or was
    // hidden after a settle is treated as it stands now.
    const auto rows = [&] {
        std::vector<QWidget*> found;
        for (QWidget* row : window->findChildren<QWidget*>(QString::fromLatin1(UI::AXID::tasksRow)))
            if (row->isVisible())
                found.push_back(row);
        return found;
    };
    int inView = 0;
    // Before any scrolling, a row counts as soon as one line of pixels of it can be seen. The
    // stricter check for a whole row comes after the list has been scrolled.
    for (QWidget* row : rows())
        inView += shownPart(row, pictured.root()).height() > 0 ? 1 : 0;
    EXPECT_GE(inView, 1) << "no task row in view at the top; the screen has " << detail(window)->screen()->height()
                         << " of " << pictured.root()->height() << " points";

    ASSERT_FALSE(rows().empty());
    QScrollArea* list = nullptr;
    // Takes the nearest scroll area above the first row, so an outer area around the list would
    // not be picked by mistake.
    for (QWidget* up = rows().front(); up && !list; up = up->parentWidget())
        list = qobject_cast<QScrollArea*>(up);
    ASSERT_NE(list, nullptr);
    // The whole row with its card: the widget the list lays out.
    const auto entryOf = [list](QWidget* row) {
        // The viewport holds the content widget and the content widget holds the entries. The
        // climb stops at the widget whose grandparent is the viewport, which is the entry with
        // everything around the row.
        while (row->parentWidget() && row->parentWidget()->parentWidget() != list->viewport())
            row = row->parentWidget();
        return row;
    };
    // Margins of 0 ask for no more scrolling than the entry itself needs, so a row is not helped
    // by extra room around it.
    list->ensureWidgetVisible(entryOf(rows().front()), 0, 0);
    pictured.settle();
    int whole = 0;
    for (QWidget* row : rows()) {
        const QRect shown = shownPart(entryOf(row), pictured.root());
        // A row counts as whole when its entry keeps its full height after the clipping and does
        // not touch the add button. Its width is not judged here.
        if (shown.height() == entryOf(row)->height() && !shown.intersects(button))
            ++whole;
    }
    EXPECT_GE(whole, 1) << "no task row can show whole; its list has " << list->viewport()->height() << " points";
    pictured.render(QStringLiteral("detail-tasks-780x560-%1-first-row-shown").arg(QString::fromLatin1(c.name)));

    // The mode switch, wherever the list is scrolled to, comes into view when it takes the focus.
    list->verticalScrollBar()->setValue(list->verticalScrollBar()->maximum());
    pictured.settle();
    QWidget* modeSwitch = window->findChild<QWidget*>(QString::fromLatin1(UI::AXID::tasksModeSwitch));
    ASSERT_NE(modeSwitch, nullptr);
    auto* segment = modeSwitch->findChild<QAbstractButton*>();
    ASSERT_NE(segment, nullptr);
    // A widget has the focus only in the active window, so the window is activated first;
    // otherwise hasFocus() below could stay false whatever the switch does.
    QApplication::setActiveWindow(pictured.root());
    segment->setFocus(Qt::OtherFocusReason);
    pictured.settle();
    ASSERT_TRUE(segment->hasFocus());
    // The list stands at its end at this point, so the segment can only pass if taking the focus
    // leaves it in view. Comparing the sizes demands its full width and height, not just a visible
    // corner.
    EXPECT_EQ(shownPart(segment, pictured.root()).size(), segment->size()) << "the focused segment is out of view";
    pictured.setContent(new QWidget);
}

// Each name serves twice, as the test's name and as part of the name of the picture drawn in the
// test.
INSTANTIATE_TEST_SUITE_P(Looks, TasksInTheSmallestWindow,
                         ::testing::Values(TaskListRoomCase{"ax4", Platform::View::TypeSize::accessibility4},
                                           TaskListRoomCase{"ax3", Platform::View::TypeSize::accessibility3},
                                           TaskListRoomCase{"defaultSize", Platform::View::TypeSize::large}),
                         [](const auto& info) { return std::string(info.param.name); });
