/*
 * Launches the application's scenes over a model and checks, through real top-level widgets, which
 * windows open, where they sit, what they show and where the focus goes. One fixture builds a demo
 * model, the other a live model over fakes; both put the interface on a virtual scheduler, so a
 * delay passes only when a test moves time on. A test acts, lets the posted events through, and
 * only then looks up windows by id, as a closed window's deletion and a requested window's opening
 * may both wait for the event loop. Both teardowns take down scenes, then leftover windows, then
 * the model, and clear the shared scheduler last.
 */
#include "DemoModelHome.h"
#include "GrantedProbe.h"

#include <HalvornFixtures/FakeCalendar.h>
#include <HalvornFixtures/FakeContacts.h>
#include <HalvornFixtures/FakeJobClient.h>
#include <HalvornFixtures/FixedClock.h>
#include <HalvornJobs/MemoryTokenStore.h>
#include <HalvornLocalStore/LocalStore.h>
#include <HalvornModel/HalvornStore.h>

#include <HalvornMacUI/app/HalvornScenes.h>
#include <HalvornMacUI/setup/OnboardingView.h>
#include <HalvornMacUI/setup/SetupComponents.h>
#include <HalvornMacUI/setup/SetupPages.h>
#include <HalvornMacUI/setup/SetupRail.h>
#include <HalvornMacUI/app/WindowIDs.h>
#include <HalvornUI/components/AXID.h>
#include <HalvornUI/components/HalvornRoute.h>
#include <PlatformDesktop/StatusItem.h>
#include <PlatformDesktop/Windows.h>
#include <PlatformView/Environment.h>
#include <PlatformView/Typography.h>
#include <PlatformView/UiScheduler.h>
#include <PlatformViewTesting/Harness.h>
#include <TestSupport/EventLoop.h>
#include <TestSupport/Oracle.h>

#include <QAbstractButton>
#include <QAccessible>
#include <QAction>
#include <QListWidget>
#include <QTest>
#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QLayout>
#include <QPainter>
#include <QPointer>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QThreadPool>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

using namespace Halvorn;
using Platform::Date;

namespace {

// The one instant from which the demo home, the virtual schedulers and the live model's fixed
// clock are built, so that dates and timers start out in agreement.
const Date scenesStart(1'772'614'200.0);

// The scenes over a demo model, with the interface on virtual time.
class ScenesFlow : public ::testing::Test {
protected:
    ScenesFlow() : home(scenesStart), timers(std::make_shared<Platform::VirtualScheduler>(scenesStart)) {}

    // Makes the model but not the scenes: a test can still set a pending setup step on the model
    // before start() launches.
    void SetUp() override
    {
        // Installed before the model and the first widget exist, so that nothing of theirs is
        // scheduled on real time.
        Platform::View::setUiScheduler(timers);
        model = home.start();
    }
    void TearDown() override
    {
        // The scenes were built on the model and the registry, so they go first; the model has to
        // outlive both them and the windows deleted below.
        scenes.reset();
        // A window takes its own top-level children (menus, popups) with it: keep only the living.
        QList<QPointer<QWidget>> windows;
        for (QWidget* window : QApplication::topLevelWidgets())
            windows.push_back(window);
        // Deleting one window may already have deleted a later entry of the list; its guarded
        // pointer is then null and is skipped, where a plain pointer would be deleted twice.
        // Top-level widgets without a window id are not touched.
        for (const QPointer<QWidget>& window : windows)
            if (window && !Platform::Desktop::windowId(window).isEmpty())
                delete window.data();
        model.reset();
        // The scheduler is shared by the whole process, so it is cleared for the next test, and
        // only after everything that may still have timers on it has gone.
        Platform::View::setUiScheduler(nullptr);
    }
    // Launches and delivers what the launch posted, but moves no time on: a delay counted from the
    // launch is still whole when this returns.
    void start(HalvornScenes::Options options)
    {
        scenes = std::make_unique<HalvornScenes>(*model, registry, std::move(options));
        scenes->launch();
        settle();
    }
    // Delivers what is posted, closed windows' deletion included, around moving time on.
    void settle(double seconds = 0)
    {
        QApplication::processEvents();
        // With no event loop running, as in a test body, processEvents() leaves deleteLater()
        // requests waiting, so they are sent by hand. Without this a closed window could still be
        // found by its id.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        // Timers fall due inside this call; the second round below delivers what they posted and
        // deletes what they closed.
        timers->advance(seconds);
        QApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    // The ids of the visible windows. Two windows with the same id give two entries, so a
    // comparison with a list of one also fails on a double.
    QStringList openIds() const
    {
        QStringList ids;
        for (QWidget* window : registry.visibleWindowsOtherThanPanel())
            ids.push_back(Platform::Desktop::windowId(window));
        // Sorted, so that the comparison does not hang on the order in which the registry lists
        // its windows.
        ids.sort();
        return ids;
    }
    // Null when no window has the id and also when the one that has it is of another class. Ask
    // again after each close or request: a reopened window is a new object, and a pointer kept
    // from before the close dangles.
    MainWindow* mainWindow() const { return dynamic_cast<MainWindow*>(Platform::Desktop::findWindow(WindowID::main)); }

    // Declared first and therefore destroyed last, after the model that was started from it.
    TestSupportMac::DemoModelHome home;
    std::shared_ptr<Platform::VirtualScheduler> timers;
    Platform::Desktop::WindowRegistry registry;
    std::unique_ptr<AppModel> model;
    // Empty until start() has run; TearDown() copes with a test that never got that far, since
    // resetting an empty pointer does nothing.
    std::unique_ptr<HalvornScenes> scenes;
};

// For tests about windows alone. The tests that need the panel pass options of their own.
HalvornScenes::Options windowsOnly()
{
    HalvornScenes::Options options;
    options.statusItem = false;
    return options;
}

TEST_F(ScenesFlow, ADemoLaunchOpensTheMainWindowAlone)
{
    start(windowsOnly());
    EXPECT_EQ(openIds(), QStringList{WindowID::main});
    MainWindow* window = mainWindow();
    ASSERT_NE(window, nullptr);
    const QRect room = window->screen()->availableGeometry();
    // What the title bar and borders add to the window's own size. The available geometry has to
    // hold both, so this part is taken off the room below.
    const QSize frame = window->frameGeometry().size() - window->size();
    // The usual size, cut down in each direction on its own. With a room of 800 by 600 and a frame
    // adding 10 by 30, say, the window may be at most 790 by 570; a direction in which the usual
    // size is smaller keeps it.
    EXPECT_EQ(window->size(), HalvornScenes::mainDefaultSize.boundedTo(room.size() - frame));
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Halvorn (demo)"));
    // The tests that close and reopen the window rest on this: after close() and settle() the old
    // window is gone and cannot be mistaken for a new one.
    EXPECT_TRUE(window->testAttribute(Qt::WA_DeleteOnClose));
}

// A screen smaller than the window's usual size (the test platform's is 800 by 600): the window opens
// inside the screen's free room, so that Settings and the add button at its foot can be reached.
TEST_F(ScenesFlow, TheMainWindowOpensInsideTheScreensRoom)
{
    start(windowsOnly());
    MainWindow* window = mainWindow();
    ASSERT_NE(window, nullptr);
    const QRect room = window->screen()->availableGeometry();
    // expandedTo() takes the larger value in each direction, so the result equals the room only if
    // the usual size fits both ways. On such a screen the window would not have to shrink and the
    // test would show nothing, so it stops here.
    ASSERT_FALSE(room.size().expandedTo(HalvornScenes::mainDefaultSize) == room.size()) << "the screen has room to spare";
    EXPECT_TRUE(room.contains(window->frameGeometry())) << window->frameGeometry().x() << "," << window->frameGeometry().y()
                                                         << " " << window->frameGeometry().width() << "x"
                                                         << window->frameGeometry().height();
    // Fitting the screen must not be reached by going below the window's own minimum.
    EXPECT_GE(window->width(), window->minimumWidth());
    EXPECT_GE(window->height(), window->minimumHeight());
}

// Closed and opened again, the main window comes back where the user left it, at its size.
TEST_F(ScenesFlow, TheMainWindowReopensWhereItWasLeft)
{
    start(windowsOnly());
    MainWindow* window = mainWindow();
    ASSERT_NE(window, nullptr);
    // Moved a little from where it opened, still inside the screen's room.
    const QRect room = window->screen()->availableGeometry();
    // One pixel up if there is space above the frame, otherwise one down. With the room's top at
    // 0, a frame at 12 goes to 11 and a frame at 0 goes to 1. The step is this small because the
    // window may nearly fill the room.
    const QRect left = window->geometry().translated(0, window->frameGeometry().top() > room.top() ? -1 : 1);
    window->setGeometry(left);
    settle();
    // Stops the test if the window system placed the window elsewhere, as the comparison after the
    // reopening would then measure the wrong thing.
    ASSERT_EQ(window->geometry(), left);
    ASSERT_TRUE(room.contains(window->frameGeometry()));
    window->close();
    settle();
    // Makes sure that the geometry read at the end belongs to a new window and not to one that
    // never closed.
    ASSERT_EQ(mainWindow(), nullptr);
    model->requestWindow();
    settle();
    ASSERT_NE(mainWindow(), nullptr);
    EXPECT_EQ(mainWindow()->geometry(), left);
}

TEST_F(ScenesFlow, APendingStepOpensTheSetupWindowAtLaunchAndTakesTheRequests)
{
    // Set before start(), so that the launch itself finds the step pending.
    model->setOnboardingStep(OnboardingStep::mail);
    start(windowsOnly());
    EXPECT_TRUE(openIds().contains(WindowID::onboarding));
    QWidget* setup = Platform::Desktop::findWindow(WindowID::onboarding);
    ASSERT_NE(setup, nullptr);
    EXPECT_EQ(setup->windowTitle(), QStringLiteral("Set up Halvorn"));
    // The main window may be open beside the setup window. It is closed if it is there, so that
    // the request further down starts from no window at all.
    if (QWidget* main = Platform::Desktop::findWindow(WindowID::main))
        main->close();
    setup->close();
    settle();
    ASSERT_TRUE(openIds().isEmpty());
    model->requestWindow();
    settle();
    EXPECT_EQ(openIds(), QStringList{WindowID::onboarding}) << "never the main window while setup is pending";
}

TEST_F(ScenesFlow, OpenHalvornOnTheDonePageOpensTheMainWindowAndClosesTheSetupWindow)
{
    // A pending step is needed to have the setup window open at launch; the done page is reached
    // later by clearing the step.
    model->setOnboardingStep(OnboardingStep::iCloud);
    start(windowsOnly());
    if (QWidget* main = Platform::Desktop::findWindow(WindowID::main))
        main->close();
    settle();
    ASSERT_EQ(openIds(), QStringList{WindowID::onboarding});
    QWidget* setup = Platform::Desktop::findWindow(WindowID::onboarding);
    // The view is the window itself.
    auto* view = dynamic_cast<OnboardingView*>(setup);
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(view->width(), OnboardingView::windowWidth);
    EXPECT_EQ(setup->width(), OnboardingView::windowWidth);
    EXPECT_GE(setup->height(), OnboardingView::minimumHeight);
    // The step changes while the window is open, so the window has to grow for the new page; the
    // page's lower edge must stay clear of the padding at the foot.
    model->setOnboardingStep(OnboardingStep::privacy);
    settle();
    EXPECT_LE(view->page()->geometry().bottom(), view->height() - OnboardingView::paddingBottom)
        << "the window grows with its longest page";

    // No step left means the done page, the one with the button that is clicked next.
    model->setOnboardingStep(std::nullopt);
    settle();
    auto* open = setup->findChild<QAbstractButton*>(QString::fromLatin1(SetupID::openHalvornButton));
    ASSERT_NE(open, nullptr);
    open->click();
    settle();
    // One comparison for both halves: the main window has opened and the setup window is no longer
    // among the visible ones.
    EXPECT_EQ(openIds(), QStringList{WindowID::main});
}

// On a screen too short for a page at the largest text size, the setup window keeps to the screen's
// room: the page scrolls above the step's buttons, which stay whole in the window.
struct SetupFitCase {
    // Used for the test's name and for the picture's file name, so it has to be unique, and made
    // of letters, digits or underscores as GoogleTest demands.
    const char* name;
    // Empty stands for the done page, where no step is pending any more.
    std::optional<OnboardingStep> step;
    // Object names of the buttons that must be wholly in view on this page.
    std::vector<const char*> buttons;
};

// The case comes in through WithParamInterface, as ScenesFlow already derives from testing::Test;
// TestWithParam would bring in that base a second time.
class SetupOnAShortScreen : public ScenesFlow, public ::testing::WithParamInterface<SetupFitCase> {};

TEST_P(SetupOnAShortScreen, KeepsToTheScreenWithTheStepsButtonsInView)
{
    const SetupFitCase& c = GetParam();
    // Each case starts from the privacy step and moves to its own afterwards. The done case could
    // not start from its own value: with no step pending, a demo launch opens the main window
    // alone.
    model->setOnboardingStep(OnboardingStep::privacy);
    start(windowsOnly());
    if (QWidget* main = Platform::Desktop::findWindow(WindowID::main))
        main->close();
    settle();
    QWidget* setup = Platform::Desktop::findWindow(WindowID::onboarding);
    ASSERT_NE(setup, nullptr);
    // Set on the open window before the step changes, so that the page under test comes up at the
    // largest text size.
    Platform::View::Environment::set(setup, Platform::View::typeSize, Platform::View::TypeSize::accessibility5);
    model->setOnboardingStep(c.step);
    settle();
    auto* view = dynamic_cast<OnboardingView*>(setup);
    ASSERT_NE(view, nullptr) << "the view is the window itself";
    ASSERT_NE(view->page(), nullptr);
    const QRect room = setup->screen()->availableGeometry();
    // The height that the whole content asks for at the window's fixed width. If that fitted the
    // screen, nothing would need to scroll and the checks below would pass without proving
    // anything.
    ASSERT_GT(view->layout()->totalHeightForWidth(OnboardingView::windowWidth), room.height()) << "the page needs more than the screen";
    // Measured with the frame, as a title bar takes up screen height too.
    EXPECT_LE(setup->frameGeometry().height(), room.height());
    EXPECT_EQ(setup->width(), OnboardingView::windowWidth);
    for (const char* id : c.buttons) {
        auto* button = view->page()->findChild<QAbstractButton*>(QString::fromLatin1(id));
        ASSERT_NE(button, nullptr) << id;
        // isVisible() is also true of a button that is scrolled away or cut off by a parent, hence
        // the comparison of rectangles that follows.
        EXPECT_TRUE(button->isVisible()) << id;
        // The part of it its window shows: every widget it lies in cuts it to its own rectangle.
        const QRect whole(button->mapTo(setup, QPoint(0, 0)), button->size());
        QRect shown = whole & setup->rect();
        // Everything is mapped to the window's coordinates before it is intersected. A button 40
        // pixels high at y 500, inside a parent that ends at 519, keeps only the rows 500 to 519;
        // that differs from its whole rectangle, and the check fails.
        for (QWidget* in = button->parentWidget(); in && in != setup; in = in->parentWidget())
            shown &= QRect(in->mapTo(setup, QPoint(0, 0)), in->size());
        EXPECT_EQ(shown, whole) << id << " at " << whole.y() << ".." << whole.bottom() << " in " << setup->height();
    }
    auto* scroll = view->page()->findChild<QScrollArea*>();
    ASSERT_NE(scroll, nullptr) << "nothing scrolls";
    // A scroll bar's maximum is above zero only when the content is taller than the part in view.
    EXPECT_GT(scroll->verticalScrollBar()->maximum(), 0) << "the rest can be scrolled to";
    // Qt lets Tab stop on a scroll area by default, so the policy has to be switched off for the
    // page; otherwise a keyboard user gets an extra stop that does nothing of the step's work.
    EXPECT_EQ(scroll->focusPolicy(), Qt::NoFocus) << "no Tab stop of its own";
    QDir folder(Platform::View::Testing::Harness::screenshotDirectory());
    // Makes the folder itself with its missing parents and succeeds if it is already there.
    // Without the folder, saving the picture fails, and with it the test.
    folder.mkpath(QStringLiteral("."));
    EXPECT_TRUE(setup->grab().save(folder.filePath(QStringLiteral("setup-short-screen-%1.png").arg(QString::fromLatin1(c.name)))));
}

// Four of the pages share the check-again identifier and two the open-settings one, which is why
// the test looks for buttons inside the current page only. The function at the end names the tests
// after their cases instead of numbering them.
INSTANTIATE_TEST_SUITE_P(
    Setup, SetupOnAShortScreen,
    ::testing::Values(SetupFitCase{"privacy", OnboardingStep::privacy, {SetupID::understandButton}},
                      SetupFitCase{"fullDiskAccess", OnboardingStep::fullDiskAccess,
                                   {SetupID::openSettingsButton, SetupID::relaunchButton, Setup::CheckAgain::identifier}},
                      SetupFitCase{"mail", OnboardingStep::mail, {Setup::CheckAgain::identifier}},
                      SetupFitCase{"contactsAndCalendar", OnboardingStep::contactsAndCalendar,
                                   {SetupID::allowButton, Setup::CheckAgain::identifier}},
                      SetupFitCase{"iCloud", OnboardingStep::iCloud, {SetupID::openSettingsButton, Setup::CheckAgain::identifier}},
                      SetupFitCase{"done", std::nullopt, {SetupID::openHalvornButton}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ScenesFlow, RequestsOpenTheMainWindowWhichAppliesAndClearsThem)
{
    start(windowsOnly());
    mainWindow()->close();
    settle();
    ASSERT_EQ(mainWindow(), nullptr);

    // The wish goes into the model first and the window is asked for second; the window that opens
    // takes the wish from the model.
    model->setRequestedSidebarItem(SidebarItem::review);
    model->requestWindow();
    settle();
    ASSERT_NE(mainWindow(), nullptr);
    EXPECT_EQ(mainWindow()->content()->selection(), SidebarItem::review);
    // A wish that stayed in the model would be applied again at the next opening and override a
    // fresh start.
    EXPECT_FALSE(model->requestedSidebarItem().has_value());

    // A random id, which belongs to no task in the model: the route is expected to follow from the
    // request alone. This time the window is already open, so the request has to reach an existing
    // window.
    const QUuid id = QUuid::createUuid();
    model->setRequestedTaskID(id);
    model->requestWindow();
    settle();
    EXPECT_EQ(mainWindow()->content()->selection(), SidebarItem::now);
    // Exactly one route: the task lies directly on the Now list, whatever was selected before.
    ASSERT_EQ(mainWindow()->content()->nowPath().size(), 1u);
    EXPECT_EQ(mainWindow()->content()->nowPath().front(), UI::HalvornRoute::task(id));

    mainWindow()->close();
    settle();
    model->requestWindow();
    settle();
    ASSERT_NE(mainWindow(), nullptr);
    EXPECT_EQ(mainWindow()->content()->selection(), SidebarItem::now) << "a reopened window starts afresh";
    EXPECT_TRUE(mainWindow()->content()->nowPath().empty());
}

TEST_F(ScenesFlow, TwoQuickRequestsOpenOneWindowOnTheLatest)
{
    start(windowsOnly());
    mainWindow()->close();
    settle();
    ASSERT_EQ(mainWindow(), nullptr);

    // Both before the event loop runs again, as two clicks in the panel in a row would.
    model->setRequestedSidebarItem(SidebarItem::review);
    model->requestWindow();
    const QUuid id = QUuid::createUuid();
    model->setRequestedTaskID(id);
    model->requestWindow();
    // A whole second of virtual time, so that delayed work of both requests is done, the search
    // for the window to bring to the front included.
    settle(1);

    // Counted over the application's top-level widgets and not through the registry, so that a
    // second window the registry did not list would be counted too.
    int mains = 0;
    for (QWidget* window : QApplication::topLevelWidgets())
        if (Platform::Desktop::windowId(window) == WindowID::main && window->isVisible())
            ++mains;
    EXPECT_EQ(mains, 1);
    EXPECT_EQ(openIds(), QStringList{WindowID::main});
    ASSERT_NE(mainWindow(), nullptr);
    EXPECT_EQ(QApplication::activeWindow(), mainWindow());
    EXPECT_EQ(mainWindow()->content()->selection(), SidebarItem::now) << "the later request wins";
    ASSERT_EQ(mainWindow()->content()->nowPath().size(), 1u);
    EXPECT_EQ(mainWindow()->content()->nowPath().front(), UI::HalvornRoute::task(id));
    EXPECT_FALSE(model->requestedTaskID().has_value());
    // The earlier request was overtaken, yet it must be cleared as well, or it would come up at
    // the next opening.
    EXPECT_FALSE(model->requestedSidebarItem().has_value());
}

TEST_F(ScenesFlow, TheDemoOpensThePanelAfterOneSecond)
{
    HalvornScenes::Options options;
    options.demoOpensMenu = true;
    start(options);
    ASSERT_NE(scenes->statusItem(), nullptr);
    QWidget* panel = scenes->statusItem()->panel();
    ASSERT_NE(panel, nullptr);
    // Without a tray the panel shows as a window at once; hidden again, only the hook can bring it back.
    panel->hide();
    // Launching moved no time on, so the second is still whole: 0.9 stops short of it and the next
    // 0.1 completes it.
    settle(0.9);
    EXPECT_FALSE(panel->isVisible());
    settle(0.1);
    EXPECT_TRUE(panel->isVisible());
    EXPECT_EQ(openIds(), QStringList{WindowID::main}) << "the panel counts for nothing";
}

// The contrast of two colours as the web's accessibility guidelines measure it, from 1 to 21.
double contrastRatio(const QColor& one, const QColor& other)
{
    // Relative luminance, from 0 for black to 1 for white, as the three weights add up to 1. Alpha
    // is not looked at, so the colours handed in must be opaque.
    const auto luminance = [](const QColor& colour) {
        const auto linear = [](double channel) {
            return channel <= 0.03928 ? channel / 12.92 : std::pow((channel + 0.055) / 1.055, 2.4);
        };
        return 0.2126 * linear(colour.redF()) + 0.7152 * linear(colour.greenF()) + 0.0722 * linear(colour.blueF());
    };
    const double a = luminance(one);
    const double b = luminance(other);
    // The lighter colour goes on top, so the order of the arguments does not matter. White on
    // black gives 1.05 / 0.05 = 21, and two equal colours give 1.
    return (std::max(a, b) + 0.05) / (std::min(a, b) + 0.05);
}

// The tray's colour is not the application's: a tray may be light under a dark scheme and dark under
// a light one. Drawn over either, the icon keeps a shape of at least 3:1 against the tray.
struct TrayContrastCase {
    const char* name;
    // The scheme for the panel, chosen apart from the tray's colour so that the two can contradict
    // each other.
    Platform::View::ColorScheme scheme;
    QColor tray;
};

class TrayIconOnAnyTray : public ScenesFlow, public ::testing::WithParamInterface<TrayContrastCase> {};

TEST_P(TrayIconOnAnyTray, StandsOutFromTheTrayAtThreeToOne)
{
    const TrayContrastCase& c = GetParam();
    start(HalvornScenes::Options{});
    ASSERT_NE(scenes->statusItem(), nullptr);
    // Changed after the launch; settling delivers what the change posted before the icon is read.
    Platform::View::Environment::set(scenes->statusItem()->panel(), Platform::View::colorScheme, c.scheme);
    settle();
    QDir folder(Platform::View::Testing::Harness::screenshotDirectory());
    folder.mkpath(QStringLiteral("."));
    // The same 18 logical pixels at both densities: an image 18 pixels wide at ratio 1, and 36 at
    // ratio 2.
    for (const qreal ratio : {1.0, 2.0}) {
        const int side = qRound(18 * ratio);
        QImage icon = scenes->statusItem()->icon().pixmap(QSize(18, 18), ratio).toImage().convertToFormat(QImage::Format_ARGB32);
        ASSERT_EQ(icon.size(), QSize(side, side));
        // The image carries the ratio it was made for. Drawn with a ratio of 2, its 36 pixels
        // would cover just 18 by 18 of the 36 by 36 canvas, a quarter of it; at 1, each pixel
        // lands on one pixel.
        icon.setDevicePixelRatio(1);
        QImage onTray(side, side, QImage::Format_ARGB32);
        // An opaque ground, so that the pixels stay opaque after the icon is blended over it and
        // the contrast can be worked out from their colours alone.
        onTray.fill(c.tray);
        {
            // Lives in a block of its own, so that painting has ended before the pixels are read.
            QPainter painter(&onTray);
            painter.drawImage(0, 0, icon);
        }
        // Counts the blended pixels and not the icon's own colours: a half-covered edge pixel
        // takes on part of the tray's colour and may fall below 3. The least number asked for is
        // 324 / 10 = 32 of 18 by 18 pixels, and 1296 / 10 = 129 of 36 by 36.
        int readable = 0;
        for (int y = 0; y < side; ++y)
            for (int x = 0; x < side; ++x)
                readable += contrastRatio(onTray.pixelColor(x, y), c.tray) >= 3.0;
        // The mark's thin strokes cover about a sixth of the square; most of them must stand out.
        EXPECT_GE(readable, side * side / 10) << side << " px: " << readable << " pixels stand out";
        // Enlarged eight times for the eye, to 144 or 288 pixels. The side is part of the file
        // name, so the two densities do not overwrite each other.
        EXPECT_TRUE(onTray.scaled(side * 8, side * 8).save(
            folder.filePath(QStringLiteral("tray-icon-%1-%2.png").arg(QString::fromLatin1(c.name)).arg(side))));
    }
}

// Each scheme meets light and dark trays. Mid grey has a luminance of about 0.18, against which
// white reaches about 4.5 and black about 4.7, so 3:1 can be met there from either side.
INSTANTIATE_TEST_SUITE_P(
    Trays, TrayIconOnAnyTray,
    ::testing::Values(TrayContrastCase{"darkSchemeOnWhiteTray", Platform::View::ColorScheme::dark, QColor(Qt::white)},
                      TrayContrastCase{"darkSchemeOnLightGreyTray", Platform::View::ColorScheme::dark, QColor(0xdd, 0xdd, 0xdd)},
                      TrayContrastCase{"darkSchemeOnDarkTray", Platform::View::ColorScheme::dark, QColor(0x30, 0x30, 0x30)},
                      TrayContrastCase{"lightSchemeOnBlackTray", Platform::View::ColorScheme::light, QColor(Qt::black)},
                      TrayContrastCase{"lightSchemeOnDarkTray", Platform::View::ColorScheme::light, QColor(0x24, 0x24, 0x24)},
                      TrayContrastCase{"lightSchemeOnLightTray", Platform::View::ColorScheme::light, QColor(0xf6, 0xf5, 0xf4)},
                      TrayContrastCase{"lightSchemeOnMidGreyTray", Platform::View::ColorScheme::light, QColor(0x77, 0x77, 0x77)}),
    [](const auto& info) { return std::string(info.param.name); });

// Without a tray the panel is the only way to Quit: an action hides it, a reopen request (a second
// launch) brings it back beside the window it asks for.
TEST_F(ScenesFlow, WithoutATrayAReopenRequestBringsThePanelBackAfterAnActionHidIt)
{
    start(HalvornScenes::Options{});
    ASSERT_NE(scenes->statusItem(), nullptr);
    // On a desktop with a tray the panel would not have to show by itself, and the rest of the
    // test would have no meaning.
    ASSERT_FALSE(scenes->statusItem()->usesTray());
    QWidget* panel = scenes->statusItem()->panel();
    ASSERT_TRUE(panel->isVisible()) << "shown at launch where there is no tray";
    // Closed first, so that the list of open windows shows below that the panel's button opened
    // the main window.
    mainWindow()->close();
    settle();
    auto* open = panel->findChild<QAbstractButton*>(QString::fromLatin1(UI::AXID::menuOpenButton));
    ASSERT_NE(open, nullptr);
    open->click();
    settle(1);
    ASSERT_FALSE(panel->isVisible()) << "an action hides the panel";
    ASSERT_EQ(openIds(), QStringList{WindowID::main});

    mainWindow()->close();
    settle();
    model->requestWindow();
    // Time enough for a delayed hiding of the panel to strike as well: it has to be still there
    // after the second.
    settle(1);
    EXPECT_TRUE(panel->isVisible()) << "the reopen request shows the panel again";
    EXPECT_EQ(openIds(), QStringList{WindowID::main});
}

// The first control of `window` that Tab stops on.
QWidget* firstTabStop(QWidget* window)
{
    // The focus chain is a ring, so the walk ends when it is back at the window, and the result is
    // null if nothing qualified. Hidden and disabled controls are passed over as Tab passes over
    // them, and isAncestorOf() leaves out widgets that belong to another window.
    for (QWidget* next = window->nextInFocusChain(); next && next != window; next = next->nextInFocusChain())
        if (next->isVisible() && next->isEnabled() && (next->focusPolicy() & Qt::TabFocus) && window->isAncestorOf(next))
            return next;
    return nullptr;
}

// The panel holds Quit: the windows a keyboard user works in open it by a key, with the focus on its
// first control, so that its actions are a few Tabs away. The key is named in the window's commands.
TEST_F(ScenesFlow, TheMainAndSetupWindowsOpenThePanelByKeyWithTheFocusOnItsFirstControl)
{
    start(HalvornScenes::Options{});
    QWidget* panel = scenes->statusItem()->panel();
    model->setOnboardingStep(OnboardingStep::fullDiskAccess);
    // The step became pending only after the launch, so the window is opened by hand through the
    // registry.
    registry.show(WindowID::onboarding);
    settle();
    for (const QString& id : {WindowID::main, WindowID::onboarding}) {
        SCOPED_TRACE(id.toStdString());
        // Hidden anew for each window; otherwise the panel left open by the first round would make
        // the second one pass.
        panel->hide();
        settle();
        QWidget* window = Platform::Desktop::findWindow(id);
        ASSERT_NE(window, nullptr);
        // In Qt's default context a window's shortcut works only while that window is active, and
        // the round before left the focus in the panel.
        QApplication::setActiveWindow(window);
        settle();
        const QList<QAction*> commands = window->actions();
        const auto action = std::find_if(commands.begin(), commands.end(), [](QAction* a) {
            // Compares the whole sequence, so F10 together with a modifier does not count.
            return a->shortcut() == QKeySequence(Qt::Key_F10);
        });
        ASSERT_NE(action, commands.end()) << "a command with the key";
        EXPECT_FALSE((*action)->text().isEmpty());
        QTest::keyClick(window, Qt::Key_F10);
        settle();
        // Checked before the focus, as the search for the first control passes over hidden ones
        // and would find none in a hidden panel.
        ASSERT_TRUE(panel->isVisible());
        QWidget* first = firstTabStop(panel);
        ASSERT_NE(first, nullptr);
        EXPECT_EQ(QApplication::focusWidget(), first)
            << "focus on " << (QApplication::focusWidget() ? QApplication::focusWidget()->objectName().toStdString() : "nothing");
    }
}

// A screen reader tells windows from the panes inside them by their role: the main window, the setup
// window and the panel are windows, the places' list has a name.
TEST_F(ScenesFlow, TheWindowsAreWindowsToScreenReadersAndTheSidebarIsNamed)
{
    start(HalvornScenes::Options{});
    model->setOnboardingStep(OnboardingStep::fullDiskAccess);
    registry.show(WindowID::onboarding);
    settle();
    for (QWidget* window : {Platform::Desktop::findWindow(WindowID::main), Platform::Desktop::findWindow(WindowID::onboarding),
                            scenes->statusItem()->panel()}) {
        ASSERT_NE(window, nullptr);
        QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(window);
        ASSERT_NE(accessible, nullptr);
        // Qt reports a plain widget as a client area, so a window built on one has to be given
        // this role on purpose.
        EXPECT_EQ(accessible->role(), QAccessible::Window) << Platform::Desktop::windowId(window).toStdString();
        // The role alone does not tell a listener which of the three windows this is.
        EXPECT_FALSE(accessible->text(QAccessible::Name).isEmpty()) << Platform::Desktop::windowId(window).toStdString();
    }
    QAccessibleInterface* places = QAccessible::queryAccessibleInterface(mainWindow()->content()->sidebar()->list());
    ASSERT_NE(places, nullptr);
    EXPECT_FALSE(places->text(QAccessible::Name).isEmpty());
}

TEST_F(ScenesFlow, WithoutTheDemoSettingThePanelStaysShut)
{
    HalvornScenes::Options options;
    options.demoOpensMenu = false;
    start(options);
    QWidget* panel = scenes->statusItem()->panel();
    // Where there is no tray the panel is shown at launch. It is hidden here so that only a timer
    // could bring it back.
    panel->hide();
    // Well past the single second after which the demo setting would open it.
    settle(5);
    EXPECT_FALSE(panel->isVisible());
}

// A live model over fakes (store in memory, every permission granted, nothing synced) and the scenes
// with their status item, on virtual time.
struct LiveLaunchCase {
    const char* name;
    // The probe grants every permission, so this is the one step that can still be pending at the
    // launch.
    bool privacyAcknowledged;
    // Whether an earlier launch has already ended setup and kept the flag.
    bool setupFinished;
    // The ids expected to be open after the launch, in sorted order.
    QStringList windows;
};

class ScenesLiveLaunch : public ::testing::TestWithParam<LiveLaunchCase> {
protected:
    void SetUp() override
    {
        // A failed assertion here also keeps the test body from running, so nothing is written
        // when there is no temporary folder to take it.
        ASSERT_TRUE(dataHome.isValid() && configHome.isValid());
        // Both set before the model is built, so that the autostart entry lands in the temporary
        // folder and not among the user's own settings.
        qputenv("XDG_DATA_HOME", dataHome.path().toUtf8());
        qputenv("XDG_CONFIG_HOME", configHome.path().toUtf8());
        Platform::View::setUiScheduler(timers);
    }
    void TearDown() override
    {
        scenes.reset();
        QList<QPointer<QWidget>> windows;
        for (QWidget* window : QApplication::topLevelWidgets())
            windows.push_back(window);
        // The panel is left out, should it have outlived the scenes.
        for (const QPointer<QWidget>& window : windows)
            if (window && !Platform::Desktop::windowId(window).isEmpty() && window != panel)
                delete window.data();
        model.reset();
        // A run goes on after its model has gone, holding the engine's store, until it returns.
        EXPECT_TRUE(TestSupport::turnEventLoopUntil([&] { return engineStore.expired(); })) << "the runs ended";
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        Platform::View::setUiScheduler(nullptr);
    }
    // By default the login item does nothing, so a test that does not care about it writes no
    // file.
    void startLive(const LiveLaunchCase& c, std::function<void()> registerLoginItem = [] {})
    {
        defaults.set(QStringLiteral("onboardingPrivacyAcknowledged"), c.privacyAcknowledged);
        // Stored only when true: otherwise the key is absent, as on a first launch, and not
        // present with the value false.
        if (c.setupFinished)
            defaults.set(QStringLiteral("onboardingFinished"), true);
        LiveParts parts;
        parts.baseURL = QUrl(QStringLiteral("https://api.example.test/"));
        parts.appVersion = QStringLiteral("1.2.3");
        parts.tokens = std::make_shared<MemoryTokenStore>();
        parts.jobClient = std::make_shared<FakeJobClient>();
        parts.container = [] { return HalvornStore::makeContainer(true); };
        // Keeps only a weak pointer on the side. A strong one would hold the store for as long as
        // the fixture lives, and the wait in TearDown() could not succeed.
        parts.localStore = [this] {
            auto store = std::make_shared<LocalStore>(QStringLiteral(":memory:"));
            engineStore = store;
            return store;
        };
        parts.probe = std::make_shared<TestSupportMac::GrantedProbe>();
        parts.defaults = defaults;
        parts.calendar = std::make_shared<FakeCalendar>(QList<CalendarInfo>{}, QList<FakeEvent>{});
        parts.contacts = [] { return std::make_shared<FakeContacts>(); };
        parts.registerLoginItem = std::move(registerLoginItem);
        // A scheduler apart from the interface's. Moving `timers` on by five seconds therefore
        // sets off the interface's delays and none of the model's.
        parts.scheduler = modelTimers;
        AppModel::Options options;
        options.clock = std::make_shared<FixedClock>(scenesStart);
        options.startDate = scenesStart;
        options.scheduler = modelTimers;
        model = std::make_unique<AppModel>(parts, nullptr, options);
        ASSERT_FALSE(model->isDemo());
        // Heeded in the demo only.
        HalvornScenes::Options sceneOptions;
        sceneOptions.demoOpensMenu = true;
        scenes = std::make_unique<HalvornScenes>(*model, registry, std::move(sceneOptions));
        scenes->launch();
        // Delivers posted events without moving either scheduler on.
        QApplication::processEvents();
        // Kept as a guarded pointer, which turns null by itself when the panel is deleted with the
        // scenes.
        panel = scenes->statusItem() ? scenes->statusItem()->panel() : nullptr;
    }
    QStringList openIds() const
    {
        QStringList ids;
        for (QWidget* window : registry.visibleWindowsOtherThanPanel())
            ids.push_back(Platform::Desktop::windowId(window));
        ids.sort();
        return ids;
    }

    QTemporaryDir dataHome;
    QTemporaryDir configHome;
    std::shared_ptr<Platform::VirtualScheduler> timers = std::make_shared<Platform::VirtualScheduler>(scenesStart);
    std::shared_ptr<Platform::VirtualScheduler> modelTimers = std::make_shared<Platform::VirtualScheduler>(scenesStart);
    Platform::Desktop::WindowRegistry registry;
    Platform::UserDefaults defaults = Platform::UserDefaults::inMemory();
    std::unique_ptr<AppModel> model;
    std::unique_ptr<HalvornScenes> scenes;
    QPointer<QWidget> panel;
    // The store the model was given, which its runs hold.
    std::weak_ptr<LocalStore> engineStore;
};

// Setup ends at the launch that finds every step satisfied, as the setup window's last step ends it:
// the flag is kept, the live login item is written and the engine starts; a launch after that writes
// no login item again, and a pending step starts nothing.
TEST_P(ScenesLiveLaunch, SetupEndsWithTheFlagTheLoginItemAndTheEngine)
{
    const LiveLaunchCase& c = GetParam();
    // Takes the real writer of the login item out of the live parts; the rest of them is dropped.
    // The wrapper below counts each call and passes it on, so both the number of calls and the
    // file can be checked.
    const std::function<void()> liveLoginItem = LiveParts::live(QUrl(QStringLiteral("https://api.example.test/"))).registerLoginItem;
    int loginItems = 0;
    startLive(c, [&] {
        ++loginItems;
        liveLoginItem();
    });
    // The engine start reads the contacts on a worker thread, then goes on on this one.
    QThreadPool::globalInstance()->waitForDone();
    // The first round takes what the worker handed back to this thread, the second what was posted
    // in turn.
    QApplication::processEvents();
    QApplication::processEvents();

    // Finished before or by this launch. "setupDone" is finished but does not end now, so no login
    // item; "setupDoneThisLaunch" ends now and writes one; "privacyPending" is neither, and
    // neither the engine nor a run may start.
    const bool finished = c.setupFinished || c.privacyAcknowledged;
    const bool endsNow = finished && !c.setupFinished;
    EXPECT_EQ(defaults.boolValue(QStringLiteral("onboardingFinished")).value_or(false), finished);
    EXPECT_EQ(model->onboardingStep().has_value(), !finished);
    EXPECT_EQ(loginItems, endsNow ? 1 : 0);
    const QString entry = QDir(configHome.path()).filePath(QStringLiteral("autostart/halvorn.desktop"));
    ASSERT_EQ(QFileInfo::exists(entry), endsNow);
    if (endsNow) {
        // Read by a parser independent of the application, which also proves the file well formed.
        // Interpolation is off because a percent sign in the command would otherwise be taken for
        // a placeholder.
        const auto read = TestSupport::python(QStringLiteral(R"(
import configparser, sys
entry = configparser.ConfigParser(interpolation=None)
entry.optionxform = str
entry.read(sys.argv[1])
section = entry['Desktop Entry']
print(section['Type'], section['Exec'], sep='\n')
)"),
                                              {entry});
        EXPECT_EQ(read.exitCode, 0) << read.err.toStdString();
        // print() ends its output with a line break, which would give an empty third field if
        // empty parts were kept.
        const QStringList fields = QString::fromUtf8(read.out).split(u'\n', Qt::SkipEmptyParts);
        ASSERT_EQ(fields.size(), 2) << read.out.toStdString();
        EXPECT_EQ(fields[0], QStringLiteral("Application"));
        // Only the program's file name is looked for, so the check does not depend on how the path
        // is quoted.
        EXPECT_TRUE(fields[1].contains(QFileInfo(QCoreApplication::applicationFilePath()).fileName())) << fields[1].toStdString();
    }
    EXPECT_EQ(model->engine() != nullptr, finished) << "the engine start";
    EXPECT_EQ(model->scheduler() != nullptr, finished);
    // The comparison is made with `finished`, so a pending step has to leave the count at zero.
    EXPECT_EQ(model->runCount() >= 1, finished) << "the scheduler's first run follows at once";
}

TEST_P(ScenesLiveLaunch, OpensOnlyWhatSetupNeedsAndNeverThePanelOnItsOwn)
{
    const LiveLaunchCase& c = GetParam();
    startLive(c);
    EXPECT_EQ(openIds(), c.windows);
    EXPECT_EQ(Platform::Desktop::findWindow(WindowID::main, false), nullptr) << "no main window outside the demo";
    ASSERT_NE(panel, nullptr);
    // Hidden as in the demo's test, because without a tray it shows from the start; startLive()
    // has asked for the demo's opening, which must have no effect here.
    panel->hide();
    timers->advance(5);
    QApplication::processEvents();
    EXPECT_FALSE(panel->isVisible()) << "the panel opens a second after launch in the demo only";
    EXPECT_EQ(openIds(), c.windows);
}

INSTANTIATE_TEST_SUITE_P(
    Scenes, ScenesLiveLaunch,
    ::testing::Values(LiveLaunchCase{"setupDone", true, true, {}},
                      LiveLaunchCase{"setupDoneThisLaunch", true, false, {}},
                      LiveLaunchCase{"privacyPending", false, false, {QStringLiteral("onboarding")}}),
    [](const auto& info) { return std::string(info.param.name); });

// A search that repeats on a timer: twenty looks share one second, about 0.05 apart. The number of
// scheduled timers tells whether it is still going on, 1 while it looks and 0 once it has found a
// window or given up.
TEST(BringToFront, FindsASecondWindowOfTheKindButNoOtherNameAndGivesUpAfterTwentyLooks)
{
    auto timers = std::make_shared<Platform::VirtualScheduler>(scenesStart);
    Platform::View::setUiScheduler(timers);
    // Never shown; it only bounds the search, which ends with its owner.
    QWidget owner;
    QWidget other;
    // Begins like the main window's id but is another name, whereas "main-2" below is a further
    // window of the same kind.
    Platform::Desktop::setWindowId(&other, QStringLiteral("mainX"));
    other.show();
    QWidget second;
    Platform::Desktop::setWindowId(&second, QStringLiteral("main-2"));
    bringWindowToFront(WindowID::main, &owner);
    timers->advance(0.5);
    EXPECT_EQ(timers->scheduledCount(), 1u) << "\"mainX\" is no main window: still looking";
    // Shown only after the search has begun, so that a later look has to find it.
    second.show();
    QApplication::processEvents();
    // A little more than the distance between two looks, so that exactly the next one can find the
    // window.
    timers->advance(0.06);
    QApplication::processEvents();
    EXPECT_EQ(timers->scheduledCount(), 0u) << "found before the twentieth look: no more looks";
    EXPECT_EQ(QApplication::activeWindow(), &second);

    // No setup window exists, so this search can only run out: after 0.9 a look is still due, and
    // at 1.0 the last one has been used.
    bringWindowToFront(WindowID::onboarding, &owner);
    timers->advance(0.9);
    EXPECT_EQ(timers->scheduledCount(), 1u) << "the twentieth look is still to come";
    timers->advance(0.1);
    EXPECT_EQ(timers->scheduledCount(), 0u) << "twenty looks, then it gives up";

    {
        // Destroyed at the end of the block, before any time has passed for the search it owns.
        QObject shortLived;
        bringWindowToFront(WindowID::onboarding, &shortLived);
    }
    // Reaches the next look, which must notice that its owner has gone and must not schedule
    // another.
    timers->advance(0.05);
    EXPECT_EQ(timers->scheduledCount(), 0u) << "the owner gone, the looks end";
    // There is no fixture here to clear the shared scheduler, so the test does it itself.
    Platform::View::setUiScheduler(nullptr);
}

} // namespace
