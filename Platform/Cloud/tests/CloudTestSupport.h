#pragma once

#include "PlatformCloud/CloudDatabase.h"
#include "PlatformCloud/CloudError.h"
#include "PlatformCloud/KeySource.h"

#include <TestSupport/CloudTesting.h>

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

using TestSupport::catching;
using TestSupport::drainEvents;
using TestSupport::failureOf;
using TestSupport::freshMemoryLocation;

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
