/*
 * Tests two schedulers: VirtualScheduler, which runs due actions when a test advances its clock,
 * and TimerScheduler, which runs them from the Qt event loop once their delay has passed.
 */
#include "PlatformCloud/Scheduler.h"

#include <QTest>
#include <gtest/gtest.h>
#include <vector>

using namespace Platform::Cloud;

TEST(VirtualScheduler, RunsDueActionsInTimeOrderWithTheClockAtEachActionsTime)
{
    VirtualScheduler scheduler(Platform::Date(1000));
    std::vector<std::pair<int, double>> ran;
    const auto record = [&](int id) { return [&, id] { ran.emplace_back(id, scheduler.now().secondsSince1970()); }; };
    scheduler.schedule(5, record(2));
    scheduler.schedule(1, [&] {
        ran.emplace_back(1, scheduler.now().secondsSince1970());
        scheduler.schedule(2, record(3)); // falls due at 1003, inside the same advance
    });
    scheduler.schedule(30, record(4));

    scheduler.advance(10);
    // From a start at 1000, delays 1 and 5 fall due at 1001 and 1005, so the action added at 1001
    // runs between them.
    EXPECT_EQ(ran, (std::vector<std::pair<int, double>>{{1, 1001}, {3, 1003}, {2, 1005}}));
    EXPECT_EQ(scheduler.now(), Platform::Date(1010));
    EXPECT_EQ(scheduler.scheduledCount(), 1u);
    scheduler.advance(20);
    EXPECT_EQ(ran.back(), (std::pair<int, double>{4, 1030}));
}

TEST(TimerScheduler, RunsAnActionOnTheEventLoopAfterItsDelay)
{
    TimerScheduler scheduler;
    int ran = 0;
    scheduler.schedule(0.005, [&] { ++ran; });
    scheduler.schedule(0, [&] { ran += 10; });
    EXPECT_EQ(ran, 0) << "never inside the call";
    // 11 is 1 + 10, so each action ran exactly once, in either order.
    ASSERT_TRUE(QTest::qWaitFor([&] { return ran == 11; }, 2000));
}
