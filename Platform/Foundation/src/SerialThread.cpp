#include "PlatformFoundation/SerialThread.h"

#include <QPromise>
#include <QtDebug>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <vector>

namespace Platform {

struct SerialThread::Queue {
    std::mutex mutex;
    std::condition_variable wake; // the thread: work, or the end
    std::condition_variable idle; // drainAll: nothing left to do
    std::deque<std::function<void()>> work;
    bool busy = false;
    bool stopping = false;

    bool isIdle() const { return work.empty() && !busy; }
};

namespace {

// Every serial thread of the process, for drainAll. A queue outlives its thread while a drain holds it.
struct Registry {
    std::mutex mutex;
    std::vector<std::shared_ptr<SerialThread::Queue>> queues;
};

// Never destroyed: a serial thread held by another static object may end after this one would.
Registry& registry()
{
    static Registry* const instance = new Registry;
    return *instance;
}

std::vector<std::shared_ptr<SerialThread::Queue>> everyQueue()
{
    Registry& shared = registry();
    const std::lock_guard guard(shared.mutex);
    return shared.queues;
}

} // namespace

SerialThread::SerialThread() : m_queue(std::make_shared<Queue>())
{
    {
        Registry& shared = registry();
        const std::lock_guard guard(shared.mutex);
        shared.queues.push_back(m_queue);
    }
    m_thread = std::thread([this] { runLoop(); });
}

SerialThread::~SerialThread()
{
    {
        const std::lock_guard guard(m_queue->mutex);
        m_queue->stopping = true;
    }
    m_queue->wake.notify_one();
    m_thread.join();
    Registry& shared = registry();
    const std::lock_guard guard(shared.mutex);
    std::erase(shared.queues, m_queue);
}

void SerialThread::post(std::function<void()> work)
{
    {
        const std::lock_guard guard(m_queue->mutex);
        m_queue->work.push_back(std::move(work));
    }
    m_queue->wake.notify_one();
}

QFuture<void> SerialThread::run(std::function<void()> work)
{
    auto promise = std::make_shared<QPromise<void>>();
    promise->start();
    QFuture<void> done = promise->future();
    post([promise, work = std::move(work)] {
        try {
            work();
        } catch (...) {
            promise->setException(std::current_exception());
            promise->finish();
            throw;
        }
        promise->finish();
    });
    return done;
}

void SerialThread::runLoop()
{
    Queue& queue = *m_queue;
    for (;;) {
        std::function<void()> work;
        {
            std::unique_lock guard(queue.mutex);
            // What the last piece held is gone by now: its destructors' posts are in the queue.
            queue.busy = false;
            if (queue.work.empty())
                queue.idle.notify_all();
            queue.wake.wait(guard, [&queue] { return queue.stopping || !queue.work.empty(); });
            if (queue.work.empty())
                return;
            work = std::move(queue.work.front());
            queue.work.pop_front();
            queue.busy = true;
        }
        try {
            work();
        } catch (const std::exception& error) {
            qCritical("Platform::SerialThread: a piece of work failed: %s", error.what());
        } catch (...) {
            qCritical("Platform::SerialThread: a piece of work failed with something not an exception");
        }
    }
}

void SerialThread::drainAll()
{
    // Said when there is work to wait for: a quit that waits for the disk should not pass for a hang.
    const std::vector<std::shared_ptr<Queue>> atFirst = everyQueue();
    if (std::any_of(atFirst.cbegin(), atFirst.cend(), [](const std::shared_ptr<Queue>& queue) {
            const std::lock_guard guard(queue->mutex);
            return !queue->isIdle();
        }))
        qInfo("Platform::SerialThread: waiting for queued work before the process ends");
    // Work done on one thread may post to another already looked at: looked at again until a whole
    // round finds every thread idle.
    for (bool waited = true; waited;) {
        waited = false;
        const std::vector<std::shared_ptr<Queue>> queues = everyQueue();
        for (const std::shared_ptr<Queue>& queue : queues) {
            std::unique_lock guard(queue->mutex);
            if (queue->isIdle())
                continue;
            waited = true;
            queue->idle.wait(guard, [&queue] { return queue->isIdle(); });
        }
    }
}

} // namespace Platform
