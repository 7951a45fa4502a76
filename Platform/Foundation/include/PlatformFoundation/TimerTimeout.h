#pragma once

#include <QObject>
#include <QTimer>

#include <coroutine>
#include <memory>

namespace Platform {

// Awaits the next timeout of a timer: `TimerTimeout fired(timer); co_await fired.next();`. The state stays
// in a named local; what is awaited is a plain pointer to it, which the compiler may copy freely.
//
// The generic signal awaiter hands the timer's private-signal tag on to its slot as a reference bound to
// null when the call is queued, which the undefined-behaviour sanitizer stops on. This slot takes no
// argument, so the tag is never touched. As with the generic awaiter, the waiter resumes from the event
// loop (a queued call on the timer), never inside the timer's own emission, and a timer destroyed first
// takes the pending call with it. A call already queued when the wait ended (a second timeout, or the
// awaiting coroutine destroyed) finds the wait over and does nothing.
class TimerTimeout {
public:
    explicit TimerTimeout(QTimer& timer) : m_timer(timer) {}
    ~TimerTimeout()
    {
        *m_over = true;
        QObject::disconnect(m_connection);
    }
    TimerTimeout(const TimerTimeout&) = delete;
    TimerTimeout& operator=(const TimerTimeout&) = delete;

    struct Waiter {
        TimerTimeout* owner;
        bool await_ready() const noexcept { return false; }
        void await_suspend(std::coroutine_handle<> waiting) const { owner->suspend(waiting); }
        void await_resume() const noexcept {}
    };
    Waiter next() { return Waiter{this}; }

private:
    void suspend(std::coroutine_handle<> waiting)
    {
        m_connection = QObject::connect(
            &m_timer, &QTimer::timeout, &m_timer,
            [this, waiting, over = m_over] {
                if (*over)
                    return;
                *over = true;
                QObject::disconnect(m_connection);
                waiting.resume();
            },
            Qt::QueuedConnection);
    }

    QTimer& m_timer;
    QMetaObject::Connection m_connection;
    std::shared_ptr<bool> m_over = std::make_shared<bool>(false);
};

} // namespace Platform
