#pragma once

#include <QCoreApplication>
#include <QElapsedTimer>

#include <chrono>
#include <functional>
#include <thread>

namespace TestSupport {

// Turns the event loop in real time, virtual time standing still, until `done` or the bound: for work
// that finishes on other threads or on the loop's own turns, as many as it takes.
inline bool turnEventLoopUntil(const std::function<bool()>& done,
                               std::chrono::milliseconds bound = std::chrono::seconds(10))
{
    QElapsedTimer elapsed;
    elapsed.start();
    while (!done()) {
        if (elapsed.elapsed() > bound.count())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        std::this_thread::yield();
    }
    return true;
}

} // namespace TestSupport
