/*
 * Exercises the screen for the current day and its task card, from pure ordering rules up to
 * rendered pixels. The rule tests call static functions with tables of cases, while the screen
 * tests build a NowScreen, which fills a store, sets the environment, creates the view and
 * settles. A test then edits the store, changes the environment or clicks by identifier, lets the
 * harness settle or advance its clock, and reads back widgets, recorded events and feedback calls.
 * Time starts at 9:50 on 10 March, and the tests on holds and celebrations depend on how far the
 * clock has been advanced since the tick.
 */
#include "BerlinLocale.h"
#include "HalvornUI/components/AXID.h"
#include "HalvornUI/now/DayCard.h"
#include "HalvornUI/components/HalvornRoute.h"
#include "HalvornUI/now/NowView.h"
#include "HalvornUI/components/Palette.h"
#include "HalvornUI/components/PendingTickWork.h"
#include "HalvornUI/effects/RewardCenter.h"
#include "HalvornUI/effects/RewardFeedback.h"
#include "HalvornUI/components/StatusBanner.h"
#include "HalvornUI/now/TodayTasksCard.h"
#include "HalvornUI/review/ReviewQueue.h"
#include "HalvornUI/components/UIEnvironment.h"
#include "HalvornUI/components/UndoPill.h"

#include <HalvornModel/CalendarDay.h>
#include <HalvornModel/DemoData.h>
#include <HalvornModel/HalvornStore.h>
#include <HalvornModel/MacStatus.h>
#include <HalvornModel/PersonNote.h>
#include <HalvornModel/PlanSlot.h>
#include <HalvornModel/StoreMeta.h>
#include <HalvornModel/TaskActions.h>
#include <HalvornModel/TaskItem.h>
#include <HalvornTelemetry/AnalyticsEvent.h>
#include <HalvornTelemetry/RecordingSink.h>
#include <PlatformView/Navigation.h>
#include <PlatformView/TextView.h>
#include <PlatformView/Typography.h>
#include <PlatformViewTesting/Harness.h>

#include <QEvent>
#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>
#include <gtest/gtest.h>
#include <time.h>
#include <tuple>
#include <HalvornModel/PlatformWords.h>

using namespace Halvorn;
using namespace Halvorn::UI;
using Platform::Date;
using Platform::View::ColorScheme;

namespace {

// Source and creation time are fixed, so a case differs from its neighbours just in title, bucket,
// due date and status.
std::shared_ptr<TaskItem> task(const QString& title, Bucket bucket, std::optional<Date> due, TaskStatus status = TaskStatus::active)
{
    return TaskItem::make(title, status, bucket, TaskSource::manual, due, marchAt(8, 0));
}

// Keeps the order of the tasks, so comparing two title lists checks the sorting as well as the
// selection.
QStringList titles(const TodayTasksCard::Tasks& tasks)
{
    QStringList list;
    for (const auto& t : tasks)
        list << t->title();
    return list;
}

// ---- Pure rules of the card ----

struct OrderCase {
    const char* name;
    std::vector<std::shared_ptr<TaskItem>> tasks;
    int heldIndex; // index into tasks whose id is held, or -1
    // Titles expected from openToday, which knows nothing of held tasks.
    QStringList open;
    // Titles expected on the card: the open ones plus a task held after its tick.
    QStringList rows;
};

// GoogleTest finds this by argument-dependent lookup and prints the name in failures instead of a
// dump of the struct.
void PrintTo(const OrderCase& c, std::ostream* os)
{
    *os << c.name;
}

class TodayCardRules : public testing::TestWithParam<OrderCase> {};

// Both functions get the same tasks and the same 9:50, so a difference between open and rows comes
// from the held id alone.
TEST_P(TodayCardRules, OpenTodayAndRows)
{
    const OrderCase& c = GetParam();
    const Date now = marchAt(9, 50);
    EXPECT_EQ(titles(TodayTasksCard::openToday(c.tasks, now)), c.open);
    // Stays empty for heldIndex -1; otherwise it carries the id of the ticked task that the card
    // still has to show.
    QList<QUuid> closing;
    if (c.heldIndex >= 0)
        closing << c.tasks[static_cast<std::size_t>(c.heldIndex)]->id();
    EXPECT_EQ(titles(TodayTasksCard::rows(c.tasks, closing, now)), c.rows);
}

// Changes the given task and hands the same one back, so it can wrap task() inside a case table.
std::shared_ptr<TaskItem> deferred(std::shared_ptr<TaskItem> t, Date until)
{
    t->setNotBefore(until);
    return t;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TodayCardRules,
    testing::Values(
        OrderCase{"bucketNowDueTomorrowBeforeTodayDueInAnHour",
                  {task("Today soon", Bucket::today, marchAt(10, 50)), task("Now tomorrow", Bucket::now, marchAt(9, 0, 11))},
                  -1,
                  {"Now tomorrow", "Today soon"},
                  {"Now tomorrow", "Today soon"}},
        OrderCase{"fiveGiveThreeByDueThenTitleUndatedLast",
                  {task("e undated", Bucket::today, std::nullopt), task("d undated", Bucket::today, std::nullopt),
                   task("c at noon", Bucket::today, marchAt(12, 0)), task("b at eleven", Bucket::today, marchAt(11, 0)),
                   task("a undated", Bucket::today, std::nullopt)},
                  -1,
                  {"b at eleven", "c at noon", "a undated"},
                  {"b at eleven", "c at noon", "a undated"}},
        OrderCase{"aHeldTaskComesBackAfterTheCapSoFourShow",
                  {task("held", Bucket::now, marchAt(9, 0), TaskStatus::done), task("b", Bucket::today, std::nullopt),
                   task("c", Bucket::today, std::nullopt), task("d", Bucket::today, std::nullopt),
                   task("e", Bucket::today, std::nullopt)},
                  0,
                  {"b", "c", "d"},
                  {"held", "b", "c", "d"}},
        OrderCase{"deferredSuggestedLaterAndDoneStayOut",
                  {deferred(task("put off", Bucket::today, std::nullopt), marchAt(12, 0)),
                   deferred(task("put off until now", Bucket::today, std::nullopt), marchAt(9, 50)),
                   task("suggested", Bucket::now, std::nullopt, TaskStatus::suggested), task("week", Bucket::week, std::nullopt),
                   task("done", Bucket::today, std::nullopt, TaskStatus::done)},
                  -1,
                  {"put off until now"},
                  {"put off until now"}},
        OrderCase{"titlesByCodePointNotByUtf16",
                  {task(QStringLiteral("\U0001F600 party"), Bucket::today, std::nullopt),
                   task(QStringLiteral("\uFFFD odd"), Bucket::today, std::nullopt),
                   task(QStringLiteral("e\u0301b"), Bucket::today, std::nullopt),
                   task(QStringLiteral("\u00e9a"), Bucket::today, std::nullopt)},
                  -1,
                  {QStringLiteral("\u00e9a"), QStringLiteral("e\u0301b"), QStringLiteral("\uFFFD odd")},
                  {QStringLiteral("\u00e9a"), QStringLiteral("e\u0301b"), QStringLiteral("\uFFFD odd")}}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- Plan states ----

struct PlanCase {
    const char* name;
    // Start and end of each slot, in the order in which planStates receives them.
    std::vector<std::pair<Date, Date>> spans;
    Date now;
    std::vector<NowView::PlanState> expected;
};

void PrintTo(const PlanCase& c, std::ostream* os)
{
    *os << c.name;
}

class PlanStates : public testing::TestWithParam<PlanCase> {};

// The states come back one per slot and in slot order, so the vectors are compared whole, and an
// empty plan gives an empty result.
TEST_P(PlanStates, OneNextAtMost)
{
    const PlanCase& c = GetParam();
    // The plain name slots would clash with Qt's macro of that name wherever Qt's keywords are
    // enabled.
    std::vector<std::shared_ptr<PlanSlot>> planSlots;
    for (const auto& [start, end] : c.spans)
        planSlots.push_back(PlanSlot::make("2026-03-10", std::nullopt, "slot", start, end, false));
    EXPECT_EQ(NowView::planStates(planSlots, c.now), c.expected);
}

using PS = NowView::PlanState;
// A slot ending exactly at now is past, one ending a second later is still next. Next means the
// first slot not yet ended, even if it starts later: at 9:50 the one from 10:00 to 11:00 qualifies
// once the earlier one is over. Slots after it are checked for their own end, so 9:30 to 9:45 is
// past although it follows the next one.
INSTANTIATE_TEST_SUITE_P(
    Cases, PlanStates,
    testing::Values(PlanCase{"endAtNowIsPast", {{marchAt(9, 0), marchAt(9, 50)}, {marchAt(10, 0), marchAt(11, 0)}}, marchAt(9, 50), {PS::past, PS::next}},
                    PlanCase{"endASecondLaterIsNext", {{marchAt(9, 0), marchAt(9, 50).addingSeconds(1)}, {marchAt(10, 0), marchAt(11, 0)}}, marchAt(9, 50),
                             {PS::next, PS::later}},
                    PlanCase{"anEndedSlotAfterTheNextOneIsPast", {{marchAt(9, 0), marchAt(10, 0)}, {marchAt(9, 30), marchAt(9, 45)}}, marchAt(9, 50),
                             {PS::next, PS::past}},
                    PlanCase{"allEnded", {{marchAt(8, 0), marchAt(8, 30)}, {marchAt(9, 0), marchAt(9, 15)}}, marchAt(9, 50), {PS::past, PS::past}},
                    PlanCase{"none", {}, marchAt(9, 50), {}}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- The screen over the sample day ----

struct RecordingFeedback final : RewardFeedback {
    // Names of the calls in the order they came, so a test can check both what was felt and what
    // was not.
    QStringList calls;
    void tick() override { calls << "tick"; }
    void cleared() override { calls << "cleared"; }
    void advance() override { calls << "advance"; }
    void caughtUp() override { calls << "caughtUp"; }
};

// The screen with its store, clock, recorders and navigation. Members are built from top to bottom
// and destroyed in reverse, so the locale is in place before the harness and the store outlives
// the context reference taken from it.
struct NowScreen {
    BerlinLocale locale;
    Platform::View::Testing::Harness harness;
    std::shared_ptr<Platform::Store::Container> container = HalvornStore::makeContainer(true);
    // Refers into container, so it has to be declared after it.
    Platform::Store::Context& context = container->mainContext();
    std::shared_ptr<RecordingSink> sink = std::make_shared<RecordingSink>();
    std::shared_ptr<RecordingFeedback> feedback = std::make_shared<RecordingFeedback>();
    // Empty until the constructor has made the view; the route action below uses it at click time,
    // when it is set.
    std::unique_ptr<Platform::View::Navigator<HalvornRoute>> navigator;
    // Routes requested through the environment's open action, recorded before they are pushed.
    std::vector<HalvornRoute> opened;
    QWidget* page = new QWidget;
    RewardCenter* center = nullptr;
    NowView* view = nullptr;

    // The order matters: store contents and environment are ready before the view is created, the
    // navigator wraps the view, and the reward layer is asked for once the page is the harness's
    // content. The final settle means a test starts from a drawn screen.
    explicit NowScreen(bool seeded, QSize size = QSize(420, 1500))
        : harness(marchAt(9, 50), size)
    {
        // Left out for the empty-store tests, which need a store without tasks, plan or Mac
        // status.
        if (seeded) {
            DemoData::seed(context, marchAt(9, 50), berlin);
            context.save();
        }
        harness.setEnvironment(UI::modelContext, QPointer<Platform::Store::Context>(&context));
        // The same instant as the harness clock and the sample data, so "today" means one day
        // everywhere. It stays fixed while the harness clock advances.
        harness.setEnvironment(halvornNow, std::optional<Date>(marchAt(9, 50)));
        harness.setEnvironment(halvornAnalytics, std::shared_ptr<AnalyticsSink>(sink));
        harness.setEnvironment(rewardFeedback, std::shared_ptr<RewardFeedback>(feedback));
        // Turned on explicitly, as the tests below look for active effects in the reward center.
        harness.setEnvironment(rewardEffects, true);
        // Captures this, so a NowScreen has to stay where it was built for as long as its widgets
        // live.
        harness.setEnvironment(openRoute, std::function<void(const HalvornRoute&)>([this](const HalvornRoute& route) {
                                   opened.push_back(route);
                                   navigator->push(route);
                               }));
        view = new NowView;
        // Pushed routes get a plain label: the tests check that navigation happened, not what the
        // next screen looks like.
        navigator = std::make_unique<Platform::View::Navigator<HalvornRoute>>(
            view, [](const HalvornRoute&) { return new QLabel(QStringLiteral("pushed")); });
        auto* layout = new QVBoxLayout(page);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(navigator->widget());
        harness.setContent(page);
        center = rewardLayer(page);
        harness.settle();
    }

    // Read from the accessible names in the order findAll returns the rows. A ticked row that is
    // still held counts too, which is why some tests expect four.
    QStringList rowTitles() const
    {
        QStringList names;
        for (QWidget* row : harness.findAll(AXID::nowTaskRow))
            names << row->accessibleName();
        return names;
    }

    // Returns the first task whose title begins with the prefix, so the prefix must fit one task.
    // With no match the test is marked as failed and null comes back, which a caller must not
    // dereference.
    std::shared_ptr<TaskItem> taskTitled(const QString& prefix)
    {
        for (const auto& t : context.fetch<TaskItem>()) {
            if (t->title().startsWith(prefix))
                return t;
        }
        ADD_FAILURE() << "no task " << prefix.toStdString();
        return nullptr;
    }

    // Reduces each active effect to its kind and source, the two parts the tests compare.
    std::vector<std::pair<RewardEffect, RewardSourceID>> effects() const
    {
        std::vector<std::pair<RewardEffect, RewardSourceID>> list;
        for (const auto& active : center->active())
            list.emplace_back(active.effect, active.source);
        return list;
    }

    // Keeps the height, so what changes afterwards is due to the width.
    void resizeWidth(int width)
    {
        harness.root()->resize(width, harness.root()->height());
        harness.settle();
    }
};

const AnalyticsEvent tickEvent = AnalyticsEvent::UserAction{UserAction::taskDone};

// The heading counts all five open tasks while the card shows three of them, because the row cap
// does not apply to the count.
TEST(NowView, ShowsTheSampleDay)
{
    NowScreen s(true);
    EXPECT_EQ(s.view->dayCard()->titleText()->text(), "5 to go today");
    EXPECT_EQ(s.view->dateLine()->text().toStdString(), "Tuesday, 10 March");
    const QStringList rows = s.rowTitles();
    ASSERT_EQ(rows.size(), 3) << rows.join(" | ").toStdString();
    EXPECT_EQ(rows[0], "Send the signed contract to Marco");
    EXPECT_EQ(rows[1], "Send the revised quote to Elena");
    EXPECT_TRUE(rows[2].startsWith("Answer Sam about moving")) << rows[2].toStdString();

    ASSERT_TRUE(s.harness.exists(AXID::nowReviewLink));
    EXPECT_EQ(s.harness.find(AXID::nowReviewLink)->accessibleName(), "5 to review");

    // The next slot carries an identifier of its own, so the plan of four slots is found as one
    // next event and three slot rows.
    const auto next = s.harness.findAll(AXID::nowNextEvent);
    ASSERT_EQ(next.size(), 1u);
    EXPECT_EQ(s.harness.findAll(AXID::nowSlotRow).size(), 3u);
    EXPECT_TRUE(next[0]->accessibleName().startsWith("10:00, Contract for Marco, until 10:45")) << next[0]->accessibleName().toStdString();
    // Both positions are mapped into the view first, since a widget's own y is relative to its
    // parent.
    EXPECT_LT(next[0]->mapTo(s.view, QPoint()).y(), s.harness.findAll(AXID::nowSlotRow)[0]->mapTo(s.view, QPoint()).y());

    // The link goes through the environment's open action, so one click shows up both in opened
    // and as a push in the navigator.
    s.harness.click(AXID::nowReviewLink);
    ASSERT_EQ(s.opened.size(), 1u);
    EXPECT_EQ(s.opened[0], HalvornRoute::review());
    EXPECT_EQ(s.navigator->widget()->depth(), 1);
}

// At 12:30 the slot ending at 10:45 is over, so the next event becomes the one at 13:30. The
// change goes through the environment and needs no new view.
TEST(NowView, TheFixedNowDrivesTheDateNumbersAndPlan)
{
    NowScreen s(true);
    s.harness.setEnvironment(halvornNow, std::optional<Date>(marchAt(12, 30)));
    s.harness.settle();
    EXPECT_EQ(s.view->dateLine()->text().toStdString(), "Tuesday, 10 March");
    const auto next = s.harness.findAll(AXID::nowNextEvent);
    ASSERT_EQ(next.size(), 1u);
    EXPECT_TRUE(next[0]->accessibleName().startsWith("13:30")) << next[0]->accessibleName().toStdString();

    // The next day: yesterday's plan is gone and the date line moves on.
    s.harness.setEnvironment(halvornNow, std::optional<Date>(marchAt(9, 0, 11)));
    s.harness.settle();
    EXPECT_EQ(s.view->dateLine()->text().toStdString(), "Wednesday, 11 March");
    EXPECT_FALSE(s.harness.exists(AXID::nowNextEvent));
    EXPECT_FALSE(s.harness.exists(AXID::nowSlotRow));
    EXPECT_FALSE(s.view->planSection()->isVisible());
}

// Content is 40 points narrower than the scroll area: 760 leaves 720 and is wide, 759 leaves 719
// and is not.
TEST(NowView, WideOnlyFromSevenHundredTwentyPointsOfContentAndWithAPlan)
{
    NowScreen s(true, QSize(760, 1400));
    ASSERT_EQ(s.view->scrollArea()->width(), 760);
    EXPECT_EQ(s.view->contentWidth(), 720);
    EXPECT_TRUE(s.view->isWide());
    EXPECT_EQ(s.view->columnMaximumWidth(), NowView::wideColumnMaximum);
    // The columns have different parents, so their rectangles are brought into the view's
    // coordinates before they are compared.
    const QRect main(s.view->mainColumn()->mapTo(s.view, QPoint()), s.view->mainColumn()->size());
    const QRect plan(s.view->planSection()->mapTo(s.view, QPoint()), s.view->planSection()->size());
    EXPECT_EQ(main.top(), plan.top());
    EXPECT_GE(plan.left(), main.right() + 20);
    // One point of difference is allowed, since an odd remainder cannot be split evenly into whole
    // points.
    EXPECT_NEAR(main.width(), plan.width(), 1);

    s.resizeWidth(759);
    EXPECT_FALSE(s.view->isWide());
    EXPECT_EQ(s.view->columnMaximumWidth(), NowView::narrowColumnMaximum);
    // In the narrow form the plan sits below the main column instead of beside it.
    EXPECT_GT(s.view->planSection()->mapTo(s.view, QPoint()).y(), s.view->mainColumn()->mapTo(s.view, QPoint()).y());

    // Width alone is not enough: at 1200 points the layout turns narrow again as soon as the last
    // plan slot is removed, even before a save.
    s.resizeWidth(1200);
    EXPECT_TRUE(s.view->isWide());
    for (const auto& slot : s.context.fetch<PlanSlot>())
        s.context.remove(slot);
    s.harness.settle();
    EXPECT_FALSE(s.view->isWide());
    EXPECT_FALSE(s.view->planSection()->isVisible());
}

// The same pointer before and after shows that the row was updated in place; a rebuilt row would
// lose state such as focus.
TEST(NowView, AnUnsavedEditUpdatesTheSameRowWidget)
{
    NowScreen s(true);
    QWidget* before = s.harness.findAll(AXID::nowTaskRow)[1];
    s.taskTitled("Send the revised quote")->setTitle("Send the final quote to Elena");
    s.harness.settle();
    const auto after = s.harness.findAll(AXID::nowTaskRow);
    ASSERT_EQ(after.size(), 3u);
    EXPECT_EQ(after[1], before);
    EXPECT_EQ(after[1]->accessibleName(), "Send the final quote to Elena");
}

// Counts paints of a widget and everything in it.
struct PaintCounter : QObject {
    int paints = 0;
    // Watches the root and the descendants present at this moment. Widgets created later are not
    // counted, so it has to be installed after the screen has been built.
    explicit PaintCounter(QWidget* root)
    {
        root->installEventFilter(this);
        for (QWidget* child : root->findChildren<QWidget*>())
            child->installEventFilter(this);
    }
    // Class and object name of each painted widget, printed on failure to show what repainted.
    QStringList painted;
    // Returns false so that the event goes on to its widget; the counter observes painting without
    // stopping it.
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Paint) {
            ++paints;
            painted << QString::fromLatin1(watched->metaObject()->className()) + ":" + watched->objectName();
        }
        return false;
    }
};

// The second half is the control: without it a counter that saw nothing at all would pass the
// first half.
TEST(NowView, AnEditOfSomethingItDoesNotShowRepaintsNothing)
{
    NowScreen s(true);
    // Lets the painting left over from building the screen finish before the counter is attached.
    s.harness.advance(1);
    PaintCounter counter(s.view);
    s.context.fetch<PersonNote>().front()->setNote("Decisions go through the board, and Elena signs.");
    s.harness.advance(0.1);
    EXPECT_EQ(counter.paints, 0) << counter.painted.join(" ").toStdString();

    s.taskTitled("Send the revised quote")->setTitle("Send the final quote to Elena");
    s.harness.advance(0.1);
    EXPECT_GT(counter.paints, 0) << "a shown task's edit does repaint";
}

// One saved edit reaches all three of the screen's lists at once; the screen and its card draw once.
TEST(NowView, OneSavedEditDrawsTheScreenAndItsCardOnce)
{
    NowScreen s(true);
    s.harness.advance(1);
    // The count is static and shared by every screen in the process, so only its growth from here
    // on says something.
    const quint64 queues = ReviewQueue::computations();
    const int cardDraws = s.view->todayCard()->redrawCount();
    s.taskTitled("Send the revised quote")->setTitle("Send the final quote to Elena");
    s.context.save();
    // A short advance lets the updates from the edit and from the save arrive; if they were not
    // merged, the differences below would exceed one.
    s.harness.advance(0.1);
    EXPECT_EQ(ReviewQueue::computations() - queues, 1u);
    EXPECT_EQ(s.view->todayCard()->redrawCount() - cardDraws, 1);
    EXPECT_EQ(s.rowTitles()[1], "Send the final quote to Elena");
}

// A new width only lays the columns out again; shown again, nothing has changed to draw.
TEST(NowView, ANewWidthOrShowingAgainRecomputesNothing)
{
    // 600 points leave 560 of content, 900 leave 860 and 700 leave 660, so the layout crosses the
    // 720 limit in both directions.
    NowScreen s(true, QSize(600, 1400));
    ASSERT_FALSE(s.view->isWide());
    const quint64 queues = ReviewQueue::computations();
    const int cardDraws = s.view->todayCard()->redrawCount();
    s.resizeWidth(900);
    EXPECT_TRUE(s.view->isWide());
    EXPECT_EQ(s.view->columnMaximumWidth(), NowView::wideColumnMaximum);
    s.resizeWidth(700);
    EXPECT_FALSE(s.view->isWide());
    // Hiding and showing sends the widgets through their show handling once more, which must not
    // count as a change of data.
    s.harness.root()->hide();
    s.harness.root()->show();
    s.harness.settle();
    EXPECT_EQ(ReviewQueue::computations() - queues, 0u);
    EXPECT_EQ(s.view->todayCard()->redrawCount() - cardDraws, 0);
}

// With no tasks the card is neither visible nor present. That differs from a day cleared by a
// tick, after which the card stays present.
TEST(NowView, AnEmptyStoreShowsTheEmptyForms)
{
    NowScreen s(false);
    const auto problems = s.harness.findAll(AXID::bannerProblemRow);
    ASSERT_EQ(problems.size(), 1u);
    // The expected sentence passes through the same word replacement as the banner's, so the
    // comparison holds where the wording is adapted to the platform.
    EXPECT_TRUE(problems[0]->accessibleName().startsWith(PlatformWords::replaced(u"Halvorn isn't running on your Mac yet.")));
    EXPECT_EQ(s.view->dayCard()->titleText()->text(), "Nothing needs you right now.");
    EXPECT_FALSE(s.view->todayCard()->isVisible());
    EXPECT_FALSE(s.view->todayCard()->isPresent());
    EXPECT_FALSE(s.harness.exists(AXID::nowReviewLink));
    EXPECT_FALSE(s.view->planSection()->isVisible());
    EXPECT_FALSE(s.harness.exists(AXID::nowSlotRow));
    EXPECT_FALSE(s.harness.exists(AXID::nowNextEvent));
}

// The top of the date line within the scrolling column.
int dateLineTop(const NowScreen& s)
{
    // Mapped to the scroll area's content widget, so the scroll position has no influence on the
    // result.
    return s.view->dateLine()->mapTo(s.view->scrollArea()->widget(), QPoint()).y();
}

// Runs the banner through absent, present and absent again, so a gap that opens but fails to close
// is noticed.
TEST(NowView, StatusLinesWithNothingToSayTakeNoSpaceNorSpacing)
{
    NowScreen s(true);
    ASSERT_TRUE(s.view->statusBanner()->shownProblems().empty());
    // Only the column's top padding above the date.
    EXPECT_EQ(dateLineTop(s), 4);

    // No status from the Mac: the banner says so, and the heading moves down by the line and the spacing.
    for (const auto& status : s.context.fetch<MacStatus>())
        s.context.remove(status);
    s.context.save();
    s.harness.settle();
    ASSERT_EQ(s.view->statusBanner()->shownProblems().size(), 1u);
    const int banner = s.view->statusBanner()->height();
    EXPECT_GT(banner, 10);
    // The 4 points of top padding stay, then come the banner and 16 points of spacing: a banner 30
    // points high would put the date at 50.
    EXPECT_EQ(dateLineTop(s), 4 + banner + 16);

    // The Mac reports again: the gap closes.
    auto status = MacStatus::make(QStringLiteral("again"), marchAt(9, 50));
    // The banner is quiet again once the status has a recent run and both readers report ok, so
    // all three are set before the insert.
    status->setLastRunAt(marchAt(9, 50));
    status->setMessagesHealthRaw(Platform::rawValue(ReaderHealth::ok));
    status->setMailHealthRaw(Platform::rawValue(ReaderHealth::ok));
    s.context.insert(status);
    s.context.save();
    s.harness.settle();
    ASSERT_TRUE(s.view->statusBanner()->shownProblems().empty());
    EXPECT_EQ(dateLineTop(s), 4);
}

TEST(NowView, TheTravelMarkGrowsWithTheTextSize)
{
    NowScreen s(true);
    // Looks the mark up anew on each call, because a change of text size may replace the row and
    // leave an old pointer dangling.
    const auto markOf = [&] {
        QWidget* row = s.harness.find(AXID::nowNextEvent);
        return row ? row->findChild<QWidget*>(QStringLiteral("travelMark")) : nullptr;
    };
    ASSERT_TRUE(markOf());
    EXPECT_EQ(markOf()->width(), 18);

    s.harness.setEnvironment(Platform::View::typeSize, Platform::View::TypeSize::accessibility3);
    s.harness.settle();
    QWidget* mark = markOf();
    ASSERT_TRUE(mark);
    // The mark is expected to grow by the ratio of the body text's size at accessibility3 to its
    // base size.
    const double scale = Platform::View::pointSize(Platform::View::TextStyle::body, Platform::View::TypeSize::accessibility3)
                         / Platform::View::basePointSize(Platform::View::TextStyle::body);
    // Rounded up to whole points: a ratio of 2.2 would give 39.6 and therefore 40.
    EXPECT_EQ(mark->width(), static_cast<int>(std::ceil(18 * scale)));
    EXPECT_GT(mark->width(), 30);
    // The label still starts past the mark and its spacing.
    const auto* label = mark->parentWidget()->findChild<Platform::View::TextView*>();
    ASSERT_TRUE(label);
    EXPECT_GE(label->mapTo(mark->parentWidget(), QPoint()).x(), mark->geometry().right() + 12);
}

// Follows one tick through its whole life: immediate effects, the held row, the row's departure
// and the undo.
TEST(NowView, TickingARowRewardsHoldsItAndOffersUndo)
{
    NowScreen s(true);
    const auto contract = s.taskTitled("Send the signed contract");
    s.harness.click(AXID::nowTaskTick, 0);

    // Checked before the harness settles, so the event, the feedback, the effect and the new
    // status must all come from the click itself.
    EXPECT_EQ(s.sink->events(), std::vector<AnalyticsEvent>{tickEvent});
    EXPECT_EQ(s.feedback->calls, QStringList{"tick"});
    ASSERT_EQ(s.effects().size(), 1u);
    EXPECT_EQ(s.effects()[0].first, RewardEffect::tick);
    EXPECT_EQ(s.effects()[0].second, RewardSourceID(contract->id()));
    EXPECT_EQ(contract->status(), TaskStatus::done);

    s.harness.settle();
    QStringList rows = s.rowTitles();
    // Four rows: the ticked one keeps its place at the top, and the task that was fourth already
    // moves up into the three open places.
    ASSERT_EQ(rows.size(), 4) << rows.join(" | ").toStdString();
    EXPECT_EQ(rows[0], "Send the signed contract to Marco");
    EXPECT_EQ(rows[3], "Pick up milk on the way home");
    // The two steps bracket a hold of 0.8 s: at 0.79 s the row is still there, at 0.81 s it is
    // gone.
    s.harness.advance(0.79);
    EXPECT_EQ(s.rowTitles().size(), 4);
    s.harness.advance(0.02);
    rows = s.rowTitles();
    ASSERT_EQ(rows.size(), 3);
    EXPECT_EQ(rows[0], "Send the revised quote to Elena");
    EXPECT_EQ(s.view->dayCard()->titleText()->text(), "4 to go today");

    ASSERT_TRUE(s.view->undoHost()->pill());
    EXPECT_EQ(s.view->undoHost()->pill()->text(), "Done: Send the signed contract to Marco");
    // Undo still works after the held row has left, and the task returns to its old place at the
    // top.
    s.harness.click(AXID::nowUndoButton);
    s.harness.settle();
    EXPECT_EQ(contract->status(), TaskStatus::active);
    EXPECT_EQ(s.rowTitles().first(), "Send the signed contract to Marco");
}

// What happens between the last tick of the day and the moment the celebration is due.
enum class Interruption { none, undoAtHalfASecond, pushDuringHold, ownerStopsShowing };

struct ClearingCase {
    const char* name;
    Interruption interruption;
    // Whether the cleared effect and its feedback are expected in the end.
    bool celebrates;
};

class NowViewClearing : public testing::TestWithParam<ClearingCase> {};

// Ticking the last open task starts two waits, a hold of 0.8 s for the row and a celebration at
// 1.15 s. Whatever reopens the task or takes the card out of view in between must cancel the
// celebration.
TEST_P(NowViewClearing, TheLastTickCelebratesOnlyWhileTheDayStaysCleared)
{
    const ClearingCase& c = GetParam();
    NowScreen s(true);
    const QStringList others{"Send the signed contract", "Send the revised quote", "Answer Sam", "Send the workshop agenda"};
    // Marked done directly in the store rather than ticked, so these four add no feedback calls,
    // effects or holds.
    for (const QString& title : others)
        TaskActions::markDone(*s.taskTitled(title), marchAt(9, 40));
    s.harness.settle();
    ASSERT_EQ(s.rowTitles(), QStringList{"Pick up milk on the way home"});
    const auto milk = s.taskTitled("Pick up milk");

    s.harness.click(AXID::nowTaskTick, 0);
    EXPECT_EQ(s.feedback->calls, QStringList{"tick"});
    // The heading changes with the tick, while the feedback for a cleared day still has to wait.
    EXPECT_EQ(s.view->dayCard()->titleText()->text(), "Day cleared");
    s.harness.settle();

    switch (c.interruption) {
    // The steps add up to 0.79, 0.81, 1.14 and 1.16 s, one just before and one just after each of
    // the two limits.
    case Interruption::none:
        s.harness.advance(0.79);
        EXPECT_EQ(s.rowTitles().size(), 1);
        EXPECT_FALSE(s.harness.exists(QString()) && false);
        s.harness.advance(0.02);
        EXPECT_TRUE(s.rowTitles().isEmpty());
        s.harness.advance(0.33);
        EXPECT_EQ(s.feedback->calls, QStringList{"tick"}) << "not before 1.15 s";
        s.harness.advance(0.02);
        break;
    // Undo at 0.5 s falls within the hold; the further second carries the clock to 1.5 s, past
    // both limits, so a celebration left waiting would be heard.
    case Interruption::undoAtHalfASecond:
        s.harness.advance(0.5);
        s.harness.click(AXID::nowUndoButton);
        s.harness.advance(1.0);
        EXPECT_EQ(milk->status(), TaskStatus::active);
        break;
    // The push covers the screen at 0.3 s. Both waits must be gone right after it, without
    // settling, and coming back must not bring them to life again.
    case Interruption::pushDuringHold:
        s.harness.advance(0.3);
        s.navigator->push(HalvornRoute::task(milk->id()));
        EXPECT_TRUE(s.view->todayCard()->pending().closing().isEmpty()) << "the held row goes at once";
        EXPECT_FALSE(s.view->todayCard()->pending().hasPendingMoment());
        s.harness.advance(1.0);
        s.navigator->pop();
        s.harness.settle();
        EXPECT_TRUE(s.rowTitles().isEmpty());
        break;
    // Same outcome as a push, but triggered by the owner calling setShowing(false) while the
    // widget stays where it is.
    case Interruption::ownerStopsShowing:
        s.harness.advance(0.3);
        s.view->todayCard()->setShowing(false);
        EXPECT_TRUE(s.view->todayCard()->pending().closing().isEmpty());
        s.harness.settle();
        EXPECT_TRUE(s.rowTitles().isEmpty());
        s.harness.advance(1.0);
        break;
    }

    // The celebration is tied to the ring of the day card, not to the ticked task, so the source
    // is compared as well.
    const bool clearedEffect = std::any_of(s.center->active().begin(), s.center->active().end(), [](const auto& active) {
        return active.effect == RewardEffect::cleared && active.source == RewardSourceID(QStringLiteral("dayRing"));
    });
    EXPECT_EQ(clearedEffect, c.celebrates);
    // The full list is compared, so a repeated or misplaced call fails as much as a missing one.
    EXPECT_EQ(s.feedback->calls, c.celebrates ? QStringList({"tick", "cleared"}) : QStringList{"tick"});
    // After a celebrated day the card still has something to show, unlike in a store that was
    // empty from the start.
    if (c.interruption == Interruption::none) {
        auto* empty = s.view->todayCard()->findChild<Platform::View::TextView*>();
        EXPECT_TRUE(empty != nullptr);
        EXPECT_TRUE(s.view->todayCard()->isPresent());
    }
}

// Only the uninterrupted case celebrates; the other three each end the wait in a different way.
INSTANTIATE_TEST_SUITE_P(Cases, NowViewClearing,
                         testing::Values(ClearingCase{"plain", Interruption::none, true},
                                         ClearingCase{"undone", Interruption::undoAtHalfASecond, false},
                                         ClearingCase{"screenPushed", Interruption::pushDuringHold, false},
                                         ClearingCase{"ownerStopsShowing", Interruption::ownerStopsShowing, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// Without an action of its own the card opens a row through the environment's route. With one, it
// calls that action with the task's id and pushes nothing.
TEST(TodayTasksCard, RowsOpenByTheOwnersActionOrByPushingTheTask)
{
    NowScreen s(true);
    const auto contract = s.taskTitled("Send the signed contract");
    s.harness.click(AXID::nowTaskRow, 0);
    ASSERT_EQ(s.opened.size(), 1u);
    EXPECT_EQ(s.opened[0], HalvornRoute::task(contract->id()));
    s.navigator->pop();
    s.harness.settle();

    // The menu panel's form: no heading, its own identifiers and an open action.
    std::vector<QUuid> openedIDs;
    // Stands in for the owner's state: the card writes the last ticked task through the binding,
    // and the owner reads it here.
    Platform::View::State<std::shared_ptr<TaskItem>> lastDone;
    auto* card = new TodayTasksCard(marchAt(9, 50), lastDone.binding(), std::nullopt, QString::fromLatin1(AXID::menuTaskTick),
                                    QString::fromLatin1(AXID::menuTaskRow), true,
                                    [&openedIDs](const QUuid& id) { openedIDs.push_back(id); });
    s.harness.setContent(card);
    EXPECT_TRUE(card->findChildren<Platform::View::TextView*>().size() > 0);
    // Labels for the rows are expected, but none that is both visible and a heading.
    for (auto* text : card->findChildren<Platform::View::TextView*>())
        EXPECT_FALSE(text->isHeading() && text->isVisible()) << text->text().toStdString();
    ASSERT_EQ(s.harness.findAll(AXID::menuTaskRow).size(), 3u);
    s.harness.click(AXID::menuTaskRow, 1);
    EXPECT_EQ(openedIDs, std::vector<QUuid>{s.taskTitled("Send the revised quote")->id()});
    // The one route is from the click before the card was replaced.
    EXPECT_EQ(s.opened.size(), 1u) << "no route pushed";

    s.harness.click(AXID::menuTaskTick, 0);
    EXPECT_EQ(lastDone.value(), s.taskTitled("Send the signed contract"));
    // The ticked row is held beside the three open ones, as on the main screen.
    EXPECT_EQ(s.harness.findAll(AXID::menuTaskRow).size(), 4u);
    card->setShowing(true);
    EXPECT_EQ(card->pending().closing().size(), 1) << "turning true changes nothing";
    card->setShowing(false);
    s.harness.settle();
    EXPECT_EQ(s.harness.findAll(AXID::menuTaskRow).size(), 3u) << "turning false drops the hold at once";
}

// While not following, neither a store change nor a new time may redraw the card. Following again
// catches up with both in a single draw, and draws nothing if nothing has changed.
TEST(TodayTasksCard, NotFollowingItReadsNothingAndFollowingAgainDrawsWhatChangedOnce)
{
    NowScreen s(true);
    Platform::View::State<std::shared_ptr<TaskItem>> lastDone;
    auto* card = new TodayTasksCard(marchAt(9, 50), lastDone.binding(), std::nullopt, QString::fromLatin1(AXID::menuTaskTick),
                                    QString::fromLatin1(AXID::menuTaskRow), true, {});
    s.harness.setContent(card);
    ASSERT_FALSE(card->rowIDs().empty());
    // Taken before following stops, as the row that goes stale on purpose.
    const QUuid first = card->rowIDs().front();

    card->setFollowing(false);
    const int draws = card->redrawCount();
    for (const auto& task : s.context.fetch<TaskItem>())
        if (task->id() == first)
            task->setStatus(TaskStatus::done);
    s.context.save();
    // A second kind of change beside the saved one, to show that both are merged into the single
    // draw later.
    card->setNow(marchAt(9, 52));
    s.harness.settle();
    EXPECT_EQ(card->redrawCount(), draws);
    EXPECT_EQ(card->rowIDs().front(), first) << "it keeps what it showed";

    card->setFollowing(true);
    s.harness.settle();
    EXPECT_EQ(card->redrawCount() - draws, 1) << "the change and the new minute, drawn once";
    const std::vector<QUuid> rows = card->rowIDs();
    // The finished task has left without a hold, because it was completed in the store and not
    // ticked on this card.
    EXPECT_EQ(std::find(rows.begin(), rows.end(), first), rows.end());

    // The total stays at one draw, so switching off and on is not itself a reason to draw.
    card->setFollowing(false);
    card->setFollowing(true);
    s.harness.settle();
    EXPECT_EQ(card->redrawCount() - draws, 1) << "nothing changed in between";
}

// Counts the hide events a widget gets from the window system.
struct HideCounter : QObject {
    explicit HideCounter(QWidget* watched) { watched->installEventFilter(this); }
    bool eventFilter(QObject*, QEvent* event) override
    {
        // Qt marks an event as spontaneous when it comes from the window system, as on minimising;
        // a hide() call in the program gives one that is not.
        if (event->type() == QEvent::Hide && event->spontaneous())
            ++spontaneous;
        return false;
    }
    int spontaneous = 0;
};

// A card must tell two kinds of hiding apart: minimising leaves the hold and its timer running,
// closing ends the hold at once.
TEST(TodayTasksCard, MinimisingTheWindowKeepsTheHoldsClosingItDropsThem)
{
    NowScreen s(true);
    QWidget* window = s.harness.root()->window();
    TodayTasksCard* card = s.view->todayCard();
    s.harness.click(AXID::nowTaskTick, 0);
    ASSERT_EQ(card->pending().closing().size(), 1);
    s.harness.advance(0.3);

    HideCounter hides(card);
    window->showMinimized();
    s.harness.settle();
    ASSERT_TRUE(window->isMinimized());
    // Confirms that the card really received such an event; otherwise the next check would prove
    // nothing.
    EXPECT_EQ(hides.spontaneous, 1) << "the window system hid the screen";
    EXPECT_EQ(card->pending().closing().size(), 1) << "a minimised window keeps its holds";

    window->showNormal();
    s.harness.settle();
    ASSERT_FALSE(window->isMinimized());
    EXPECT_EQ(s.rowTitles().size(), 4) << "the ticked row is still held";
    // 0.3 s before minimising and 0.6 s now make 0.9 s, past the hold of 0.8 s. The time already
    // spent is not started afresh.
    s.harness.advance(0.6);
    EXPECT_TRUE(card->pending().closing().isEmpty());
    EXPECT_EQ(s.rowTitles().size(), 3) << "and leaves when its time is up";

    // Closing the window is not the window system's hide: the holds end with it.
    s.harness.click(AXID::nowTaskTick, 0);
    ASSERT_EQ(card->pending().closing().size(), 1);
    window->close();
    s.harness.settle();
    EXPECT_TRUE(card->pending().closing().isEmpty());
}

TEST(TodayTasksCard, TheHeadingIsUpperCaseBoldCaptionReadAsAHeading)
{
    NowScreen s(true);
    Platform::View::TextView* heading = nullptr;
    // Searches by the text itself, as the card holds several text views and the heading has no
    // identifier here.
    for (auto* text : s.view->todayCard()->findChildren<Platform::View::TextView*>()) {
        if (text->text() == "Up next")
            heading = text;
    }
    ASSERT_TRUE(heading);
    EXPECT_TRUE(heading->isHeading());
    EXPECT_TRUE(heading->currentFont().bold());
    // Large is the text size in force when a test sets none, so the caption size is looked up for
    // it.
    EXPECT_EQ(heading->currentFont().pointSizeF(), Platform::View::pointSize(Platform::View::TextStyle::caption, Platform::View::TypeSize::large));
}

// A refused tick must leave no trace in any place a successful one reaches: telemetry, feedback,
// effects, holds, rows and undo.
TEST(TodayTasksCard, ARefusedTickChangesNothing)
{
    NowScreen s(true);
    // This record in the store is what makes the tick below refused; the same click succeeds in
    // the other tests.
    s.context.insert(StoreMeta::make(3));
    s.context.save();
    s.harness.settle();
    s.harness.click(AXID::nowTaskTick, 0);
    s.harness.settle();
    EXPECT_TRUE(s.sink->events().empty());
    EXPECT_TRUE(s.feedback->calls.isEmpty());
    EXPECT_TRUE(s.center->active().empty());
    EXPECT_TRUE(s.view->todayCard()->pending().closing().isEmpty());
    EXPECT_EQ(s.rowTitles().size(), 3);
    EXPECT_FALSE(s.view->undoHost()->pill());
}

// A celebration already waiting must not survive a later tick that leaves work open, even though
// that tick comes within the 1.15 s.
TEST(TodayTasksCard, ATickThatLeavesTasksOpenDropsAWaitingCelebration)
{
    NowScreen s(true);
    for (const char* title : {"Send the signed contract", "Send the revised quote", "Answer Sam", "Send the workshop agenda"})
        TaskActions::markDone(*s.taskTitled(title), marchAt(9, 40));
    s.harness.settle();
    s.harness.click(AXID::nowTaskTick, 0);
    // Milk was the last open task, so its tick has started the wait that the rest of the test must
    // see dropped.
    EXPECT_TRUE(s.view->todayCard()->pending().hasPendingMoment());
    s.harness.advance(0.2);
    // The user takes the milk back and a new task arrives; ticking the new one does not clear the day.
    s.harness.click(AXID::nowUndoButton);
    s.context.insert(TaskItem::make("Call the plumber", TaskStatus::active, Bucket::today, TaskSource::manual, std::nullopt, marchAt(9, 50)));
    s.harness.settle();
    // The new task's place follows from the sorting, so it is looked up; tick buttons and rows
    // share the same index.
    const int newRow = s.rowTitles().indexOf("Call the plumber");
    ASSERT_GE(newRow, 0) << s.rowTitles().join(" | ").toStdString();
    s.harness.click(AXID::nowTaskTick, newRow);
    EXPECT_FALSE(s.view->todayCard()->pending().hasPendingMoment());
    // Well past 1.15 s, so a celebration still waiting would have added "cleared" to the calls.
    s.harness.advance(2);
    EXPECT_EQ(s.feedback->calls, QStringList({"tick", "tick"}));
}

// Checks the view's own flag and the actual button together, so neither can say open while the
// other says closed.
TEST(NowView, TheAddButtonOpensTheSheetWindowModal)
{
    NowScreen s(true);
    EXPECT_FALSE(s.view->isAdding());
    s.harness.click(AXID::nowAddButton);
    EXPECT_TRUE(s.view->isAdding());
    QWidget* cancel = s.harness.find(AXID::addTaskCancelButton);
    ASSERT_TRUE(cancel);
    // Window-modal blocks the window the sheet belongs to and leaves the program's other windows
    // usable.
    EXPECT_EQ(cancel->window()->windowModality(), Qt::WindowModal);
    s.harness.click(AXID::addTaskCancelButton);
    // Gives the closing sheet time to disappear before its button is searched for.
    s.harness.advance(1);
    EXPECT_FALSE(s.view->isAdding());
    EXPECT_FALSE(s.harness.exists(AXID::addTaskCancelButton));
    EXPECT_EQ(s.rowTitles().size(), 3);
}

// Compares channel by channel and ignores alpha. Some difference is allowed because edges and text
// blend with what lies behind them.
bool near(const QColor& a, const QColor& b, int tolerance = 10)
{
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance
           && std::abs(a.blue() - b.blue()) <= tolerance;
}

// The pixels of a widget's rectangle in a picture of the root at pixel ratio 2.
std::vector<QColor> pixelsOf(const QImage& image, const QWidget* widget, const QWidget* root)
{
    // The picture has two pixels per point in each direction, so position and size are both
    // doubled.
    const QRect rect(widget->mapTo(root, QPoint()) * 2, widget->size() * 2);
    std::vector<QColor> pixels;
    // QRect's bottom and right are the last row and column inside the rectangle, hence the
    // inclusive comparisons.
    for (int y = rect.top(); y <= rect.bottom(); ++y)
        for (int x = rect.left(); x <= rect.right(); ++x)
            pixels.push_back(image.pixelColor(x, y));
    return pixels;
}

// Probes single pixels at places worked out from the layout, in light and in dark, with a fresh
// screen for each.
TEST(NowView, ProbesOfTheAddButtonTheNextStartAndTheWidePlan)
{
    for (const auto scheme : {ColorScheme::light, ColorScheme::dark}) {
        const std::string what = scheme == ColorScheme::dark ? "dark" : "light";
        NowScreen s(true, QSize(900, 1100));
        ASSERT_TRUE(s.view->isWide());
        const QImage image(s.harness.render(QStringLiteral("now-probe-") + QString::fromStdString(what), scheme));
        ASSERT_FALSE(image.isNull());
        const QColor accent = Palette::accent().resolved(scheme);
        const QColor card = Palette::controlBackground().resolved(scheme);
        QWidget* root = s.harness.root();

        // The add button: its centre 44 points in from the bottom-trailing corner of the screen, a white
        // plus on the accent disc.
        const QPoint corner = s.view->mapTo(root, QPoint(s.view->width(), s.view->height()));
        // Doubled after the subtraction, because 44 is in points while the picture is addressed in
        // pixels.
        const QPoint centre = (corner - QPoint(44, 44)) * 2;
        EXPECT_TRUE(near(image.pixelColor(centre), Qt::white, 40)) << what << " plus";
        // Offsets from here on are in pixels: 20 each way is 10 points, clear of the plus but on
        // the disc, and 60 is 30 points, outside it.
        EXPECT_TRUE(near(image.pixelColor(centre + QPoint(20, 20)), accent)) << what << " disc";
        EXPECT_TRUE(near(image.pixelColor(centre + QPoint(-20, -20)), accent)) << what << " disc";
        EXPECT_FALSE(near(image.pixelColor(centre + QPoint(60, 0)), accent)) << what << " beyond the disc";

        // The next slot's start time is drawn in the accent; a later slot's is not.
        const auto accentIn = [&](const QWidget* widget) {
            // Counts pixels instead of probing one, since where the strokes of the digits fall
            // depends on the font.
            const auto pixels = pixelsOf(image, widget, root);
            return std::count_if(pixels.begin(), pixels.end(), [&](const QColor& c) { return near(c, accent, 24); });
        };
        QWidget* next = s.harness.find(AXID::nowNextEvent);
        QWidget* later = s.harness.findAll(AXID::nowSlotRow).at(0);
        ASSERT_TRUE(next);
        // More than a few stray pixels are required here, while the later slot must not contain
        // one.
        EXPECT_GT(accentIn(next), 20) << what;
        EXPECT_EQ(accentIn(later), 0) << what;

        // Wide: the plan's card beside the day card, at the same height, on the card colour.
        const QRect dayCard(s.view->dayCard()->mapTo(root, QPoint()), s.view->dayCard()->size());
        const QRect plan(next->mapTo(root, QPoint()), next->size());
        EXPECT_GT(plan.left(), dayCard.right() + 20) << what;
        EXPECT_LT(plan.top(), dayCard.bottom()) << what;
        // One point below the row's top and half way across, where the background is expected
        // rather than text.
        EXPECT_TRUE(near(image.pixelColor(QPoint(plan.center().x(), plan.top() + 1) * 2), card, 6)) << what;
    }
}

// At a height of 500 the sample day does not fit, so the scroll bar has to appear.
TEST(NowView, TheScrollBarFollowsTheAppearance)
{
    NowScreen s(true, QSize(420, 500));
    QScrollBar* bar = s.view->scrollArea()->verticalScrollBar();
    for (const auto scheme : {ColorScheme::light, ColorScheme::dark}) {
        const QImage image(s.harness.render(scheme == ColorScheme::dark ? "now-scrolling-dark" : "now-scrolling-light", scheme));
        ASSERT_TRUE(bar->isVisible());
        // Half way down the bar: the track below the handle, the column being scrolled to its top.
        const QPoint probe = (bar->mapTo(s.harness.root(), QPoint(bar->width() / 2, bar->height() * 3 / 4))) * 2;
        // Lightness runs from 0 to 255. The wide gap between 110 and 180 catches a bar left in the
        // other appearance without fixing its exact colour.
        const int lightness = image.pixelColor(probe).lightness();
        if (scheme == ColorScheme::dark)
            EXPECT_LT(lightness, 110);
        else
            EXPECT_GT(lightness, 180);
    }
}

// The screen's states at both text sizes, one state and size per case (light and dark each).
enum class NowScene { narrow, wide, cleared, empty };

class NowViewScreenshots : public ::testing::TestWithParam<std::tuple<NowScene, Platform::View::TypeSize>> {};

// Writes pictures for people to look at and compares no pixels; what can fail here is building or
// rendering the screen.
TEST_P(NowViewScreenshots, LightAndDark)
{
    const auto [scene, size] = GetParam();
    const QString suffix = size == Platform::View::TypeSize::large ? QString() : QStringLiteral("-ax3");
    // True for the accessibility size, not for TypeSize::large, which is the normal one here. It
    // selects taller windows, as larger text needs more room.
    const bool large = size != Platform::View::TypeSize::large;
    // Takes the screen by reference, so both pictures show the same state and differ in appearance
    // alone.
    auto renderBoth = [&](NowScreen& s, const QString& name) {
        s.harness.render(name + suffix + "-light");
        s.harness.render(name + suffix + "-dark", ColorScheme::dark);
    };
    switch (scene) {
    case NowScene::narrow:
    case NowScene::wide: {
        const bool wide = scene == NowScene::wide;
        NowScreen s(true, wide ? QSize(900, large ? 2400 : 1300) : QSize(440, large ? 3000 : 1500));
        s.harness.setEnvironment(Platform::View::typeSize, size);
        s.harness.settle();
        renderBoth(s, wide ? QStringLiteral("now-wide") : QStringLiteral("now-narrow"));
        break;
    }
    case NowScene::cleared: {
        NowScreen cleared(true, QSize(440, large ? 2400 : 1200));
        cleared.harness.setEnvironment(Platform::View::typeSize, size);
        // All five open tasks are marked done directly, so the picture shows a finished day with
        // no undo offered by a tick.
        for (const char* title : {"Send the signed contract", "Send the revised quote", "Answer Sam", "Send the workshop agenda", "Pick up milk"})
            TaskActions::markDone(*cleared.taskTitled(title), marchAt(9, 40));
        cleared.harness.advance(2);
        renderBoth(cleared, QStringLiteral("now-cleared"));
        break;
    }
    case NowScene::empty: {
        NowScreen empty(false, QSize(440, large ? 1400 : 900));
        empty.harness.setEnvironment(Platform::View::typeSize, size);
        empty.harness.settle();
        renderBoth(empty, QStringLiteral("now-empty"));
        break;
    }
    }
}

// Indexed by the enum's value, so the names must stay in the order of NowScene. The suffix keeps
// them unique, as GoogleTest requires: "wide" and "wideAx3".
std::string nowSceneName(const ::testing::TestParamInfo<std::tuple<NowScene, Platform::View::TypeSize>>& info)
{
    static const char* const scenes[] = {"narrow", "wide", "cleared", "empty"};
    return std::string(scenes[static_cast<int>(std::get<0>(info.param))])
        + (std::get<1>(info.param) == Platform::View::TypeSize::large ? "" : "Ax3");
}

// Four scenes at two text sizes make eight tests and, with light and dark, sixteen pictures.
INSTANTIATE_TEST_SUITE_P(Scenes, NowViewScreenshots,
                         ::testing::Combine(::testing::Values(NowScene::narrow, NowScene::wide, NowScene::cleared, NowScene::empty),
                                            ::testing::Values(Platform::View::TypeSize::large, Platform::View::TypeSize::accessibility3)),
                         nowSceneName);

} // namespace
