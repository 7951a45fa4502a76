/*
 * Drives a DoneListView inside a test harness and checks what it shows after finished tasks are
 * reopened. A shared fixture passes the clock, store context, analytics sink and route callback to
 * the view through the harness environment. The list tests insert tasks, call open(), click rows
 * or ticks by position, then read accessible names, widget counts and glyphs back. Animation
 * checks step the harness time to just before and just after the expected duration. The plain
 * RollingNumber tests skip the store and put the number straight into a harness.
 */
#include "HalvornUI/components/AXID.h"
#include "HalvornUI/history/DoneListView.h"
#include "HalvornUI/components/HalvornRoute.h"
#include "HalvornUI/effects/RewardFeedback.h"
#include "HalvornUI/effects/RollingNumber.h"
#include "HalvornUI/components/TickButton.h"
#include "HalvornUI/components/UIEnvironment.h"
#include "TaskScreenTesting.h"

#include <HalvornModel/CalendarDay.h>
#include <HalvornModel/HalvornStore.h>
#include <HalvornModel/TaskItem.h>
#include <HalvornTelemetry/RecordingSink.h>
#include <PlatformView/Motion.h>
#include <PlatformView/TextView.h>
#include <PlatformView/Typography.h>
#include <PlatformViewTesting/Harness.h>

#include <QAccessible>
#include <QFontMetricsF>
#include <QPointer>
#include <gtest/gtest.h>

using namespace Halvorn;
using namespace Halvorn::UI;
using Halvorn::UI::Testing::marchWall;
using Platform::Date;
using Platform::View::Testing::Harness;

namespace {

// Wednesday noon.
const Date wednesdayNoon = marchWall(25, 12);

// Member order matters: context refers into container, so container comes first. The harness is
// declared last and therefore destroyed first, while the context, sink and opened vector that its
// environment refers to still exist.
class DoneListFlow : public testing::Test {
protected:
    explicit DoneListFlow(QSize size = QSize(420, 640))
        : harness(wednesdayNoon, size)
    {
        // Pins the view's idea of now to Wednesday the 25th, so a task finished that day falls
        // under "Today" and one from the 23rd under "Monday", whatever day the tests run.
        harness.setEnvironment(halvornNow, std::optional(wednesdayNoon));
        // A QPointer does not own the context; container keeps it alive for the whole test.
        harness.setEnvironment(modelContext, QPointer<Platform::Store::Context>(&context));
        // The value type is spelled out because sink is a shared_ptr to the derived RecordingSink,
        // while the key holds a shared_ptr to the AnalyticsSink base.
        harness.setEnvironment<std::shared_ptr<AnalyticsSink>>(halvornAnalytics, sink);
        harness.setEnvironment(openRoute, std::function<void(const HalvornRoute&)>([this](const HalvornRoute& route) {
                                   opened.push_back(route);
                               }));
    }

    // Inserts a finished task without saving; open() does the saving. The time handed to make is
    // two hours before the finish, so a task done at 09:00 gets 07:00 there. Returning the task
    // lets a test check its status after a click.
    std::shared_ptr<TaskItem> done(const QString& title, Date at, TaskSource source = TaskSource::manual)
    {
        auto task = TaskItem::make(title, TaskStatus::done, Bucket::today, source, std::nullopt, at.addingSeconds(-7200));
        task->setDoneAt(at);
        context.insert(task);
        return task;
    }

    // Call this after inserting tasks: it saves them first, so that the new view is built over a
    // stored week. Anything inserted later needs another save and a new view, as Screenshots does.
    void open()
    {
        context.save();
        harness.setContent(new DoneListView(wednesdayNoon));
        harness.settle();
    }

    QString weekCard() const { return harness.find(AXID::doneWeekCard)->accessibleName(); }
    // Counts the tick widgets in the tree, which includes those of rows that are still fading out.
    // harness.findAll(AXID::doneRow) leaves such rows out, so the two counts differ during a
    // removal.
    int tickWidgets() const { return static_cast<int>(harness.root()->findChildren<TickButton*>().size()); }
    // Finds the card by its exact sentence, so a change of wording must be made here too.
    // Visibility is taken relative to the harness root, which does not depend on the root itself
    // being on screen. A missing text counts as not shown.
    bool emptyCardShown() const
    {
        for (auto* text : harness.root()->findChildren<Platform::View::TextView*>()) {
            if (text->text() == QStringLiteral("Nothing finished yet this week."))
                return text->isVisibleTo(harness.root());
        }
        return false;
    }

    std::shared_ptr<Platform::Store::Container> container = HalvornStore::makeContainer(true);
    Platform::Store::Context& context = container->mainContext();
    std::shared_ptr<RecordingSink> sink = std::make_shared<RecordingSink>();
    std::vector<HalvornRoute> opened;
    Harness harness;
};

// Rows run newest first across the days: the bank at 10:00 is row 0, the plants at 09:00 row 1 and
// Monday's receipts row 2.
TEST_F(DoneListFlow, NotDoneOnADaysOnlyTaskRemovesItsSectionAndLowersTheWeek)
{
    done(QStringLiteral("Water the plants"), marchWall(25, 9));
    done(QStringLiteral("Call the bank"), marchWall(25, 10));
    auto monday = done(QStringLiteral("File the receipts"), marchWall(23, 17));
    open();
    EXPECT_EQ(weekCard(), QStringLiteral("3 done this week"));
    ASSERT_EQ(harness.findAll(AXID::doneRow).size(), 3u);
    EXPECT_EQ(harness.findAll(AXID::doneRow)[0]->accessibleName(), QStringLiteral("Call the bank"));

    // Index 2 is Monday's only task, so this one click has to remove a row together with its
    // section.
    harness.click(AXID::doneTick, 2);
    // One second is longer than the slowest removal, 0.25 seconds, so the row's widgets are gone
    // by the time they are counted.
    harness.advance(1);
    // The model must change as well as the view: the status goes back to active and the finish
    // time is cleared.
    EXPECT_EQ(monday->status(), TaskStatus::active);
    EXPECT_FALSE(monday->doneAt().has_value());
    EXPECT_EQ(weekCard(), QStringLiteral("2 done this week"));
    EXPECT_EQ(harness.findAll(AXID::doneRow).size(), 2u);
    EXPECT_EQ(tickWidgets(), 2) << "Monday's card went with its only row";
    // Reopening a task from this list sends no analytics event.
    EXPECT_TRUE(sink->events().empty());
    EXPECT_FALSE(emptyCardShown());
}

// Goes from one finished task to none. The first check on the empty card matters, since a card
// that was always visible would pass the last one.
TEST_F(DoneListFlow, TheWeeksLastTaskBringsTheEmptyCard)
{
    done(QStringLiteral("Water the plants"), marchWall(24, 9));
    open();
    EXPECT_FALSE(emptyCardShown());
    harness.click(AXID::doneTick);
    harness.advance(1);
    EXPECT_EQ(weekCard(), QStringLiteral("0 done this week"));
    EXPECT_TRUE(emptyCardShown());
}

// The task finished at 11:00 is row 0, so the route must carry its id and not that of the 10:00
// task.
TEST_F(DoneListFlow, TheLinkOpensTheTaskAndTheTickDoesNot)
{
    auto first = done(QStringLiteral("Water the plants"), marchWall(25, 11));
    done(QStringLiteral("Call the bank"), marchWall(25, 10));
    open();
    harness.click(AXID::doneRow, 0);
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0], HalvornRoute::task(first->id()));
    // Uses the other row's tick. If the click also reached the row's link, a second route would be
    // recorded and the size would become 2.
    harness.click(AXID::doneTick, 1);
    EXPECT_EQ(opened.size(), 1u);
}

// Asks Qt's accessibility interface what a screen reader would get. A child count of zero means
// that title and number are offered as a single element.
TEST_F(DoneListFlow, HeadersAndTheWeekCountAreEachReadAsOneElement)
{
    done(QStringLiteral("Water the plants"), marchWall(25, 9));
    done(QStringLiteral("Call the bank"), marchWall(25, 10));
    done(QStringLiteral("File the receipts"), marchWall(23, 17));
    open();
    const auto headers = harness.root()->findChildren<CountedHeader*>();
    ASSERT_EQ(headers.size(), 2);
    QStringList read;
    for (CountedHeader* header : headers) {
        QAccessibleInterface* element = QAccessible::queryAccessibleInterface(header);
        ASSERT_NE(element, nullptr);
        EXPECT_EQ(element->role(), QAccessible::Heading);
        EXPECT_EQ(element->childCount(), 0) << "title and count are not read apart";
        read << element->text(QAccessible::Name);
    }
    // Sorting makes the comparison independent of the order in which findChildren returns the
    // headers.
    read.sort();
    EXPECT_EQ(read, (QStringList{QStringLiteral("Monday 1"), QStringLiteral("Today 2")}));

    auto* number = harness.root()->findChild<RollingNumber*>();
    ASSERT_NE(number, nullptr);
    // The number's parent is the element that gets read, so wrapping the number in another widget
    // would break this lookup. Its name has a comma after the count, unlike the name of the whole
    // week card.
    QAccessibleInterface* countBlock = QAccessible::queryAccessibleInterface(number->parentWidget());
    ASSERT_NE(countBlock, nullptr);
    EXPECT_EQ(countBlock->childCount(), 0);
    EXPECT_EQ(countBlock->text(QAccessible::Name), QStringLiteral("3, done this week"));
}

// Equal cells keep the number from changing width as its digits change. The font's widest digit is
// measured here independently and compared with the cells the widget reports.
TEST(RollingNumber, EveryDigitSitsInACellAsWideAsTheFontsWidestDigit)
{
    Harness harness;
    auto* number = new RollingNumber(Platform::View::TextStyle::largeTitle, QFont::Bold);
    harness.setContent(number);
    const QFontMetricsF metrics(number->currentFont());
    double widest = 0;
    for (char digit = '0'; digit <= '9'; ++digit)
        widest = std::max(widest, metrics.horizontalAdvance(QString(QLatin1Char(digit))));
    ASSERT_LT(metrics.horizontalAdvance(QStringLiteral("1")), metrics.horizontalAdvance(QStringLiteral("8")))
        << "the font's own digits differ in width, or this proves nothing";

    // Instant mode puts the digits in their final cells at once, so no harness time has to pass
    // before measuring.
    number->setValue(111, MotionMode::instant, Platform::View::Animation::none());
    const int ones = number->sizeHint().width();
    const auto glyphs = number->glyphs();
    ASSERT_EQ(glyphs.size(), 3u);
    for (std::size_t i = 0; i < glyphs.size(); ++i) {
        EXPECT_EQ(glyphs[i].character, QStringLiteral("1"));
        // Cells are rounded up to whole units: if the widest digit measured 20.3, the cells would
        // be 21 wide and start at 0, 21 and 42.
        EXPECT_DOUBLE_EQ(glyphs[i].cell.width(), std::ceil(widest));
        EXPECT_DOUBLE_EQ(glyphs[i].cell.left(), static_cast<double>(i) * std::ceil(widest));
    }
    number->setValue(888, MotionMode::instant, Platform::View::Animation::none());
    EXPECT_EQ(number->sizeHint().width(), ones) << "the count keeps its width";

    number->setValue(1234, MotionMode::instant, Platform::View::Animation::none());
    // The expected text comes from the default locale, so the test holds with or without a
    // grouping separator. With a comma, "1,234" needs five glyphs, because the separator takes one
    // of its own.
    const QString text = QLocale().toString(1234);
    EXPECT_EQ(number->text(), text);
    EXPECT_EQ(number->glyphs().size(), static_cast<std::size_t>(text.size()));
}

// One row of the table below. A seconds value of 0 means no animation, which skips the mid-way
// checks; slides tells whether the digits also shift vertically while they fade.
struct RollCase {
    const char* name;
    bool effects;
    bool reduceMotion;
    double seconds;
    bool slides;
};

class WeekCountRoll : public DoneListFlow, public testing::WithParamInterface<RollCase> {};

TEST_P(WeekCountRoll, TheNumberMovesToItsNewValueByTheMotionMode)
{
    const RollCase& c = GetParam();
    // Both settings go in before open(), so the view is built with them already in place.
    harness.setEnvironment(rewardEffects, c.effects);
    harness.setEnvironment(Platform::View::reduceMotion, c.reduceMotion);
    done(QStringLiteral("Water the plants"), marchWall(25, 11));
    done(QStringLiteral("Call the bank"), marchWall(25, 10));
    done(QStringLiteral("File the receipts"), marchWall(24, 10));
    open();
    auto* number = harness.root()->findChild<RollingNumber*>();
    ASSERT_NE(number, nullptr);
    EXPECT_FALSE(number->isRolling()) << "opening the list shows the count without rolling to it";
    EXPECT_EQ(number->text(), QStringLiteral("3"));

    // Reopens the 11:00 task, taking the week from 3 to 2. The times below count from this click.
    harness.click(AXID::doneTick, 0);
    harness.settle();
    // The text and the accessible name give the new value at once, even though the old digit is
    // still being drawn.
    EXPECT_EQ(number->text(), QStringLiteral("2"));
    EXPECT_EQ(number->accessibleName(), QStringLiteral("2"));
    if (c.seconds > 0) {
        // Half-way through, a one-digit change draws two glyphs in the same cell, both partly
        // transparent.
        harness.advance(c.seconds / 2);
        ASSERT_TRUE(number->isRolling());
        const auto glyphs = number->glyphs();
        ASSERT_EQ(glyphs.size(), 2u) << "the old digit and the new one, both part-way";
        // Picks the glyphs by character, since their order in the list is not something to rely
        // on.
        const auto& old = glyphs[0].character == QStringLiteral("3") ? glyphs[0] : glyphs[1];
        const auto& now = glyphs[0].character == QStringLiteral("3") ? glyphs[1] : glyphs[0];
        EXPECT_EQ(now.character, QStringLiteral("2"));
        EXPECT_GT(old.opacity, 0.0);
        EXPECT_LT(old.opacity, 1.0);
        EXPECT_GT(now.opacity, 0.0);
        EXPECT_LT(now.opacity, 1.0);
        EXPECT_EQ(old.cell.left(), now.cell.left()) << "the ones roll in their own cell";
        if (c.slides) {
            // Counting up, whatever the direction of the change: out at the top, in from below.
            EXPECT_LT(old.shift, 0.0);
            EXPECT_GT(now.shift, 0.0);
        } else {
            EXPECT_EQ(old.shift, 0.0);
            EXPECT_EQ(now.shift, 0.0);
        }
        // For the full case this reaches 0.125 + 0.095 = 0.22 of 0.25 seconds; for the fade, 0.1 +
        // 0.07 = 0.17 of 0.2.
        harness.advance(c.seconds / 2 - 0.03);
        EXPECT_TRUE(number->isRolling()) << "still moving just before its time";
    }
    // Passes the end with a margin of 0.03 seconds: 0.28 for the full case and 0.23 for the fade.
    // The instant case arrives here with no time advanced and must already be still.
    harness.advance(0.06);
    EXPECT_FALSE(number->isRolling());
    const auto settled = number->glyphs();
    ASSERT_EQ(settled.size(), 1u);
    EXPECT_EQ(settled[0].character, QStringLiteral("2"));
    EXPECT_EQ(settled[0].shift, 0.0);
    EXPECT_EQ(settled[0].opacity, 1.0);
}

// Effects alone give the sliding roll, reduced motion gives a shorter fade without a shift, and
// neither gives an immediate change.
INSTANTIATE_TEST_SUITE_P(Table, WeekCountRoll,
                         testing::Values(RollCase{"full", true, false, 0.25, true}, RollCase{"fade", false, true, 0.2, false},
                                         RollCase{"instant", false, false, 0, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// Going from 9 to 10 draws three glyphs mid-way: 9 leaving and 0 arriving in the ones cell, and 1
// arriving in a new tens cell.
TEST(RollingNumber, AGainedDigitSlidesInWhileTheOnesKeepRolling)
{
    Harness harness;
    auto* number = new RollingNumber(Platform::View::TextStyle::body, QFont::Normal);
    harness.setContent(number);
    number->setValue(9, MotionMode::instant, Platform::View::Animation::none());
    number->setValue(10, MotionMode::full, Platform::View::Animation::curve(Platform::View::easeInOut, 0.25));
    harness.advance(0.125);
    QStringList drawn;
    for (const auto& glyph : number->glyphs())
        drawn << glyph.character;
    drawn.sort();
    EXPECT_EQ(drawn, (QStringList{QStringLiteral("0"), QStringLiteral("1"), QStringLiteral("9")}));
    // Brings the total to 0.325 seconds, past the 0.25 of the roll, so the 9 has gone and two
    // glyphs remain.
    harness.advance(0.2);
    EXPECT_EQ(number->glyphs().size(), 2u);
    // The width hint is the two cells rounded up, plus one extra unit.
    EXPECT_EQ(number->sizeHint().width(), static_cast<int>(std::ceil(2 * number->digitCellWidth())) + 1);
}

struct MotionCase {
    const char* name;
    bool effects;
    bool reduceMotion;
    double seconds;
};

class DoneRowLeaving : public DoneListFlow, public testing::WithParamInterface<MotionCase> {};

// Measures how long a removed row's widgets stay in the tree, using the tick count as the sign
// that they are still there.
TEST_P(DoneRowLeaving, TakesTheMotionModesTime)
{
    const MotionCase& c = GetParam();
    harness.setEnvironment(rewardEffects, c.effects);
    harness.setEnvironment(Platform::View::reduceMotion, c.reduceMotion);
    done(QStringLiteral("Water the plants"), marchWall(25, 11));
    done(QStringLiteral("Call the bank"), marchWall(25, 10));
    open();
    ASSERT_EQ(tickWidgets(), 2);
    harness.click(AXID::doneTick, 0);
    if (c.seconds > 0) {
        // Stops 0.03 seconds short of the end, at 0.22 for the full case and 0.17 for the fades.
        // Both ticks still exist, yet just one row can be found, so a second click cannot land on
        // the leaving one.
        harness.advance(c.seconds - 0.03);
        EXPECT_EQ(tickWidgets(), 2) << "still fading out";
        EXPECT_EQ(harness.findAll(AXID::doneRow).size(), 1u) << "a leaving row takes no input";
    }
    harness.advance(0.06);
    EXPECT_EQ(tickWidgets(), 1);
}

// The fadeOverEffects case has both settings on and expects 0.2 seconds, not 0.25: reduced motion
// wins over effects.
INSTANTIATE_TEST_SUITE_P(Table, DoneRowLeaving,
                         testing::Values(MotionCase{"full", true, false, 0.25}, MotionCase{"fade", false, true, 0.2},
                                         MotionCase{"fadeOverEffects", true, true, 0.2},
                                         MotionCase{"instant", false, false, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

class DoneListLook : public DoneListFlow {
protected:
    DoneListLook() : DoneListFlow(QSize(460, 720)) {}
    // Renders the current content in light and dark, adding "-light" or "-dark" to the name. The
    // second of harness time lets the change of scheme finish first. The check is that an image
    // came out, not what it looks like.
    void renderBoth(const QString& name)
    {
        for (auto scheme : {Platform::View::ColorScheme::light, Platform::View::ColorScheme::dark}) {
            harness.setEnvironment(Platform::View::colorScheme, scheme);
            harness.advance(1);
            EXPECT_FALSE(harness.render(name + (scheme == Platform::View::ColorScheme::light ? "-light" : "-dark"), scheme).isEmpty());
        }
    }
};

TEST_F(DoneListLook, Screenshots)
{
    // Opened before any task exists, which gives the empty week.
    open();
    renderBoth(QStringLiteral("done-emptyWeek"));

    done(QStringLiteral("Water the plants"), marchWall(25, 9, 12));
    done(QStringLiteral("Reply to Jonas about the flat viewing on Saturday and send him the address"), marchWall(25, 10, 40),
         TaskSource::messages);
    done(QStringLiteral("Pay the electricity bill"), marchWall(24, 18, 5), TaskSource::mail);
    done(QStringLiteral("Book the dentist"), marchWall(23, 8, 30));
    // These tasks came after open(), so they are saved here and a new view is built for them.
    context.save();
    harness.setContent(new DoneListView(wednesdayNoon));
    renderBoth(QStringLiteral("done-threeDays"));

    // Changes the type size under the existing view, so the larger text has to be laid out without
    // rebuilding the list.
    harness.setEnvironment(Platform::View::typeSize, Platform::View::TypeSize::accessibility3);
    renderBoth(QStringLiteral("done-accessibilitySize"));
}

} // namespace
