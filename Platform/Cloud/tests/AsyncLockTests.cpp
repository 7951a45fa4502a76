#include "AsyncLock.h"

#include <TestSupport/EventLoop.h>

#include <QString>
#include <QStringList>
#include <gtest/gtest.h>

#include <coroutine>
#include <exception>
#include <optional>
#include <stdexcept>
#include <utility>

using Platform::Cloud::detail::AsyncLock;

namespace {

// A coroutine whose frame the test owns: it starts at once and stays until the test destroys it,
// finished or not, as the frame of an operation torn down halfway would go.
class OwnedTurn {
public:
    struct promise_type {
        OwnedTurn get_return_object() { return OwnedTurn(std::coroutine_handle<promise_type>::from_promise(*this)); }
        std::suspend_never initial_suspend() noexcept { return {}; }
        std::suspend_always final_suspend() noexcept { return {}; }
        void return_void() {}
        void unhandled_exception() { std::terminate(); }
    };

    explicit OwnedTurn(std::coroutine_handle<promise_type> frame) : m_frame(frame) {}
    OwnedTurn(OwnedTurn&& other) noexcept : m_frame(std::exchange(other.m_frame, {})) {}
    OwnedTurn& operator=(OwnedTurn&&) = delete;
    ~OwnedTurn() { destroy(); }

    void destroy()
    {
        if (m_frame)
            std::exchange(m_frame, {}).destroy();
    }

private:
    std::coroutine_handle<promise_type> m_frame;
};

// What a holder of the lock waits for while it holds it (its request); the test answers it.
class Answer {
public:
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> waiting) { m_waiting = waiting; }
    void await_resume() const
    {
        if (m_failed)
            throw std::runtime_error("the answer failed");
    }
    void give() { std::exchange(m_waiting, {}).resume(); }
    void fail()
    {
        m_failed = true;
        give();
    }
    bool awaited() const { return bool(m_waiting); }

private:
    std::coroutine_handle<> m_waiting;
    bool m_failed = false;
};

OwnedTurn takesTurn(AsyncLock& lock, Answer& answer, QStringList& log, QString name)
{
    try {
        const auto turn = co_await lock.acquire();
        log.append(name + QStringLiteral(" holds"));
        co_await answer;
        log.append(name + QStringLiteral(" done"));
    } catch (const std::runtime_error&) {
        log.append(name + QStringLiteral(" failed"));
    }
}

bool runsUntil(const std::function<bool()>& done)
{
    return TestSupport::turnEventLoopUntil(done, std::chrono::seconds(5));
}

} // namespace

// The holder is torn down while it waits for its answer: the lock goes to the next in line.
TEST(AsyncLockGivenUp, ByAHolderDestroyedWhileItWaits)
{
    AsyncLock lock;
    QStringList log;
    Answer first, second;
    std::optional<OwnedTurn> a(takesTurn(lock, first, log, QStringLiteral("a")));
    std::optional<OwnedTurn> b(takesTurn(lock, second, log, QStringLiteral("b")));
    ASSERT_EQ(log, QStringList{QStringLiteral("a holds")});

    a.reset();
    ASSERT_TRUE(runsUntil([&] { return second.awaited(); })) << log.join(u", ").toStdString();
    second.give();
    EXPECT_EQ(log, (QStringList{QStringLiteral("a holds"), QStringLiteral("b holds"), QStringLiteral("b done")}));
    b.reset();
    EXPECT_FALSE(lock.isHeld());
}

// The holder's answer fails: the lock goes with the error to the next in line.
TEST(AsyncLockGivenUp, ByAHolderWhoseAnswerFailed)
{
    AsyncLock lock;
    QStringList log;
    Answer first, second;
    std::optional<OwnedTurn> a(takesTurn(lock, first, log, QStringLiteral("a")));
    std::optional<OwnedTurn> b(takesTurn(lock, second, log, QStringLiteral("b")));

    first.fail();
    ASSERT_TRUE(runsUntil([&] { return second.awaited(); })) << log.join(u", ").toStdString();
    second.give();
    EXPECT_EQ(log, (QStringList{QStringLiteral("a holds"), QStringLiteral("a failed"), QStringLiteral("b holds"),
                                QStringLiteral("b done")}));
    EXPECT_FALSE(lock.isHeld());
}

namespace {

struct TornDownWaiterCase {
    const char* name;
    // Torn down after the holder gave the lock up and handed it to the waiter, before the waiter ran;
    // else while it still waits in the queue.
    bool afterHandOver;
};

class AsyncLockTornDownWaiter : public ::testing::TestWithParam<TornDownWaiterCase> {};

} // namespace

// A waiter torn down in the queue, or after the lock was handed to it but before its turn came to
// run, is passed over: the lock goes to the one after it, and is free once that one is done.
TEST_P(AsyncLockTornDownWaiter, IsPassedOverForTheNextInLine)
{
    AsyncLock lock;
    QStringList log;
    Answer first, second, third;
    std::optional<OwnedTurn> a(takesTurn(lock, first, log, QStringLiteral("a")));
    std::optional<OwnedTurn> b(takesTurn(lock, second, log, QStringLiteral("b")));
    std::optional<OwnedTurn> c(takesTurn(lock, third, log, QStringLiteral("c")));

    if (!GetParam().afterHandOver)
        b.reset();
    first.give();
    if (GetParam().afterHandOver)
        b.reset();
    ASSERT_TRUE(runsUntil([&] { return third.awaited(); })) << "the lock stayed with the torn-down waiter: "
                                                            << log.join(u", ").toStdString();
    third.give();
    EXPECT_EQ(log, (QStringList{QStringLiteral("a holds"), QStringLiteral("a done"), QStringLiteral("c holds"),
                                QStringLiteral("c done")}));
    a.reset();
    c.reset();
    EXPECT_FALSE(lock.isHeld()) << "the lock stayed with nobody to give it up";

    // Free again, it is had at once.
    Answer fourth;
    std::optional<OwnedTurn> d(takesTurn(lock, fourth, log, QStringLiteral("d")));
    EXPECT_EQ(log.last(), QStringLiteral("d holds"));
    fourth.give();
    d.reset();
    EXPECT_FALSE(lock.isHeld());
}

INSTANTIATE_TEST_SUITE_P(Cases, AsyncLockTornDownWaiter,
                         ::testing::Values(TornDownWaiterCase{"InTheQueue", false},
                                           TornDownWaiterCase{"AfterTheLockWasHandedToIt", true}),
                         [](const ::testing::TestParamInfo<TornDownWaiterCase>& info) { return std::string(info.param.name); });
