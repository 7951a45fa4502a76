#pragma once

// Helpers for tests of code that runs on the cloud stand-in (Platform/Cloud); only test programs that
// link it include this header.

#include <PlatformCloud/CloudDatabase.h>
#include <PlatformCloud/CloudError.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QCoro/QCoroTask>
#include <TestSupport/Coro.h>
#include <QUuid>
#include <optional>

namespace TestSupport {

inline QCoro::Task<std::optional<Platform::Cloud::CloudError>> catching(QCoro::Task<void> task)
{
    try {
        co_await task;
    } catch (const Platform::Cloud::CloudError& error) {
        co_return error;
    }
    co_return std::nullopt;
}

// Runs the task to its end; the error it failed with, or none.
inline std::optional<Platform::Cloud::CloudError> failureOf(QCoro::Task<void> task)
{
    return QCoro::waitFor(catching(std::move(task)));
}

// Waits, within a bound, until the cloud's and the sync's work in flight is done (server requests,
// the sync's writes): it goes on in real time, and what waits for it is then woken by events already
// posted. Then one turn of the event loop runs them.
inline void turnOnceCloudWorkIsDone()
{
    QElapsedTimer waited;
    waited.start();
    while (Platform::Cloud::CloudDatabase::workInFlight() > 0 && waited.elapsed() < 60'000)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    QCoreApplication::processEvents();
}

// Lets work queued on the event loop (posted events, resumed coroutines) run to its end, each round
// once the work in flight is done.
inline void drainEvents()
{
    for (int round = 0; round < 200; ++round)
        turnOnceCloudWorkIsDone();
}

// A connection signed in to the location, as CloudDatabase::signIn does it: a server account this
// computer knows no user record name of is asked first, on the event loop. Throws its CloudError.
inline std::shared_ptr<Platform::Cloud::CloudDatabase> openCloud(const Platform::Cloud::CloudLocation& location,
                                                                 Platform::Cloud::CloudDatabaseOptions options)
{
    auto database = Platform::Cloud::CloudDatabase::signedOut(std::move(options));
    TestSupport::waitFor<void>(database->signIn(location));
    return database;
}

// A cloud database of its own, in this process's memory.
inline Platform::Cloud::CloudLocation freshMemoryLocation()
{
    return Platform::Cloud::CloudLocation::memory(QUuid::createUuid().toString(QUuid::Id128));
}

} // namespace TestSupport
