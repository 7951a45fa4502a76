#include "WindowFlowSupport.h"

#include <HalvornMacUI/main/DetailColumn.h>
#include <HalvornMacUI/main/MainWindow.h>
#include <HalvornMacUI/settings/SettingsView.h>
#include <HalvornUI/components/Screen.h>
#include <HalvornModel/PendingAction.h>
#include <HalvornModel/TaskItem.h>
#include <HalvornUI/components/AXID.h>
#include <HalvornUI/components/HalvornRoute.h>
#include <HalvornUI/components/Palette.h>
#include <HalvornUI/components/TaskRow.h>
#include <HalvornUI/now/NowView.h>
#include <HalvornUI/review/ReviewView.h>
#include <HalvornUI/tasks/TaskDetailView.h>
#include <PlatformView/FocusRing.h>
#include <PlatformView/Navigation.h>
#include <PlatformView/Colors.h>
#include <PlatformViewTesting/Harness.h>

#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QCoreApplication>
#include <QAction>
#include <QApplication>
#include <QListWidget>
#include <QPointer>
#include <QToolBar>
#include <QToolButton>
#include <QtTest/QTest>
#include <gtest/gtest.h>

#include <set>
#include <utility>
#include <vector>
#include <string>

using namespace Halvorn;
using Halvorn::TestSupportMac::flowBerlinAt;
using Platform::Date;
using Platform::View::Testing::Harness;

namespace {

QString id(const char* identifier)
{
    return QString::fromLatin1(identifier);
}

// The main window over the demo model at 09:50 in Berlin on Wednesday 4 March 2026, used with keys
// only: every step presses a key on the control that has the focus.
class KeyboardPath : public ::testing::Test {
protected:
    KeyboardPath() : home(start), harness(start, QSize(1000, 720)) {}

    void SetUp() override
    {
        Platform::View::showFocusRings(UI::Palette::accent());
        model = home.start(std::make_shared<TestSupportMac::InterfaceClock>());
        // A run an hour ago leaves Check now free.
        model->setLastRunStartedAt(start.addingSeconds(-3600));
    }
    void TearDown() override
    {
        for (QWidget* window : harness.root()->findChildren<MainWindow*>(Qt::FindDirectChildrenOnly))
            delete window;
        model.reset();
    }

    MainWindow* open(SidebarItem initial = SidebarItem::now)
    {
        window = new MainWindow(*model, initial);
        harness.setContent(window);
        harness.settle();
        QApplication::setActiveWindow(harness.root());
        return window;
    }
    DetailColumn* detail() const { return window->content()->detail(); }
    QWidget* focused() const { return QApplication::focusWidget(); }
    void press(int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        QWidget* target = focused() ? focused() : harness.root();
        QTest::keyClick(target, static_cast<Qt::Key>(key), modifiers);
        harness.settle();
    }
    // Presses Tab (or Shift+Tab) until the focus is on `wanted`; false when a whole round never
    // reaches it.
    bool tabTo(QWidget* wanted, bool backwards = false)
    {
        for (int step = 0; step < 80; ++step) {
            if (focused() == wanted)
                return true;
            press(backwards ? Qt::Key_Backtab : Qt::Key_Tab, backwards ? Qt::ShiftModifier : Qt::NoModifier);
        }
        return focused() == wanted;
    }
    // The controls one whole round of Tab (or Shift+Tab) goes through, from the sidebar's list.
    std::vector<QWidget*> round(bool backwards)
    {
        QListWidget* list = window->content()->sidebar()->list();
        list->setFocus(Qt::TabFocusReason);
        harness.settle();
        std::vector<QWidget*> visited;
        for (int step = 0; step < 80; ++step) {
            press(backwards ? Qt::Key_Backtab : Qt::Key_Tab, backwards ? Qt::ShiftModifier : Qt::NoModifier);
            if (focused() == list || !focused())
                break;
            visited.push_back(focused());
        }
        return visited;
    }
    QWidget* toolButton(QAction* action) const { return detail()->toolbar()->widgetForAction(action); }
    std::vector<std::shared_ptr<PendingAction>> replanRequests()
    {
        std::vector<std::shared_ptr<PendingAction>> replans;
        for (const auto& action : model->container()->mainContext().fetch<PendingAction>())
            if (action->kind() == PendingKind::replan)
                replans.push_back(action);
        return replans;
    }
    static bool within(const QWidget* widget, const QWidget* container)
    {
        return widget && container && (widget == container || container->isAncestorOf(widget));
    }

    static inline const Date start = flowBerlinAt(4, 9, 50);
    TestSupportMac::FlowBerlinLocale locale;
    TestSupportMac::DemoModelHome home;
    Harness harness;
    std::unique_ptr<AppModel> model;
    MainWindow* window = nullptr;
};

TEST_F(KeyboardPath, ReplanAndCheckNowAreTabStopsWithTheirShortcutsInTheirTips)
{
    open();
    QWidget* replan = toolButton(detail()->replanAction());
    QWidget* checkNow = toolButton(detail()->checkNowAction());
    ASSERT_NE(replan, nullptr);
    ASSERT_NE(checkNow, nullptr);
    const std::vector<QWidget*> forwards = round(false);
    const auto at = [&forwards](QWidget* widget) { return std::find(forwards.begin(), forwards.end(), widget) - forwards.begin(); };
    ASSERT_LT(at(replan), static_cast<std::ptrdiff_t>(forwards.size())) << "Tab reaches Replan";
    EXPECT_EQ(at(checkNow), at(replan) + 1) << "Check now follows Replan";

    EXPECT_EQ(detail()->checkNowAction()->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_R));
    EXPECT_EQ(detail()->replanAction()->shortcut(), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_R));
    for (QAction* action : {detail()->checkNowAction(), detail()->replanAction()}) {
        const QString keys = action->shortcut().toString(QKeySequence::NativeText);
        EXPECT_TRUE(action->toolTip().contains(keys)) << action->toolTip().toStdString();
        EXPECT_TRUE(toolButton(action)->toolTip().contains(keys)) << toolButton(action)->toolTip().toStdString();
    }

    // The keys work wherever the focus is in the window.
    window->content()->sidebar()->list()->setFocus(Qt::TabFocusReason);
    press(Qt::Key_R, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(replanRequests().size(), 1u) << "Ctrl+Shift+R asks for a new plan";
    EXPECT_FALSE(model->isRunning());
    press(Qt::Key_R, Qt::ControlModifier);
    EXPECT_TRUE(model->isRunning() || model->lastRunStartedAt() != start.addingSeconds(-3600)) << "Ctrl+R checks now";
    // While the cool-down runs the tip still names the key.
    EXPECT_TRUE(detail()->replanAction()->toolTip().contains(detail()->replanAction()->shortcut().toString(QKeySequence::NativeText)));
}

TEST_F(KeyboardPath, ReturnPressesTheFocusedControlAsSpaceDoes)
{
    open();
    QWidget* review = harness.find(id(UI::AXID::nowReviewLink));
    ASSERT_TRUE(tabTo(review));
    press(Qt::Key_Return);
    ASSERT_EQ(window->content()->nowPath().size(), 1u) << "Return on \"N to review\" opens Review";
    EXPECT_EQ(window->content()->nowPath().front(), UI::HalvornRoute::review());

    press(Qt::Key_Escape);
    ASSERT_TRUE(window->content()->nowPath().empty()) << "Escape leaves a screen pushed on Now";
    QWidget* row = harness.find(id(UI::AXID::nowTaskRow));
    ASSERT_TRUE(tabTo(row));
    press(Qt::Key_Enter);
    ASSERT_EQ(window->content()->nowPath().size(), 1u) << "Enter on a task row opens its detail";
}

TEST_F(KeyboardPath, EscapeAndBackLeaveTheDetailWithTheFocusOnTheRowItCameFrom)
{
    open();
    const std::vector<QWidget*> rows = harness.findAll(id(UI::AXID::nowTaskRow));
    ASSERT_GE(rows.size(), 2u);
    QWidget* second = rows[1];
    ASSERT_TRUE(tabTo(second));
    press(Qt::Key_Space);
    ASSERT_EQ(window->content()->nowPath().size(), 1u);
    auto* page = qobject_cast<UI::TaskDetailView*>(detail()->navigationStack()->top());
    ASSERT_NE(page, nullptr);
    // Tab through the window never stops on the page's scroll area (the sidebar's list is a stop of
    // its own).
    for (int step = 0; step < 16; ++step) {
        press(Qt::Key_Tab);
        EXPECT_FALSE(qobject_cast<QAbstractScrollArea*>(focused()) && within(focused(), page))
            << "step " << step << ": " << focused()->metaObject()->className();
    }
    QWidget* back = harness.find(id(UI::AXID::taskDetailBackButton));
    ASSERT_TRUE(tabTo(back));
    press(Qt::Key_Return);
    ASSERT_TRUE(window->content()->nowPath().empty()) << "Return on Back leaves the detail";
    EXPECT_EQ(focused(), second) << "the focus is back on the row the detail was opened from";
    ASSERT_NE(Platform::View::currentFocusRing(), nullptr);
    EXPECT_EQ(Platform::View::currentFocusRing()->control(), second);

    press(Qt::Key_Space);
    ASSERT_EQ(window->content()->nowPath().size(), 1u);
    press(Qt::Key_Escape);
    EXPECT_TRUE(window->content()->nowPath().empty()) << "Escape leaves the detail";
    EXPECT_EQ(focused(), second);
}

TEST_F(KeyboardPath, AKeyboardTickTakesTheFocusToUndoAndThenToTheNextRow)
{
    open();
    const std::vector<QWidget*> ticks = harness.findAll(id(UI::AXID::nowTaskTick));
    ASSERT_GE(ticks.size(), 2u);
    const QString secondName = harness.findAll(id(UI::AXID::nowTaskRow))[1]->accessibleName();
    ASSERT_TRUE(tabTo(ticks[0]));
    press(Qt::Key_Space);
    QWidget* undo = harness.find(id(UI::AXID::nowUndoButton));
    EXPECT_EQ(focused(), undo) << "the 5-second Undo is one key away";
    harness.advance(0.6);
    harness.render(QStringLiteral("keyboard-now-undo-pill-light"));
    harness.render(QStringLiteral("keyboard-now-undo-pill-dark"), Platform::View::ColorScheme::dark);

    // The pill goes after its wait; the focus goes on down the list.
    harness.advance(6);
    ASSERT_FALSE(harness.exists(id(UI::AXID::nowUndoButton)));
    ASSERT_NE(focused(), nullptr);
    QWidget* row = nullptr;
    for (QWidget* candidate : harness.findAll(id(UI::AXID::nowTaskRow)))
        if (candidate->accessibleName() == secondName)
            row = candidate;
    ASSERT_NE(row, nullptr);
    EXPECT_TRUE(within(focused(), row->parentWidget())) << "focus on " << focused()->objectName().toStdString()
                                                        << ", the row below the ticked one is " << secondName.toStdString();
}

TEST_F(KeyboardPath, UndoByKeyGivesTheFocusBackToTheReopenedRow)
{
    open();
    QWidget* tick = harness.findAll(id(UI::AXID::nowTaskTick)).front();
    const QString name = harness.findAll(id(UI::AXID::nowTaskRow)).front()->accessibleName();
    ASSERT_TRUE(tabTo(tick));
    press(Qt::Key_Space);
    ASSERT_EQ(focused(), harness.find(id(UI::AXID::nowUndoButton)));
    press(Qt::Key_Return);
    harness.advance(1);
    ASSERT_FALSE(harness.exists(id(UI::AXID::nowUndoButton)));
    QWidget* row = harness.findAll(id(UI::AXID::nowTaskRow)).front();
    EXPECT_EQ(row->accessibleName(), name) << "the task is open again";
    EXPECT_TRUE(within(focused(), row->parentWidget())) << "focus on " << (focused() ? focused()->objectName().toStdString() : "nothing");
}

TEST_F(KeyboardPath, ShiftTabReachesWhatTabReaches)
{
    open();
    const std::vector<QWidget*> forwards = round(false);
    const std::vector<QWidget*> backwards = round(true);
    const std::set<QWidget*> ahead(forwards.begin(), forwards.end());
    const std::set<QWidget*> behind(backwards.begin(), backwards.end());
    for (QWidget* control : {harness.find(id(UI::AXID::nowReviewLink)), harness.find(id(UI::AXID::nowAddButton))}) {
        EXPECT_TRUE(ahead.contains(control)) << control->objectName().toStdString() << ": Tab";
        EXPECT_TRUE(behind.contains(control)) << control->objectName().toStdString() << ": Shift+Tab";
    }
    EXPECT_EQ(ahead, behind);
    std::vector<QWidget*> reversed(backwards.rbegin(), backwards.rend());
    EXPECT_EQ(forwards, reversed) << "Shift+Tab goes the same way back";
}

// Settings is read from the top down: Tab goes through its controls in that order too, whatever order
// its rows were made or remade in (the connection lines' buttons come after the sound switch was made).
TEST_F(KeyboardPath, TabGoesThroughSettingsInReadingOrder)
{
    open(SidebarItem::settings);
    auto* settings = window->findChild<SettingsView*>();
    ASSERT_NE(settings, nullptr);
    const std::vector<QWidget*> reading = UI::tabOrder(settings);
    ASSERT_GT(reading.size(), 10u);
    reading.front()->setFocus(Qt::TabFocusReason);
    harness.settle();
    // A time field takes a Tab of its own to go from its hours to its minutes: one stop, two keys.
    std::vector<QWidget*> visited{focused()};
    for (std::size_t step = 1; visited.size() < reading.size() && step < 3 * reading.size(); ++step) {
        press(Qt::Key_Tab);
        if (focused() != visited.back())
            visited.push_back(focused());
    }
    std::vector<std::string> seen, wanted;
    for (QWidget* w : visited)
        seen.push_back(w ? (w->accessibleName().isEmpty() ? w->objectName().toStdString() : w->accessibleName().toStdString()) : "nothing");
    for (QWidget* w : reading)
        wanted.push_back(w->accessibleName().isEmpty() ? w->objectName().toStdString() : w->accessibleName().toStdString());
    EXPECT_EQ(seen, wanted);
}

// Every widget told it takes the focus while one lives, in order, as the application sees it first:
// a widget handed the focus and passed over at once is still announced to a screen reader.
class FocusAnnouncements final : public QObject {
public:
    FocusAnnouncements() { QCoreApplication::instance()->installEventFilter(this); }
    ~FocusAnnouncements() override { QCoreApplication::instance()->removeEventFilter(this); }
    std::vector<QPointer<QObject>> take() { return std::exchange(m_heard, {}); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::FocusIn && watched->isWidgetType())
            m_heard.emplace_back(watched);
        return false;
    }

private:
    std::vector<QPointer<QObject>> m_heard;
};

// How a failure names a control: its identifier, else its accessible name, else its class.
std::string nameOf(const QObject* object)
{
    if (!object)
        return "nothing";
    if (!object->objectName().isEmpty())
        return object->objectName().toStdString();
    if (const auto* widget = qobject_cast<const QWidget*>(object); widget && !widget->accessibleName().isEmpty())
        return "\"" + widget->accessibleName().toStdString() + "\"";
    if (const auto* button = qobject_cast<const QAbstractButton*>(object); button && !button->text().isEmpty())
        return "\"" + button->text().toStdString() + "\"";
    return object->metaObject()->className();
}

// A screen reader hears of the control that takes the focus, and of no other: a Tab that enters a
// screen from the toolbar or the sidebar lands on its first control (Shift+Tab on its last) without
// announcing the control the window's focus chain would have picked on the way.
TEST_F(KeyboardPath, EachTabAnnouncesOnlyTheControlThatTakesTheFocus)
{
    open();
    QListWidget* list = window->content()->sidebar()->list();
    for (const bool backwards : {false, true}) {
        list->setFocus(Qt::TabFocusReason);
        harness.settle();
        FocusAnnouncements announcements;
        for (int step = 0; step < 80; ++step) {
            QWidget* from = focused();
            press(backwards ? Qt::Key_Backtab : Qt::Key_Tab, backwards ? Qt::ShiftModifier : Qt::NoModifier);
            const std::vector<QPointer<QObject>> heard = announcements.take();
            QWidget* to = focused();
            ASSERT_NE(to, nullptr);
            const std::string move = nameOf(from) + " to " + nameOf(to) + (backwards ? " (Shift+Tab)" : " (Tab)");
            for (const QPointer<QObject>& object : heard)
                EXPECT_EQ(object.data(), to) << move << ": heard of " << nameOf(object.data());
            if (to == list)
                break;
        }
    }
}

// Pictures of the window used from the keyboard: the sidebar's row and the Settings button with the
// focus, and the settings screen reached with Return and entered with Tab.
TEST_F(KeyboardPath, PicturesOfTheSidebarAndSettingsWithTheKeyboardFocus)
{
    const auto both = [this](const QString& name) {
        harness.render(name + QStringLiteral("-light"));
        harness.render(name + QStringLiteral("-dark"), Platform::View::ColorScheme::dark);
    };
    open();
    window->content()->sidebar()->list()->setFocus(Qt::TabFocusReason);
    harness.settle();
    both(QStringLiteral("keyboard-sidebar-list"));
    QAbstractButton* settings = window->content()->sidebar()->footer()->settingsButton();
    ASSERT_TRUE(tabTo(settings));
    ASSERT_NE(Platform::View::currentFocusRing(), nullptr);
    EXPECT_EQ(Platform::View::currentFocusRing()->control(), settings);
    both(QStringLiteral("keyboard-sidebar-settings-button"));
    press(Qt::Key_Return);
    ASSERT_EQ(window->content()->selection(), SidebarItem::settings) << "Return on Settings opens it";
    QWidget* screen = detail()->screen();
    for (int step = 0; step < 20 && !within(focused(), screen); ++step)
        press(Qt::Key_Tab);
    ASSERT_TRUE(within(focused(), screen)) << "Tab reaches the settings screen";
    both(QStringLiteral("keyboard-settings"));
}

} // namespace
