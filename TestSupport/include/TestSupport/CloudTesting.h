#pragma once

// Helpers for tests of code that runs on the cloud stand-in (Platform/Cloud); only test programs that
// link it include this header.

#include <PlatformCloud/CloudDatabase.h>
#include <PlatformCloud/CloudError.h>

#include <QCoreApplication>
#include <QCoro/QCoroTask>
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

// Lets work queued on the event loop (posted events, resumed coroutines) run to its end.
inline void drainEvents()
{
    for (int round = 0; round < 200; ++round)
        QCoreApplication::processEvents();
}

// A cloud database of its own, in this process's memory.
inline Platform::Cloud::CloudLocation freshMemoryLocation()
{
    return Platform::Cloud::CloudLocation::memory(QUuid::createUuid().toString(QUuid::Id128));
}

} // namespace TestSupport
