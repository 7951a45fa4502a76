#pragma once

#include "PlatformCloud/CloudDatabase.h"

#include <PlatformDefaults/UserDefaults.h>
#include <PlatformFoundation/ApplicationFolders.h>

#include <QString>

#include <optional>

// Which cloud account the user is signed in to: here an account is a database location, kept in a
// user default so that setup, sync and tests all read the same answer.
namespace Platform::Cloud::CloudAccount {

// The user default holding the database file's absolute path; an empty string signs the user out.
inline constexpr const char* locationKey = "CloudDatabasePath";

// CloudDatabase.sqlite in the application's data folder.
QString defaultDatabasePath(const Platform::ApplicationFolders& folders);

// The signed-in account's location: the default one when the key is absent (or holds no string),
// the stored path when it holds one; none, signed out, when it holds an empty string or a path that
// is not absolute (it would depend on the folder the app was started from).
std::optional<CloudLocation> configuredLocation(const Platform::UserDefaults& defaults,
                                               const Platform::ApplicationFolders& folders);

inline bool isSignedIn(const Platform::UserDefaults& defaults, const Platform::ApplicationFolders& folders)
{
    return configuredLocation(defaults, folders).has_value();
}

} // namespace Platform::Cloud::CloudAccount
