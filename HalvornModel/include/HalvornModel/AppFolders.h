#pragma once

#include <PlatformFoundation/ApplicationFolders.h>

namespace Halvorn {

// Halvorn's own folders under the user's data and config homes: the object store, local.sqlite, the
// cloud database, calendars, contacts, defaults suites and access decisions all live in them.
inline Platform::ApplicationFolders appFolders()
{
    return Platform::ApplicationFolders(QStringLiteral("Halvorn"));
}

} // namespace Halvorn
