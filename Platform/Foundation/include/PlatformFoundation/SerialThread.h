#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace Platform {

// A thread of one's own that does the work posted to it one piece after the other, in the order posted,
// so that what waits for the disk (a synced commit, a file's sync) never holds the thread that asked.
// Work posted before the thread goes is done before it goes: nothing asked is lost at quit. An owner
// that hands the work something it owns declares the thread after it, so the thread ends first.
class SerialThread {
public:
    SerialThread();
    ~SerialThread();
    SerialThread(const SerialThread&) = delete;
    SerialThread& operator=(const SerialThread&) = delete;

    void post(std::function<void()> work);

private:
    void run();

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<std::function<void()>> m_work;
    bool m_stopping = false;
    std::thread m_thread;
};

} // namespace Platform
