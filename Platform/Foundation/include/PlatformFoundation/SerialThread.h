#pragma once

#include <QFuture>

#include <functional>
#include <memory>
#include <thread>

namespace Platform {

// A thread of one's own that does the work posted to it one piece after the other, in the order posted,
// so that what waits for the disk (a synced commit, a file's sync) never holds the thread that asked.
// Work posted before the thread goes is done before it goes: nothing asked is lost at quit. An owner
// that hands the work something it owns declares the thread after it, so the thread ends first.
//
// A piece of work that throws ends neither the thread nor the process: what it threw is logged, and
// given to whoever waits for it through run(). What a piece of work holds is let go outside the
// queue's lock, so its destructors may post again.
class SerialThread {
public:
    SerialThread();
    ~SerialThread();
    SerialThread(const SerialThread&) = delete;
    SerialThread& operator=(const SerialThread&) = delete;

    void post(std::function<void()> work);
    // The same, with a future that finishes once the work is done and carries what it threw.
    QFuture<void> run(std::function<void()> work);

    // Returns once every serial thread of the process has done all its work, the work posted by that
    // work included. At quit: an owner that is never destroyed (held by a coroutine frame still
    // suspended when the event loop ended) would otherwise take its queued work down with the process.
    // When it finds work to wait for, it says so once in a developer line on standard error.
    static void drainAll();

    struct Queue;

private:
    void runLoop();

    std::shared_ptr<Queue> m_queue;
    std::thread m_thread;
};

} // namespace Platform
