/*
 * Drives task rows on a harness whose clock starts at a fixed time, and checks what they open, how
 * they show a finished task and how their text is laid out. Each test builds its own screen, sets
 * any environment values or layout direction, adds tasks and rows, then shows the page before it
 * clicks, changes the model or measures. Animations are stepped by advancing the harness, so
 * progress can be read at chosen moments. Some checks read widget state, others look for dark
 * pixels in the rendered picture.
 */
#include "HalvornUI/components/Palette.h"
#include "PixelProbes.h"
#include "HalvornUI/effects/RewardFeedback.h"
#include "HalvornUI/components/TaskRow.h"
#include "HalvornUI/components/UIEnvironment.h"

#include <HalvornModel/CalendarDay.h>
#include <HalvornModel/HalvornStore.h>
#include <HalvornModel/TaskActions.h>
#include <HalvornModel/TaskItem.h>
#include <PlatformView/Navigation.h>
#include <PlatformView/TextView.h>
#include <PlatformView/Typography.h>
#include <PlatformViewTesting/Harness.h>

#include <QImage>
#include <QLabel>
#include <QVBoxLayout>
#include <gtest/gtest.h>

using namespace Halvorn;
using namespace Halvorn::UI;
using Platform::Date;
using Platform::View::ColorScheme;

namespace {

// Every time in these tests falls on 10 March 2026 in the user's own zone. The result is
// dereferenced unchecked, so pass only an hour and minute that exist on that day.
Date localAt(int hour, int minute)
{
    return *CalendarDay::wallTime(QDate(2026, 3, 10), hour, minute, CalendarDay::userTimeZone());
}

// Holds one test's harness, store and page. Call add() and row() first and show() once at the end,
// because show() closes the layout with a stretch and a later row would land beneath it.
struct RowScreen {
    Platform::View::Testing::Harness harness{localAt(9, 50), QSize(380, 360)};
    std::shared_ptr<Platform::Store::Container> container = HalvornStore::makeContainer(true);
    std::vector<HalvornRoute> pushed;
    QVBoxLayout* layout = nullptr;
    QWidget* page = new QWidget;

    RowScreen()
    {
        layout = new QVBoxLayout(page);
        // Opened routes are recorded in pushed instead of navigating. The callback captures this,
        // so a RowScreen must stay where it was built and not be copied or moved.
        harness.setEnvironment(pushRoute, std::function<void(const HalvornRoute&)>([this](const HalvornRoute& r) { pushed.push_back(r); }));
    }

    // dueInHours counts from 9:50 and may be negative: 2 gives 11:50, -1 gives 8:50. With nullopt
    // the task has no due time.
    std::shared_ptr<TaskItem> add(const QString& title, std::optional<double> dueInHours, TaskStatus status = TaskStatus::active)
    {
        auto task = TaskItem::make(title, status, Bucket::today, TaskSource::messages,
                                   dueInHours ? std::optional<Date>(localAt(9, 50).addingSeconds(*dueInHours * 3600)) : std::nullopt, localAt(9, 50));
        task->setSourceLabel("Elena Marsh");
        container->mainContext().insert(task);
        return task;
    }

    TaskRowView* row(const std::shared_ptr<TaskItem>& task, TaskRowView::Open open, std::function<void()> onTick = {})
    {
        // Every row gets the same two identifiers, so tests tell rows apart by index, in the order
        // they were added. The 9:50 passed here matches the harness's starting time; change both
        // together.
        auto* view = new TaskRowView(task, localAt(9, 50), "t.tick", "t.row", std::move(open), std::move(onTick));
        layout->addWidget(view);
        return view;
    }

    void show()
    {
        // The stretch takes the spare height, so the rows keep their own height at the top of the
        // page.
        layout->addStretch(1);
        harness.setContent(page);
        harness.settle();
    }
};

TEST(TaskRowView, OpensByLinkOrActionAndTheTickNeverOpens)
{
    RowScreen s;
    const auto linked = s.add("Send the contract", 2);
    const auto acted = s.add("Book the workshop room", std::nullopt);
    int ticks = 0, opens = 0;
    s.row(linked, TaskRowView::OpenLink{}, [&ticks] { ++ticks; });
    s.row(acted, TaskRowView::OpenAction{[&opens] { ++opens; }});
    s.show();

    s.harness.click("t.row", 0);
    ASSERT_EQ(s.pushed.size(), 1u);
    EXPECT_EQ(s.pushed[0], HalvornRoute::task(linked->id()));
    s.harness.click("t.row", 1);
    EXPECT_EQ(opens, 1);
    EXPECT_EQ(s.pushed.size(), 1u) << "an action row pushes nothing";
    // Both counters already stand at 1 from the row clicks, so a tick that also opened its row
    // would raise one of them.
    s.harness.click("t.tick", 0);
    EXPECT_EQ(ticks, 1);
    EXPECT_EQ(s.pushed.size(), 1u);
    EXPECT_EQ(opens, 1);
}

TEST(TaskRowView, ATaskDoneElsewhereTurnsTheSameRowDone)
{
    RowScreen s;
    const auto task = s.add("Send the contract", 2);
    TaskRowView* view = s.row(task, TaskRowView::OpenLink{});
    s.show();
    EXPECT_EQ(view->tick()->appearance(), TickButton::Appearance::urgent);
    EXPECT_TRUE(view->dayTextView()->currentFont().weight() >= QFont::DemiBold);
    EXPECT_EQ(view->tick()->accessibleName(), "Mark done");
    s.harness.render("taskRow-urgent-light");
    s.harness.render("taskRow-urgent-dark", ColorScheme::dark);

    // The model is changed directly, not through the tick, and the view pointer from before is
    // kept. The checks below therefore show that the existing row follows its task without being
    // rebuilt.
    TaskActions::markDone(*task, localAt(9, 51));
    s.harness.advance(1);
    EXPECT_EQ(s.harness.find("t.row")->parentWidget(), view);
    EXPECT_EQ(view->tick()->appearance(), TickButton::Appearance::done);
    EXPECT_FALSE(view->tick()->isEnabled());
    EXPECT_EQ(view->tick()->accessibleName(), "Done");
    EXPECT_TRUE(view->title()->isStruck());
    EXPECT_EQ(view->title()->strikeProgress(), 1);
    EXPECT_LT(view->dayTextView()->currentFont().weight(), QFont::DemiBold);
    s.harness.render("taskRow-done-light");
    s.harness.render("taskRow-done-dark", ColorScheme::dark);
}

// Expected strike progress, from 0 for none to 1 for whole, under one pair of motion settings.
// at010 and at025 belong to 0.1 and 0.25 seconds; at040 is compared with the reading at 0.42.
struct StrikeCase {
    const char* name;
    bool effects;
    bool reduce;
    double at010, at025, at040;
};

class StrikeTiming : public testing::TestWithParam<StrikeCase> {};

TEST_P(StrikeTiming, GrowsByTheMotionMode)
{
    const StrikeCase& c = GetParam();
    RowScreen s;
    s.harness.setEnvironment(rewardEffects, c.effects);
    s.harness.setEnvironment(Platform::View::reduceMotion, c.reduce);
    const auto task = s.add("Send the signed contract", std::nullopt);
    TaskRowView* view = s.row(task, TaskRowView::OpenLink{});
    s.show();
    TaskActions::markDone(*task, localAt(9, 51));
    // Takes a time since the task was marked done and advances only by the difference: 0.1, then
    // 0.15, then 0.17 seconds. Calls must go in ascending order.
    const auto progressAt = [&](double seconds, double& elapsed) {
        s.harness.advance(seconds - elapsed);
        elapsed = seconds;
        return view->title()->strikeProgress();
    };
    double elapsed = 0;
    const double p1 = progressAt(0.1, elapsed);
    const double p2 = progressAt(0.25, elapsed);
    const double p3 = progressAt(0.42, elapsed);
    EXPECT_NEAR(p1, c.at010, 0.02);
    // A value strictly between 0 and 1 means the strike is still growing, so 0.5 is checked only
    // as a wide band from 0.1 to 0.95. A settled value such as 1 must match within 0.02.
    if (c.at025 > 0 && c.at025 < 1) {
        EXPECT_GT(p2, 0.1);
        EXPECT_LT(p2, 0.95);
    } else {
        EXPECT_NEAR(p2, c.at025, 0.02);
    }
    EXPECT_NEAR(p3, c.at040, 0.001);

    // In the picture: the gap between the first two words carries the strike once it is whole.
    const QString path = s.harness.render(QString("taskRow-strike-") + c.name);
    const QImage image(path);
    const auto spans = view->title()->lineSpans();
    ASSERT_FALSE(spans.empty());
    const QFontMetricsF metrics(Platform::View::font(view->title(), Platform::View::TextStyle::body));
    // Half a space past "Send" there is no letter, so a dark pixel can only be the strike.
    const double gapX = metrics.horizontalAdvance("Send") + metrics.horizontalAdvance(' ') / 2;
    // The picture has two pixels for each logical one, so a point at (40, 12) is read at (80, 24).
    const QPoint probe = view->title()->mapTo(s.harness.root(), QPointF(gapX, spans[0].y1()).toPoint()) * 2;
    EXPECT_LT(image.pixelColor(probe).lightness(), 200) << "strike drawn across the gap";
}

// The names become part of the test names, so they must be unique and use only letters, digits and
// underscores. They also end the picture's file name.
INSTANTIATE_TEST_SUITE_P(Modes, StrikeTiming,
                         testing::Values(StrikeCase{"full", true, false, 0, 0.5, 1}, StrikeCase{"instant", false, false, 1, 1, 1},
                                         StrikeCase{"fade", true, true, 0.5, 1, 1}),
                         [](const auto& info) { return std::string(info.param.name); });

class TaskRowDirection : public testing::TestWithParam<Qt::LayoutDirection> {};

// A title stands at the interface's leading edge, whatever its own script: an English title on the
// right of a right-to-left screen, and its strike grows from there.
TEST_P(TaskRowDirection, TheTitleAndItsStrikeStartAtTheLeadingEdge)
{
    const bool rightToLeft = GetParam() == Qt::RightToLeft;
    RowScreen s;
    s.harness.root()->setLayoutDirection(GetParam());
    const auto task = s.add("Call Sam", std::nullopt);
    TaskRowView* view = s.row(task, TaskRowView::OpenLink{});
    s.show();
    TaskActions::markDone(*task, localAt(9, 51));
    s.harness.advance(1);
    const StruckTitle* title = view->title();
    ASSERT_GT(title->width(), 150) << "room to see which side the title takes";

    const QImage image(s.harness.render(rightToLeft ? "taskRow-rtl" : "taskRow-ltr"));
    const QRect box = Testing::boxIn(s.harness.root(), title);
    // The bounds start crossed over, so the first dark pixel sets both. A title without ink leaves
    // left greater than right, which the assertion after the loop catches.
    int left = box.right();
    int right = box.left();
    for (int y = box.top(); y <= box.bottom(); ++y)
        for (int x = box.left(); x <= box.right(); ++x)
            if (image.pixelColor(x, y).lightness() < 200) {
                left = std::min(left, x);
                right = std::max(right, x);
            }
    ASSERT_LT(left, right) << "the title has ink";
    if (rightToLeft) {
        EXPECT_GE(right, box.right() - 6) << "ink from " << left << " to " << right << " in " << box.left() << "..." << box.right();
        EXPECT_GT(left, box.center().x());
    } else {
        EXPECT_LE(left, box.left() + 6) << "ink from " << left << " to " << right << " in " << box.left() << "..." << box.right();
        EXPECT_LT(right, box.center().x());
    }

    const auto spans = title->lineSpans();
    ASSERT_EQ(spans.size(), 1u);
    const double advance = QFontMetricsF(Platform::View::font(title, Platform::View::TextStyle::body)).horizontalAdvance("Call Sam");
    // A span's two ends may come in either order, so the leading end is the larger x in
    // right-to-left and the smaller in left-to-right. It is measured in the title's own
    // coordinates, where the edges are its width and 0.
    const double leading = rightToLeft ? std::max(spans[0].x1(), spans[0].x2()) : std::min(spans[0].x1(), spans[0].x2());
    EXPECT_NEAR(leading, rightToLeft ? title->width() : 0, 0.5);
    // The strike is as long as the words, not as wide as the title's box.
    EXPECT_NEAR(std::abs(spans[0].x2() - spans[0].x1()), advance, 0.5);
}

INSTANTIATE_TEST_SUITE_P(Directions, TaskRowDirection, testing::Values(Qt::LeftToRight, Qt::RightToLeft),
                         [](const auto& info) { return info.param == Qt::RightToLeft ? std::string("rightToLeft") : std::string("leftToRight"); });

TEST(TaskRowView, AtAccessibilitySizesTheDayTextGoesBelowTheSource)
{
    for (const auto size : {Platform::View::TypeSize::large, Platform::View::TypeSize::accessibility3}) {
        RowScreen s;
        s.harness.setEnvironment(Platform::View::typeSize, size);
        const auto task = s.add("Send the contract", 30);
        TaskRowView* view = s.row(task, TaskRowView::OpenLink{});
        // This row and the next only fill the pictures, with a task an hour overdue and a
        // suggested one without a due time. The checks read the first row.
        s.row(s.add("Pay invoice 2041", -1), TaskRowView::OpenLink{});
        s.row(s.add("Water the plants", std::nullopt, TaskStatus::suggested), TaskRowView::OpenLink{});
        s.show();
        const QRect source = view->sourceText()->geometry();
        const QRect day = view->dayTextView()->geometry();
        // True for accessibility3, not for TypeSize::large, which is the ordinary size here.
        const bool large = size == Platform::View::TypeSize::accessibility3;
        if (large)
            EXPECT_GE(day.top(), source.bottom()) << "day text below the source";
        else
            EXPECT_EQ(day.center().y(), source.center().y());
        const QString name = large ? "taskRows-ax3" : "taskRows-default";
        s.harness.render(name + "-light");
        s.harness.render(name + "-dark", ColorScheme::dark);
    }
}

} // namespace
