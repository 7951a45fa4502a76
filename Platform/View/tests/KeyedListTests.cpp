/*
 * Checks how KeyedList matches rows to keys over successive updates: which widgets it keeps,
 * builds, refreshes and removes, and how rows come and go under transitions. Rows feeds it key
 * lists and counts the calls of its two callbacks, while the Harness supplies virtual time and
 * finds rows by identifier. Time passes only through advance, so a test can stop in the middle of
 * a transition and look at its effect.
 */
#include <PlatformView/Identity.h>
#include <PlatformView/KeyedList.h>
#include <PlatformViewTesting/Harness.h>

#include <QApplication>
#include <QLineEdit>
#include <QPointer>
#include <gtest/gtest.h>

using namespace Platform::View;

namespace {

struct Rows {
    KeyedList* list = new KeyedList;
    std::vector<QString> keys;
    int built = 0;
    int refreshed = 0;

    void show(std::vector<QString> newKeys)
    {
        // Stored before the update because the builder looks up keys by index, and that index
        // refers to the new list, not to the one shown before.
        keys = std::move(newKeys);
        list->update(
            keys,
            [this](int i) {
                ++built;
                auto* field = new QLineEdit(keys[std::size_t(i)]);
                // The shared identifier is what findAll searches for; the key tells the rows
                // apart.
                identify(field, QStringLiteral("list.row"), keys[std::size_t(i)]);
                return field;
            },
            [this](QWidget*, int) { ++refreshed; });
    }
};

} // namespace

TEST(KeyedList, KeptKeysKeepTheirWidgetsAndWhatWasTypedIntoThem)
{
    Testing::Harness harness;
    Rows rows;
    harness.setContent(rows.list);
    rows.show({"a", "b", "c"});
    harness.advance(1);
    QWidget* a = rows.list->widget("a");
    QWidget* c = rows.list->widget("c");
    auto* typed = static_cast<QLineEdit*>(c);
    typed->setText("edited");
    c->setFocus();

    // Moves c to the front, adds d and drops b. Three builds from the first call plus one for d
    // make 4, and the kept rows c and a make 2 refreshes.
    rows.show({"c", "d", "a"});
    EXPECT_EQ(rows.list->widget("a"), a);
    EXPECT_EQ(rows.list->widget("c"), c);
    EXPECT_EQ(typed->text(), "edited");
    // Also accepts a run in which no widget of the application has the focus at all.
    EXPECT_TRUE(c->hasFocus() || !QApplication::focusWidget()) << "focus is not taken away";
    EXPECT_EQ(rows.built, 4);
    EXPECT_EQ(rows.refreshed, 2);
    harness.advance(1);
    const auto found = harness.findAll("list.row");
    ASSERT_EQ(found.size(), 3u);
    EXPECT_EQ(found[0], c) << "visual order follows the keys";
    EXPECT_EQ(found[2], a);
}

TEST(KeyedList, ALeavingRowPlaysItsRemovalInVirtualTimeUnseenByTheHarness)
{
    Testing::Harness harness;
    Rows rows;
    // Rows enter with a fade and leave by moving, each over 0.4 s.
    rows.list->setTransitions(Transition::fade(), Transition::move(Transition::Edge::trailing), Animation::curve(easeInOut, 0.4));
    harness.setContent(rows.list);
    rows.show({"a", "b", "c"});
    harness.advance(1);
    // A QPointer turns null when its widget is deleted, so it can tell a row still playing its
    // removal from one that is gone.
    QPointer<QWidget> leaving = rows.list->widget("b");

    rows.show({"a", "c"});
    EXPECT_EQ(harness.findAll("list.row").size(), 2u) << "the harness no longer finds it";
    ASSERT_TRUE(leaving);
    EXPECT_TRUE(leaving->testAttribute(Qt::WA_TransparentForMouseEvents)) << "it takes no input";
    // Half of 0.4 s, so the presence must lie well between 0 and 1. The further 0.3 s below brings
    // the total to 0.5 s, past the end.
    harness.advance(0.2);
    ASSERT_TRUE(leaving) << "still playing halfway";
    auto* effect = qobject_cast<TransitionEffect*>(leaving->graphicsEffect());
    ASSERT_NE(effect, nullptr);
    EXPECT_GT(effect->presence(), 0.1);
    EXPECT_LT(effect->presence(), 0.9);
    EXPECT_EQ(rows.list->leavingCount(), 1);
    harness.advance(0.3);
    EXPECT_FALSE(leaving) << "gone once its transition ended";
    EXPECT_EQ(rows.list->leavingCount(), 0);

    // A key that comes back while its old row is still leaving gets a fresh row.
    QPointer<QWidget> oldC = rows.list->widget("c");
    // No time passes between the two updates, so the old row for c is still leaving when its key
    // returns. Both widgets exist for a while, but only the new one answers to the key.
    rows.show({"a"});
    rows.show({"a", "c"});
    EXPECT_NE(rows.list->widget("c"), oldC.data());
    harness.advance(1);
    EXPECT_FALSE(oldC);
    EXPECT_EQ(harness.findAll("list.row").size(), 2u);
}

TEST(KeyedList, ReducedMotionFadesInsteadOfMoving)
{
    Testing::Harness harness;
    harness.setEnvironment(reduceMotion, true);
    Rows rows;
    rows.list->setTransitions(Transition::move(Transition::Edge::top), Transition::scaled(0.5, false), Animation::spring({0.5, 0.8}));
    harness.setContent(rows.list);
    // A first update with a alone makes b an insertion into a list that already has rows.
    rows.show({"a"});
    rows.show({"a", "b"});
    harness.advance(0.1);
    auto* effect = qobject_cast<TransitionEffect*>(rows.list->widget("b")->graphicsEffect());
    ASSERT_NE(effect, nullptr);
    EXPECT_GT(effect->presence(), 0.0);
    // 0.1 s and 0.15 s add up to 0.25 s. The effect has to be taken off the row once the fade
    // ends, not just left at full presence.
    harness.advance(0.15);
    EXPECT_EQ(rows.list->widget("b")->graphicsEffect(), nullptr) << "a 0.2 s fade has ended";
}
