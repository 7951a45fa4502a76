/*
 * Runs the boot-time scheduler on a real event loop. The tests check that due actions wait for a
 * later turn, that cancelled ones never run, and that a long delay does not fire early.
 */
#include <PlatformDesktop/BootTimeScheduler.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <gtest/gtest.h>

#include <vector>

namespace {

// Turns the event loop until `done` holds; false after `limitMs` of waiting for events.
bool turnUntil(const std::function<bool()>& done, int limitMs = 5000)
{
    QElapsedTimer timer;
    timer.start();
    // The condition is tested before the limit, so one that came true on the last pass still
    // counts.
    while (!done()) {
        if (timer.elapsed() > limitMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    }
    return true;
}

TEST(BootTimeScheduler, RunsDueActionsOnALaterTurnAndDropsCancelledOnes)
{
    Platform::Desktop::BootTimeScheduler scheduler;
    std::vector<int> ran;
    const auto first = scheduler.schedule(0, [&] { ran.push_back(1); });
    const auto dropped = scheduler.schedule(0, [&] { ran.push_back(2); });
    // A negative delay is accepted and counts as already due.
    const auto third = scheduler.schedule(-5, [&] {
        ran.push_back(3);
        // An action may schedule another.
        scheduler.schedule(0, [&] { ran.push_back(4); });
    });
    EXPECT_TRUE(ran.empty()) << "never inside the call";
    EXPECT_TRUE(scheduler.isScheduled(first));
    scheduler.cancel(dropped);
    EXPECT_FALSE(scheduler.isScheduled(dropped));

    // Three entries are 1, 3 and the 4 that 3 schedules.
    ASSERT_TRUE(turnUntil([&] { return ran.size() == 3; }));
    // Sorted because the test leaves the order among due actions open.
    std::sort(ran.begin(), ran.end());
    EXPECT_EQ(ran, (std::vector<int>{1, 3, 4}));
    EXPECT_FALSE(scheduler.isScheduled(first));
    EXPECT_FALSE(scheduler.isScheduled(third));
    scheduler.cancel(first); // already run: ignored
    scheduler.cancel(0);
}

TEST(BootTimeScheduler, ALongDelayWaits)
{
    Platform::Desktop::BootTimeScheduler scheduler;
    bool ran = false;
    // Cancelled below, so the test never waits the delay out.
    const auto token = scheduler.schedule(3600, [&] { ran = true; });
    QCoreApplication::processEvents();
    EXPECT_FALSE(ran);
    EXPECT_TRUE(scheduler.isScheduled(token));
    scheduler.cancel(token);
    EXPECT_FALSE(scheduler.isScheduled(token));
}

} // namespace
