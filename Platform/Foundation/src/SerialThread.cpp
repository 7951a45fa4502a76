#include "PlatformFoundation/SerialThread.h"

namespace Platform {

SerialThread::SerialThread() : m_thread([this] { run(); }) {}

SerialThread::~SerialThread()
{
    {
        const std::lock_guard guard(m_mutex);
        m_stopping = true;
    }
    m_wake.notify_one();
    m_thread.join();
}

void SerialThread::post(std::function<void()> work)
{
    {
        const std::lock_guard guard(m_mutex);
        m_work.push_back(std::move(work));
    }
    m_wake.notify_one();
}

void SerialThread::run()
{
    std::unique_lock guard(m_mutex);
    for (;;) {
        m_wake.wait(guard, [this] { return m_stopping || !m_work.empty(); });
        if (m_work.empty())
            return;
        std::function<void()> work = std::move(m_work.front());
        m_work.pop_front();
        guard.unlock();
        work();
        guard.lock();
    }
}

} // namespace Platform
