#pragma once

#include "PlatformCloud/CloudDatabase.h"
#include "PlatformCloud/CloudError.h"
#include "PlatformCloud/KeySource.h"

#include <QCoreApplication>
#include <QCoro/QCoroTask>
#include <QUuid>
#include <optional>

#include <ostream>

// Readable failure messages for texts.
inline void PrintTo(const QString& text, std::ostream* out)
{
    *out << '"' << text.toStdString() << '"';
}

namespace CloudTest {

using namespace Platform::Cloud;

inline QCoro::Task<std::optional<CloudError>> catching(QCoro::Task<void> task)
{
    try {
        co_await task;
    } catch (const CloudError& error) {
        co_return error;
    }
    co_return std::nullopt;
}

// Runs the task to its end; the error it failed with, or none.
inline std::optional<CloudError> failureOf(QCoro::Task<void> task)
{
    return QCoro::waitFor(catching(std::move(task)));
}

// Lets work queued on the event loop (posted events, resumed coroutines) run to its end.
inline void drainEvents()
{
    for (int round = 0; round < 200; ++round)
        QCoreApplication::processEvents();
}

inline CloudLocation freshMemoryLocation()
{
    return CloudLocation::memory(QUuid::createUuid().toString(QUuid::Id128));
}

inline const ZoneID& appZone()
{
    static const ZoneID zone{QStringLiteral("Halvorn"), currentUserDefaultName};
    return zone;
}

inline RecordID recordID(const QString& name, const ZoneID& zone = appZone())
{
    return RecordID{name, zone};
}

inline std::optional<CloudErrorCode> codeOf(const std::optional<CloudError>& error)
{
    if (!error)
        return std::nullopt;
    return error->code();
}

template <class Work>
std::optional<CloudErrorCode> codeOfCall(Work&& work)
{
    try {
        work();
    } catch (const CloudError& error) {
        return error.code();
    }
    return std::nullopt;
}

} // namespace CloudTest
