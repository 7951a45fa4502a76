/*
 * Checks that MinuteTicker fires on whole wall-clock minutes, keeps at most one timer armed, and
 * cancels it when stopped or destroyed. The tests drive virtual time and read the scheduler's
 * count of pending actions, so a leftover timer shows up as a number. For the clock jump, a
 * scheduler of their own separates wall time from timer time.
 */
#include <PlatformView/UiScheduler.h>
#include <PlatformViewTesting/Harness.h>

#include <gtest/gtest.h>
#include <cmath>

using namespace Platform;

TEST(MinuteTicker, FiresOnEveryWholeMinuteAndIsTheOnlyThingAnIdleWindowSchedules)
{
    // 12:00:37.25 UTC
    View::Testing::Harness harness(Date(1'700'000'000.0 - std::fmod(1'700'000'000.0, 60) + 37.25));
    // The start lies 37.25 s into a minute, so the first tick is due after 22.75 s.
    View::MinuteTicker ticker;
    std::vector<double> fired;
    QObject::connect(&ticker, &View::MinuteTicker::minuteStarted, [&] { fired.push_back(harness.scheduler().now().secondsSince1970()); });
    ticker.start();
    ticker.start();
    EXPECT_EQ(harness.scheduler().scheduledCount(), 1u) << "starting twice arms once";

    // Ticks fall at 22.75, 82.75, 142.75, 202.75 and 262.75 s. The next, at 322.75 s, lies beyond
    // the 300 s but is already armed, hence the count of 1 below.
    harness.advance(5 * 60);
    ASSERT_EQ(fired.size(), 5u);
    for (double at : fired)
        EXPECT_EQ(std::fmod(at, 60.0), 0.0) << "aligned to the wall-clock minute";
    EXPECT_DOUBLE_EQ(fired[1] - fired[0], 60);
    EXPECT_EQ(harness.scheduler().scheduledCount(), 1u);

    ticker.stop();
    EXPECT_EQ(harness.scheduler().scheduledCount(), 0u);
    harness.advance(120);
    EXPECT_EQ(fired.size(), 5u);
}

namespace {

// Timers that run on their own clock while the wall clock can jump, as Qt timers do when the system
// time is set.
class JumpingClockScheduler final : public Scheduler {
public:
    explicit JumpingClockScheduler(VirtualScheduler& timers) : m_timers(timers) {}
    // Only the wall clock is shifted. Delays and steadySeconds go straight to the wrapped
    // scheduler, so changing jump does not move a timer that is already armed.
    Date now() const override { return m_timers.now().addingSeconds(jump); }
    double steadySeconds() const override { return m_timers.steadySeconds(); }
    Token schedule(double delay, std::function<void()> action) override { return m_timers.schedule(delay, std::move(action)); }
    void cancel(Token token) override { m_timers.cancel(token); }
    bool isScheduled(Token token) const override { return m_timers.isScheduled(token); }
    double jump = 0;

private:
    VirtualScheduler& m_timers;
};

} // namespace

TEST(MinuteTicker, RealignsToTheWallClockMinuteAfterTheClockJumps)
{
    View::Testing::Harness harness(Date(6000.0 + 37.25));
    auto jumping = std::make_shared<JumpingClockScheduler>(harness.scheduler());
    // Has to come before the ticker starts, so that its first timer is armed through this
    // scheduler.
    View::setUiScheduler(jumping);
    View::MinuteTicker ticker;
    std::vector<double> fired;
    QObject::connect(&ticker, &View::MinuteTicker::minuteStarted, [&] { fired.push_back(jumping->now().secondsSince1970()); });
    ticker.start();

    jumping->jump = 5 * 60 + 17; // the wall clock moves on five minutes and 17 s at once
    harness.scheduler().advance(22.75);
    ASSERT_EQ(fired.size(), 1u);
    EXPECT_EQ(fired[0], 6000.0 + 60 + 5 * 60 + 17) << "the timer armed before the jump still runs";
    // The late tick came at 6377, 17 s into a minute, so the next is due 43 s later at 6420. A
    // fixed wait of 60 s would give 6437 instead.
    harness.scheduler().advance(60);
    ASSERT_EQ(fired.size(), 2u);
    EXPECT_EQ(std::fmod(fired[1], 60.0), 0.0) << "the next tick lands on a whole wall-clock minute again";
    EXPECT_EQ(fired[1], 6000.0 + 7 * 60);
}

TEST(MinuteTicker, ADestroyedTickerLeavesNothingBehind)
{
    View::Testing::Harness harness;
    {
        // The inner scope destroys the ticker without a call to stop(), so its destructor has to
        // cancel the timer.
        View::MinuteTicker ticker;
        ticker.start();
        EXPECT_EQ(harness.scheduler().scheduledCount(), 1u);
    }
    EXPECT_EQ(harness.scheduler().scheduledCount(), 0u);
}
