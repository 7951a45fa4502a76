#pragma once

#include <QCoreApplication>
#include <QMetaObject>
#include <coroutine>
#include <deque>

namespace Platform::Cloud::detail {

// Resumes a coroutine on a later turn of the main event loop, never inside the caller's stack.
inline void resumeLater(std::coroutine_handle<> handle)
{
    QMetaObject::invokeMethod(QCoreApplication::instance(), [handle] { handle.resume(); }, Qt::QueuedConnection);
}

// co_await NextTurn{} lets the event loop run once before going on.
struct NextTurn {
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> handle) const { resumeLater(handle); }
    void await_resume() const noexcept {}
};

// A first-come, first-served lock for coroutines of the main thread. The holder keeps the guard
// returned by co_await acquire(); releasing hands the lock to the next waiter on a later turn.
class AsyncLock {
public:
    class Guard {
    public:
        explicit Guard(AsyncLock* lock) : m_lock(lock) {}
        Guard(Guard&& other) noexcept : m_lock(std::exchange(other.m_lock, nullptr)) {}
        Guard& operator=(Guard&&) = delete;
        ~Guard()
        {
            if (m_lock)
                m_lock->release();
        }

    private:
        AsyncLock* m_lock;
    };

    struct Acquire {
        AsyncLock& lock;
        bool await_ready() const noexcept
        {
            if (lock.m_held)
                return false;
            lock.m_held = true;
            return true;
        }
        void await_suspend(std::coroutine_handle<> handle) const { lock.m_waiters.push_back(handle); }
        Guard await_resume() const noexcept { return Guard(&lock); }
    };

    Acquire acquire() { return Acquire{*this}; }
    bool isHeld() const { return m_held; }

private:
    void release()
    {
        if (m_waiters.empty()) {
            m_held = false;
            return;
        }
        // The lock stays held: it passes straight to the next waiter.
        const std::coroutine_handle<> next = m_waiters.front();
        m_waiters.pop_front();
        resumeLater(next);
    }

    bool m_held = false;
    std::deque<std::coroutine_handle<>> m_waiters;
};

} // namespace Platform::Cloud::detail
