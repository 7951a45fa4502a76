/*
 * Tests the task detail page in two layers. The first part calls the static rules of
 * TaskDetailView for question status, slot length, today's slot and the "When" rows, with tables
 * of cases and no widget. The second part uses the DetailFlow fixture, which pushes the page onto
 * a navigator over an in-memory store and records sounds, reward effects and analytics, so a test
 * can click a button and check the store, the page and the reports together. Derived fixtures
 * leave out the fixed date to let the harness clock run, or repeat a test for several colour
 * schemes, due dates and text sizes.
 */
#include "HalvornUI/components/AXID.h"
#include "HalvornUI/components/HalvornRoute.h"
#include "HalvornUI/components/Palette.h"
#include "HalvornUI/components/QuoteBox.h"
#include "HalvornUI/effects/RewardCenter.h"
#include "HalvornUI/effects/RewardFeedback.h"
#include "HalvornUI/tasks/TaskDetailView.h"
#include "HalvornUI/components/UIEnvironment.h"
#include "HalvornUI/components/TextFunctions.h"
#include "HalvornUI/components/UndoPill.h"

#include "TaskScreenTesting.h"

#include <HalvornModel/CalendarDay.h>
#include <HalvornModel/HalvornStore.h>
#include <HalvornModel/PendingAction.h>
#include <HalvornModel/PlanSlot.h>
#include <HalvornModel/StoreMeta.h>
#include <HalvornModel/TaskItem.h>
#include <HalvornModel/TaskQuestion.h>
#include <HalvornTelemetry/AnalyticsEvent.h>
#include <HalvornTelemetry/RecordingSink.h>
#include <PlatformView/Navigation.h>
#include <PlatformView/TextView.h>
#include <PlatformView/Typography.h>
#include <PlatformViewTesting/Harness.h>

#include <QAbstractButton>
#include <QDir>
#include <QMenu>
#include <QTest>
#include <QScrollArea>
#include <QScrollBar>
#include <QLineEdit>
#include <QPointer>
#include <gtest/gtest.h>

#include <cmath>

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
// Two fixed ids that differ only in the last digit, so a slot of the wrong task is told apart by
// its id alone.
const QUuid taskA = QUuid::fromString(QStringLiteral("{00000000-0000-0000-0000-00000000000a}"));
const QUuid taskB = QUuid::fromString(QStringLiteral("{00000000-0000-0000-0000-00000000000b}"));

// The day string is stored separately from the start date and nothing here checks that they agree,
// so callers have to pass a matching pair.
std::shared_ptr<PlanSlot> slot(const QString& day, const QUuid& task, Date start, Date end)
{
    return PlanSlot::make(day, task, QStringLiteral("slot"), start, end, false);
}

// ---- The pure rules ---------------------------------------------------------------------------------

struct QuestionCase {
    const char* name;
    std::optional<QString> answer;
    bool fromMessage;
    bool closed;
    // The open requests: kind and whether it names this question.
    std::vector<std::pair<PendingKind, bool>> open;
    QString expected;
};

class QuestionStatus : public testing::TestWithParam<QuestionCase> {};

TEST_P(QuestionStatus, FirstMatchingStateWins)
{
    const auto& c = GetParam();
    auto question = TaskQuestion::make(taskA, QStringLiteral("Which day?"), now);
    question->setAnswer(c.answer);
    question->setAnswerFromMessage(c.fromMessage);
    question->setClosed(c.closed);
    std::vector<std::shared_ptr<PendingAction>> open;
    // A request that is not "mine" gets a fresh random id, so it points at some other question.
    for (const auto& [kind, mine] : c.open)
        open.push_back(PendingAction::make(kind, mine ? std::optional(question->id()) : std::optional(QUuid::createUuid()), now));
    EXPECT_EQ(TaskDetailView::questionStatus(*question, open), c.expected);
}

// The order of precedence is: answered from a message, own answer, closed, waiting. An own answer
// gains "used in the next run" only while an open request of kind answer names this very question;
// a re-plan or another question's answer does not count. An answer beats the closed flag, and a
// closed question without an answer reads "Skipped" even if an answer request is still open.
INSTANTIATE_TEST_SUITE_P(
    Rows, QuestionStatus,
    testing::Values(
        QuestionCase{"fromMessage", QStringLiteral("Friday"), true, false, {{PendingKind::answer, true}},
                     QStringLiteral("Answered from a message: Friday")},
        QuestionCase{"pendingAnswer", QStringLiteral("Friday"), false, false, {{PendingKind::answer, true}},
                     QStringLiteral("Your answer: Friday · used in the next run")},
        QuestionCase{"replanNeverCounts", QStringLiteral("Friday"), false, false, {{PendingKind::replan, true}},
                     QStringLiteral("Your answer: Friday")},
        QuestionCase{"anotherQuestionsAnswer", QStringLiteral("Friday"), false, false, {{PendingKind::answer, false}},
                     QStringLiteral("Your answer: Friday")},
        QuestionCase{"processed", QStringLiteral("Friday"), false, false, {}, QStringLiteral("Your answer: Friday")},
        QuestionCase{"answeredBeatsClosed", QStringLiteral("Friday"), false, true, {}, QStringLiteral("Your answer: Friday")},
        QuestionCase{"skipped", std::nullopt, false, true, {{PendingKind::answer, true}}, QStringLiteral("Skipped")},
        QuestionCase{"waiting", std::nullopt, false, false, {}, QStringLiteral("Waiting for your answer in Review")}),
    [](const testing::TestParamInfo<QuestionCase>& info) { return info.param.name; });

struct MinutesCase {
    const char* name;
    double seconds;
    int minutes;
};

class SlotMinutes : public testing::TestWithParam<MinutesCase> {};

TEST_P(SlotMinutes, TruncatesTowardZero)
{
    const auto s = slot(QStringLiteral("2026-03-25"), taskA, now, now.addingSeconds(GetParam().seconds));
    EXPECT_EQ(TaskDetailView::slotMinutes(*s), GetParam().minutes);
}

// Part minutes are dropped, not rounded: 119 seconds give 1 and 59 give 0. An end before the start
// gives 0 and not -10, so a negative length never reaches the page.
INSTANTIATE_TEST_SUITE_P(Rows, SlotMinutes,
                         testing::Values(MinutesCase{"fortyFive", 45 * 60, 45}, MinutesCase{"almostTwo", 119, 1},
                                         MinutesCase{"fiftyNineSeconds", 59, 0}, MinutesCase{"endBeforeStart", -600, 0},
                                         MinutesCase{"empty", 0, 0}),
                         [](const testing::TestParamInfo<MinutesCase>& info) { return info.param.name; });

struct SlotChoiceCase {
    const char* name;
    // Slots in start order: day offset from today, task, start hour.
    std::vector<std::tuple<int, QUuid, int>> planSlots;
    // Index of the expected slot; -1 for none.
    int expected;
};

class SlotChoice : public testing::TestWithParam<SlotChoiceCase> {};

// Each slot's day string and start are derived from the same offset from 25 March, so the two
// agree. The list is handed over in start order, and the comparison is by pointer: the chosen slot
// must be the very object from the list, not an equal one.
TEST_P(SlotChoice, FirstSlotOfTheTaskOnToday)
{
    std::vector<std::shared_ptr<PlanSlot>> planSlots;
    for (const auto& [offset, task, hour] : GetParam().planSlots) {
        const Date start = marchWall(25 + offset, hour);
        planSlots.push_back(slot(QDate(2026, 3, 25 + offset).toString(QStringLiteral("yyyy-MM-dd")), task, start, start.addingSeconds(1800)));
    }
    const auto chosen = TaskDetailView::todaySlot(planSlots, taskA, now, zone);
    if (GetParam().expected < 0)
        EXPECT_EQ(chosen, nullptr);
    else
        EXPECT_EQ(chosen, planSlots[static_cast<std::size_t>(GetParam().expected)]);
}

// Both the day and the task have to match. In "twoTodayEarlierWins" index 0 is from yesterday and
// index 1 belongs to the other task, so index 2 at 13:00 is the first match and the 15:00 slot is
// passed over.
INSTANTIATE_TEST_SUITE_P(Rows, SlotChoice,
                         testing::Values(SlotChoiceCase{"yesterdays", {{-1, taskA, 14}}, -1},
                                         SlotChoiceCase{"anotherTasks", {{0, taskB, 14}}, -1},
                                         SlotChoiceCase{"twoTodayEarlierWins", {{-1, taskA, 9}, {0, taskB, 11}, {0, taskA, 13}, {0, taskA, 15}}, 2},
                                         SlotChoiceCase{"tomorrows", {{1, taskA, 9}}, -1}),
                         [](const testing::TestParamInfo<SlotChoiceCase>& info) { return info.param.name; });

struct WhenCase {
    const char* name;
    Bucket bucket;
    std::optional<Date> due;
    bool withSlot;
    std::vector<TaskDetailView::WhenRow> rows;
};

class WhenCard : public testing::TestWithParam<WhenCase> {};

// The slot is always built but passed only when the case asks for it; a null slot must leave out
// the "Time today" row. The British locale is given explicitly, which fixes the 24-hour times in
// the expected rows.
TEST_P(WhenCard, RowsInOrder)
{
    const auto& c = GetParam();
    auto task = TaskItem::make(QStringLiteral("Call"), TaskStatus::active, c.bucket, TaskSource::manual, c.due, now);
    const auto s = slot(QStringLiteral("2026-03-25"), task->id(), marchWall(25, 14, 30), marchWall(25, 15, 15));
    EXPECT_EQ(TaskDetailView::whenRows(*task, c.withSlot ? s.get() : nullptr, now, zone, QLocale(QLocale::English, QLocale::UnitedKingdom)), c.rows);
}

// "List" and "Due" always appear in these cases, a missing date being written out as "No due
// date". The slot from 14:30 to 15:15 becomes "14:30 · 45 min", its start and length rather than
// its end.
INSTANTIATE_TEST_SUITE_P(
    Rows, WhenCard,
    testing::Values(WhenCase{"nowUndated", Bucket::now, std::nullopt, false, {{"List", "Now"}, {"Due", "No due date"}}},
                    WhenCase{"todayDueTomorrow", Bucket::today, marchWall(26, 9), false, {{"List", "Today"}, {"Due", "tomorrow 09:00"}}},
                    WhenCase{"weekWithSlot", Bucket::week, marchWall(25, 17), true,
                             {{"List", "This week"}, {"Due", "today 17:00"}, {"Time today", "14:30 · 45 min"}}},
                    WhenCase{"later", Bucket::later, std::nullopt, false, {{"List", "Later"}, {"Due", "No due date"}}}),
    [](const testing::TestParamInfo<WhenCase>& info) { return info.param.name; });

// The raw setter stores a text that matches no bucket. The page must still show a list name, and
// row 0 is the "List" row.
TEST(WhenCardRules, AnUnknownStoredBucketReadsAsLater)
{
    auto task = TaskItem::make(QStringLiteral("Call"), TaskStatus::active, Bucket::today, TaskSource::manual, std::nullopt, now);
    task->setBucketRaw(QStringLiteral("someday"));
    EXPECT_EQ(TaskDetailView::whenRows(*task, nullptr, now, zone, QLocale())[0].value, QStringLiteral("Later"));
}

// ---- The screen -------------------------------------------------------------------------------------

class DetailFlow : public testing::Test {
protected:
    // By default halvornNow is fixed at now, so dates written by the page can be compared exactly.
    // Passing nullopt leaves it unset, and the page then follows the harness clock that begins at
    // start. The environment is filled before any page exists; open() adds the content later.
    explicit DetailFlow(std::optional<Date> fixed = now, Date start = now)
        : harness(start, QSize(480, 900))
    {
        if (fixed)
            harness.setEnvironment(halvornNow, fixed);
        harness.setEnvironment(modelContext, QPointer<Platform::Store::Context>(&context));
        harness.setEnvironment<std::shared_ptr<AnalyticsSink>>(halvornAnalytics, sink);
        harness.setEnvironment<std::shared_ptr<RewardFeedback>>(rewardFeedback, feedback);
        harness.setEnvironment(rewardCenter, QPointer<RewardCenter>(&center));
    }

    // Inserts without saving; open() saves. The creation date lies an hour before now, and a task
    // counts for today unless the test picks another bucket.
    std::shared_ptr<TaskItem> add(const QString& title, Bucket bucket = Bucket::today, std::optional<Date> due = std::nullopt,
                                  TaskStatus status = TaskStatus::active)
    {
        auto task = TaskItem::make(title, status, bucket, TaskSource::manual, due, now.addingSeconds(-3600));
        context.insert(task);
        return task;
    }

    // The list page with the detail of `id` pushed on it.
    void open(const QUuid& id)
    {
        // Saved first, so that a second context made from the same container can fetch these rows,
        // as the deletion test does.
        context.save();
        auto* list = new QWidget;
        list->setObjectName(QStringLiteral("list"));
        // A second call to open() replaces the navigator and the page with it. Widgets found
        // before that call must be looked up again.
        navigator = std::make_unique<Platform::View::Navigator<HalvornRoute>>(
            list, [](const HalvornRoute& route) { return new TaskDetailView(route.taskID()); });
        harness.setContent(navigator->widget());
        navigator->push(HalvornRoute::task(id));
        harness.settle();
    }

    // Collects only texts that are visible relative to the root and not empty, so a hidden view
    // that still holds an old text does not count as shown. isVisibleTo also works when the root
    // window itself is not on the screen.
    std::vector<QString> texts() const
    {
        std::vector<QString> shown;
        for (auto* text : harness.root()->findChildren<Platform::View::TextView*>()) {
            if (text->isVisibleTo(harness.root()) && !text->text().isEmpty())
                shown.push_back(text->text());
        }
        return shown;
    }
    bool shows(const QString& text) const
    {
        const auto all = texts();
        return std::find(all.begin(), all.end(), text) != all.end();
    }
    // Matches the whole text exactly and returns the first visible view, or null, so callers have
    // to check the result before using it.
    Platform::View::TextView* textView(const QString& text) const
    {
        for (auto* view : harness.root()->findChildren<Platform::View::TextView*>()) {
            if (view->isVisibleTo(harness.root()) && view->text() == text)
                return view;
        }
        return nullptr;
    }
    // Gives an empty string when no button is found under the id. Comparing with a label therefore
    // also proves that the button is there.
    QString buttonText(const char* id) const
    {
        auto* button = qobject_cast<QAbstractButton*>(harness.find(id));
        return button ? button->text() : QString();
    }
    // 0 is the list page, 1 means the detail is on top of it.
    int depth() const { return navigator->widget()->depth(); }

    // The declaration order matters: context refers into container, and the harness environment
    // points at context and center. Members are destroyed in reverse, so the navigator and the
    // harness go before the objects they were given.
    std::shared_ptr<Platform::Store::Container> container = HalvornStore::makeContainer(true);
    Platform::Store::Context& context = container->mainContext();
    std::shared_ptr<RecordingSink> sink = std::make_shared<RecordingSink>();
    std::shared_ptr<CountingFeedback> feedback = std::make_shared<CountingFeedback>();
    RewardCenter center;
    Harness harness;
    std::unique_ptr<Platform::View::Navigator<HalvornRoute>> navigator;
};

// Another task is in the store, so the missing page comes from the id not matching and not from an
// empty store. The Back button must still work, or the user would be stuck on the page.
TEST_F(DetailFlow, AnUnknownIdShowsTheMissingPageWithItsBackButton)
{
    add(QStringLiteral("Something else"));
    open(QUuid::createUuid());
    EXPECT_TRUE(shows(QStringLiteral("This task is no longer here.")));
    EXPECT_FALSE(harness.exists(AXID::taskDetailDoneButton));
    EXPECT_FALSE(harness.exists(AXID::taskDetailMoreMenu));
    harness.click(AXID::taskDetailBackButton);
    EXPECT_EQ(depth(), 0);
}

TEST_F(DetailFlow, ADeletionWhileOpenTurnsThePageIntoTheMissingText)
{
    auto task = add(QStringLiteral("Pay the invoice"));
    open(task->id());
    EXPECT_TRUE(shows(QStringLiteral("Pay the invoice")));
    EXPECT_FALSE(shows(QStringLiteral("This task is no longer here.")));

    // Deleted by another context, as sync would.
    auto other = container->makeContext();
    // The other context has its own copy of the task, so the deletion reaches the page only
    // through save() and the following settle().
    auto theirs = other->fetch<TaskItem>({TaskItem::Key::id == task->id()});
    ASSERT_EQ(theirs.size(), 1u);
    other->remove(theirs[0]);
    other->save();
    harness.settle();
    EXPECT_TRUE(shows(QStringLiteral("This task is no longer here.")));
    EXPECT_FALSE(shows(QStringLiteral("Pay the invoice")));
    EXPECT_FALSE(harness.exists(AXID::taskDetailDoneButton));
    EXPECT_EQ(depth(), 1) << "the page stays until the user goes back";
}

// Compares a page that fits with one made too long by 30 questions. The short page must still fill
// the viewport; the long one must have a scroll range of exactly content height minus viewport
// height, or its last lines could not be reached.
TEST_F(DetailFlow, ThePageScrollsOnlyWhenItIsTallerThanTheWindow)
{
    auto shortTask = add(QStringLiteral("Call the bank"));
    auto longTask = add(QStringLiteral("Book the team dinner"));
    for (int i = 0; i < 30; ++i)
        context.insert(TaskQuestion::make(longTask->id(), QStringLiteral("Question %1?").arg(i), now.addingSeconds(-60 * i)));

    open(shortTask->id());
    auto* scroll = harness.root()->findChild<QScrollArea*>();
    ASSERT_NE(scroll, nullptr);
    EXPECT_FALSE(scroll->verticalScrollBar()->isVisibleTo(scroll));
    EXPECT_EQ(scroll->widget()->height(), scroll->viewport()->height()) << "the background fills the window";

    open(longTask->id());
    // open() has replaced the page, so the earlier scroll pointer belongs to the old one.
    scroll = harness.root()->findChild<QScrollArea*>();
    ASSERT_NE(scroll, nullptr);
    ASSERT_TRUE(shows(QStringLiteral("Question 29?")));
    EXPECT_TRUE(scroll->verticalScrollBar()->isVisibleTo(scroll));
    EXPECT_GT(scroll->widget()->height(), scroll->viewport()->height());
    EXPECT_EQ(scroll->verticalScrollBar()->maximum(), scroll->widget()->height() - scroll->viewport()->height())
        << "the end of the page can be reached";
}

TEST_F(DetailFlow, BackPopsThePage)
{
    auto task = add(QStringLiteral("Pay the invoice"));
    open(task->id());
    EXPECT_EQ(depth(), 1);
    harness.click(AXID::taskDetailBackButton);
    EXPECT_EQ(depth(), 0);
}

// A second task for today keeps the day from being cleared, so Done gives just the tick: one
// sound, one effect and no pill. The page's own button turns into "Done · Undo".
TEST_F(DetailFlow, DoneWithOtherTasksLeftTicksAndUndoReopens)
{
    auto task = add(QStringLiteral("Pay the invoice"));
    add(QStringLiteral("Still to do"));
    open(task->id());
    harness.click(AXID::taskDetailDoneButton);
    EXPECT_EQ(task->status(), TaskStatus::done);
    EXPECT_EQ(task->doneAt(), now) << "the fixed now is the date written";
    EXPECT_EQ(feedback->ticks, 1);
    EXPECT_EQ(feedback->clears, 0);
    ASSERT_EQ(center.active().size(), 1u);
    EXPECT_EQ(center.active()[0].effect, RewardEffect::tick);
    EXPECT_EQ(center.active()[0].source, RewardSourceID(task->id()));
    EXPECT_EQ(userActions(*sink, UserAction::taskDone), 1);
    EXPECT_FALSE(harness.exists(AXID::taskDetailPillUndoButton));
    EXPECT_FALSE(harness.exists(AXID::taskDetailDoneButton));
    EXPECT_EQ(buttonText(AXID::taskDetailUndoButton), QStringLiteral("Done · Undo"));
    // The effect is anchored to a widget through the task's id. When Done gives way to Undo that
    // anchor has to move to the new button, or the effect would point at a widget that is gone.
    EXPECT_EQ(rewardSourceWidget(RewardSourceID(task->id())), harness.find(AXID::taskDetailUndoButton));
    EXPECT_FALSE(harness.find(AXID::taskDetailNotTodayButton)->isEnabled()) << "a done task cannot be moved";

    harness.click(AXID::taskDetailUndoButton);
    EXPECT_EQ(task->status(), TaskStatus::active);
    EXPECT_EQ(buttonText(AXID::taskDetailDoneButton), QStringLiteral("Done"));
    EXPECT_EQ(userActions(*sink, UserAction::taskDone), 1) << "taking it back reports nothing";
}

// The other task is in the week bucket and does not count for today, so this Done clears the day.
// Sound and effect differ here: just the cleared sound plays, but both effects run, the tick
// first.
TEST_F(DetailFlow, DoneThatClearsTheDayShowsThePillAndItsUndoReopens)
{
    auto task = add(QStringLiteral("Pay the invoice"));
    add(QStringLiteral("Next week"), Bucket::week);
    open(task->id());
    harness.click(AXID::taskDetailDoneButton);
    EXPECT_EQ(feedback->ticks, 0) << "the cleared sound replaces the tick";
    EXPECT_EQ(feedback->clears, 1);
    ASSERT_EQ(center.active().size(), 2u);
    EXPECT_EQ(center.active()[0].effect, RewardEffect::tick);
    EXPECT_EQ(center.active()[1].effect, RewardEffect::cleared);
    auto* pill = harness.root()->findChild<UndoPill*>();
    ASSERT_NE(pill, nullptr);
    EXPECT_EQ(pill->text(), QStringLiteral("Day cleared"));

    harness.click(AXID::taskDetailPillUndoButton);
    harness.settle();
    EXPECT_EQ(task->status(), TaskStatus::active);
    EXPECT_EQ(buttonText(AXID::taskDetailDoneButton), QStringLiteral("Done"));
    // The pill may take a moment to leave after its undo, so its absence is checked a second
    // later.
    harness.advance(1);
    EXPECT_FALSE(harness.exists(AXID::taskDetailPillUndoButton));
}

TEST_F(DetailFlow, ThePillGoesByItselfAfterFiveSeconds)
{
    auto task = add(QStringLiteral("Pay the invoice"));
    open(task->id());
    harness.click(AXID::taskDetailDoneButton);
    EXPECT_TRUE(harness.exists(AXID::taskDetailPillUndoButton));
    // One second past the five. Only the pill goes; the task stays done.
    harness.advance(6);
    EXPECT_FALSE(harness.exists(AXID::taskDetailPillUndoButton));
    EXPECT_EQ(task->status(), TaskStatus::done);
}

// With this StoreMeta row in the store, Done must not touch the task. Nothing may suggest success
// either, so sound, effect, pill and analytics are all checked for silence. Ignore behaves
// differently: the task also stays active, but the action is still reported and the page closes.
TEST_F(DetailFlow, ANewerStoreBlocksDoneWithoutEffectSoundOrPill)
{
    auto task = add(QStringLiteral("Pay the invoice"));
    context.insert(StoreMeta::make(3));
    open(task->id());
    harness.click(AXID::taskDetailDoneButton);
    EXPECT_EQ(task->status(), TaskStatus::active);
    EXPECT_EQ(feedback->ticks + feedback->clears, 0);
    EXPECT_TRUE(center.active().empty());
    EXPECT_FALSE(harness.exists(AXID::taskDetailPillUndoButton));
    EXPECT_TRUE(sink->events().empty());

    // Ignore still reports and goes back, as the list's Remove does.
    harness.trigger(AXID::taskDetailIgnoreButton);
    EXPECT_EQ(task->status(), TaskStatus::active);
    EXPECT_EQ(userActions(*sink, UserAction::taskDismissed), 1);
    EXPECT_EQ(depth(), 0);
}

// The deferral ends at 00:00 on 26 March, the next calendar day, and not 24 hours after the click.
// The button then shows the new state and is disabled, so it cannot be pressed twice. Unlike Done
// and Ignore, this reports nothing.
TEST_F(DetailFlow, NotTodayMovesTheTaskToTheStartOfTomorrowAndStays)
{
    auto task = add(QStringLiteral("Pay the invoice"));
    open(task->id());
    EXPECT_EQ(buttonText(AXID::taskDetailNotTodayButton), QStringLiteral("Not today"));
    harness.click(AXID::taskDetailNotTodayButton);
    EXPECT_EQ(task->notBefore(), marchWall(26, 0));
    EXPECT_EQ(buttonText(AXID::taskDetailNotTodayButton), QStringLiteral("Back tomorrow"));
    EXPECT_FALSE(harness.find(AXID::taskDetailNotTodayButton)->isEnabled());
    EXPECT_EQ(depth(), 1);
    EXPECT_TRUE(sink->events().empty());
}

// The More menu is one of the application's popups, not the toolkit's grey box: rounded, in the
// window's colour, and opened from the keyboard it marks its first item as the application's menus
// mark the current one, so that the user sees where Return goes.
class DetailMoreMenuLook : public DetailFlow, public testing::WithParamInterface<Platform::View::ColorScheme> {};

TEST_P(DetailMoreMenuLook, IsRoundedInTheWindowsColourAndMarksTheKeyboardsItem)
{
    const Platform::View::ColorScheme scheme = GetParam();
    harness.setEnvironment(Platform::View::colorScheme, scheme);
    auto task = add(QStringLiteral("Pay the invoice"));
    open(task->id());
    auto* more = qobject_cast<QAbstractButton*>(harness.find(AXID::taskDetailMoreMenu));
    ASSERT_NE(more, nullptr);
    auto* menu = more->findChild<QMenu*>();
    ASSERT_NE(menu, nullptr);
    // The menu is opened with the space key and not with a click, because the first item has to be
    // marked when the keyboard opens it.
    more->setFocus();
    QTest::keyClick(more, Qt::Key_Space);
    harness.settle();
    ASSERT_TRUE(menu->isVisible());
    ASSERT_NE(menu->activeAction(), nullptr) << "no item is marked";
    EXPECT_EQ(menu->activeAction(), menu->actions().value(0));

    const QImage look = menu->grab().toImage();
    const QString name = QStringLiteral("task-more-menu-%1.png").arg(scheme == Platform::View::ColorScheme::dark ? u"dark" : u"light");
    QDir folder(Harness::screenshotDirectory());
    // Creates the screenshot folder if it is missing; QImage::save does not create folders and
    // would just return false.
    folder.mkpath(QStringLiteral("."));
    look.save(folder.filePath(name));
    // A widget without a mask is a plain rectangle, so an empty region means square corners. Two
    // opposite corners must lie outside the shape.
    const QRegion shape = menu->mask();
    ASSERT_FALSE(shape.isEmpty()) << "square";
    EXPECT_FALSE(shape.contains(QPoint(0, 0)));
    EXPECT_FALSE(shape.contains(QPoint(menu->width() - 1, menu->height() - 1)));
    const QRect item = menu->actionGeometry(menu->actions().value(0));
    const QRect second = menu->actionGeometry(menu->actions().value(1));
    // Both samples avoid the item's text: the first sits 2 pixels below the top edge of the marked
    // item, the second 2 pixels from the right edge of an unmarked one. Sampling the middle could
    // hit a letter and give its colour.
    EXPECT_EQ(look.pixelColor(item.center().x(), item.top() + 2).rgb(), Palette::accent().resolved(scheme).rgb())
        << "the marked item is not the accent pill";
    EXPECT_EQ(look.pixelColor(second.right() - 2, second.center().y()).rgb(), Palette::windowBackground().resolved(scheme).rgb())
        << "the menu is not in the window's colour";
    // Closes the popup before the fixture is torn down, so that it does not stay open into the
    // next test.
    menu->hide();
}

INSTANTIATE_TEST_SUITE_P(Schemes, DetailMoreMenuLook,
                         testing::Values(Platform::View::ColorScheme::light, Platform::View::ColorScheme::dark),
                         [](const auto& info) { return std::string(info.param == Platform::View::ColorScheme::dark ? "dark" : "light"); });

// The label stays "Not today"; only the button is disabled, since the task is not active yet.
TEST_F(DetailFlow, ASuggestionCannotBeMovedToTomorrow)
{
    auto task = add(QStringLiteral("Maybe"), Bucket::today, std::nullopt, TaskStatus::suggested);
    open(task->id());
    EXPECT_EQ(buttonText(AXID::taskDetailNotTodayButton), QStringLiteral("Not today"));
    EXPECT_FALSE(harness.find(AXID::taskDetailNotTodayButton)->isEnabled());
}

// One pass through the title editor: blank input, Cancel, Save, and Return with a title that is
// too long. The field pointer from the first opening is used to the end, so the page has to keep
// the same QLineEdit when the editor closes and opens again.
TEST_F(DetailFlow, EditingTrimsRefusesBlankAndCancelStoresNothing)
{
    auto task = add(QStringLiteral("Pay the invoice"));
    open(task->id());
    EXPECT_FALSE(harness.exists(AXID::taskDetailTitleField));
    harness.trigger(AXID::taskDetailEditTitleButton);
    auto* field = qobject_cast<QLineEdit*>(harness.find(AXID::taskDetailTitleField));
    ASSERT_NE(field, nullptr);
    EXPECT_EQ(field->text(), QStringLiteral("Pay the invoice"));

    // Blank: Save disabled, Return does nothing, the editor stays.
    field->selectAll();
    harness.type(AXID::taskDetailTitleField, QStringLiteral("   "));
    EXPECT_FALSE(harness.find(AXID::taskDetailSaveTitleButton)->isEnabled());
    harness.pressReturn(AXID::taskDetailTitleField);
    EXPECT_TRUE(harness.exists(AXID::taskDetailTitleField));
    EXPECT_EQ(task->title(), QStringLiteral("Pay the invoice"));

    // Cancel closes without storing.
    field->clear();
    harness.type(AXID::taskDetailTitleField, QStringLiteral("Something"));
    harness.click(AXID::taskDetailCancelEditButton);
    EXPECT_FALSE(harness.exists(AXID::taskDetailTitleField));
    EXPECT_EQ(task->title(), QStringLiteral("Pay the invoice"));

    // Save trims; Return saves too.
    harness.trigger(AXID::taskDetailEditTitleButton);
    field->clear();
    harness.type(AXID::taskDetailTitleField, QStringLiteral("  Pay the March invoice  "));
    harness.click(AXID::taskDetailSaveTitleButton);
    EXPECT_EQ(task->title(), QStringLiteral("Pay the March invoice"));
    EXPECT_FALSE(harness.exists(AXID::taskDetailTitleField));
    harness.settle();
    EXPECT_TRUE(shows(QStringLiteral("Pay the March invoice")));

    harness.trigger(AXID::taskDetailEditTitleButton);
    field->clear();
    // 130 characters go in and 120 are stored, so a long title is cut rather than refused. This
    // round also shows that Return saves.
    harness.type(AXID::taskDetailTitleField, QString(130, QLatin1Char('x')));
    harness.pressReturn(AXID::taskDetailTitleField);
    EXPECT_EQ(task->title(), QString(120, QLatin1Char('x')));
}

// The total number of events is checked as well, so Ignore may not send a second report of another
// kind.
TEST_F(DetailFlow, IgnoreDismissesReportsOnceAndGoesBack)
{
    auto task = add(QStringLiteral("Pay the invoice"));
    open(task->id());
    harness.trigger(AXID::taskDetailIgnoreButton);
    EXPECT_EQ(task->status(), TaskStatus::dismissed);
    EXPECT_EQ(userActions(*sink, UserAction::taskDismissed), 1);
    EXPECT_EQ(sink->events().size(), 1u);
    EXPECT_EQ(depth(), 0);
}

struct DueCase {
    const char* name;
    double secondsAhead;
    TaskStatus status;
    bool urgent;
};

class DueColour : public DetailFlow, public testing::WithParamInterface<DueCase> {};

// The due text is computed with the same function the page uses and then serves to find the view,
// so this test is about colour and not wording.
TEST_P(DueColour, UrgentOnlyWithinThreeHoursOfAnActiveTask)
{
    const Date due = now.addingSeconds(GetParam().secondsAhead);
    auto task = add(QStringLiteral("Pay the invoice"), Bucket::today, due, GetParam().status);
    open(task->id());
    const QString text = upcomingDayText(due, now, zone, QLocale());
    auto* view = textView(text);
    ASSERT_NE(view, nullptr) << text.toStdString();
    EXPECT_EQ(view->color(), GetParam().urgent ? Palette::urgent() : Platform::View::systemColor(Platform::View::SystemColor::label));
}

// The limit is exclusive: 2 h 59 min is urgent, exactly 3 h is not. Overdue counts as urgent for
// an active task, while a done task keeps the label colour even 10 minutes before its date.
INSTANTIATE_TEST_SUITE_P(Rows, DueColour,
                         testing::Values(DueCase{"twoHoursFiftyNine", 2 * 3600 + 59 * 60, TaskStatus::active, true},
                                         DueCase{"threeHours", 3 * 3600, TaskStatus::active, false},
                                         DueCase{"overdue", -600, TaskStatus::active, true},
                                         DueCase{"doneTaskInPrimary", 600, TaskStatus::done, false}),
                         [](const testing::TestParamInfo<DueCase>& info) { return info.param.name; });

TEST_F(DetailFlow, TheNextRunSuffixGoesWhenAnotherContextProcessesTheAnswer)
{
    auto task = add(QStringLiteral("Book the table"));
    auto question = TaskQuestion::make(task->id(), QStringLiteral("How many people?"), now.addingSeconds(-60));
    question->setAnswer(QStringLiteral("Four"));
    context.insert(question);
    auto request = PendingAction::make(PendingKind::answer, question->id(), now);
    context.insert(request);
    // Inserted second but created a minute earlier, so it must come first in the list. This tells
    // sorting by date from insertion order.
    auto older = TaskQuestion::make(task->id(), QStringLiteral("Which evening?"), now.addingSeconds(-120));
    context.insert(older);
    open(task->id());
    auto rows = harness.findAll(AXID::taskDetailQuestionRow);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0]->accessibleName(), QStringLiteral("Which evening?, Waiting for your answer in Review")) << "oldest first";
    EXPECT_EQ(rows[1]->accessibleName(), QStringLiteral("How many people?, Your answer: Four · used in the next run"));

    auto engine = container->makeContext();
    auto theirs = engine->fetch<PendingAction>({PendingAction::Key::id == request->id()});
    ASSERT_EQ(theirs.size(), 1u);
    // Another context marks the request as processed and leaves the question alone. The page must
    // therefore watch the requests too, and drop "used in the next run" when the last matching one
    // is no longer open.
    theirs[0]->setProcessedAt(now);
    engine->save();
    harness.settle();
    // The rows are fetched again because the update may have replaced them.
    rows = harness.findAll(AXID::taskDetailQuestionRow);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[1]->accessibleName(), QStringLiteral("How many people?, Your answer: Four"));
}

// A bare task shows only what it has: the When card and where it came from. Adding quote, reason
// and notes while the page is open must bring up their parts without opening it again.
TEST_F(DetailFlow, EmptyItemsAreLeftOut)
{
    auto task = add(QStringLiteral("Pay the invoice"));
    open(task->id());
    EXPECT_FALSE(shows(QStringLiteral("Questions")));
    EXPECT_FALSE(shows(QStringLiteral("Notes")));
    EXPECT_TRUE(shows(QStringLiteral("When")));
    EXPECT_TRUE(shows(QStringLiteral("No due date")));
    EXPECT_TRUE(shows(QStringLiteral("Added by you")));
    EXPECT_FALSE(shows(QStringLiteral("· due")));
    // A missing box and a hidden one both give an empty string, so the page is free to do either.
    const auto quoteShown = [this] {
        auto* box = harness.root()->findChild<QuoteBox*>();
        return box && box->isVisibleTo(harness.root()) ? box->shownQuote() : QString();
    };
    EXPECT_TRUE(quoteShown().isEmpty());

    task->setQuoteText(QStringLiteral(""));
    context.save();
    harness.settle();
    EXPECT_TRUE(quoteShown().isEmpty()) << "an empty quote is left out";

    task->setQuoteText(QStringLiteral("Can you pay it by Friday?"));
    task->setReason(QStringLiteral("Lena asked for it"));
    task->setNotes(QStringLiteral("Account ending 42"));
    context.save();
    harness.settle();
    EXPECT_TRUE(shows(QStringLiteral("Why: Lena asked for it")));
    EXPECT_TRUE(shows(QStringLiteral("Notes")));
    EXPECT_TRUE(shows(QStringLiteral("Account ending 42")));
    // The curly quotation marks are added by the page; the stored text has none.
    EXPECT_EQ(quoteShown(), QStringLiteral("\u201cCan you pay it by Friday?\u201d"));
}

// Real time: the page follows the interface scheduler across midnight with no store change.
class DetailAcrossMidnight : public DetailFlow {
protected:
    // No fixed date is passed, and the clock starts at 23:59:30, half a minute before midnight.
    DetailAcrossMidnight()
        : DetailFlow(std::nullopt, marchWall(25, 23, 59).addingSeconds(30))
    {
    }
};

TEST_F(DetailAcrossMidnight, TomorrowBecomesTodayAndYesterdaysSlotGoes)
{
    auto task = add(QStringLiteral("Pay the invoice"), Bucket::today, marchWall(26, 9));
    // This slot ended at 23:45, before the page opens, and is still shown: it counts for its whole
    // day and goes only when the date changes.
    context.insert(slot(QStringLiteral("2026-03-25"), task->id(), marchWall(25, 23, 0), marchWall(25, 23, 45)));
    open(task->id());
    const QString tomorrow = upcomingDayText(marchWall(26, 9), marchWall(25, 23, 59), zone, QLocale());
    const QString today = upcomingDayText(marchWall(26, 9), marchWall(26, 0, 1), zone, QLocale());
    ASSERT_NE(tomorrow, today);
    EXPECT_TRUE(shows(tomorrow));
    EXPECT_TRUE(shows(QStringLiteral("Time today")));

    // 31 seconds take the clock from 23:59:30 to 00:00:01. The due date of 26 March turns from
    // tomorrow into today, and the slot of the 25th no longer belongs to today.
    harness.advance(31);
    EXPECT_TRUE(shows(today));
    EXPECT_FALSE(shows(tomorrow));
    EXPECT_FALSE(shows(QStringLiteral("Time today")));
    // Passing midnight only redraws the page; it must not write to the store.
    EXPECT_FALSE(context.hasChanges());
}

// Real time again: the due date turns urgent at the start of the minute in which it comes within three
// hours, not between two minutes.
class DetailInRealTime : public DetailFlow {
protected:
    DetailInRealTime()
        : DetailFlow(std::nullopt, marchWall(25, 9, 59).addingSeconds(50))
    {
    }
};

// Urgency is judged from the start of the current minute. The due date is 13:00:30, so at 10:00:45
// only 2 h 59 min 45 s remain, but counted from 10:00:00 it is still 3 h 30 s. At 10:01:05 the
// minute starts at 10:01:00, which leaves 2 h 59 min 30 s, and the colour changes.
TEST_F(DetailInRealTime, TheDueDateTurnsUrgentWithTheMinute)
{
    const Date due = marchWall(25, 13, 0).addingSeconds(30);
    auto task = add(QStringLiteral("Pay the invoice"), Bucket::today, due);
    open(task->id());
    // Looks the view up anew on each call, as the page may have rebuilt it. If the text is not
    // found, a default colour is returned instead of reading through a null pointer.
    const auto colour = [&] {
        auto* view = textView(upcomingDayText(due, marchWall(25, 10), zone, QLocale()));
        return view ? view->color() : Platform::View::DynamicColor{};
    };
    const auto label = Platform::View::systemColor(Platform::View::SystemColor::label);
    EXPECT_EQ(colour(), label);
    harness.advance(15); // 10:00:05, three hours and 25 seconds before
    EXPECT_EQ(colour(), label);
    harness.advance(40); // 10:00:45, inside three hours, but the minute has not turned
    EXPECT_EQ(colour(), label);
    harness.advance(20); // 10:01:05
    EXPECT_EQ(colour(), Palette::urgent());
}

} // namespace

namespace {

// The line under the title reads in its order at every text size: where the source does not fit beside
// "· due" and the day, it stands whole above them rather than wrapping beside them.
class DetailMetaLine : public DetailFlow, public testing::WithParamInterface<Platform::View::TypeSize> {};

// Uses a long source label so that the line runs short of room at larger text sizes. The test does
// not demand a certain layout for each size: it accepts one line or a source stacked above, and
// checks the order in both cases.
TEST_P(DetailMetaLine, KeepsItsReadingOrder)
{
    harness.setEnvironment(Platform::View::typeSize, GetParam());
    auto task = add(QStringLiteral("Send the signed contract"), Bucket::today, now.addingSeconds(26 * 3600));
    task->setSource(TaskSource::mail);
    task->setSourceLabel(QStringLiteral("Maria Fernández-Oliveira, Contracts"));
    open(task->id());
    Platform::View::TextView* lead = textView(QStringLiteral("\u00B7 due"));
    Platform::View::TextView* source = textView(sourceLine(*task));
    ASSERT_NE(lead, nullptr);
    ASSERT_NE(source, nullptr);
    Platform::View::TextView* day = nullptr;
    // The day view is found by position: a visible neighbour within 2 pixels of the height of "·
    // due" and at another x. If the day had wrapped onto a line of its own, nothing would match
    // and the assertion below would fail.
    for (auto* text : lead->parentWidget()->findChildren<Platform::View::TextView*>())
        if (text != lead && text != source && text->isVisible() && text->y() >= lead->y() - 2 && text->y() <= lead->y() + 2
            && text->x() != lead->x())
            day = text;
    ASSERT_NE(day, nullptr) << "the day stands on the line of \"· due\"";
    const auto box = [this](const QWidget* widget) { return QRect(widget->mapTo(harness.root(), QPoint(0, 0)), widget->size()); };
    const QFontMetricsF metrics(source->font());
    // One line means that the source is no taller than a single line of its font, with a pixel to
    // spare, and starts level with "· due". If either fails, the source must end above the line
    // with the date.
    const bool oneLine = box(source).height() <= std::ceil(metrics.lineSpacing()) + 1 && box(source).top() == box(lead).top();
    if (!oneLine) {
        EXPECT_LE(box(source).bottom(), box(lead).top()) << "a wrapped source stands above \"· due\", not beside it";
    }
    EXPECT_LT(box(lead).left(), box(day).left());
    // A view lower than the height its text needs at its present width would cut the text off.
    for (const Platform::View::TextView* text : {source, lead, day})
        EXPECT_GE(text->height(), text->heightForWidth(text->width())) << text->text().toStdString() << " is cut";
    // The size goes into the file name, so the four runs do not overwrite each other's picture.
    harness.render(QStringLiteral("task-detail-meta-") + QString::number(static_cast<int>(GetParam())));
}

// Covers the range from the large size to the biggest accessibility size, since the switch to the
// stacked layout may happen anywhere between them.
INSTANTIATE_TEST_SUITE_P(Sizes, DetailMetaLine,
                         testing::Values(Platform::View::TypeSize::large, Platform::View::TypeSize::xxxLarge,
                                         Platform::View::TypeSize::accessibility3, Platform::View::TypeSize::accessibility5),
                         [](const auto& info) { return "size" + std::to_string(static_cast<int>(info.param)); });

} // namespace
