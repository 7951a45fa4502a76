#pragma once

#include <PlatformFoundation/Date.h>

#include <QString>
#include <QStringList>

namespace Halvorn::DemoFolders {

// Removes the sample folders earlier demo starts left behind: real folders (never links) directly in
// `temporaryFolder` named "HalvornDemo-" and a UUID, owned by this user and changed more than a day
// before `now`. Links inside are removed, never followed. Returns the paths removed.
QStringList removeStale(const QString& temporaryFolder, Platform::Date now);

} // namespace Halvorn::DemoFolders
