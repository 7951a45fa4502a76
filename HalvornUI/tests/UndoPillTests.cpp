/*
 * Wraps a plain widget in an undo pill host and drives it through a harness, checking when the
 * pill shows, what it says, where it lies and when it goes. A test puts a finished task into the
 * `done` state; the host shows a pill for it and sets the state back to null once the undo
 * succeeds or five seconds have passed. The state and the pill are checked separately, because the
 * pill leaves with a transition. Time moves by the harness's `advance`, so the order of `set`,
 * `settle` and `advance` is the timeline of each test.
 */
#include "HalvornUI/components/AXID.h"
#include "HalvornUI/components/Palette.h"
#include "HalvornUI/effects/RewardFeedback.h"
#include "HalvornUI/components/Styles.h"
#include "HalvornUI/components/UndoPill.h"

#include <HalvornModel/HalvornStore.h>
#include <HalvornModel/StoreMeta.h>
#include <HalvornModel/TaskActions.h>
#include <HalvornModel/TaskItem.h>
#include <PlatformView/Rendering.h>
#include <PlatformView/TextView.h>
#include <PlatformViewTesting/Harness.h>

#include <QLabel>
#include <QVBoxLayout>
#include <gtest/gtest.h>

using namespace Halvorn;
using namespace Halvorn::UI;
using Platform::View::State;

namespace {

// Members are built in the order declared, so the container and `done` exist before the
// constructor body hands `done` to the host.
struct PillFixture {
    Platform::View::Testing::Harness harness;
    std::shared_ptr<Platform::Store::Container> container = HalvornStore::makeContainer(true);
    State<std::shared_ptr<TaskItem>> done;
    UndoPillHost* host = nullptr;

    explicit PillFixture(UndoPillHost::Placement placement = UndoPillHost::Placement::screen, bool cleared = false)
    {
        auto* content = new QWidget;
        // The popover test counts on this 300 as the host's height while no pill shows.
        content->setMinimumSize(400, 300);
        host = new UndoPillHost(content, done, cleared, AXID::nowUndoButton, placement);
        harness.setContent(host);
    }

    std::shared_ptr<TaskItem> addDone(const QString& title)
    {
        // The task starts active and is finished through TaskActions, so an undo has both a status
        // and a done time to take back.
        auto task = TaskItem::make(title, TaskStatus::active, Bucket::today, TaskSource::manual, std::nullopt, Platform::Date::wallNow());
        container->mainContext().insert(task);
        TaskActions::markDone(*task, Platform::Date::wallNow());
        return task;
    }

    QString shownText() const
    {
        // Without a pill this gives an empty string, so a text check fails with a readable
        // mismatch instead of dereferencing null.
        return host->pill() ? host->pill()->text() : QString();
    }
};

} // namespace

TEST(UndoPill, ANewerTaskGetsItsOwnFiveSeconds)
{
    PillFixture f;
    const auto a = f.addDone("Call Anna");
    const auto b = f.addDone("Pay rent");
    f.done.set(a);
    f.harness.settle();
    EXPECT_EQ(f.shownText(), "Done: Call Anna");
    EXPECT_TRUE(f.harness.exists(AXID::nowUndoButton));
    // Counted from A's start, B comes at 3 seconds. The check at 7.9 lies past A's end at 5 but
    // before B's at 8, and the one at 8.1 lies just after it.
    f.harness.advance(3);
    f.done.set(b);
    f.done.set(b); // the same task again does not restart the wait
    f.harness.settle();
    EXPECT_EQ(f.shownText(), "Done: Pay rent");
    f.harness.advance(4.9);
    EXPECT_EQ(f.done.value(), b) << "A's wait was cancelled and never clears B";
    f.harness.advance(0.2);
    EXPECT_EQ(f.done.value(), nullptr);
    EXPECT_FALSE(f.harness.exists(AXID::nowUndoButton));
}

TEST(UndoPill, UndoReopensAtOnceAndTheOldWaitNeverFires)
{
    PillFixture f;
    const auto a = f.addDone("Call Anna");
    const auto b = f.addDone("Pay rent");
    f.done.set(a);
    f.harness.advance(2);
    f.harness.click(AXID::nowUndoButton);
    EXPECT_EQ(a->status(), TaskStatus::active);
    EXPECT_EQ(a->doneAt(), std::nullopt);
    EXPECT_EQ(f.done.value(), nullptr);
    EXPECT_FALSE(f.harness.exists(AXID::nowUndoButton)) << "the leaving pill is not found";
    // A starts at 0 and is undone at 2; B starts at 3. At 5.5 a leftover wait of A's would already
    // have cleared B, whose own wait ends at 8, before the last check at 8.5.
    f.harness.advance(1);
    f.done.set(b);
    f.harness.advance(2.5); // past A's old five seconds
    EXPECT_EQ(f.done.value(), b);
    f.harness.advance(3);
    EXPECT_EQ(f.done.value(), nullptr);
}

TEST(UndoPill, ARefusedUndoKeepsThePillUntilItsWaitEnds)
{
    PillFixture f;
    const auto a = f.addDone("Call Anna");
    // Saved only after `addDone`, so the task is already done when the store begins to refuse
    // changes and only the undo meets the refusal.
    f.container->mainContext().insert(StoreMeta::make(3));
    f.container->mainContext().save();
    f.done.set(a);
    f.harness.advance(1);
    f.harness.click(AXID::nowUndoButton);
    EXPECT_EQ(a->status(), TaskStatus::done) << "the store refused";
    EXPECT_EQ(f.done.value(), a);
    EXPECT_TRUE(f.harness.exists(AXID::nowUndoButton));
    // 1 + 4.1 = 5.1 seconds since the pill appeared: the refused click neither stopped the first
    // wait nor started a new one.
    f.harness.advance(4.1);
    EXPECT_EQ(f.done.value(), nullptr);
}

TEST(UndoPill, UndoOfATaskDeletedBySyncWritesNothing)
{
    PillFixture f;
    const auto a = f.addDone("Call Anna");
    f.done.set(a);
    f.harness.settle();
    // A second context on the same container plays the other device: it deletes its own copy of
    // the task and saves, while `a` keeps the main context's object alive.
    auto sync = f.container->makeContext("sync");
    sync->remove(sync->fetch<TaskItem>().front());
    sync->save();
    f.harness.settle();
    // Stops the test here if the deletion has not reached the main context, since the click would
    // then exercise an ordinary undo.
    ASSERT_TRUE(a->isDeleted());
    f.harness.click(AXID::nowUndoButton);
    EXPECT_EQ(f.done.value(), nullptr);
    // The undo must leave nothing pending that a later save could write. The count comes from a
    // new context, so it shows what the container holds.
    EXPECT_FALSE(f.container->mainContext().hasChanges());
    EXPECT_EQ(f.container->makeContext()->fetchCount<TaskItem>(), 0);
}

TEST(UndoPill, ClearedDaysAndLongTitles)
{
    {
        // With `cleared` set, the pill says so in place of the task's title. The inner scope ends
        // this fixture before the next one is built.
        PillFixture f(UndoPillHost::Placement::screen, true);
        f.done.set(f.addDone("Call Anna"));
        f.harness.settle();
        EXPECT_EQ(f.shownText(), "Day cleared");
    }
    PillFixture f;
    const QString title = QString("A very long title that goes on ").repeated(6);
    // Two tasks are set with no settling between them, and the text must follow the second. Its
    // empty title leaves just the prefix with its trailing space.
    f.done.set(f.addDone(title));
    f.done.set(f.addDone(""));
    f.harness.settle();
    EXPECT_EQ(f.shownText(), "Done: ");
    const auto longTask = f.addDone(title);
    f.done.set(longTask);
    f.harness.advance(1);
    ASSERT_NE(f.host->pill(), nullptr);
    EXPECT_LE(f.host->pill()->width(), UndoPill::maximumWidth);
    EXPECT_EQ(f.host->pill()->height(), 40);
    const auto texts = f.host->pill()->findChildren<Platform::View::TextView*>();
    ASSERT_EQ(texts.size(), 1);
    EXPECT_TRUE(texts.front()->isElided());
    // The visible text is cut, but the accessible name has to keep the whole title, read back from
    // the task.
    EXPECT_EQ(texts.front()->accessibleName(), "Done: " + longTask->title());
    EXPECT_EQ(f.host->pill()->geometry().left(), 20);
    // QRect's bottom is top + height - 1, so adding 1 gives the real lower edge, 24 above the
    // host's.
    EXPECT_EQ(f.host->pill()->geometry().bottom() + 1, f.host->height() - 24);
}

TEST(UndoPill, MovesInOnlyInFullMotionAndFadesUnderReducedMotion)
{
    for (const bool reduce : {false, true}) {
        PillFixture f;
        f.harness.setEnvironment(rewardEffects, true);
        f.harness.setEnvironment(Platform::View::reduceMotion, reduce);
        f.done.set(f.addDone("Call Anna"));
        // Early enough to catch the transition while its effect is still on the pill; once it
        // ends, the effect is removed.
        f.harness.advance(0.05);
        ASSERT_NE(f.host->pill(), nullptr);
        auto* effect = qobject_cast<Platform::View::TransitionEffect*>(f.host->pill()->graphicsEffect());
        ASSERT_NE(effect, nullptr) << reduce;
        // Full motion moves in from an edge and fades; reduced motion has no edge and only fades.
        EXPECT_EQ(effect->transition().edge.has_value(), !reduce);
        EXPECT_TRUE(effect->transition().opacity);
        // The fade has to be over by 0.25 seconds in all and the full movement by 2.05, both well
        // inside the five seconds the pill stays.
        f.harness.advance(reduce ? 0.2 : 2);
        EXPECT_EQ(f.host->pill()->graphicsEffect(), nullptr) << "the transition has ended";
    }
}

TEST(UndoPill, APopoverWithoutAPillAddsNoHeight)
{
    PillFixture f(UndoPillHost::Placement::popover);
    const int alone = f.host->sizeHint().height();
    EXPECT_EQ(alone, 300);
    f.done.set(f.addDone("Call Anna"));
    f.harness.settle();
    EXPECT_EQ(f.host->sizeHint().height(), 300 + 10 + f.host->pill()->sizeHint().height());
    f.done.set(nullptr);
    // Gives the leaving pill time to finish, after which its height and the gap of 10 must both be
    // gone from the hint.
    f.harness.advance(1);
    EXPECT_EQ(f.host->sizeHint().height(), alone);
}

TEST(UndoPill, ScreenshotsOfBothPlacementsWithProbes)
{
    for (const auto scheme : {Platform::View::ColorScheme::light, Platform::View::ColorScheme::dark}) {
        for (const auto placement : {UndoPillHost::Placement::screen, UndoPillHost::Placement::popover}) {
            // A fixed date keeps the pictures from changing with the day they are taken.
            Platform::View::Testing::Harness harness(Platform::Date(1'700'000'000), QSize(440, placement == UndoPillHost::Placement::screen ? 360 : 240));
            auto container = HalvornStore::makeContainer(true);
            State<std::shared_ptr<TaskItem>> done;
            auto* content = new ScreenBackground;
            auto* column = new QVBoxLayout(content);
            auto* card = new Card(16);
            card->contentLayout()->addWidget(new Platform::View::TextView("Today's tasks"));
            column->addWidget(card);
            column->addStretch();
            auto* host = new UndoPillHost(content, done, false, AXID::nowUndoButton, placement);
            harness.setContent(host);
            // This task is never marked done: the host shows a pill for the task in the state,
            // whatever its status.
            auto task = TaskItem::make("Call Anna about the lease", TaskStatus::active, Bucket::today, TaskSource::manual, std::nullopt,
                                       Platform::Date(1'700'000'000));
            container->mainContext().insert(task);
            done.set(task);
            harness.advance(1);
            const std::string name = std::string(placement == UndoPillHost::Placement::screen ? "undo-pill-screen-" : "undo-pill-popover-") +
                                     (scheme == Platform::View::ColorScheme::dark ? "dark" : "light");
            harness.render(QString::fromStdString(name), scheme);

            // Rendered apart from the screenshot because the probes below use widget coordinates
            // as pixel positions.
            const QImage image = Platform::View::renderWidget(harness.root(), harness.root()->size(), scheme, 1);
            UndoPill* pill = host->pill();
            ASSERT_NE(pill, nullptr);
            // The pill is nested below the root, so its position has to be mapped before it can
            // index the picture.
            const QRect pillRect(pill->mapTo(harness.root(), QPoint(0, 0)), pill->size());
            // Counts pixels within 11 of the colour in each channel, which lets slightly blended
            // edges in. QRect's right and bottom are inclusive, hence `<=` in both loops.
            const auto countNear = [&](QRect area, QColor colour) {
                int n = 0;
                for (int y = area.top(); y <= area.bottom(); ++y)
                    for (int x = area.left(); x <= area.right(); ++x) {
                        const QColor c = image.pixelColor(x, y);
                        n += std::abs(c.red() - colour.red()) < 12 && std::abs(c.green() - colour.green()) < 12 &&
                             std::abs(c.blue() - colour.blue()) < 12;
                    }
                return n;
            };
            const QRect button(pill->undoButton()->mapTo(harness.root(), QPoint(0, 0)), pill->undoButton()->size());
            EXPECT_GT(countNear(button, Palette::accent().resolved(scheme)), 8) << name << ": the Undo title in the accent";
            // A strip 16 wide, starting 14 in from the pill's left and 6 clear of its top and
            // bottom. At a height of 40 that is 16 x 28 = 448 pixels, of which more than 20 must
            // match.
            const QRect symbolArea(pillRect.left() + 14, pillRect.top() + 6, 16, pillRect.height() - 12);
            EXPECT_GT(countNear(symbolArea, Palette::done().resolved(scheme)), 20) << name << ": the symbol in the done colour";
        }
    }
}
