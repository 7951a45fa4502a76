/*
 * Checks the task list at two levels. BucketTasks runs the section rule, TasksView::bucketTasks,
 * on plain tasks with no widgets. ListFlow builds the whole screen over a store: a test adds
 * tasks, calls open(), which saves and shows the list inside a navigator, then clicks, steps the
 * harness clock and reads the result back as row titles, section counts, segment labels and pill
 * text. The recording sink, the counting feedback and the reward center catch the side effects, so
 * a test can also prove that none happened. ModeSwitchFit reuses that fixture with text sizes as
 * parameters.
 */
#include "HalvornUI/components/AXID.h"
#include "HalvornUI/history/DoneListView.h"
#include "HalvornUI/components/HalvornRoute.h"
#include "HalvornUI/components/Palette.h"
#include "HalvornUI/components/PendingTickWork.h"
#include "HalvornUI/effects/RewardCenter.h"
#include "HalvornUI/effects/RewardFeedback.h"
#include "HalvornUI/tasks/TaskDetailView.h"
#include "HalvornUI/components/TaskRow.h"
#include "HalvornUI/tasks/TasksView.h"
#include "HalvornUI/components/UIEnvironment.h"
#include "HalvornUI/components/UndoPill.h"

#include "TaskScreenTesting.h"
#include "TextFit.h"

#include <HalvornModel/CalendarDay.h>
#include <HalvornModel/HalvornStore.h>
#include <HalvornModel/StoreMeta.h>
#include <HalvornModel/TaskActions.h>
#include <HalvornModel/TaskItem.h>
#include <HalvornTelemetry/AnalyticsEvent.h>
#include <HalvornTelemetry/RecordingSink.h>
#include <PlatformView/Identity.h>
#include <PlatformView/Navigation.h>
#include <PlatformView/Rendering.h>
#include <PlatformView/TextView.h>
#include <PlatformViewTesting/Harness.h>

#include <QAbstractButton>
#include <QApplication>
#include <QDebug>
#include <QCoreApplication>
#include <QScrollArea>
#include <QScrollBar>
#include <QDialog>
#include <QEnterEvent>
#include <QLineEdit>
#include <QPointer>
#include <QAccessible>
#include <gtest/gtest.h>

using namespace Halvorn;
using namespace Halvorn::UI;
using Platform::Date;
using Platform::View::Testing::Harness;
using Halvorn::UI::Testing::CountingFeedback;
using Halvorn::UI::Testing::userActions;

namespace {

using Testing::marchWall;
using Testing::now;
using Testing::zone;

// ---- The section rule -------------------------------------------------------------------------------

struct Spec {
    // A label for the test's own use: closing and expected refer to tasks by it, and the rule
    // under test never receives it.
    QString name;
    QString title;
    std::optional<int> dueHour; // on the 25th
    // Bucket and status are raw strings, not enum values, so that a row can hold a value the enums
    // don't know, such as "someday" or "paused".
    const char* bucket = "today";
    const char* status = "active";
    // Sets the task's notBefore to midnight at the start of the 26th, which is after the test
    // clock's now.
    bool deferred = false;
};

// One row of the table: the tasks go in, bucket picks the section, closing names the tasks held on
// screen after a tick, and expected gives the names in the order they should come out.
struct BucketCase {
    const char* name;
    std::vector<Spec> tasks; // in creation order
    Bucket bucket;
    std::vector<QString> closing;
    std::vector<QString> expected;
};

class BucketTasks : public testing::TestWithParam<BucketCase> {};

// Ids are new on every run, so the names map turns the returned tasks back into labels. The result
// is compared as a whole list, which catches a wrong order as well as a missing or extra task.
TEST_P(BucketTasks, FilterAndStableOrder)
{
    const auto& c = GetParam();
    std::vector<std::shared_ptr<TaskItem>> tasks;
    QHash<QUuid, QString> names;
    QList<QUuid> closing;
    for (std::size_t i = 0; i < c.tasks.size(); ++i) {
        const Spec& spec = c.tasks[i];
        // Each task is created one second after the one before, so creation order and input order
        // are the same and either may settle a tie.
        auto task = TaskItem::make(spec.title, TaskStatus::active, Bucket::today, TaskSource::manual,
                                   spec.dueHour ? std::optional(marchWall(25, *spec.dueHour)) : std::nullopt, now.addingSeconds(static_cast<double>(i)));
        // The raw values replace the valid ones given to make, which takes enums and so could not
        // carry an unknown string.
        task->setBucketRaw(QString::fromLatin1(spec.bucket));
        task->setStatusRaw(QString::fromLatin1(spec.status));
        if (spec.deferred)
            task->setNotBefore(marchWall(26, 0));
        names.insert(task->id(), spec.name);
        if (std::find(c.closing.begin(), c.closing.end(), spec.name) != c.closing.end())
            closing.push_back(task->id());
        tasks.push_back(task);
    }
    std::vector<QString> order;
    for (const auto& task : TasksView::bucketTasks(tasks, c.bucket, closing))
        order.push_back(names.value(task->id()));
    EXPECT_EQ(order, c.expected);
}

// These two look alike and are canonically equivalent in Unicode, yet differ in storage: one code
// point here, the letter e with a combining accent in the next.
const QString composedE = QStringLiteral("\u00e9");
const QString decomposedE = QStringLiteral("e\u0301");
const QString fullwidthA = QStringLiteral("\uFF21");
// Stored in UTF-16 as the pair D83D DE00. Compared by units, D83D comes before FF21 and the emoji
// would go first; compared by code points, FF21 comes before 1F600 and the fullwidth letter does.
const QString grinning = QString::fromUcs4(U"\U0001F600");

// A due time outranks the title: C at 9 and B at 17 come before the undated A. At equal times code
// points decide, so "B" (0x42) precedes "a" (0x61). The composed and decomposed pair is given in
// both orders, because a comparison that told them apart would pass one row and fail the other. An
// unknown bucket falls under Later and an unknown status counts as active, while done and
// suggested tasks appear only if listed in closing. The last argument names each test after its
// row, so names must be unique and purely alphanumeric.
INSTANTIATE_TEST_SUITE_P(
    Rows, BucketTasks,
    testing::Values(
        BucketCase{"datedBeforeUndatedEarlierFirst",
                   {{"undated", "A"}, {"late", "B", 17}, {"early", "C", 9}},
                   Bucket::today, {}, {"early", "late", "undated"}},
        BucketCase{"upperCaseBeforeLowerCase", {{"lower", "a", 9}, {"upper", "B", 9}}, Bucket::today, {}, {"upper", "lower"}},
        BucketCase{"composedAndDecomposedAreEqual",
                   {{"decomposedFirst", decomposedE + "x"}, {"composedSecond", composedE + "x"}},
                   Bucket::today, {}, {"decomposedFirst", "composedSecond"}},
        BucketCase{"composedAndDecomposedAreEqualTheOtherWay",
                   {{"composedFirst", composedE + "x"}, {"decomposedSecond", decomposedE + "x"}},
                   Bucket::today, {}, {"composedFirst", "decomposedSecond"}},
        BucketCase{"codePointsNotUtf16Units", {{"emoji", grinning}, {"fullwidth", fullwidthA}}, Bucket::today, {}, {"fullwidth", "emoji"}},
        BucketCase{"equalDateAndTitleKeepCreationOrder",
                   {{"first", "Same", 12}, {"second", "Same", 12}, {"third", "Same", 12}},
                   Bucket::today, {}, {"first", "second", "third"}},
        BucketCase{"unknownBucketUnderLater",
                   {{"someday", "X", std::nullopt, "someday"}, {"later", "Y", std::nullopt, "later"}, {"today", "Z"}},
                   Bucket::later, {}, {"someday", "later"}},
        BucketCase{"deferredStaysInPlace", {{"deferred", "A", 9, "today", "active", true}, {"plain", "B", 10}}, Bucket::today, {},
                   {"deferred", "plain"}},
        BucketCase{"otherStatusesOnlyWhileHeld",
                   {{"done", "A", std::nullopt, "today", "done"},
                    {"heldDone", "B", std::nullopt, "today", "done"},
                    {"suggested", "C", std::nullopt, "today", "suggested"},
                    {"heldSuggested", "D", std::nullopt, "today", "suggested"},
                    {"dismissed", "E", std::nullopt, "today", "dismissed"},
                    {"unknownStatusIsActive", "F", std::nullopt, "today", "paused"}},
                   Bucket::today, {"heldDone", "heldSuggested"}, {"heldDone", "heldSuggested", "unknownStatusIsActive"}},
        BucketCase{"otherBucketsLeftOut", {{"now", "A", std::nullopt, "now"}, {"week", "B", std::nullopt, "week"}}, Bucket::now, {}, {"now"}}),
    [](const testing::TestParamInfo<BucketCase>& info) { return info.param.name; });

// ---- The screen -------------------------------------------------------------------------------------

class ListFlow : public testing::Test {
protected:
    // Everything the screen reads from its environment is set here, before open() builds a view.
    // Rewards are switched on, with feedback and center replaced by objects the tests can inspect.
    explicit ListFlow(QSize size = QSize(480, 900))
        : harness(now, size)
    {
        harness.setEnvironment(halvornNow, std::optional(now));
        harness.setEnvironment(modelContext, QPointer<Platform::Store::Context>(&context));
        // The template argument names the interface type, so that the pointer to the recording
        // class is converted to it before it is stored; the feedback below needs the same.
        harness.setEnvironment<std::shared_ptr<AnalyticsSink>>(halvornAnalytics, sink);
        harness.setEnvironment<std::shared_ptr<RewardFeedback>>(rewardFeedback, feedback);
        harness.setEnvironment(rewardCenter, QPointer<RewardCenter>(&center));
        harness.setEnvironment(rewardEffects, true);
    }

    // Inserts without saving, since open() saves. Creation times rise by a second with each call,
    // so tasks without a due time and with equal titles still have a definite order.
    std::shared_ptr<TaskItem> add(const QString& title, Bucket bucket = Bucket::today, std::optional<Date> due = std::nullopt,
                                  TaskStatus status = TaskStatus::active)
    {
        auto task = TaskItem::make(title, status, bucket, TaskSource::manual, due, now.addingSeconds(-3600 + static_cast<double>(++created)));
        context.insert(task);
        return task;
    }

    // The list as the root page of a navigation stack whose pages are task details.
    void open(TasksView::Mode mode = TasksView::Mode::todo)
    {
        // Saved first, so the new view finds the tasks at once. Each call builds a new view and
        // navigator and replaces the old ones, which lets a test open the screen again under
        // another setting; pointers to earlier widgets shouldn't be used after that.
        context.save();
        view = new TasksView(mode);
        navigator = std::make_unique<Platform::View::Navigator<HalvornRoute>>(
            view, [](const HalvornRoute& route) { return new TaskDetailView(route.taskID()); });
        // The lambda reads the navigator member when a row is opened, not now, so it pushes on the
        // current stack even after open() has run again.
        harness.setEnvironment(openRoute, std::function<void(const HalvornRoute&)>([this](const HalvornRoute& route) {
                                   navigator->push(route);
                               }));
        harness.setContent(navigator->widget());
        harness.settle();
    }

    // Takes the accessible name up to the first ", ", because further details of the row follow
    // it. A test title must therefore not contain a comma and a space, or it comes back shortened.
    std::vector<QString> rowTitles() const
    {
        std::vector<QString> titles;
        for (QWidget* row : harness.findAll(AXID::tasksRow))
            titles.push_back(row->accessibleName().section(QStringLiteral(", "), 0, 0));
        return titles;
    }
    // Collects what a user could read: texts that are visible within the root, not empty, and not
    // inside a parent that is on its way out. Without the last condition a fading text would still
    // count as shown.
    std::vector<QString> texts() const
    {
        std::vector<QString> shown;
        for (auto* text : harness.root()->findChildren<Platform::View::TextView*>()) {
            if (text->isVisibleTo(harness.root()) && !text->text().isEmpty() && !Platform::View::isLeaving(text->parentWidget()))
                shown.push_back(text->text());
        }
        return shown;
    }
    bool shows(const QString& text) const
    {
        const auto all = texts();
        return std::find(all.begin(), all.end(), text) != all.end();
    }
    // Labels in child order, To do at 0 and Done at 1; switchTo uses the same indexes.
    std::vector<QString> segments() const
    {
        std::vector<QString> labels;
        for (auto* segment : harness.find(AXID::tasksModeSwitch)->findChildren<QAbstractButton*>())
            labels.push_back(segment->text());
        return labels;
    }
    void switchTo(int segment)
    {
        harness.click(harness.find(AXID::tasksModeSwitch)->findChildren<QAbstractButton*>()[segment]);
    }
    // A header's accessible name is its title, a space and the count. "Today 2" with the title
    // "Today" is cut after six characters and gives "2". The space in the match keeps a title from
    // matching a longer word. A null string means that no such header is visible.
    QString sectionCount(const QString& title) const
    {
        for (auto* header : harness.root()->findChildren<CountedHeader*>()) {
            if (header->isVisibleTo(harness.root()) && header->accessibleName().startsWith(title + QLatin1Char(' ')))
                return header->accessibleName().mid(title.size() + 1);
        }
        return {};
    }
    // A hidden pill and one that was never made both give an empty string.
    QString pillText() const
    {
        auto* pill = harness.root()->findChild<UndoPill*>();
        return pill && pill->isVisibleTo(harness.root()) ? pill->text() : QString();
    }

    // The order matters: context refers into container, and the environment holds plain pointers
    // to context and center. Since destruction runs in reverse, the navigator and harness are gone
    // before the objects their views use.
    std::shared_ptr<Platform::Store::Container> container = HalvornStore::makeContainer(true);
    Platform::Store::Context& context = container->mainContext();
    std::shared_ptr<RecordingSink> sink = std::make_shared<RecordingSink>();
    std::shared_ptr<CountingFeedback> feedback = std::make_shared<CountingFeedback>();
    RewardCenter center;
    Harness harness;
    std::unique_ptr<Platform::View::Navigator<HalvornRoute>> navigator;
    // Null until open() has run, and replaced by each further call.
    TasksView* view = nullptr;
    int created = 0;
};

TEST_F(ListFlow, AnEmptyStoreShowsZeroesAndTheEmptyText)
{
    open();
    EXPECT_EQ(segments(), (std::vector<QString>{"To do · 0", "Done · 0"}));
    EXPECT_TRUE(shows(QStringLiteral("No tasks yet. Add one with +.")));
    EXPECT_TRUE(harness.root()->findChildren<CountedHeader*>().isEmpty());
}

TEST_F(ListFlow, OnlyLaterTasksShowTheFoldedRowAndNoEmptyText)
{
    // Neither task makes a row: the first lies under the folded Later, the second is only
    // suggested and not counted. One later task is still enough to keep the empty text away.
    add(QStringLiteral("Someday"), Bucket::later);
    add(QStringLiteral("Maybe"), Bucket::today, std::nullopt, TaskStatus::suggested);
    open();
    EXPECT_FALSE(shows(QStringLiteral("No tasks yet. Add one with +.")));
    EXPECT_EQ(harness.find(AXID::tasksLaterToggle)->accessibleName(), QStringLiteral("Show 1 later tasks"));
    EXPECT_TRUE(harness.findAll(AXID::tasksRow).empty());
}

TEST_F(ListFlow, SectionsInOrderWithTheirCounts)
{
    // Added out of order on purpose, so the expected list can come only from the sections and the
    // due times. The finished task counts under Done alone, which leaves four to do.
    add(QStringLiteral("Weekly"), Bucket::week);
    add(QStringLiteral("Second"), Bucket::today, marchWall(25, 15));
    add(QStringLiteral("First"), Bucket::today, marchWall(25, 11));
    add(QStringLiteral("Urgent"), Bucket::now);
    add(QStringLiteral("Finished"), Bucket::today, std::nullopt, TaskStatus::done)->setDoneAt(marchWall(24, 9));
    open();
    EXPECT_EQ(rowTitles(), (std::vector<QString>{"Urgent", "First", "Second", "Weekly"}));
    EXPECT_EQ(sectionCount(QStringLiteral("Now")), QStringLiteral("1"));
    EXPECT_EQ(sectionCount(QStringLiteral("Today")), QStringLiteral("2"));
    EXPECT_EQ(sectionCount(QStringLiteral("This week")), QStringLiteral("1"));
    EXPECT_EQ(segments(), (std::vector<QString>{"To do · 4", "Done · 1"}));

    // Rows are kept by task: a change elsewhere moves a row without making it anew.
    QWidget* firstRow = harness.findAll(AXID::tasksRow)[1];
    QWidget* secondRow = harness.findAll(AXID::tasksRow)[2];
    // The change comes from a second context of the same store, as a write from elsewhere would.
    // Moving "Second" from 15:00 to 10:30 puts it ahead of "First" at 11:00.
    auto other = container->makeContext();
    auto second = other->fetch<TaskItem>({TaskItem::Key::title == QStringLiteral("Second")});
    ASSERT_EQ(second.size(), 1u);
    second[0]->setDueAt(marchWall(25, 10, 30));
    other->save();
    harness.settle();
    EXPECT_EQ(rowTitles(), (std::vector<QString>{"Urgent", "Second", "First", "Weekly"}));
    // Comparing widget pointers proves that the two rows swapped places; rows built anew with the
    // same titles would fail here.
    EXPECT_EQ(harness.findAll(AXID::tasksRow)[2], firstRow);
    EXPECT_EQ(harness.findAll(AXID::tasksRow)[1], secondRow);
}

TEST_F(ListFlow, ATickHoldsTheDoneRowThenFadesAndUndoBringsItBack)
{
    auto pay = add(QStringLiteral("Pay the invoice"));
    add(QStringLiteral("Water the plants"));
    open();
    ASSERT_EQ(rowTitles().size(), 2u);
    // The task is done in the store at once, and the counts follow it, while the row stays because
    // its id is in closing. Counts and visible rows therefore differ during the hold.
    harness.click(AXID::tasksTick, 0);
    EXPECT_EQ(pay->status(), TaskStatus::done);
    EXPECT_EQ(segments()[0], QStringLiteral("To do · 1")) << "the counts drop at once";
    EXPECT_EQ(sectionCount(QStringLiteral("Today")), QStringLiteral("1"));
    EXPECT_EQ(rowTitles(), (std::vector<QString>{"Pay the invoice", "Water the plants"})) << "the row is held";
    EXPECT_EQ(harness.root()->findChildren<TickButton*>(AXID::tasksTick).front()->appearance(), TickButton::Appearance::done);
    EXPECT_EQ(feedback->ticks, 1);
    EXPECT_EQ(center.active().size(), 1u);
    EXPECT_EQ(pillText(), QStringLiteral("Done: Pay the invoice"));
    EXPECT_EQ(userActions(*sink, UserAction::taskDone), 1);

    // A second tick meanwhile finds the task done: nothing is sent, nothing plays.
    view->tick(pay);
    EXPECT_EQ(userActions(*sink, UserAction::taskDone), 1);
    EXPECT_EQ(feedback->ticks, 1);

    // These steps look at 0.7 s, 0.9 s and 1.4 s after the tick: before the release, during the
    // fade, and after it. A change to the hold or the fade has to keep each step inside its phase.
    harness.advance(0.7);
    EXPECT_EQ(rowTitles().size(), 2u) << "still held at 0.7 s";
    harness.advance(0.2);
    EXPECT_EQ(rowTitles(), (std::vector<QString>{"Water the plants"})) << "released at 0.8 s and leaving";
    harness.advance(0.5);
    // Counts the row widgets themselves, visible or not, so it fails if the faded row is merely
    // hidden.
    EXPECT_EQ(static_cast<int>(harness.root()->findChildren<TaskRowView*>().size()), 1) << "faded out and gone";

    // Undo still works once the row's widget is gone; the row comes back in its old place because
    // the task's due time, title and creation are unchanged.
    harness.click(AXID::tasksUndoButton);
    harness.settle();
    EXPECT_EQ(pay->status(), TaskStatus::active);
    EXPECT_EQ(rowTitles(), (std::vector<QString>{"Pay the invoice", "Water the plants"}));
    EXPECT_EQ(segments()[0], QStringLiteral("To do · 2"));
}

TEST_F(ListFlow, TheLastTaskOfTodayClearsTheDay)
{
    auto pay = add(QStringLiteral("Pay the invoice"));
    add(QStringLiteral("Next week"), Bucket::week);
    open();
    // Only Today has to be empty for this; the task of the week remains. A single sound plays,
    // cleared in place of tick, but both effects run, the tick first, and the pill announces the
    // day, not the task.
    harness.click(AXID::tasksTick, 0);
    EXPECT_EQ(feedback->clears, 1);
    EXPECT_EQ(feedback->ticks, 0);
    ASSERT_EQ(center.active().size(), 2u);
    EXPECT_EQ(center.active()[0].effect, RewardEffect::tick);
    EXPECT_EQ(center.active()[1].effect, RewardEffect::cleared);
    EXPECT_EQ(center.active()[1].source, RewardSourceID(pay->id()));
    EXPECT_TRUE(view->lastCleared());
    EXPECT_EQ(pillText(), QStringLiteral("Day cleared"));
    // Once the pill has come in and the emptied section has gone, before the pill's wait ends.
    harness.advance(3);
    ASSERT_EQ(pillText(), QStringLiteral("Day cleared"));
    harness.render(QStringLiteral("tasks-day-cleared-pill-light"));
    harness.render(QStringLiteral("tasks-day-cleared-pill-dark"), Platform::View::ColorScheme::dark);
}

TEST_F(ListFlow, LeavingDuringTheHoldDropsTheRow)
{
    auto pay = add(QStringLiteral("Pay the invoice"));
    auto water = add(QStringLiteral("Water the plants"));
    open();
    harness.click(AXID::tasksTick, 0);
    ASSERT_EQ(view->pending().closing().size(), 1);
    // Index 1, since the held row still takes up index 0. Opening a task ends the hold at once, so
    // on the way back the ticked row is gone without any step of the clock.
    harness.click(AXID::tasksRow, 1);
    EXPECT_EQ(navigator->path(), (std::vector<HalvornRoute>{HalvornRoute::task(water->id())}));
    EXPECT_EQ(view->opened(), water->id());
    EXPECT_TRUE(view->pending().closing().isEmpty());
    EXPECT_FALSE(view->pending().isHolding(pay->id()));
    harness.click(AXID::taskDetailBackButton);
    EXPECT_FALSE(view->opened().has_value());
    EXPECT_EQ(rowTitles(), (std::vector<QString>{"Water the plants"}));
}

TEST_F(ListFlow, ANewerStoreRefusesTheTickWithoutAnyEffect)
{
    auto pay = add(QStringLiteral("Pay the invoice"));
    // With this record in the store the tick is refused, and the refusal has to come before any
    // side effect: no sound, effect, hold, pill or event. open() saves it together with the task.
    context.insert(StoreMeta::make(3));
    open();
    harness.click(AXID::tasksTick, 0);
    EXPECT_EQ(pay->status(), TaskStatus::active);
    EXPECT_EQ(feedback->ticks + feedback->clears, 0);
    EXPECT_TRUE(center.active().empty());
    EXPECT_TRUE(view->pending().closing().isEmpty());
    EXPECT_TRUE(pillText().isEmpty());
    EXPECT_TRUE(sink->events().empty());

    // Remove changes nothing there either, yet is reported as the user's action.
    harness.trigger(AXID::tasksRemoveMenuItem);
    EXPECT_EQ(pay->status(), TaskStatus::active);
    EXPECT_EQ(rowTitles(), (std::vector<QString>{"Pay the invoice"}));
    EXPECT_EQ(userActions(*sink, UserAction::taskDismissed), 1);
}

TEST_F(ListFlow, RemoveByMenuAndByButtonDismissesWithOneEventAndNoPill)
{
    auto pay = add(QStringLiteral("Pay the invoice"));
    auto water = add(QStringLiteral("Water the plants"));
    open();
    EXPECT_FALSE(harness.exists(AXID::tasksDismissButton)) << "shown only on hover and focus";
    harness.trigger(AXID::tasksRemoveMenuItem, 0);
    EXPECT_EQ(pay->status(), TaskStatus::dismissed);
    EXPECT_EQ(userActions(*sink, UserAction::taskDismissed), 1);
    EXPECT_EQ(rowTitles(), (std::vector<QString>{"Water the plants"}));

    // Keyboard focus on the row's tick brings its Remove.
    QApplication::setActiveWindow(harness.root()->window());
    // Just one row is left, so this finds the tick of "Water the plants". The window has to be
    // made active first, or the focus would not arrive and the button would stay hidden.
    harness.find(AXID::tasksTick)->setFocus();
    harness.settle();
    ASSERT_TRUE(harness.exists(AXID::tasksDismissButton));
    harness.click(AXID::tasksDismissButton);
    EXPECT_EQ(water->status(), TaskStatus::dismissed);
    EXPECT_EQ(userActions(*sink, UserAction::taskDismissed), 2);
    EXPECT_TRUE(rowTitles().empty());
    EXPECT_TRUE(pillText().isEmpty());
    // The total equals the two dismissals, which proves that removing sends no other event beside
    // them.
    EXPECT_EQ(sink->events().size(), 2u);
}

TEST_F(ListFlow, HoverShowsTheRemoveButton)
{
    add(QStringLiteral("Pay the invoice"));
    open();
    QWidget* row = harness.find(AXID::tasksRow);
    ASSERT_NE(row, nullptr);
    QWidget* shell = row->parentWidget();
    // Climbs to the nearest ancestor that contains the remove button, the widget that reacts to
    // the pointer. findChild also finds a hidden button, so this works before any hover.
    while (shell && !shell->findChild<QAbstractButton*>(AXID::tasksDismissButton))
        shell = shell->parentWidget();
    ASSERT_NE(shell, nullptr);
    // No real pointer moves in a test, so enter and leave are sent straight to the shell.
    // sendEvent returns after the event is handled, and the button is checked without settling.
    QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
    QCoreApplication::sendEvent(shell, &enter);
    EXPECT_TRUE(harness.exists(AXID::tasksDismissButton));
    QEvent leave(QEvent::Leave);
    QCoreApplication::sendEvent(shell, &leave);
    EXPECT_FALSE(harness.exists(AXID::tasksDismissButton));
}

// The row reaches the card's inset on both sides; the remove button lies over its end when shown.
TEST_F(ListFlow, RowsTakeTheCardsWholeWidth)
{
    add(QStringLiteral("Pay the invoice"));
    open();
    QWidget* open = harness.find(AXID::tasksRow);
    QWidget* shell = open->parentWidget();
    while (shell && !shell->findChild<QAbstractButton*>(AXID::tasksDismissButton))
        shell = shell->parentWidget();
    ASSERT_NE(shell, nullptr);
    auto* row = shell->findChild<TaskRowView*>();
    ASSERT_NE(row, nullptr);
    // QRect::right() is the last pixel inside, hence the extra 1 below. In a shell 440 wide, a row
    // from 12 with a width of 416 ends at 427, and 440 - 1 - 427 leaves 12.
    const QRect inShell(row->mapTo(shell, QPoint(0, 0)), row->size());
    EXPECT_EQ(inShell.left(), 12);
    EXPECT_EQ(shell->width() - 1 - inShell.right(), 12) << "no room held back for the hidden button";
}

// The remove button, shown on hover or focus, never lies over the due time: the row's second line makes
// room for it, in either direction of the interface, at the default and the largest text size.
TEST_F(ListFlow, TheRemoveButtonLeavesTheDueTimeInView)
{
    add(QStringLiteral("Send the signed contract to Maria"), Bucket::today, now.addingSeconds(7 * 3600));
    for (const Qt::LayoutDirection direction : {Qt::LeftToRight, Qt::RightToLeft}) {
        // Set before open(), so the new screen is laid out in this direction from the start.
        harness.root()->setLayoutDirection(direction);
        open();
        QWidget* openControl = harness.find(AXID::tasksRow);
        QWidget* shell = openControl->parentWidget();
        while (shell && !shell->findChild<QAbstractButton*>(AXID::tasksDismissButton))
            shell = shell->parentWidget();
        ASSERT_NE(shell, nullptr);
        auto* row = shell->findChild<TaskRowView*>();
        ASSERT_NE(row, nullptr);
        Platform::View::TextView* day = row->dayTextView();
        ASSERT_TRUE(day->isVisible());
        QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
        QCoreApplication::sendEvent(shell, &enter);
        // The row makes room only when the button appears, so the layout has to settle before
        // either box is measured.
        harness.settle();
        QWidget* trash = harness.find(AXID::tasksDismissButton);
        // Both boxes are in the shell's coordinates; without a common origin intersects() would
        // mean nothing. The width check is needed too, as a due time squeezed to nothing would
        // also avoid the button.
        const QRect trashBox(trash->mapTo(shell, QPoint(0, 0)), trash->size());
        const QRect dayBox(day->mapTo(shell, QPoint(0, 0)), day->size());
        const int needed = day->sizeHint().width();
        EXPECT_FALSE(trashBox.intersects(dayBox)) << day->text().toStdString() << " under the button, direction " << direction;
        EXPECT_GE(day->width(), needed) << "the due time is squeezed";
        harness.render(QStringLiteral("tasks-remove-beside-due-") + (direction == Qt::RightToLeft ? "rtl" : "ltr"));
        QEvent leave(QEvent::Leave);
        QCoreApplication::sendEvent(shell, &leave);
    }
}

// The chosen mode stands out of the switch's track: lighter than the other segment, light and dark.
TEST_F(ListFlow, TheChosenSegmentIsTheLighterOne)
{
    open();
    const auto segments = harness.find(AXID::tasksModeSwitch)->findChildren<QAbstractButton*>();
    ASSERT_EQ(segments.size(), 2);
    ASSERT_TRUE(segments[0]->isChecked());
    for (const auto scheme : {Platform::View::ColorScheme::light, Platform::View::ColorScheme::dark}) {
        // The whole root is drawn, because the track behind the segments belongs to the picture.
        // The probe sits 6 pixels in from a segment's left edge at half height, and the chosen one
        // must be lighter by more than 8, so that a barely visible difference fails.
        const QImage image = Platform::View::renderWidget(harness.root(), harness.root()->size(), scheme);
        const auto fill = [&](QWidget* segment) { return image.pixelColor(segment->mapTo(harness.root(), QPoint(6, segment->height() / 2))); };
        EXPECT_GT(fill(segments[0]).lightness(), fill(segments[1]).lightness() + 8) << (scheme == Platform::View::ColorScheme::dark ? "dark" : "light");
    }
}

// The two segments are one choice of two: a screen reader offers them as radio buttons, one of them
// checked, not as two check boxes that could both be on; the arrow keys move the choice.
TEST_F(ListFlow, TheSegmentsAreAChoiceOfTwoForScreenReaders)
{
    open();
    const auto segments = harness.find(AXID::tasksModeSwitch)->findChildren<QAbstractButton*>();
    ASSERT_EQ(segments.size(), 2);
    for (QAbstractButton* segment : segments) {
        // Asks Qt for the same object a screen reader gets. Its checked state is compared with the
        // button's own, so neither can change without the other.
        QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(segment);
        ASSERT_NE(accessible, nullptr);
        EXPECT_EQ(accessible->role(), QAccessible::RadioButton) << segment->text().toStdString();
        EXPECT_EQ(accessible->state().checked, segment->isChecked());
    }
    segments[1]->click();
    harness.settle();
    EXPECT_FALSE(segments[0]->isChecked());
    EXPECT_TRUE(segments[1]->isChecked());
    EXPECT_TRUE(QAccessible::queryAccessibleInterface(segments[1])->state().checked);
}

// builtAt holds while the screen is made and shownAt is set once it shows; where they are equal,
// the second step changes nothing and the case tests the build alone.
struct ModeSwitchCase {
    const char* name;
    Platform::View::TypeSize builtAt;
    Platform::View::TypeSize shownAt;
    TasksView::Mode mode;
};

// ListFlow already derives from testing::Test, so the parameter comes through WithParamInterface;
// TestWithParam would bring in a second Test base.
class ModeSwitchFit : public ListFlow, public testing::WithParamInterface<ModeSwitchCase> {};

// Both segments' titles whole inside their segments at any text size, whether the size was set before
// the screen was built or changed while it shows, and whichever segment (drawn bold) is chosen.
TEST_P(ModeSwitchFit, BothTitlesShowWholeInTheirSegments)
{
    const ModeSwitchCase& c = GetParam();
    for (int i = 0; i < 8; ++i)
        add(QStringLiteral("Task %1").arg(i));
    harness.setEnvironment(Platform::View::typeSize, c.builtAt);
    open(c.mode);
    harness.setEnvironment(Platform::View::typeSize, c.shownAt);
    harness.settle();
    QWidget* modeSwitch = harness.find(AXID::tasksModeSwitch);
    // Confirms the labels first, so that the fit check below is made on the real titles with their
    // counts.
    EXPECT_EQ(segments(), (std::vector<QString>{QStringLiteral("To do \u00B7 8"), QStringLiteral("Done \u00B7 0")}));
    for (const std::string& fault : Platform::View::Testing::textFaults(modeSwitch, Testing::screenCuts()))
        ADD_FAILURE() << fault;
}

// Growing and shrinking are separate cases because a width kept from the build would cut the
// titles in one and leave them too much room in the other. Done is chosen in two cases, as the
// bold title is the wider one to fit.
INSTANTIATE_TEST_SUITE_P(
    Sizes, ModeSwitchFit,
    testing::Values(ModeSwitchCase{"default", Platform::View::TypeSize::large, Platform::View::TypeSize::large, TasksView::Mode::todo},
                    ModeSwitchCase{"builtLarge", Platform::View::TypeSize::accessibility3, Platform::View::TypeSize::accessibility3,
                                   TasksView::Mode::todo},
                    ModeSwitchCase{"grownWhileShown", Platform::View::TypeSize::large, Platform::View::TypeSize::accessibility3,
                                   TasksView::Mode::todo},
                    ModeSwitchCase{"doneChosenLarge", Platform::View::TypeSize::accessibility3, Platform::View::TypeSize::accessibility3,
                                   TasksView::Mode::done},
                    ModeSwitchCase{"shrunkWhileShown", Platform::View::TypeSize::accessibility3, Platform::View::TypeSize::xSmall,
                                   TasksView::Mode::done}),
    [](const auto& info) { return std::string(info.param.name); });

// Whether the row's top-left (or bottom-left) corner pixel is the card or the background behind it.
bool cornerIsCut(QWidget* root, QWidget* row, bool top)
{
    // Looks one pixel in from the row's left edge, at the top or the bottom. A rounded corner
    // leaves that pixel to the background, a square one fills it with the card's colour.
    const QImage image = Platform::View::renderWidget(root, root->size(), Platform::View::ColorScheme::light);
    const QPoint origin = row->mapTo(root, QPoint(0, 0));
    const QPoint probe = top ? origin + QPoint(1, 1) : origin + QPoint(1, row->height() - 2);
    const QColor card = Palette::controlBackground().resolved(Platform::View::ColorScheme::light);
    const QColor seen = image.pixelColor(probe);
    // The channel differences are added up, with 12 allowed for blending. Against a white card,
    // 252 in each channel gives 9 and counts as card, while 250 gives 15 and counts as cut.
    return std::abs(seen.red() - card.red()) + std::abs(seen.green() - card.green()) + std::abs(seen.blue() - card.blue()) > 12;
}

TEST_F(ListFlow, LaterFoldsAndItsCornersMoveToTheLastRow)
{
    add(QStringLiteral("Today's"), Bucket::today);
    for (const char* title : {"Alpha", "Beta", "Gamma"})
        add(QString::fromLatin1(title), Bucket::later);
    open();
    QWidget* toggle = harness.find(AXID::tasksLaterToggle);
    EXPECT_EQ(toggle->accessibleName(), QStringLiteral("Show 3 later tasks"));
    EXPECT_EQ(toggle->property("symbol").toString(), QStringLiteral("chevron.right"));
    EXPECT_TRUE(shows(QStringLiteral("3")));
    EXPECT_EQ(rowTitles(), (std::vector<QString>{"Today's"}));
    EXPECT_TRUE(cornerIsCut(harness.root(), toggle, true));
    EXPECT_TRUE(cornerIsCut(harness.root(), toggle, false)) << "a folded Later row is a card of its own";

    harness.click(AXID::tasksLaterToggle);
    harness.advance(0.5);
    // Looked up again after the click, so the checks don't depend on the toggle being the same
    // widget as before.
    toggle = harness.find(AXID::tasksLaterToggle);
    EXPECT_EQ(toggle->accessibleName(), QStringLiteral("Hide later tasks"));
    EXPECT_EQ(toggle->property("symbol").toString(), QStringLiteral("chevron.down"));
    EXPECT_EQ(rowTitles(), (std::vector<QString>{"Today's", "Alpha", "Beta", "Gamma"}));
    EXPECT_TRUE(cornerIsCut(harness.root(), toggle, true));
    EXPECT_FALSE(cornerIsCut(harness.root(), toggle, false)) << "the card goes on below the Later row";
    QWidget* last = harness.findAll(AXID::tasksRow).back();
    // Up to the list's own row: its parent is the column that the scroll area's viewport holds.
    const auto isListRow = [](QWidget* w) {
        QWidget* column = w->parentWidget();
        return column && column->parentWidget() && qobject_cast<QScrollArea*>(column->parentWidget()->parentWidget());
    };
    // Ends with null if no ancestor fits, which the ASSERT turns into a clear failure.
    while (last && !isListRow(last))
        last = last->parentWidget();
    ASSERT_NE(last, nullptr);
    EXPECT_FALSE(cornerIsCut(harness.root(), last, true));
    EXPECT_TRUE(cornerIsCut(harness.root(), last, false));
    EXPECT_TRUE(view->showsLater());

    harness.click(AXID::tasksLaterToggle);
    harness.advance(0.5);
    EXPECT_EQ(rowTitles(), (std::vector<QString>{"Today's"}));
}

TEST_F(ListFlow, ATaskAddedInDoneModeIsUnderTodayAfterSwitchingBack)
{
    // Adding works from the done list as well, but the new task isn't visible there; going back to
    // To do shows that it was stored, under Today, and reported once.
    open(TasksView::Mode::done);
    EXPECT_TRUE(harness.exists(AXID::doneWeekCard));
    harness.click(AXID::tasksAddButton);
    harness.type(AXID::addTaskTitleField, QStringLiteral("Call the plumber"));
    harness.click(AXID::addTaskAddButton);
    harness.settle();
    switchTo(0);
    EXPECT_EQ(rowTitles(), (std::vector<QString>{"Call the plumber"}));
    EXPECT_EQ(sectionCount(QStringLiteral("Today")), QStringLiteral("1"));
    EXPECT_EQ(userActions(*sink, UserAction::taskAdded), 1);
}

TEST_F(ListFlow, DoneModeTakesTheViewportWidthAndScrollsToItsLastRow)
{
    // Done times go back a minute per task, from 9:59 for "Finished 0" to 9:30 for "Finished 29".
    // The list shows the newest first, so number 29 has to be its last row.
    for (int i = 0; i < 30; ++i)
        add(QStringLiteral("Finished %1").arg(i), Bucket::today, std::nullopt, TaskStatus::done)->setDoneAt(now.addingSeconds(-60.0 * (i + 1)));
    open(TasksView::Mode::done);
    QWidget* week = harness.find(AXID::doneWeekCard);
    QScrollArea* scroll = nullptr;
    for (QWidget* up = week->parentWidget(); up && !scroll; up = up->parentWidget())
        scroll = qobject_cast<QScrollArea*>(up);
    ASSERT_NE(scroll, nullptr);
    QWidget* viewport = scroll->viewport();
    QScrollBar* bar = scroll->verticalScrollBar();
    ASSERT_GT(bar->maximum(), 0) << "thirty rows are taller than the window";
    EXPECT_TRUE(bar->isVisibleTo(harness.root()));

    // The list spans the column, which is as wide as the room beside the scroll bar allows.
    auto* list = harness.root()->findChild<DoneListView*>();
    ASSERT_NE(list, nullptr);
    // Measured in the viewport, not the window, so the room taken by the scroll bar is already
    // left out. Both margins must be 20, and the content as wide as the viewport, or it could
    // scroll sideways.
    const QRect column(list->mapTo(viewport, QPoint(0, 0)), list->size());
    EXPECT_EQ(column.left(), 20);
    EXPECT_EQ(viewport->width() - 1 - column.right(), 20);
    EXPECT_EQ(scroll->widget()->width(), viewport->width());

    // At the end of the scroll the last row is whole inside the view, with the list's bottom margin below it.
    bar->setValue(bar->maximum());
    harness.settle();
    // The row's own position is checked as well as its title: in a viewport 800 high its bottom
    // may lie at 728 at most, which keeps 72 free below it.
    QWidget* last = harness.findAll(AXID::doneRow).back();
    EXPECT_EQ(last->accessibleName().section(QStringLiteral(", "), 0, 0), QStringLiteral("Finished 29"));
    const QRect row(last->mapTo(viewport, QPoint(0, 0)), last->size());
    EXPECT_GE(row.top(), 0);
    EXPECT_LE(row.bottom(), viewport->height() - 72);
}

TEST_F(ListFlow, TheUndoPillWorksInDoneMode)
{
    auto pay = add(QStringLiteral("Pay the invoice"));
    add(QStringLiteral("Water the plants"));
    open();
    harness.click(AXID::tasksTick, 0);
    // Switches while the row is still held, with no step of the clock. The pill belongs to the
    // screen and not to the To do list, so it stays, and its undo reaches the task from there.
    switchTo(1);
    EXPECT_EQ(pillText(), QStringLiteral("Done: Pay the invoice"));
    harness.click(AXID::tasksUndoButton);
    EXPECT_EQ(pay->status(), TaskStatus::active);
    switchTo(0);
    EXPECT_EQ(rowTitles().size(), 2u);
}

} // namespace
