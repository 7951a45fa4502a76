#pragma once

#include "PlatformCloud/CloudDatabase.h"

#include <PlatformDefaults/UserDefaults.h>
#include <PlatformFoundation/ApplicationFolders.h>

#include <QCoro/QCoroTask>
#include <QString>
#include <QUrl>

#include <chrono>
#include <optional>

// Which cloud account the user is signed in to: here an account is a database location, kept in
// user defaults so that setup, sync and tests all read the same answer.
namespace Platform::Cloud::CloudAccount {

// The user default holding the database file's absolute path; an empty string signs the user out.
inline constexpr const char* locationKey = "CloudDatabasePath";
// A sync server: its base URL, the user's name there and, when not the per-user one, the database.
// A server URL wins over the file path. The password is kept in the Secret Service, never here.
inline constexpr const char* serverURLKey = "CloudServerURL";
inline constexpr const char* serverUserKey = "CloudServerUser";
inline constexpr const char* serverDatabaseKey = "CloudServerDatabase";
// The server account last reached and its user record name: {server: "<user>@<origin>/<database>",
// userRecordName}. A launch while that server cannot be reached still knows its account.
inline constexpr const char* serverAccountKey = "CloudServerAccount";
// The Secret Service item of a server's password: this service, account "<user>@<origin>".
inline constexpr const char* serverPasswordService = "Halvorn sync server";

// CloudDatabase.sqlite in the application's data folder.
QString defaultDatabasePath(const Platform::ApplicationFolders& folders);

// The signed-in account's location. With a server URL stored: that server, when the URL may carry
// the password (https, or http to this computer) and a user is named; else signed out. Without one:
// the default file when the path key is absent (or holds no string), the stored path when it holds
// one; none, signed out, when it holds an empty string or a path that is not absolute (it would
// depend on the folder the app was started from).
std::optional<CloudLocation> configuredLocation(const Platform::UserDefaults& defaults,
                                               const Platform::ApplicationFolders& folders);

// The Secret Service account name of a server location's password.
QString serverPasswordAccount(const CloudLocation& location);
// The password kept for a server location; none when none is kept or the Secret Service cannot be
// reached (the sign-in is then refused, and nothing is read from anywhere else).
std::optional<QString> serverPassword(const CloudLocation& location);
// Keeps or forgets the password; throws Platform::KeychainError when the Secret Service refuses.
void saveServerPassword(const CloudLocation& location, const QString& password);
void forgetServerPassword(const CloudLocation& location);

// The user record name kept for a server location; none for another server, user or database.
std::optional<QString> knownUserRecordName(const Platform::UserDefaults& defaults, const CloudLocation& location);
void keepUserRecordName(Platform::UserDefaults& defaults, const CloudLocation& location, const QString& userRecordName);

// Whether a sync server's address may carry the password: https, or http to this computer only.
bool acceptsServerURL(const QUrl& url);

// What a server said to a user's name and password: nothing stopped the sign-in, or the problem that did.
struct ServerSignInCheck {
    ServerProblem problem = ServerProblem::none;
    // The account's user record name, once the server took the sign-in.
    std::optional<QString> userRecordName;
};

// Asks the server whether it takes the name and password: its session and the account's document
// (made there when the account has none yet). Nothing is kept on this computer. The answer is awaited
// on the event loop.
QCoro::Task<ServerSignInCheck> checkServerSignIn(CloudLocation location, QString password,
                                                 std::chrono::milliseconds timeout = std::chrono::seconds(30));
// Keeps a server account the server took: its URL and user in the defaults, the password in the
// Secret Service, the user record name beside them. The password goes first: when the Secret Service
// refuses it, Platform::KeychainError is thrown and nothing is kept. The password of another server
// signed in before is forgotten.
void keepServerSignIn(Platform::UserDefaults& defaults, const CloudLocation& location, const QString& password,
                      const QString& userRecordName);
// Forgets the server account: its URL, user, password and user record name. The file account
// ("CloudDatabasePath" or the default file) is the configured one afterwards. The defaults are cleared
// first; Platform::KeychainError is thrown when the Secret Service refuses to remove the password.
void forgetServerSignIn(Platform::UserDefaults& defaults);

inline bool isSignedIn(const Platform::UserDefaults& defaults, const Platform::ApplicationFolders& folders)
{
    return configuredLocation(defaults, folders).has_value();
}

} // namespace Platform::Cloud::CloudAccount
