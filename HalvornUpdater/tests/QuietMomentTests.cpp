/*
 * Checks the rule that turns a moment and a "required" flag into an update trigger or none, one
 * table row per case, and apart from the table how moments compare and where the idle threshold
 * lies.
 */
#include <HalvornUpdater/QuietMoment.h>

#include <gtest/gtest.h>

#include <cmath>

using Halvorn::QuietMoment;
using Halvorn::UpdateTrigger;

namespace {

struct MomentCase {
    const char* name;
    QuietMoment moment;
    bool required;
    // Empty when the moment must not start an update.
    std::optional<UpdateTrigger> expected;
};

class Trigger : public ::testing::TestWithParam<MomentCase> {};

// The rows fix the precedence: a run in progress blocks even a required update, and a required one
// passes everything else. An optional update without a window is quiet even at idle 0; with a
// window it needs the full 600, so 599.9 and NaN give nothing.
TEST_P(Trigger, FollowsTheRule)
{
    EXPECT_EQ(GetParam().moment.trigger(GetParam().required), GetParam().expected);
}

// Fields: run, sync, setUp, window, idle, other.
INSTANTIATE_TEST_SUITE_P(
    Table, Trigger,
    ::testing::Values(
        MomentCase{"noWindow", {false, false, true, false, 0, false}, false, UpdateTrigger::quiet},
        MomentCase{"windowIdle600", {false, false, true, true, 600, false}, false, UpdateTrigger::idle},
        MomentCase{"windowIdle599_9", {false, false, true, true, 599.9, false}, false, std::nullopt},
        MomentCase{"windowIdleNaN", {false, false, true, true, NAN, false}, false, std::nullopt},
        MomentCase{"syncWriting", {false, true, true, false, 900, false}, false, std::nullopt},
        MomentCase{"notSetUp", {false, false, false, false, 900, false}, false, std::nullopt},
        MomentCase{"otherInstanceOnly", {false, false, true, false, 900, true}, false, std::nullopt},
        MomentCase{"runInProgress", {true, false, true, false, 900, false}, false, std::nullopt},
        MomentCase{"requiredDespiteEverythingButARun", {false, true, false, true, 0, true}, true, UpdateTrigger::required},
        MomentCase{"requiredCalm", {false, false, true, false, 0, false}, true, UpdateTrigger::required},
        MomentCase{"requiredDuringARun", {true, false, true, false, 900, false}, true, std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(QuietMoment, ANaNMomentEqualsNoMoment)
{
    const QuietMoment a{false, false, true, true, NAN, false};
    // NaN is unequal to itself, so even the same object differs from itself here.
    EXPECT_FALSE(a == a);
    const QuietMoment b{false, false, true, true, 10, false};
    EXPECT_TRUE(b == b);
    EXPECT_EQ(QuietMoment::idleThreshold, 600);
}

} // namespace
