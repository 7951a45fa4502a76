/*
 * Checks how scheduled actions run, under a clock moved by hand and under the real event loop. The
 * virtual scheduler's time changes only when a test advances it, so due times can be compared
 * exactly; the timer scheduler needs the loop to turn, so its test waits in real time. Scheduling
 * gives a token for cancelling, and the actions write into locals of the test, which are checked
 * after the advance or the wait.
 */
#include "PlatformFoundation/Scheduler.h"

#include <QTest>
#include <gtest/gtest.h>
#include <memory>
#include <vector>

using namespace Platform;

TEST(VirtualScheduler, RunsDueActionsInTimeOrderWithTheClockAtEachActionsTime)
{
    VirtualScheduler scheduler(Date(1000));
    std::vector<std::pair<int, double>> ran;
    // The inner lambda copies id, because the parameter is gone by the time the action runs; ran
    // and scheduler are held by reference and must still exist then.
    const auto record = [&](int id) { return [&, id] { ran.emplace_back(id, scheduler.now().secondsSince1970()); }; };
    scheduler.schedule(5, record(2));
    scheduler.schedule(1, [&] {
        ran.emplace_back(1, scheduler.now().secondsSince1970());
        scheduler.schedule(2, record(3)); // falls due at 1003, inside the same advance
    });
    scheduler.schedule(30, record(4));

    // From 1000 the clock reaches 1001, where the action adds one for 1003 that overtakes the one
    // already set for 1005. It then goes on to 1010, leaving 1030 still 20 seconds away.
    scheduler.advance(10);
    EXPECT_EQ(ran, (std::vector<std::pair<int, double>>{{1, 1001}, {3, 1003}, {2, 1005}}));
    EXPECT_EQ(scheduler.now(), Date(1010));
    EXPECT_EQ(scheduler.scheduledCount(), 1u);
    EXPECT_DOUBLE_EQ(scheduler.secondsUntilNext(), 20);
    scheduler.advance(20);
    EXPECT_EQ(ran.back(), (std::pair<int, double>{4, 1030}));
    // A negative answer means that nothing is scheduled.
    EXPECT_LT(scheduler.secondsUntilNext(), 0);
}

TEST(VirtualScheduler, EqualTimesRunInTheOrderScheduledAndZeroDelayWaitsForTheNextTurn)
{
    VirtualScheduler scheduler(Date(0));
    std::vector<int> ran;
    // Even ids ask for 0 seconds, odd ones for -3. A negative delay counts as zero: taken as an
    // earlier due time, it would put 1 and 3 ahead of 0.
    for (int id = 0; id < 5; ++id)
        scheduler.schedule(id % 2 == 0 ? 0 : -3, [&, id] { ran.push_back(id); });
    EXPECT_TRUE(ran.empty()) << "never inside the call";
    scheduler.runDue();
    EXPECT_EQ(ran, (std::vector<int>{0, 1, 2, 3, 4}));
    EXPECT_EQ(scheduler.now(), Date(0));
}

TEST(VirtualScheduler, CancelledActionsNeverRunAndStaleTokensAreIgnored)
{
    VirtualScheduler scheduler(Date(0));
    std::vector<int> ran;
    const auto first = scheduler.schedule(1, [&] { ran.push_back(1); });
    const auto second = scheduler.schedule(1, [&] { ran.push_back(2); });
    // Declared before the cancelling action, which holds it by reference and so reads the token
    // assigned after it was scheduled, not this 0.
    Scheduler::Token third = 0;
    // An action cancelling a later one, as a view does when a newer request replaces an older one.
    scheduler.schedule(0.5, [&] { scheduler.cancel(third); });
    third = scheduler.schedule(2, [&] { ran.push_back(3); });

    EXPECT_TRUE(scheduler.isScheduled(first));
    scheduler.cancel(first);
    EXPECT_FALSE(scheduler.isScheduled(first));
    scheduler.cancel(first);
    scheduler.cancel(0);
    scheduler.advance(5);
    EXPECT_EQ(ran, (std::vector<int>{2}));
    EXPECT_FALSE(scheduler.isScheduled(second)) << "ran";
    scheduler.cancel(second);
    EXPECT_EQ(scheduler.scheduledCount(), 0u);
}

TEST(VirtualScheduler, GuardedActionsOfADeadOwnerNeverRun)
{
    VirtualScheduler scheduler(Date(0));
    // Every action adds a different power of ten, so the sum tells which ones ran: 101 is 1 for
    // the living QObject and 100 for the living shared pointer.
    int ran = 0;
    auto living = std::make_unique<QObject>();
    auto dying = std::make_unique<QObject>();
    scheduler.after(1, living.get(), [&] { ran += 1; });
    scheduler.after(1, dying.get(), [&] { ran += 10; });
    auto sharedLiving = std::make_shared<int>(0);
    auto sharedDying = std::make_shared<int>(0);
    scheduler.after(1, sharedLiving, [&] { ran += 100; });
    scheduler.after(1, sharedDying, [&] { ran += 1000; });
    const auto cancelled = scheduler.after(1, living.get(), [&] { ran += 10000; });
    scheduler.cancel(cancelled);

    dying.reset();
    // This ends the owner only because the scheduler keeps no strong reference to it; otherwise
    // 1000 would be added too.
    sharedDying.reset();
    scheduler.advance(1);
    EXPECT_EQ(ran, 101);
}

TEST(TimerScheduler, RunsOnTheEventLoopAfterItsDelayAndHonoursCancelAndGuards)
{
    TimerScheduler scheduler;
    int ran = 0;
    scheduler.schedule(0.005, [&] { ++ran; });
    scheduler.schedule(0, [&] { ran += 10; });
    const auto cancelled = scheduler.schedule(0, [&] { ran += 100; });
    auto owner = std::make_unique<QObject>();
    scheduler.after(0, owner.get(), [&] { ran += 1000; });
    EXPECT_EQ(ran, 0) << "never inside the call";
    EXPECT_TRUE(scheduler.isScheduled(cancelled));
    scheduler.cancel(cancelled);
    owner.reset();
    // 11 is 1 from the 5 ms action and 10 from the zero delay one. The 2000 ms are only an upper
    // limit, as the wait stops once the sum is right.
    ASSERT_TRUE(QTest::qWaitFor([&] { return ran == 11; }, 2000));
    EXPECT_FALSE(scheduler.isScheduled(cancelled));
    // Nothing else arrives late.
    QTest::qWait(10);
    EXPECT_EQ(ran, 11);
}
