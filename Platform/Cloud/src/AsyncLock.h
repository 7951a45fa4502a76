#pragma once

#include <PlatformFoundation/Turns.h>

#include <QCoreApplication>
#include <QMetaObject>

#include <algorithm>
#include <coroutine>
#include <deque>
#include <memory>
#include <utility>

namespace Platform::Cloud::detail {

// Resumes a coroutine on a later turn of the main event loop, never inside the caller's stack.
inline void resumeLater(std::coroutine_handle<> handle)
{
    QMetaObject::invokeMethod(QCoreApplication::instance(), [handle] { handle.resume(); }, Qt::QueuedConnection);
}

// co_await NextTurn{} lets the event loop run once before going on. While the turns are being ended
// it goes on at once: the caller looks at `Platform::Turns::ending()` and stops.
struct NextTurn {
    bool await_ready() const noexcept { return Platform::Turns::ending(); }
    void await_suspend(std::coroutine_handle<> handle) const
    {
        Platform::Turns::post([handle] { handle.resume(); });
    }
    void await_resume() const noexcept {}
};

// A first-come, first-served lock for coroutines of the main thread. The holder keeps the guard
// returned by co_await acquire(); releasing hands the lock to the next waiter on a later turn. The
// lock is given up on every way out of its holder, a destroyed coroutine's included: the guard goes
// with the frame, a waiter destroyed in the queue leaves it, and one destroyed after the lock was
// handed to it, before it could run, hands it on.
class AsyncLock {
public:
    AsyncLock() = default;
    AsyncLock(const AsyncLock&) = delete;
    AsyncLock& operator=(const AsyncLock&) = delete;
    ~AsyncLock()
    {
        // Waiters that outlive the lock wait for ever, or get a guard of nothing.
        for (Acquire* waiter : m_waiters)
            waiter->m_lock = nullptr;
        if (m_handed)
            m_handed->m_lock = nullptr;
    }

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

    // The wait for the lock; it lives in the frame of the coroutine that waits.
    class Acquire {
    public:
        explicit Acquire(AsyncLock& lock) : m_lock(&lock) {}
        // Moved only on its way into co_await, before it waits.
        Acquire(Acquire&& other) noexcept : m_lock(std::exchange(other.m_lock, nullptr)) {}
        Acquire& operator=(Acquire&&) = delete;
        ~Acquire()
        {
            if (!m_lock)
                return;
            if (m_stage == Stage::queued) {
                auto& waiters = m_lock->m_waiters;
                waiters.erase(std::find(waiters.begin(), waiters.end(), this));
            } else if (m_stage == Stage::handed) {
                *m_alive = false;
                m_lock->m_handed = nullptr;
                m_lock->release();
            }
        }

        bool await_ready() noexcept
        {
            if (!m_lock || m_lock->m_held)
                return false;
            m_lock->m_held = true;
            m_stage = Stage::holding;
            return true;
        }
        void await_suspend(std::coroutine_handle<> handle)
        {
            m_waiting = handle;
            if (!m_lock)
                return;
            m_stage = Stage::queued;
            m_lock->m_waiters.push_back(this);
        }
        Guard await_resume() noexcept
        {
            if (m_lock && m_lock->m_handed == this)
                m_lock->m_handed = nullptr;
            m_stage = Stage::holding;
            return Guard(m_lock);
        }

    private:
        friend class AsyncLock;
        enum class Stage { waiting, queued, handed, holding };

        AsyncLock* m_lock;
        Stage m_stage = Stage::waiting;
        std::coroutine_handle<> m_waiting;
        // Whether the frame is still there when the turn handed to it comes.
        std::shared_ptr<bool> m_alive;
    };

    Acquire acquire() { return Acquire(*this); }
    bool isHeld() const { return m_held; }

private:
    void release()
    {
        if (m_waiters.empty()) {
            m_held = false;
            return;
        }
        // The lock stays held: it passes straight to the next waiter.
        Acquire* next = m_waiters.front();
        m_waiters.pop_front();
        next->m_stage = Acquire::Stage::handed;
        next->m_alive = std::make_shared<bool>(true);
        m_handed = next;
        Platform::Turns::post([alive = next->m_alive, handle = next->m_waiting] {
            if (*alive)
                handle.resume();
        });
    }

    bool m_held = false;
    std::deque<Acquire*> m_waiters;
    // The waiter the lock was handed to, until it runs.
    Acquire* m_handed = nullptr;
};

} // namespace Platform::Cloud::detail
