#include "PlatformFoundation/TimerTimeout.h"

#include <QCoreApplication>
#include <QTimer>
#include <gtest/gtest.h>

#include <coroutine>
#include <exception>
#include <memory>
#include <optional>
#include <utility>

namespace {

// Runs to its first suspension at once; the frame stays until the test lets go of it, so a wait that
// never resumes (its timer destroyed first) is ended with the test instead of outliving it.
class TimerTimeoutWaiting {
public:
    struct promise_type {
        TimerTimeoutWaiting get_return_object()
        {
            return TimerTimeoutWaiting(std::coroutine_handle<promise_type>::from_promise(*this));
        }
        std::suspend_never initial_suspend() noexcept { return {}; }
        std::suspend_always final_suspend() noexcept { return {}; }
        void return_void() {}
        void unhandled_exception() { std::terminate(); }
    };

    TimerTimeoutWaiting(TimerTimeoutWaiting&& other) noexcept : m_frame(std::exchange(other.m_frame, {})) {}
    TimerTimeoutWaiting& operator=(TimerTimeoutWaiting&&) = delete;
    ~TimerTimeoutWaiting()
    {
        if (m_frame)
            m_frame.destroy();
    }

private:
    explicit TimerTimeoutWaiting(std::coroutine_handle<promise_type> frame) : m_frame(frame) {}
    std::coroutine_handle<promise_type> m_frame;
};

TimerTimeoutWaiting timerTimeoutWaiter(QTimer& timer, std::shared_ptr<int> resumed)
{
    Platform::TimerTimeout fired(timer);
    co_await fired.next();
    ++*resumed;
}

void timerTimeoutEmit(QTimer& timer)
{
    // The signal is private to the timer; its meta-method is how anything but a timer event emits it.
    ASSERT_TRUE(QMetaObject::invokeMethod(&timer, "timeout", Qt::DirectConnection));
}

} // namespace

TEST(TimerTimeout, ResumesOnceFromTheEventLoopAfterTheTimeout)
{
    QTimer timer;
    const auto resumed = std::make_shared<int>(0);
    const TimerTimeoutWaiting first = timerTimeoutWaiter(timer, resumed);
    QCoreApplication::processEvents();
    EXPECT_EQ(*resumed, 0) << "nothing fired yet";

    // Two timeouts before the loop turns queue two calls; the second finds the wait over.
    timerTimeoutEmit(timer);
    timerTimeoutEmit(timer);
    EXPECT_EQ(*resumed, 0) << "never inside the timer's own emission";
    QCoreApplication::processEvents();
    EXPECT_EQ(*resumed, 1);

    // A new wait on the same timer takes only the timeouts after it began.
    const TimerTimeoutWaiting second = timerTimeoutWaiter(timer, resumed);
    QCoreApplication::processEvents();
    EXPECT_EQ(*resumed, 1);
    timer.setSingleShot(true);
    timer.start(0);
    for (int turn = 0; turn < 10 && *resumed < 2; ++turn)
        QCoreApplication::processEvents();
    EXPECT_EQ(*resumed, 2);
}

TEST(TimerTimeout, ATimerDestroyedFirstTakesTheQueuedCallWithIt)
{
    const auto resumed = std::make_shared<int>(0);
    std::optional<TimerTimeoutWaiting> waiting;
    {
        auto timer = std::make_unique<QTimer>();
        waiting.emplace(timerTimeoutWaiter(*timer, resumed));
        timerTimeoutEmit(*timer);
    }
    QCoreApplication::processEvents();
    EXPECT_EQ(*resumed, 0);
}
