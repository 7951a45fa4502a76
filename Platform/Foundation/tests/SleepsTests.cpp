/*
 * Checks coroutine waits that sleep on a scheduler and answer true when their time comes, false
 * when they are ended. The two ways differ in when the coroutine goes on: a due time only queues
 * the resumption for a later turn of the event loop, while end() resumes it before returning. The
 * tests therefore advance virtual time and turn the loop as separate steps, looking at the answer
 * after each.
 */
#include "PlatformFoundation/Sleeps.h"

#include <QCoreApplication>
#include <gtest/gtest.h>

#include <coroutine>
#include <exception>
#include <memory>
#include <optional>

namespace {

// A detached coroutine, as the owners of sleeps start them: it runs to its first suspension at once and
// frees its own frame when it ends.
struct SleepsDetached {
    struct promise_type {
        SleepsDetached get_return_object() { return {}; }
        std::suspend_never initial_suspend() noexcept { return {}; }
        std::suspend_never final_suspend() noexcept { return {}; }
        void return_void() {}
        // Nobody awaits a detached coroutine, so an exception would have no one to reach.
        void unhandled_exception() { std::terminate(); }
    };
};

// Notes what the wait answered; `alive` goes with the frame, so the test sees the frame freed.
SleepsDetached sleepOnce(std::shared_ptr<Platform::Sleeps> sleeps, double seconds, std::optional<bool>* answer,
                         std::shared_ptr<int> alive)
{
    *answer = co_await Platform::Sleeps::wait(sleeps, seconds);
    alive.reset();
}

void drainSleepsEvents()
{
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents();
}

struct SleepsWorld {
    std::shared_ptr<Platform::VirtualScheduler> scheduler = std::make_shared<Platform::VirtualScheduler>();
    std::shared_ptr<Platform::Sleeps> sleeps = std::make_shared<Platform::Sleeps>(scheduler);
    std::optional<bool> answer;
    std::shared_ptr<int> alive = std::make_shared<int>(0);
    // Must stay below alive, since members are initialised in the order they are declared.
    std::weak_ptr<int> watched = alive;
};

TEST(Sleeps, TheTimeComingResumesTheWaitInALaterTurnAnsweringTrue)
{
    SleepsWorld world;
    // Moving gives the coroutine the only strong reference; a copy left in world would keep
    // watched from ever expiring.
    sleepOnce(world.sleeps, 10, &world.answer, std::move(world.alive));
    world.scheduler->advance(9.9);
    drainSleepsEvents();
    // This asks whether the optional is still empty, not whether the answer is false; a given
    // answer is compared with true or false by EXPECT_EQ.
    EXPECT_FALSE(world.answer);
    world.scheduler->advance(0.1);
    EXPECT_FALSE(world.answer) << "never inside the scheduler's run of due actions";
    drainSleepsEvents();
    EXPECT_EQ(world.answer, true);
    EXPECT_TRUE(world.watched.expired());
    EXPECT_EQ(world.sleeps->waitingCount(), 0u);
}

TEST(Sleeps, EndingResumesEveryWaitAtOnceAnsweringFalseAndTakesItsWakeUpOff)
{
    SleepsWorld world;
    std::optional<bool> second;
    sleepOnce(world.sleeps, 10, &world.answer, std::move(world.alive));
    sleepOnce(world.sleeps, 3600, &second, nullptr);
    ASSERT_EQ(world.scheduler->scheduledCount(), 2u);

    world.sleeps->end();
    EXPECT_EQ(world.answer, false);
    EXPECT_EQ(second, false);
    EXPECT_TRUE(world.watched.expired());
    EXPECT_EQ(world.scheduler->scheduledCount(), 0u);

    std::optional<bool> later;
    sleepOnce(world.sleeps, 1, &later, nullptr);
    EXPECT_EQ(later, false) << "a wait begun after the end ends at once";
    EXPECT_EQ(world.scheduler->scheduledCount(), 0u);
}

TEST(Sleeps, AWakeUpAlreadyQueuedWhenTheWaitIsEndedResumesNothingTwice)
{
    SleepsWorld world;
    sleepOnce(world.sleeps, 1, &world.answer, std::move(world.alive));
    // The due time has passed and the wake-up is queued, but the loop has not turned, so end()
    // comes first and answers false. The queued wake-up must then find the wait over: the
    // coroutine has finished and freed its frame, and resuming it again would be undefined
    // behaviour.
    world.scheduler->advance(1);
    world.sleeps->end();
    EXPECT_EQ(world.answer, false);
    drainSleepsEvents();
    EXPECT_EQ(world.answer, false);
    EXPECT_TRUE(world.watched.expired());
}

} // namespace
