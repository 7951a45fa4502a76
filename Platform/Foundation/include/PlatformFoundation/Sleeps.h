#pragma once

#include "PlatformFoundation/Scheduler.h"

#include <coroutine>
#include <memory>
#include <vector>

namespace Platform {

// The waits one owner's coroutines make on a scheduler, which the owner can end. A coroutine waits with
// `if (!co_await Sleeps::wait(sleeps, seconds)) co_return;`: true when the time came (resumed in a later
// turn of the event loop, never inside the scheduler's run of due actions), false when the wait was ended.
//
// A detached coroutine asleep when its owner goes would otherwise stay suspended with nothing left to
// resume it, keeping its frame and everything the frame holds for good. The owner calls end() when it
// stops or goes: every waiting coroutine resumes at once, inside that call, and its wake-up is taken off
// the scheduler; a wait begun after it ends at once. Main thread only.
class Sleeps {
public:
    explicit Sleeps(std::shared_ptr<Scheduler> scheduler) : m_scheduler(std::move(scheduler)) {}
    Sleeps(const Sleeps&) = delete;
    Sleeps& operator=(const Sleeps&) = delete;

    struct Waiting;
    class Awaiter {
    public:
        Awaiter(std::shared_ptr<Sleeps> sleeps, double seconds) : m_sleeps(std::move(sleeps)), m_seconds(seconds) {}
        bool await_ready() const noexcept { return m_sleeps->m_ended; }
        void await_suspend(std::coroutine_handle<> handle);
        bool await_resume() const noexcept;

    private:
        std::shared_ptr<Sleeps> m_sleeps;
        double m_seconds;
        std::shared_ptr<Waiting> m_waiting;
    };

    // Held strongly by the waiting coroutine, so the waits outlive an owner that forgot to end them only
    // as long as they wait.
    static Awaiter wait(std::shared_ptr<Sleeps> sleeps, double seconds) { return Awaiter(std::move(sleeps), seconds); }

    void end();
    bool isEnded() const { return m_ended; }
    std::size_t waitingCount() const { return m_waiting.size(); }

private:
    static void wake(const std::shared_ptr<Sleeps>& sleeps, const std::shared_ptr<Waiting>& waiting);
    void resume(const std::shared_ptr<Waiting>& waiting, bool ended);

    std::shared_ptr<Scheduler> m_scheduler;
    std::vector<std::shared_ptr<Waiting>> m_waiting;
    bool m_ended = false;
};

} // namespace Platform
