/*
 * Suspends coroutines until their scheduled time comes or the owner ends the waits. Suspending
 * lists a Waiting and schedules its wake-up, which posts the resumption to the event loop, so end
 * can still come in between. Whichever path arrives first empties the handle, and the later one
 * finds nothing to resume.
 */
#include "PlatformFoundation/Sleeps.h"

#include <QCoreApplication>

#include <algorithm>
#include <utility>

namespace Platform {

struct Sleeps::Waiting {
    std::coroutine_handle<> handle;
    Scheduler::Token token = 0;
    bool ended = false;
};

void Sleeps::Awaiter::await_suspend(std::coroutine_handle<> handle)
{
    m_waiting = std::make_shared<Waiting>();
    m_waiting->handle = handle;
    m_sleeps->m_waiting.push_back(m_waiting);
    // The action holds weak pointers only, so a pending wake-up keeps neither the Sleeps nor the
    // wait alive.
    m_waiting->token = m_sleeps->m_scheduler->schedule(
        m_seconds, [sleeps = std::weak_ptr<Sleeps>(m_sleeps), waiting = std::weak_ptr<Waiting>(m_waiting)] {
            if (const auto alive = sleeps.lock())
                if (const auto still = waiting.lock())
                    wake(alive, still);
        });
}

bool Sleeps::Awaiter::await_resume() const noexcept
{
    // No Waiting exists when await_ready found the waits already ended, so that case gives false
    // too.
    return m_waiting && !m_waiting->ended;
}

void Sleeps::wake(const std::shared_ptr<Sleeps>& sleeps, const std::shared_ptr<Waiting>& waiting)
{
    waiting->token = 0;
    QCoreApplication* application = QCoreApplication::instance();
    if (!application) {
        sleeps->resume(waiting, false);
        return;
    }
    QMetaObject::invokeMethod(
        application,
        [sleeps = std::weak_ptr<Sleeps>(sleeps), waiting = std::weak_ptr<Waiting>(waiting)] {
            // The owner may have ended the wait meanwhile, which resumed it already.
            const auto alive = sleeps.lock();
            if (const auto still = waiting.lock(); alive && still && still->handle)
                alive->resume(still, false);
        },
        Qt::QueuedConnection);
}

void Sleeps::resume(const std::shared_ptr<Waiting>& waiting, bool ended)
{
    m_waiting.erase(std::remove(m_waiting.begin(), m_waiting.end(), waiting), m_waiting.end());
    waiting->ended = ended;
    if (const std::coroutine_handle<> handle = std::exchange(waiting->handle, {}))
        handle.resume();
}

void Sleeps::end()
{
    m_ended = true;
    // The member list is emptied before the first resume, so a coroutine that calls end again from
    // here cannot disturb this loop.
    for (const std::shared_ptr<Waiting>& waiting : std::exchange(m_waiting, {})) {
        m_scheduler->cancel(std::exchange(waiting->token, 0));
        waiting->ended = true;
        if (const std::coroutine_handle<> handle = std::exchange(waiting->handle, {}))
            handle.resume();
    }
}

} // namespace Platform
