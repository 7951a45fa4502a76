/*
 * Checks the main window of the Mac app against a demo model at a fixed Berlin time, partly
 * through its widgets and partly by reading pixels from rendered pictures. The usual path is to
 * prepare the store, the environment or a pending request, open the window in a Harness, change
 * the model or click, call settle, and then compare selection, texts, counts or colours.
 * MainWindowFlow holds the shared clock, store and clean-up; the parameterised tests with a
 * harness of their own build the same pieces locally. A window reads its model by reference, so it
 * has to be gone before that model is. Rendered pictures have two pixels to a point, hence the
 * doubled coordinates.
 */
#include "DemoModelHome.h"

#include <HalvornMacUI/gate/GateScreens.h>
#include <HalvornMacUI/main/DetailColumn.h>
#include <HalvornMacUI/main/MainWindow.h>
#include <HalvornMacUI/panel/MenuBarContent.h>
#include <HalvornModel/CalendarDay.h>
#include <HalvornModel/MacStatus.h>
#include <HalvornModel/TaskItem.h>
#include <HalvornModel/TaskQuestion.h>
#include <HalvornUI/components/AXID.h>
#include <HalvornUI/components/HalvornRoute.h>
#include <HalvornUI/review/ReviewQueue.h>
#include <HalvornUI/effects/RewardFeedback.h>
#include <HalvornUI/components/StatusBanner.h>
#include <HalvornUI/components/UIEnvironment.h>
#include <PlatformStore/Container.h>
#include <PlatformStore/Context.h>
#include <HalvornUI/components/Palette.h>
#include <PlatformView/Environment.h>
#include <PlatformView/FocusRing.h>
#include <PlatformView/Typography.h>
#include <PlatformViewTesting/Harness.h>
#include <PlatformViewTesting/TextChecks.h>

#include <QAbstractButton>
#include <QAccessible>
#include <QApplication>
#include <QImage>
#include <QListWidget>
#include <QtMath>
#include <gtest/gtest.h>

#include <set>
#include <time.h>

using namespace Halvorn;
using Platform::Date;
using Platform::View::Testing::Harness;

namespace {

// The same zone that WindowBerlinLocale puts into TZ. If the two differed, the times built here
// and the times the window prints would no longer match, and texts such as "Updated 09:49" would
// fail.
const QTimeZone windowZone("Europe/Berlin");

// A wall time in March 2026, so only the day varies: berlinAt(4, 9, 50) is Wednesday the 4th at
// 09:50.
Date berlinAt(int day, int hour, int minute)
{
    // The result is dereferenced unchecked, so the arguments must name a time that exists. The
    // tests use the 3rd and the 4th, well before the clocks change on the 29th.
    return *CalendarDay::wallTime(QDate(2026, 3, day), hour, minute, windowZone);
}

// Berlin time and British English for what the window formats, put back afterwards.
struct WindowBerlinLocale {
    // A null array means that TZ was not set at all, which differs from set but empty. The
    // destructor relies on that difference.
    QByteArray oldTZ = qgetenv("TZ");
    // A default-constructed QLocale is the current default. As a member it is initialised before
    // the constructor's body replaces that default, so it holds the one to put back.
    QLocale oldLocale;
    WindowBerlinLocale()
    {
        qputenv("TZ", "Europe/Berlin");
        // The C library keeps the zone it last read, so a changed TZ counts for local time only
        // after tzset.
        tzset();
        QLocale::setDefault(QLocale(QStringLiteral("en_GB")));
    }
    ~WindowBerlinLocale()
    {
        // isNull rather than isEmpty: a variable that was set to nothing is restored as such, and
        // one that was missing is removed again.
        if (oldTZ.isNull())
            qunsetenv("TZ");
        else
            qputenv("TZ", oldTZ);
        // Needed a second time, or later tests in the same process could go on with Berlin time
        // although TZ has been restored.
        tzset();
        QLocale::setDefault(oldLocale);
    }
};

const QString settingsButtonId = QString::fromLatin1(UI::AXID::sidebarSettingsButton);
const QString statusLineId = QString::fromLatin1(UI::AXID::sidebarStatus);

// A demo model at 09:50 in Berlin on Wednesday 4 March 2026, with a window harness on the same clock.
class MainWindowFlow : public ::testing::Test {
protected:
    // Both take the same moment, so that what the demo calls now and what the window's clock calls
    // now agree from the start.
    MainWindowFlow() : home(berlinAt(4, 9, 50)), harness(berlinAt(4, 9, 50), QSize(1000, 720)) {}

    void SetUp() override
    {
        // Done here and not in the constructor because ASSERT_TRUE returns from the function it
        // stands in, which a constructor does not allow.
        model = home.start();
        ASSERT_TRUE(model->isDemo());
    }
    // Only windows directly under this fixture's harness are found. A test that shows a window in
    // a harness of its own has to see to it that the window goes before this point, where the
    // model is reset.
    void TearDown() override
    {
        // Windows go before the model they show.
        for (QWidget* window : harness.root()->findChildren<MainWindow*>(Qt::FindDirectChildrenOnly))
            delete window;
        model.reset();
    }

    // Anything the window should show from its first moment, such as a status, a text size or a
    // request, must be in place before this call. The caller gets a plain pointer and does not own
    // the window; TearDown deletes it.
    MainWindow* open(MainWindowHooks hooks = {}, SidebarItem initial = SidebarItem::now)
    {
        auto* window = new MainWindow(*model, initial, std::move(hooks));
        harness.setContent(window);
        // Lets pending updates and layout finish, so a test can read the window's state straight
        // after open.
        harness.settle();
        return window;
    }
    Platform::Store::Context& context() { return model->container()->mainContext(); }
    // The row the list highlights; none when no row is.
    static std::optional<QString> highlighted(const MainWindow* window)
    {
        // Reads the list widget itself, not the window's own selection. The tests compare the two,
        // and so notice when the highlight and the shown place drift apart.
        const QList<QListWidgetItem*> selected = window->content()->sidebar()->list()->selectedItems();
        if (selected.isEmpty())
            return std::nullopt;
        return selected.front()->text();
    }
    // Makes `status` the store's only status record.
    void replaceStatus(const std::shared_ptr<MacStatus>& status)
    {
        // All earlier records go first, so the footer cannot pick up one of the demo's own. The
        // single save at the end covers the removals and the insertion together.
        for (const auto& old : context().fetch<MacStatus>())
            context().remove(old);
        context().insert(status);
        context().save();
    }
    // A status without problems whose last run was at `lastRun`.
    static std::shared_ptr<MacStatus> cleanStatus(Date lastRun)
    {
        // One moment serves twice, as the time the record is made with and as the last run set
        // below. The text expected in the footer follows from the last run.
        auto status = MacStatus::make(QStringLiteral("analytics"), lastRun);
        status->setMessagesHealth(ReaderHealth::ok);
        status->setMailHealth(ReaderHealth::ok);
        status->setLastRunAt(lastRun);
        return status;
    }
    // Works the queue out afresh from the store at the harness's present time. That makes it an
    // independent figure to hold the badge against, but the call also loads the queue itself,
    // which matters where computations are counted.
    int reviewQueueNow()
    {
        return static_cast<int>(UI::ReviewQueue::load(context(), harness.scheduler().now()).size());
    }

    // The order of these members matters: they are built from top to bottom and destroyed in
    // reverse. The locale is therefore in force before the demo and the harness exist and is put
    // back only after they are gone.
    WindowBerlinLocale locale;
    TestSupportMac::DemoModelHome home;
    Harness harness;
    std::unique_ptr<AppModel> model;
};

TEST_F(MainWindowFlow, TheRootTitlesAndFurnishesTheWindow)
{
    MainWindow* window = open();
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Halvorn (demo)"));
    EXPECT_EQ(window->minimumSize(), QSize(780, 560));
    // The environment is read from the window itself, so this covers what the window hands down to
    // the views inside it.
    EXPECT_TRUE(Platform::View::Environment::value(window, UI::rewardEffects));
    EXPECT_EQ(Platform::View::Environment::value(window, UI::modelContext).data(), &context());
    const UI::ProblemFix fix = Platform::View::Environment::value(window, UI::problemFix);
    ASSERT_TRUE(fix);
    // A handler is present, yet it answers false for this kind of problem, which means that
    // calling it is no proof of a repair.
    EXPECT_FALSE(fix(UI::StatusBanner::Problem{QStringLiteral("failedRuns"), QStringLiteral("x"), false}));
    EXPECT_EQ(window->content()->selection(), SidebarItem::now);
    EXPECT_EQ(highlighted(window), QStringLiteral("Now"));
    const QListWidget* list = window->content()->sidebar()->list();
    // Four places and no more: Settings lives in the footer and has no row, which is why choosing
    // it leaves the list without a highlight.
    ASSERT_EQ(list->count(), 4);
    EXPECT_EQ(list->item(0)->text(), QStringLiteral("Now"));
    EXPECT_EQ(list->item(3)->text(), QStringLiteral("Activity"));
    EXPECT_GE(window->content()->sidebar()->minimumWidth(), 170);
}

TEST_F(MainWindowFlow, ARequestMadeBeforeTheWindowOpensIsAppliedAndCleared)
{
    // Set while no window exists yet, so no change signal can carry it. The window has to look for
    // a waiting request when it opens, and clear it once applied, or the same request would be
    // applied again later.
    model->setRequestedSidebarItem(SidebarItem::review);
    MainWindow* window = open();
    EXPECT_EQ(window->content()->selection(), SidebarItem::review);
    EXPECT_EQ(highlighted(window), QStringLiteral("Review"));
    EXPECT_FALSE(model->requestedSidebarItem().has_value());
}

TEST_F(MainWindowFlow, ATaskRequestGoesToNowWithThatTaskAndLeavingNowEmptiesThePath)
{
    // Opened on Review, so that arriving at Now can only be the work of the request.
    MainWindow* window = open({}, SidebarItem::review);
    const QUuid id = QUuid::createUuid();
    // The id belongs to no stored task. The route is made from the id alone, so the path can be
    // checked without a matching record.
    model->setRequestedTaskID(id);
    harness.settle();
    EXPECT_EQ(window->content()->selection(), SidebarItem::now);
    // An assertion that stops the test, because front() on an empty path would be undefined.
    ASSERT_EQ(window->content()->nowPath().size(), 1u);
    EXPECT_EQ(window->content()->nowPath().front(), UI::HalvornRoute::task(id));
    EXPECT_FALSE(model->requestedTaskID().has_value());

    window->content()->sidebar()->list()->setCurrentRow(2); // Tasks, as a click picks it
    EXPECT_EQ(window->content()->selection(), SidebarItem::tasks);
    window->content()->sidebar()->list()->setCurrentRow(0);
    EXPECT_EQ(window->content()->selection(), SidebarItem::now);
    // The path is looked at after coming back, so a task opened earlier does not reappear when the
    // user returns to Now.
    EXPECT_TRUE(window->content()->nowPath().empty());
}

TEST_F(MainWindowFlow, SettingsFromTheFooterHighlightsNoRow)
{
    MainWindow* window = open();
    // Settings is not a row, so the list has to drop its selection; otherwise two places would
    // look chosen at once.
    harness.click(settingsButtonId);
    EXPECT_EQ(window->content()->selection(), SidebarItem::settings);
    EXPECT_FALSE(highlighted(window).has_value());
    EXPECT_TRUE(window->content()->sidebar()->footer()->isSettingsSelected());
    // The way back: picking a row must also release the Settings button, since the list and the
    // footer mark one shared selection between them.
    window->content()->sidebar()->list()->setCurrentRow(1);
    EXPECT_EQ(window->content()->selection(), SidebarItem::review);
    EXPECT_FALSE(window->content()->sidebar()->footer()->isSettingsSelected());
}

// The footer's Settings is a button to a screen reader, chosen or not, never a check box.
TEST_F(MainWindowFlow, TheSettingsButtonReadsAsAButton)
{
    MainWindow* window = open();
    auto* button = window->findChild<QAbstractButton*>(QString::fromLatin1(UI::AXID::sidebarSettingsButton));
    ASSERT_NE(button, nullptr);
    // The first pass takes the button as it opened, the second after a click has chosen it. The
    // button is the same object in both, so only its chosen state differs.
    for (const bool chosen : {false, true}) {
        if (chosen) {
            button->click();
            harness.settle();
        }
        // Asked for again in each pass, so that the role, name and state are those of the moment.
        QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(button);
        ASSERT_NE(accessible, nullptr);
        EXPECT_EQ(accessible->role(), QAccessible::PushButton) << (chosen ? "chosen" : "not chosen");
        EXPECT_EQ(accessible->text(QAccessible::Name), QStringLiteral("Settings"));
        // Qt reports a checkable button as a check box or a radio button by default, so showing
        // the chosen state through checkable would change what a screen reader says.
        EXPECT_FALSE(accessible->state().checkable);
    }
}

TEST_F(MainWindowFlow, TheReviewBadgeFollowsTheStore)
{
    MainWindow* window = open();
    // Taken from the store rather than written as a number, so the test does not break when the
    // demo's content changes.
    const int waiting = reviewQueueNow();
    ASSERT_GT(waiting, 0) << "the demo has items to review";
    EXPECT_EQ(window->content()->sidebar()->reviewCount(), waiting);

    std::shared_ptr<TaskQuestion> waitingQuestion;
    // Keeps the last question that is neither closed nor answered. Any of them would do, as each
    // stands for one entry in the queue.
    for (const auto& question : context().fetch<TaskQuestion>())
        if (!question->closed() && !question->answer())
            waitingQuestion = question;
    ASSERT_TRUE(waitingQuestion);
    waitingQuestion->setAnswer(QStringLiteral("Thursday works"));
    waitingQuestion->setAnsweredAt(harness.scheduler().now());
    // The save is what makes the answer count for the window; the badge is read only after settle
    // has let the change through.
    context().save();
    harness.settle();
    // Checked on the store first. If this fails, the answer did not shorten the queue; if only the
    // next line fails, the badge did not follow.
    ASSERT_EQ(reviewQueueNow(), waiting - 1);
    EXPECT_EQ(window->content()->sidebar()->reviewCount(), waiting - 1);
}

// What one saved task edit costs in queues: however many counts show it (the sidebar's badge, Now's
// link, the panel's number), the save computes the queue once. The edit comes half a minute into the
// minute, where the badge reads the clock's time and Now and the panel the minute's start.
struct QueueCostCase {
    // Also becomes the last part of the test's name, where googletest accepts only letters, digits
    // and underscores, and each must be unique.
    const char* name;
    // Now shows a count of its own beside the sidebar's badge, Tasks does not, so the place
    // decides how many readers the queue has.
    SidebarItem place;
    // Whether the menu bar panel is open as well, as one more reader of the same count.
    bool panel;
};

// googletest finds this through the type's namespace and prints the case by name. Without it a
// failure would show the raw bytes of the struct.
void PrintTo(const QueueCostCase& c, std::ostream* os)
{
    *os << c.name;
}

class MainWindowQueueCost : public MainWindowFlow, public ::testing::WithParamInterface<QueueCostCase> {};

TEST_P(MainWindowQueueCost, ASavedTaskEditComputesTheQueueOnce)
{
    const QueueCostCase& c = GetParam();
    MainWindow* window = open({}, c.place);
    // Held in the test's body, so the panel is destroyed when the body ends and before TearDown
    // resets the model that it refers to.
    std::unique_ptr<MenuBarContent> panel;
    if (c.panel) {
        panel = std::make_unique<MenuBarContent>(*model);
        // The panel counts as shown, and so behaves like an open one, while no window appears on a
        // screen. It must be set before show().
        panel->setAttribute(Qt::WA_DontShowOnScreen);
        panel->resize(MenuBarContent::panelWidth, 600);
        panel->show();
    }
    // Seconds: the clock goes from 09:50:00 to 09:50:30. On the full minute the two moments would
    // be equal, and sharing one computation between them would prove nothing.
    harness.advance(30);
    std::shared_ptr<TaskItem> task;
    for (const auto& candidate : context().fetch<TaskItem>())
        if (candidate->status() == TaskStatus::active)
            task = candidate;
    ASSERT_TRUE(task);
    // Read after opening, showing and advancing, so that their computations stay out of the
    // difference and only the edit's remain.
    const quint64 before = UI::ReviewQueue::computations();
    task->setTitle(task->title() + QStringLiteral(" (edited)"));
    context().save();
    harness.settle();
    // Compared before reviewQueueNow is called below, because that loads the queue too and would
    // add to the counter.
    EXPECT_EQ(UI::ReviewQueue::computations() - before, 1u);
    // No deferral ends in the half minute, so the counts read at either moment agree.
    EXPECT_EQ(window->content()->sidebar()->reviewCount(), reviewQueueNow());
    if (panel) {
        EXPECT_EQ(panel->reviewCount(), reviewQueueNow());
    }
}

// Two places, each with and without the panel. The last case has the most readers: the badge, the
// link in Now and the panel's number, still for one computation.
INSTANTIATE_TEST_SUITE_P(Places, MainWindowQueueCost,
                         ::testing::Values(QueueCostCase{"onTasks", SidebarItem::tasks, false},
                                           QueueCostCase{"onNow", SidebarItem::now, false},
                                           QueueCostCase{"onTasksWithThePanel", SidebarItem::tasks, true},
                                           QueueCostCase{"onNowWithThePanel", SidebarItem::now, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(MainWindowFlow, TheFooterTakesTheDayFormAtTheFirstTickAfterMidnight)
{
    // A clean status written just now, whose last run was at 23:50.
    Harness late(berlinAt(4, 23, 55), QSize(1000, 720));
    // Made by hand instead of with cleanStatus, because here the record's own time, 23:55, and its
    // last run, 23:50, have to differ.
    auto status = MacStatus::make(QStringLiteral("analytics"), berlinAt(4, 23, 55));
    status->setMessagesHealth(ReaderHealth::ok);
    status->setMailHealth(ReaderHealth::ok);
    status->setLastRunAt(berlinAt(4, 23, 50));
    replaceStatus(status);
    // Shown in the late harness, whose clock decides which day it is. The fixture's own harness
    // stays at 09:50 and has no part in this.
    auto* window = new MainWindow(*model, SidebarItem::now);
    late.setContent(window);
    late.settle();
    const SidebarFooter* footer = window->content()->sidebar()->footer();
    EXPECT_EQ(footer->status().text, QStringLiteral("Updated 23:50"));
    // From 23:55:00 to 23:59:59, the last second of the 4th, where the short form still has to
    // stand.
    late.advance(4 * 60 + 59);
    EXPECT_EQ(footer->status().text, QStringLiteral("Updated 23:50")) << "still the same day";
    // Two more seconds make it 00:00:01 on the 5th. The last run now lies on the day before, so
    // the text needs its date although the record has not changed.
    late.advance(2);
    EXPECT_EQ(footer->status().text, QStringLiteral("Updated 4 Mar at 23:50"));
    EXPECT_EQ(footer->status().dot, SidebarStatus::Dot::green);
    // TearDown searches only the fixture's harness and would miss this window, so it is deleted
    // here while the model still exists.
    delete window;
}

// The sidebar is one column from its places to its footer, with no seam between them, and the line
// between it and the detail is a plain hairline without the toolkit's grip dots; light and dark.
TEST_F(MainWindowFlow, TheSidebarIsOneColumnAndItsEdgeAPlainLine)
{
    MainWindow* window = open();
    const Sidebar* sidebar = window->content()->sidebar();
    for (const auto scheme : {Platform::View::ColorScheme::light, Platform::View::ColorScheme::dark}) {
        const QImage image(harness.render(QStringLiteral("sidebar-column-") + (scheme == Platform::View::ColorScheme::dark ? "dark" : "light"), scheme));
        // Turns a point in a widget into a pixel of the whole picture: first to the root's
        // coordinates, then doubled. Points outside the widget are allowed, which the sample above
        // the footer uses.
        const auto at = [&image, this](const QWidget* widget, QPoint point) {
            return image.pixelColor(widget->mapTo(harness.root(), point) * 2);
        };
        const QWidget* footer = sidebar->footer();
        // Four points above the footer's top edge and three below it, at the same distance from
        // the left, so a line or a change of shade between them shows as two colours.
        const QColor above = at(footer, QPoint(4, -4));
        const QColor inside = at(footer, QPoint(4, 3));
        EXPECT_EQ(above.name().toStdString(), inside.name().toStdString()) << "a seam above the footer";
        // Every pixel of the handle between the columns has one colour.
        const QRect handle(sidebar->mapTo(harness.root(), QPoint(sidebar->width(), 0)),
                           QSize(window->content()->detail()->mapTo(harness.root(), QPoint(0, 0)).x() - sidebar->mapTo(harness.root(), QPoint(sidebar->width(), 0)).x(),
                                 sidebar->height()));
        EXPECT_LE(handle.width(), 2) << "a wide handle";
        std::set<QRgb> colours;
        // Leaves out 40 pixels, or 20 points, at either end. QRect::right() is the last point
        // inside, so the added 1 takes in that point's second pixel: a handle at 200 one point
        // wide gives the columns 400 and 401.
        for (int y = handle.top() * 2 + 40; y < handle.bottom() * 2 - 40; ++y)
            for (int x = handle.left() * 2; x <= handle.right() * 2 + 1; ++x)
                colours.insert(image.pixel(x, y));
        // Exactly one, so a gap of no width fails as well: the loop would then collect no colour
        // at all.
        EXPECT_EQ(colours.size(), 1u) << "grip dots on the handle";
    }
}

// Every word of the footer's status shows, on one line or wrapped within the column, and the line is
// named by the whole status.
void expectTheStatusShowsWhole(const Harness& harness, const Sidebar* sidebar, const std::string& when)
{
    const SidebarFooter* footer = sidebar->footer();
    const QWidget* line = footer->statusLine();
    // Stops only this helper, not the test that called it; the line is used from here on.
    ASSERT_NE(line, nullptr);
    EXPECT_EQ(line->accessibleName(), footer->status().text) << when;
    QStringList shown;
    for (const Platform::View::Testing::DrawnText& text : Platform::View::Testing::drawnTexts(harness.root())) {
        // The harness reports the texts drawn anywhere under its root, so everything that is not
        // the status line is passed over.
        if (text.widget != line)
            continue;
        // A wrapped status arrives in several pieces, one for each line. Trimming drops the blank
        // at the break, so that joining them with one blank gives the sentence back.
        shown << text.text.trimmed();
        // The ink is drawn in by a point on each side before the comparison, so a soft glyph edge
        // that just crosses the border does not count as cut.
        EXPECT_TRUE(text.view.contains(text.ink.adjusted(1, 1, -1, -1))) << when << ": \"" << text.text.toStdString() << "\" is cut";
        EXPECT_LE(text.ink.right(), sidebar->mapTo(harness.root(), QPoint(sidebar->width(), 0)).x() + 1) << when;
    }
    // A lost, shortened or repeated word makes the joined text differ from the status, which the
    // checks on the single pieces would not notice.
    EXPECT_EQ(shown.join(QLatin1Char(' ')), footer->status().text) << when << ": the status does not show whole";
}

// The status line keeps its text whole at every text size, the longest form ("Updated 3 Mar at 09:30")
// included: wrapped within the column where the column is narrower than the text. Its dot grows with
// the text, from 7 points at the default size.
class SidebarStatusFit : public MainWindowFlow, public ::testing::WithParamInterface<Platform::View::TypeSize> {};

TEST_P(SidebarStatusFit, TheLongestStatusShowsWhole)
{
    // The run was yesterday by the harness's clock, so the text needs day and time. Both the
    // record and the text size are set before opening, so the column is first laid out with them.
    replaceStatus(cleanStatus(berlinAt(3, 23, 50)));
    harness.setEnvironment(Platform::View::typeSize, GetParam());
    MainWindow* window = open();
    const SidebarFooter* footer = window->content()->sidebar()->footer();
    ASSERT_EQ(footer->status().text, QStringLiteral("Updated 3 Mar at 23:50"));
    const QWidget* line = footer->statusLine();
    expectTheStatusShowsWhole(harness, window->content()->sidebar(), "the longest status");
    EXPECT_LE(line->mapTo(window->content()->sidebar(), QPoint(line->width(), 0)).x(), window->content()->sidebar()->width());
    // grab() is not const, hence the cast; the widget is only painted, not changed. The conversion
    // gives every pixel plain colour values to compare.
    const QImage image = const_cast<QWidget*>(line)->grab().toImage().convertToFormat(QImage::Format_RGB32);
    const QColor green = UI::Palette::done().resolved(line);
    // Starts as a null rectangle, which leaves no trace when united with another, and grows to the
    // bounds of all the green pixels found.
    QRect dot;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            // The differences of the three channels are added up. Under 40 still takes in pixels
            // close to the pure green and leaves out most of the blend at the dot's rim.
            if (std::abs(c.red() - green.red()) + std::abs(c.green() - green.green()) + std::abs(c.blue() - green.blue()) < 40)
                dot |= QRect(x, y, 1, 1);
        }
    // The grabbed picture may have more than one pixel to a point, so the height is divided by
    // this ratio before it is compared with a size in points.
    const double ratio = image.devicePixelRatio();
    // A fifth is allowed for the blended rim. At a scale factor of 1 that asks for at least 5.6 of
    // the 7 points; a dot that stayed at 7 would fail once the factor passes 1.25.
    EXPECT_GE(dot.height() / ratio, 0.8 * 7 * Platform::View::scaleFactor(GetParam())) << "the dot " << dot.height() / ratio << " high";
    harness.render(QStringLiteral("sidebar-status-long-") + QString::number(static_cast<int>(GetParam())));
}

INSTANTIATE_TEST_SUITE_P(Sizes, SidebarStatusFit,
                         ::testing::Values(Platform::View::TypeSize::large, Platform::View::TypeSize::xLarge,
                                           Platform::View::TypeSize::xxLarge, Platform::View::TypeSize::accessibility3),
                         [](const auto& info) { return "size" + std::to_string(static_cast<int>(info.param)); });

// The column's width is the places' and the Settings button's, never the status line's: a longer
// status (a run in progress, a last run on another day) wraps within the column instead of widening
// it, and a shorter one after it leaves the column as it was. Every word of the status shows.
class SidebarStatusWidth : public MainWindowFlow, public ::testing::WithParamInterface<Platform::View::TypeSize> {};

TEST_P(SidebarStatusWidth, StaysPutWhateverTheStatusSays)
{
    harness.setEnvironment(Platform::View::typeSize, GetParam());
    replaceStatus(cleanStatus(berlinAt(4, 9, 49)));
    MainWindow* window = open();
    const Sidebar* sidebar = window->content()->sidebar();
    const SidebarFooter* footer = sidebar->footer();
    ASSERT_EQ(footer->status().text, QStringLiteral("Updated 09:49"));
    // The width with the short status is the measure for all that follow. It is not a fixed
    // number, since it depends on the text size of the case.
    const int width = sidebar->width();
    // The caption goes into each failure message, as the same checks run four times in this test.
    const auto readable = [&](const char* when) { expectTheStatusShowsWhole(harness, sidebar, when); };
    readable("short");

    model->setIsRunning(true);
    harness.settle();
    ASSERT_EQ(footer->status().text, QStringLiteral("Looking for new messages\u2026"));
    EXPECT_EQ(sidebar->width(), width) << "the column followed a running status";
    readable("running");

    // Running comes off first: while it is on, the footer shows the running text whatever the
    // status record says.
    model->setIsRunning(false);
    replaceStatus(cleanStatus(berlinAt(3, 23, 50)));
    harness.settle();
    ASSERT_EQ(footer->status().text, QStringLiteral("Updated 3 Mar at 23:50"));
    EXPECT_EQ(sidebar->width(), width) << "the column followed the longest status";
    readable("long");

    // Back to the first status, because a column that only ever grew would pass the checks above
    // if it had widened and stayed so.
    replaceStatus(cleanStatus(berlinAt(4, 9, 49)));
    harness.settle();
    ASSERT_EQ(footer->status().text, QStringLiteral("Updated 09:49"));
    EXPECT_EQ(sidebar->width(), width) << "the column kept the width of a longer status";
    readable("short again");
    harness.render(QStringLiteral("sidebar-status-width-") + QString::number(static_cast<int>(GetParam())));
}

INSTANTIATE_TEST_SUITE_P(Sizes, SidebarStatusWidth,
                         ::testing::Values(Platform::View::TypeSize::large, Platform::View::TypeSize::xxLarge,
                                           Platform::View::TypeSize::accessibility3),
                         [](const auto& info) { return "size" + std::to_string(static_cast<int>(info.param)); });

TEST_F(MainWindowFlow, TheAmberLineIsAButtonThatOpensSettings)
{
    auto status = MacStatus::make(QStringLiteral("analytics"), berlinAt(4, 9, 50));
    // One reader that is not set up is enough for the amber line, even with the other in order and
    // a run just twenty minutes ago.
    status->setMessagesHealth(ReaderHealth::notSetUp);
    status->setMailHealth(ReaderHealth::ok);
    status->setLastRunAt(berlinAt(4, 9, 30));
    replaceStatus(status);
    MainWindow* window = open();
    QWidget* line = harness.find(statusLineId);
    // The line is a button only when it has somewhere to lead, so its type is what is tested, not
    // just its text.
    ASSERT_NE(qobject_cast<QAbstractButton*>(line), nullptr);
    EXPECT_EQ(line->accessibleName(), QStringLiteral("Needs attention"));
    harness.click(statusLineId);
    EXPECT_EQ(window->content()->selection(), SidebarItem::settings);
    EXPECT_FALSE(highlighted(window).has_value());

    model->setIsRunning(true);
    harness.settle();
    // Looked up again by its id, since the widget behind it may have been exchanged. The amber
    // status is still stored, so this also shows that a run in progress takes precedence over it.
    EXPECT_EQ(qobject_cast<QAbstractButton*>(harness.find(statusLineId)), nullptr) << "running: text only";
}

TEST_F(MainWindowFlow, TheGateStandsAloneAndRequestsWaitUntilItGoes)
{
    // Captured by reference in the hook below, so changing it here changes the answer the window
    // gets the next time it asks.
    bool gated = true;
    MainWindowHooks hooks;
    hooks.gate = [&gated](std::optional<Blocker>) -> std::optional<MacGate> {
        if (!gated)
            return std::nullopt;
        return MacGate::updateRequired(QUrl(QStringLiteral("https://halvorn.example/download")));
    };
    MainWindow* window = open(hooks);
    ASSERT_NE(window->content()->gateScreen(), nullptr);
    // While the gate shows, the window has no sidebar at all, not a hidden one. Code that reaches
    // for it has to allow for null.
    EXPECT_EQ(window->content()->sidebar(), nullptr);
    EXPECT_FALSE(harness.exists(settingsButtonId));
    auto* download = qobject_cast<QAbstractButton*>(harness.find(QString::fromLatin1(UI::AXID::updateRequiredButton)));
    ASSERT_NE(download, nullptr);
    EXPECT_EQ(download->text(), QStringLiteral("Download update"));

    model->setRequestedSidebarItem(SidebarItem::activity);
    harness.settle();
    // Applying or clearing the request now would lose it, as there is no place to go to until the
    // gate has gone.
    EXPECT_EQ(model->requestedSidebarItem(), SidebarItem::activity) << "held while the gate shows";

    gated = false;
    // The flag alone tells the window nothing; it asks the hook again when the model changes. With
    // two different verdicts in a row, at least one is a change, whatever the verdict was before.
    model->setVersionVerdict(VersionVerdict::current());
    model->setVersionVerdict(VersionVerdict::updateAvailable(std::nullopt));
    harness.settle();
    ASSERT_NE(window->content()->sidebar(), nullptr);
    EXPECT_EQ(window->content()->gateScreen(), nullptr);
    // The request made behind the gate takes effect as soon as the sidebar is there, and is
    // cleared like any other.
    EXPECT_EQ(window->content()->selection(), SidebarItem::activity);
    EXPECT_FALSE(model->requestedSidebarItem().has_value());
}

TEST_F(MainWindowFlow, TheGateShowsTheInstallWhileItRuns)
{
    bool installing = false;
    MainWindowHooks hooks;
    // Without an address there is nothing for a download button to open, so the gate must leave it
    // out.
    hooks.gate = [](std::optional<Blocker>) { return std::optional(MacGate::updateRequired(std::nullopt)); };
    hooks.isInstallingRequiredUpdate = [&installing] { return installing; };
    MainWindow* window = open(hooks);
    EXPECT_FALSE(harness.exists(QString::fromLatin1(UI::AXID::updateRequiredButton))) << "no address: no button";
    EXPECT_FALSE(harness.exists(QString::fromLatin1(UI::AXID::updateUpdatingText)));
    // Set before the phase, because the change of phase is what makes the window look at the flag
    // again. The other way round it could still read false.
    installing = true;
    model->setUpdatePhase(UpdatePhase::downloading(QStringLiteral("2.5.0")));
    harness.settle();
    EXPECT_TRUE(window->content()->gateScreen()->showsUpdating());
    EXPECT_TRUE(harness.exists(QString::fromLatin1(UI::AXID::updateUpdatingText)));
}

// The relative luminance of a colour, as contrast between colours is measured.
double sidebarLuminance(const QColor& color)
{
    // Undoes the screen's encoding of a channel so that the values can be added as light. Very
    // dark values take the straight part of the curve, the rest the power.
    const auto channel = [](double c) { return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4); };
    // The three weights add up to 1, so white gives 1 and black 0.
    return 0.2126 * channel(color.redF()) + 0.7152 * channel(color.greenF()) + 0.0722 * channel(color.blueF());
}

// The order of the two colours does not matter. Equal colours give 1, the lowest value, and black
// on white gives 1.05 / 0.05, which is 21.
double sidebarContrast(const QColor& a, const QColor& b)
{
    const double la = sidebarLuminance(a);
    const double lb = sidebarLuminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// Stands apart from MainWindowFlow because that fixture's harness has a fixed size. Each test here
// therefore builds locale, home, model and harness itself, in that order, and deletes its window
// at the end.
class SidebarSelectedSymbol : public ::testing::TestWithParam<Platform::View::ColorScheme> {};

// The selected row's symbol stands out from the selection behind it as a symbol must (3:1), like the
// symbols of the rows that are not selected.
TEST_P(SidebarSelectedSymbol, StandsOutFromTheSelection)
{
    WindowBerlinLocale locale;
    TestSupportMac::DemoModelHome home(berlinAt(4, 9, 50));
    std::unique_ptr<AppModel> model = home.start();
    Harness harness(berlinAt(4, 9, 50), QSize(780, 560));
    // The scheme goes into the environment before the window exists and is named once more when
    // the picture is rendered, so widgets and picture agree.
    harness.setEnvironment(Platform::View::colorScheme, GetParam());
    auto* window = new MainWindow(*model, SidebarItem::review);
    harness.setContent(window);
    const QImage image(harness.render(QStringLiteral("macui-sidebar-selected-%1")
                                          .arg(GetParam() == Platform::View::ColorScheme::dark ? "dark" : "light"),
                                      GetParam()));
    const Sidebar* sidebar = window->content()->sidebar();
    const QListWidget* list = sidebar->list();
    for (int row = 0; row < list->count(); ++row) {
        const QRect rowRect = list->visualRect(list->model()->index(row, 0));
        const QPoint origin = list->viewport()->mapTo(harness.root(), QPoint(0, 0));
        const QColor background = image.pixelColor((origin + rowRect.topLeft() + QPoint(2, 2)) * 2);
        // Row layouts are given in the viewport's coordinates, so they are moved by the viewport's
        // origin before they are used on the picture.
        const QRect symbol = sidebar->rowLayout(row).symbol.toAlignedRect().translated(origin);
        // The strongest contrast is what counts, since blended pixels at the edges are weaker by
        // nature. Starting from 1, a symbol that was not drawn stays at 1 and fails.
        double best = 1;
        for (int y = symbol.top() * 2; y < symbol.bottom() * 2; ++y)
            for (int x = symbol.left() * 2; x < symbol.right() * 2; ++x)
                best = std::max(best, sidebarContrast(image.pixelColor(x, y), background));
        EXPECT_GE(best, 3.0) << "row " << row << (list->item(row)->isSelected() ? " (selected)" : "");
    }
    delete window;
}

INSTANTIATE_TEST_SUITE_P(Schemes, SidebarSelectedSymbol,
                         ::testing::Values(Platform::View::ColorScheme::light, Platform::View::ColorScheme::dark),
                         [](const auto& info) { return info.param == Platform::View::ColorScheme::dark ? std::string("dark") : std::string("light"); });

class SidebarSelectionLook : public ::testing::TestWithParam<Platform::View::ColorScheme> {};

// The chosen place is marked as the Settings button is when chosen: a rounded fill of the accent at
// 14% over the sidebar, its title in the accent; not the toolkit's square highlight.
TEST_P(SidebarSelectionLook, IsARoundedAccentFillLikeTheSettingsButton)
{
    const Platform::View::ColorScheme scheme = GetParam();
    WindowBerlinLocale locale;
    TestSupportMac::DemoModelHome home(berlinAt(4, 9, 50));
    std::unique_ptr<AppModel> model = home.start();
    Harness harness(berlinAt(4, 9, 50), QSize(780, 560));
    harness.setEnvironment(Platform::View::colorScheme, scheme);
    // Tasks is row 2, which leaves Activity, row 3, as an unselected row to compare with.
    auto* window = new MainWindow(*model, SidebarItem::tasks);
    harness.setContent(window);
    const QImage image(harness.render(QStringLiteral("macui-sidebar-selection-%1")
                                          .arg(scheme == Platform::View::ColorScheme::dark ? "dark" : "light"),
                                      scheme));
    const QListWidget* list = window->content()->sidebar()->list();
    const int tasksRow = 2;
    ASSERT_TRUE(list->item(tasksRow)->isSelected());
    const QPoint origin = list->viewport()->mapTo(harness.root(), QPoint(0, 0));
    const QRect row = list->visualRect(list->model()->index(tasksRow, 0)).translated(origin);
    const QRect other = list->visualRect(list->model()->index(3, 0)).translated(origin);
    const auto at = [&image](QPoint point) { return image.pixelColor(point * 2); };
    // The sidebar beside the titles, where no text is drawn.
    const QColor sidebar = at(QPoint(other.right() - 6, other.center().y()));
    const QColor accent = UI::Palette::accent().resolved(scheme);
    // Moves each channel from the lower colour towards the upper by alpha. With 1.0 below, 0.0
    // above and 0.14, the result is 0.86.
    const auto blend = [](const QColor& under, const QColor& over, double alpha) {
        return QColor::fromRgbF(under.redF() + (over.redF() - under.redF()) * alpha, under.greenF() + (over.greenF() - under.greenF()) * alpha,
                                under.blueF() + (over.blueF() - under.blueF()) * alpha);
    };
    // Three steps out of 255 are allowed in each channel, enough for rounding in the blend and the
    // drawing.
    const auto near = [](const QColor& a, const QColor& b) {
        return std::abs(a.red() - b.red()) <= 3 && std::abs(a.green() - b.green()) <= 3 && std::abs(a.blue() - b.blue()) <= 3;
    };
    // Ten points in from the right edge, inside the rounded corners and at mid-height.
    const QColor fill = at(QPoint(row.right() - 10, row.center().y()));
    EXPECT_TRUE(near(fill, blend(sidebar, accent, 0.14))) << "fill " << fill.name().toStdString() << ", expected "
                                                          << blend(sidebar, accent, 0.14).name().toStdString();
    // The outermost points of the row. A square highlight would fill them; with rounded corners
    // the sidebar shows through.
    EXPECT_TRUE(near(at(row.topLeft()), sidebar)) << "a rounded corner shows the sidebar, not " << at(row.topLeft()).name().toStdString();
    EXPECT_TRUE(near(at(row.bottomRight()), sidebar)) << "a rounded corner shows the sidebar, not " << at(row.bottomRight()).name().toStdString();
    // The title in the accent: its strongest ink is the accent's, as the chosen Settings button's is.
    const QRect title = window->content()->sidebar()->rowLayout(tasksRow).title.toAlignedRect().translated(origin);
    // Thin strokes are mostly blended, so the pixel nearest to the accent stands for the title's
    // colour. The distance is taken across all three channels, and starts far above any real one.
    double closest = 1e9;
    for (int y = title.top() * 2; y < title.bottom() * 2; ++y)
        for (int x = title.left() * 2; x < title.right() * 2; ++x) {
            const QColor seen = image.pixelColor(x, y);
            closest = std::min(closest, std::hypot(seen.red() - accent.red(), seen.green() - accent.green(), seen.blue() - accent.blue()));
        }
    // Not zero, because even the strongest pixel of a thin stroke may stay a little short of the
    // full colour.
    EXPECT_LE(closest, 12) << "the title is not drawn in the accent " << accent.name().toStdString();
    delete window;
}

INSTANTIATE_TEST_SUITE_P(Schemes, SidebarSelectionLook,
                         ::testing::Values(Platform::View::ColorScheme::light, Platform::View::ColorScheme::dark),
                         [](const auto& info) { return info.param == Platform::View::ColorScheme::dark ? std::string("dark") : std::string("light"); });

// One picture to examine: a scheme together with the chosen place, which decides whether Review's
// pill lies on the selection or on the plain sidebar.
struct SidebarBadgeCase {
    const char* name;
    Platform::View::ColorScheme scheme;
    SidebarItem selected;
};

class SidebarBadgeContrast : public ::testing::TestWithParam<SidebarBadgeCase> {};

// Review's count reads against its own pill as text must (4.5:1), on the selection as off it.
TEST_P(SidebarBadgeContrast, TheCountReadsOnItsPill)
{
    const SidebarBadgeCase& c = GetParam();
    WindowBerlinLocale locale;
    TestSupportMac::DemoModelHome home(berlinAt(4, 9, 50));
    std::unique_ptr<AppModel> model = home.start();
    Harness harness(berlinAt(4, 9, 50), QSize(780, 560));
    harness.setEnvironment(Platform::View::colorScheme, c.scheme);
    auto* window = new MainWindow(*model, c.selected);
    harness.setContent(window);
    const QImage image(harness.render(QStringLiteral("macui-sidebar-badge-%1").arg(QString::fromLatin1(c.name)), c.scheme));
    const Sidebar* sidebar = window->content()->sidebar();
    const QListWidget* list = sidebar->list();
    const int reviewRow = 1;
    // Makes sure that the case is what its name says, before colours are read from a row in the
    // wrong state.
    ASSERT_EQ(list->item(reviewRow)->isSelected(), c.selected == SidebarItem::review);
    const std::optional<QRectF> badge = sidebar->rowLayout(reviewRow).badge;
    ASSERT_TRUE(badge.has_value()) << "the demo has questions to review";
    const QPointF origin = list->viewport()->mapTo(harness.root(), QPoint(0, 0));
    const QRectF pill = badge->translated(origin);
    // The pill's own colour just inside its top edge, above the digits.
    const QColor fill = image.pixelColor(QPointF(pill.center().x(), pill.top() + 1.5).toPoint() * 2);
    double best = 1;
    // Rounded inwards to whole pixels, with two more left off on each side, so that the pill's
    // blended outline is not taken for a digit.
    for (int y = qCeil(pill.top() * 2) + 2; y < qFloor(pill.bottom() * 2) - 2; ++y)
        for (int x = qCeil(pill.left() * 2) + 2; x < qFloor(pill.right() * 2) - 2; ++x)
            best = std::max(best, sidebarContrast(image.pixelColor(x, y), fill));
    EXPECT_GE(best, 4.5);
    delete window;
}

INSTANTIATE_TEST_SUITE_P(
    Schemes, SidebarBadgeContrast,
    ::testing::Values(SidebarBadgeCase{"selectedLight", Platform::View::ColorScheme::light, SidebarItem::review},
                      SidebarBadgeCase{"selectedDark", Platform::View::ColorScheme::dark, SidebarItem::review},
                      SidebarBadgeCase{"otherLight", Platform::View::ColorScheme::light, SidebarItem::now},
                      SidebarBadgeCase{"otherDark", Platform::View::ColorScheme::dark, SidebarItem::now}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(MainWindowFlow, TheListTakesTheFocusWithoutARingRoundTheWholeList)
{
    // Turned on first, as the test would otherwise say nothing: with no rings in use, the list
    // could not get one.
    Platform::View::showFocusRings(UI::Palette::accent());
    MainWindow* window = open();
    QListWidget* list = window->content()->sidebar()->list();
    // A widget has the focus only in the active window. Without this, setFocus would merely note
    // the list for later and hasFocus would stay false.
    QApplication::setActiveWindow(harness.root());
    // The reason given is the Tab key, so the focus arrives as it does for someone using the
    // keyboard.
    list->setFocus(Qt::TabFocusReason);
    harness.settle();
    ASSERT_TRUE(list->hasFocus());
    const Platform::View::FocusRingLayer* ring = Platform::View::currentFocusRing();
    // No ring at all is as good as a ring round some other control; only one round the list itself
    // is wrong.
    EXPECT_TRUE(ring == nullptr || ring->control() != list) << "the selected row shows where the focus is";
    EXPECT_EQ(highlighted(window), QStringLiteral("Now"));
}

struct SidebarFitCase {
    Platform::View::TypeSize size;
    QSize window;
    // Tells apart a window that opens with large text from one whose text grows while it is shown,
    // where the column has to be measured again.
    bool grownWhileShown = false; // the window first shown at the default size
};

class SidebarFit : public ::testing::TestWithParam<SidebarFitCase> {};

// However large the text, every label keeps to its room: the column opens wide enough for every title
// whole beside the Review count (a title cut short with "…" only where the user narrows the column),
// and the footer shows whole at the foot of the window.
TEST_P(SidebarFit, EveryLabelKeepsToItsRoom)
{
    WindowBerlinLocale locale;
    TestSupportMac::DemoModelHome home(berlinAt(4, 9, 50));
    std::unique_ptr<AppModel> model = home.start();
    Harness harness(berlinAt(4, 9, 50), GetParam().window);
    // The growing case opens at the default size and gets its real size only after the window has
    // its content.
    harness.setEnvironment(Platform::View::typeSize, GetParam().grownWhileShown ? Platform::View::TypeSize::large : GetParam().size);
    auto* window = new MainWindow(*model, SidebarItem::now);
    harness.setContent(window);
    if (GetParam().grownWhileShown) {
        harness.setEnvironment(Platform::View::typeSize, GetParam().size);
        harness.settle();
    }
    const Sidebar* sidebar = window->content()->sidebar();
    const QListWidget* list = sidebar->list();
    // Without a count there would be no pill beside Review, and the test for a title running under
    // it would pass without checking anything.
    ASSERT_GT(sidebar->reviewCount(), 0);

    for (int row = 0; row < list->count(); ++row) {
        const SidebarLabelLayout laid = sidebar->rowLayout(row);
        const QRect rowRect = list->visualRect(list->model()->index(row, 0));
        const std::string name = list->item(row)->text().toStdString();
        // The layout gives the title as it is drawn, so one shortened to fit differs from the
        // row's full text.
        EXPECT_EQ(laid.shownTitle.toStdString(), name) << "cut short";
        // The drawn text must also fit the room reserved for it. Half a point is allowed, since
        // measured widths are fractions.
        EXPECT_LE(QFontMetricsF(list->font()).horizontalAdvance(laid.shownTitle), laid.title.width() + 0.5) << name;
        EXPECT_LE(laid.title.right(), list->viewport()->width()) << name;
        // Rows are whole points high while a font's height may be a fraction, so 17.6 asks for a
        // row of at least 17.
        EXPECT_GE(rowRect.height(), std::floor(QFontMetricsF(list->font()).height())) << name;
        if (laid.badge) {
            EXPECT_FALSE(laid.badge->intersects(laid.title)) << name << ": the title runs under the count";
            EXPECT_LE(laid.badge->right(), list->viewport()->width()) << name;
        }
    }

    const SidebarFooter* footer = sidebar->footer();
    const QAbstractButton* settings = footer->settingsButton();
    const SidebarLabelLayout settingsLabel = footer->settingsLabelLayout();
    // The body font as it resolves for this button, at the text size now in force, so the width is
    // measured with the type the label should have.
    const QFont settingsFont = Platform::View::font(settings, Platform::View::TextStyle::body);
    EXPECT_EQ(settingsLabel.shownTitle.toStdString(), "Settings") << "cut short";
    EXPECT_LE(QFontMetricsF(settingsFont).horizontalAdvance(settingsLabel.shownTitle), settingsLabel.title.width() + 0.5)
        << settingsLabel.shownTitle.toStdString() << ": Settings is cut, not shortened";
    EXPECT_LE(settingsLabel.title.right(), settings->width());
    // The casts bring both pointers to one type, which the braced list needs.
    for (const QWidget* part : {static_cast<const QWidget*>(settings), static_cast<const QWidget*>(footer->statusLine())}) {
        // A layout short of room may give a widget less than it asks for, so the height is
        // compared with the size hint as well as the position with the window.
        EXPECT_GE(part->height(), part->sizeHint().height()) << "squeezed";
        const QRect inWindow(part->mapTo(harness.root(), QPoint(0, 0)), part->size());
        EXPECT_TRUE(QRect(QPoint(0, 0), harness.root()->size()).contains(inWindow)) << "cut by the window";
        EXPECT_LE(part->mapTo(sidebar, QPoint(part->width(), 0)).x(), sidebar->width()) << "cut by the column";
    }
    delete window;
}

INSTANTIATE_TEST_SUITE_P(Sizes, SidebarFit,
                         ::testing::Values(SidebarFitCase{Platform::View::TypeSize::large, QSize(780, 560)},
                                           SidebarFitCase{Platform::View::TypeSize::accessibility3, QSize(780, 560)},
                                           SidebarFitCase{Platform::View::TypeSize::accessibility3, QSize(1400, 900)},
                                           SidebarFitCase{Platform::View::TypeSize::accessibility3, QSize(780, 560), true}),
                         [](const auto& info) {
                             // Size and width alone would give two cases the name "ax3_780". The
                             // ending "_grown" keeps them apart, as test names must be unique.
                             return std::string(info.param.size == Platform::View::TypeSize::large ? "default" : "ax3") + "_"
                                    + std::to_string(info.param.window.width()) + (info.param.grownWhileShown ? "_grown" : "");
                         });

TEST_F(MainWindowFlow, PicturesOfTheWindowAndEachFooterState)
{
    using Platform::View::ColorScheme;
    using Platform::View::TypeSize;
    // Gives names such as "macui-footer-red-default-light". Only the default size is told from the
    // rest, so a third size would need a name of its own here or overwrite the pictures of
    // another.
    const auto nameOf = [](const char* what, TypeSize size, ColorScheme scheme) {
        return QStringLiteral("macui-%1-%2-%3")
            .arg(QString::fromLatin1(what), size == TypeSize::large ? QStringLiteral("default") : QStringLiteral("ax3"),
                 scheme == ColorScheme::dark ? QStringLiteral("dark") : QStringLiteral("light"));
    };
    auto status = MacStatus::make(QStringLiteral("analytics"), berlinAt(4, 9, 50));
    status->setMessagesHealth(ReaderHealth::ok);
    status->setMailHealth(ReaderHealth::ok);
    status->setLastRunAt(berlinAt(4, 9, 30));
    replaceStatus(status);
    for (const TypeSize size : {TypeSize::large, TypeSize::accessibility3}) {
        for (const ColorScheme scheme : {ColorScheme::light, ColorScheme::dark}) {
            for (const QSize windowSize : {QSize(780, 560), QSize(1400, 900)}) {
                // A new harness for each picture, with the environment set before the content, so
                // nothing carries over from one combination to the next.
                Harness pictured(berlinAt(4, 9, 50), windowSize);
                pictured.setEnvironment(Platform::View::typeSize, size);
                pictured.setEnvironment(Platform::View::colorScheme, scheme);
                pictured.setContent(new MainWindow(*model, SidebarItem::review));
                pictured.settle();
                const QString what = QStringLiteral("main-%1x%2").arg(windowSize.width()).arg(windowSize.height());
                // Asserts only that a picture was made and can be read; how it looks is left to
                // whoever opens it.
                EXPECT_FALSE(QImage(pictured.render(nameOf(what.toLatin1().constData(), size, scheme), scheme)).isNull());
            }
            // Each status goes straight to a footer, without model or store, so all five can be
            // drawn without bringing the app into these states.
            const std::vector<std::pair<const char*, SidebarStatus>> states{
                {"footer-red", {SidebarStatus::Dot::red, QStringLiteral("Can't open its data"), false}},
                {"footer-running", {SidebarStatus::Dot::grey, QStringLiteral("Looking for new messages\u2026"), false}},
                {"footer-amber", {SidebarStatus::Dot::amber, QStringLiteral("Needs attention"), true}},
                {"footer-green", {SidebarStatus::Dot::green, QStringLiteral("Updated 4 Mar at 23:50"), false}},
                {"footer-none", {SidebarStatus::Dot::grey, QStringLiteral("Not updated yet"), false}},
            };
            for (const auto& [what, footerStatus] : states) {
                Harness pictured(berlinAt(4, 9, 50), QSize(200, 100));
                pictured.setEnvironment(Platform::View::typeSize, size);
                pictured.setEnvironment(Platform::View::colorScheme, scheme);
                auto* footer = new SidebarFooter([] {});
                footer->setStatus(footerStatus);
                // Settings is drawn as chosen in the amber picture alone, so the set shows both
                // looks of the button. The string_view makes this a comparison of the text, not of
                // two pointers.
                footer->setSettingsSelected(std::string_view(what) == "footer-amber");
                pictured.setContent(footer);
                pictured.settle();
                EXPECT_FALSE(QImage(pictured.render(nameOf(what, size, scheme), scheme)).isNull());
            }
        }
    }
}

} // namespace
