/*
 * Runs PendingTickWork through scripted holds, releases and moments in virtual time, then checks
 * which ids it still lists as closing, how often it announced a change and which moments ran. The
 * table test turns each Step into one call on the object or one advance of the harness clock and
 * compares the end state with its row. Two separate tests cover the animation that travels with a
 * change, destruction while timers are pending, and the defaults of the request environment
 * values. Where a harness is used, it is built before the object under test and outlives it.
 */
#include "HalvornUI/components/PendingTickWork.h"

#include <PlatformViewTesting/Harness.h>

#include <gtest/gtest.h>

using namespace Halvorn::UI;

namespace {

// One step of a script run against a PendingTickWork in virtual time.
struct Step {
    // Time passes during advance steps; the other kinds act at the instant the script has reached,
    // so a deadline is the sum of the advances so far plus the step's own delay.
    enum class Kind { hold, release, setClosing, moment, cancelAll, advance } kind;
    int id = 0;           // task number for hold/release
    double seconds = 0;   // hold delay, moment delay or time to advance
    QList<int> list = {}; // for setClosing
};

// The expected fields describe the moment after the last step. The order in closingAfter matters,
// notifications counts emissions over the whole script, and momentsRun holds the tags described at
// the moment step.
struct HoldCase {
    const char* name;
    std::vector<Step> steps;
    QList<int> closingAfter;
    int notifications;
    std::vector<int> momentsRun;
};

// Equal numbers give equal ids, which lets a release step name the id of an earlier hold. The last
// byte stays 1, so even number 0 does not yield the null UUID.
QUuid idOf(int n)
{
    return QUuid(static_cast<uint>(n), 0, 0, 0, 0, 0, 0, 0, 0, 0, 1);
}

class PendingTicks : public testing::TestWithParam<HoldCase> {};

TEST_P(PendingTicks, FollowTheScript)
{
    Platform::View::Testing::Harness harness;
    PendingTickWork work;
    int notifications = 0;
    std::vector<std::optional<Platform::View::Animation>> animations;
    QObject::connect(&work, &PendingTickWork::closingChanged, [&](std::optional<Platform::View::Animation> a) {
        ++notifications;
        animations.push_back(a);
    });
    std::vector<int> momentsRun;
    for (const Step& step : GetParam().steps) {
        switch (step.kind) {
        case Step::Kind::hold:
            // The 0.35 is the duration of the animation; the delay before the id is released is
            // step.seconds.
            work.hold(idOf(step.id), Platform::View::Animation::curve(Platform::View::easeInOut, 0.35), step.seconds);
            break;
        case Step::Kind::release:
            work.release(idOf(step.id));
            break;
        case Step::Kind::setClosing: {
            QList<QUuid> ids;
            for (int n : step.list)
                ids.push_back(idOf(n));
            work.setClosing(ids);
            break;
        }
        case Step::Kind::moment: {
            // The tag is the delay in hundredths of a second, cut to a whole number: 0.5 gives 50
            // and 0 gives 0.
            const int tag = static_cast<int>(step.seconds * 100);
            // The tag is captured by value because the callback runs in a later advance step, when
            // this local is gone.
            work.scheduleMoment([&momentsRun, tag] { momentsRun.push_back(tag); }, step.seconds);
            break;
        }
        case Step::Kind::cancelAll:
            work.cancelAll();
            break;
        case Step::Kind::advance:
            harness.advance(step.seconds);
            break;
        }
    }
    // The state is compared before the clock moves again, so an id whose delay is still running
    // counts as closing.
    QList<QUuid> expected;
    for (int n : GetParam().closingAfter)
        expected.push_back(idOf(n));
    EXPECT_EQ(work.closing(), expected);
    EXPECT_EQ(notifications, GetParam().notifications);
    EXPECT_EQ(momentsRun, GetParam().momentsRun);
    // Ten seconds outlast the longest delay in the table, 1.15, so anything still scheduled
    // afterwards would be work that outlived its purpose.
    harness.advance(10);
    EXPECT_EQ(harness.scheduler().scheduledCount(), 0u);
}

using K = Step::Kind;

// A hold of a new id notifies once and its release once more, so three holds and one release at
// 0.5 make 4. Holding an id again moves its deadline without a notification: held at 0 and again
// at 0.5, id 1 is due at 1.3, so it is still listed at 1.0 and gone at 1.31. Cancelling two holds
// notifies once for the whole list, hence 3. Moments do not notify.
INSTANTIATE_TEST_SUITE_P(
    Table, PendingTicks,
    testing::Values(
        HoldCase{"holdThenReleaseAfterDelay", {{K::hold, 1, 0.8}, {K::advance, 0, 0.79}, {K::advance, 0, 0.02}}, {}, 2, {}},
        HoldCase{"stillHeldBeforeDelay", {{K::hold, 1, 0.8}, {K::advance, 0, 0.5}}, {1}, 1, {}},
        HoldCase{"holdingTwiceRestartsTheDelay",
                 {{K::hold, 1, 0.8}, {K::advance, 0, 0.5}, {K::hold, 1, 0.8}, {K::advance, 0, 0.5}},
                 {1}, 1, {}},
        HoldCase{"secondHoldReleasesLater",
                 {{K::hold, 1, 0.8}, {K::advance, 0, 0.5}, {K::hold, 1, 0.8}, {K::advance, 0, 0.81}},
                 {}, 2, {}},
        HoldCase{"releaseOfAnAbsentIdStillNotifies", {{K::release, 7}}, {}, 1, {}},
        HoldCase{"equalSetClosingIsSilent", {{K::setClosing, 0, 0, {1, 2}}, {K::setClosing, 0, 0, {1, 2}}}, {1, 2}, 1, {}},
        HoldCase{"cancelAllEmptiesAndNothingFiresLater",
                 {{K::hold, 1, 0.8}, {K::hold, 2, 0.8}, {K::cancelAll}, {K::advance, 0, 2}}, {}, 3, {}},
        HoldCase{"cancelAllOnAnEmptyListIsSilent", {{K::cancelAll}}, {}, 0, {}},
        HoldCase{"secondMomentReplacesTheFirst",
                 {{K::moment, 0, 1.15}, {K::moment, 0, 0.5}, {K::advance, 0, 2}}, {}, 0, {50}},
        HoldCase{"momentAtOnceRunsOnTheNextTurn", {{K::moment, 0, 0}, {K::advance, 0, 0}}, {}, 0, {0}},
        HoldCase{"holdsKeepTheirOrder",
                 {{K::hold, 1, 0.8}, {K::hold, 2, 0.5}, {K::hold, 3, 0.8}, {K::advance, 0, 0.6}}, {1, 3}, 4, {}}),
    [](const testing::TestParamInfo<HoldCase>& info) { return std::string(info.param.name); });

} // namespace

TEST(PendingTickWork, ReleasesUnderTheHoldsAnimationAndNothingFiresForAGoneList)
{
    Platform::View::Testing::Harness harness;
    {
        PendingTickWork work;
        std::optional<Platform::View::Animation> heard;
        QObject::connect(&work, &PendingTickWork::closingChanged, [&](std::optional<Platform::View::Animation> a) { heard = a; });
        work.hold(idOf(1), Platform::View::Animation::curve(Platform::View::easeInOut, 0.35), 0.8);
        // One second passes the 0.8 delay, so heard now holds what the release sent, not what the
        // hold sent.
        harness.advance(1);
        ASSERT_TRUE(heard.has_value());
        EXPECT_DOUBLE_EQ(heard->duration, 0.35);
        // The earlier animation is still in heard, so the check below passes only if a new
        // emission overwrites it with an empty value.
        work.hold(idOf(2), std::nullopt, 0.8);
        harness.advance(1);
        EXPECT_FALSE(heard.has_value()) << "no animation given, none used";
    }
    // Kept on the heap so that it can be destroyed while the harness and its scheduler live on.
    auto work = std::make_unique<PendingTickWork>();
    bool ran = false;
    work->hold(idOf(1), std::nullopt, 0.8);
    work->scheduleMoment([&] { ran = true; }, 0.5);
    // The clock has not moved since the two calls above, so both the 0.5 and the 0.8 delay are
    // pending here; advancing by 2 then passes both.
    work.reset();
    harness.advance(2);
    EXPECT_FALSE(ran);
    EXPECT_EQ(harness.scheduler().scheduledCount(), 0u);
}

TEST(PendingTickWork, RequestValuesHaveQuietDefaults)
{
    QWidget screen;
    EXPECT_FALSE(Platform::View::Environment::value(&screen, requestSignals).has_value());
    Platform::View::Environment::value(&screen, onPendingCreated)(nullptr); // a no-op, callable
    int heard = 0;
    auto* child = new QWidget(&screen);
    // The observer sits on the child while the value is set on its parent, so the count also
    // proves that the change travels down the widget tree. A total of 1 further means that
    // observing does not itself report the current value.
    Platform::View::Environment::observe<std::optional<Halvorn::RequestSignals>>(child, requestSignals, [&](const auto&) { ++heard; });
    Halvorn::RequestSignals phone;
    phone.unsent = true;
    Platform::View::Environment::set(&screen, requestSignals, std::optional(phone));
    // This optional is a fresh object, so silence here rests on comparing contents, not identity.
    Platform::View::Environment::set(&screen, requestSignals, std::optional(phone));
    EXPECT_EQ(heard, 1) << "equal values do not notify";
}
