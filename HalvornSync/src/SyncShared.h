#pragma once

#include <HalvornTelemetry/Log.h>

#include <QString>
#include <QtGlobal>

// What the sources of the sync core and its coordinator share.
namespace Halvorn::SyncShared {

// An unsent entry holding only this field name stands for a deletion of its record.
inline const QString deleteMarker = QStringLiteral("*");

inline void logFailure(qint64 code)
{
    Log::write(LogCode::syncFailed, {{QStringLiteral("code"), code}});
}

} // namespace Halvorn::SyncShared
