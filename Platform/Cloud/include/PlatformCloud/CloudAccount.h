#pragma once

#include "PlatformCloud/CloudDatabase.h"

#include <PlatformDefaults/UserDefaults.h>

#include <QString>

#include <optional>

// Which cloud account the user is signed in to: here an account is a database location, kept in a
// user default so that setup, sync and tests all read the same answer.
namespace Platform::Cloud::CloudAccount {

// The user default holding the database file's absolute path; an empty string signs the user out.
inline constexpr const char* locationKey = "CloudDatabasePath";

// $XDG_DATA_HOME/Halvorn/CloudDatabase.sqlite (~/.local/share when XDG_DATA_HOME is unset).
QString defaultDatabasePath();

// The signed-in account's location: the default one when the key is absent (or holds no string),
// the stored path when it holds one; none, signed out, when it holds an empty string or a path that
// is not absolute (it would depend on the folder the app was started from).
std::optional<CloudLocation> configuredLocation(const Platform::UserDefaults& defaults);

inline bool isSignedIn(const Platform::UserDefaults& defaults)
{
    return configuredLocation(defaults).has_value();
}

} // namespace Platform::Cloud::CloudAccount
