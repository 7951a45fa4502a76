/*
 * Works out from the application's defaults which cloud database to use, and keeps a server
 * sign-in between launches. The defaults hold the URL, the user, the database name and the last
 * known account name, while the password lies in the keychain under a name built from the user and
 * the server. checkServerSignIn tries a sign-in without storing it, keepServerSignIn stores one,
 * and forgetServerSignIn takes it away again. Password and account name are both looked up by
 * location, so a changed user or host finds neither.
 */
#include "PlatformCloud/CloudAccount.h"

#include "CouchClient.h"

#include <PlatformKeychain/Keychain.h>
#include <PlatformNetwork/ServiceRequest.h>

#include <QDir>
#include <QUrl>

namespace Platform::Cloud::CloudAccount {

QString defaultDatabasePath(const Platform::ApplicationFolders& folders)
{
    return folders.dataPath(QStringLiteral("CloudDatabase.sqlite"));
}

// A server URL wins over a file path. Once one is set, a URL that is not accepted or a missing
// user gives none instead of falling back to the file, so a faulty server setting does not end up
// syncing with a local database.
std::optional<CloudLocation> configuredLocation(const Platform::UserDefaults& defaults,
                                               const Platform::ApplicationFolders& folders)
{
    const QString server = defaults.string(QString::fromLatin1(serverURLKey)).value_or(QString());
    if (!server.isEmpty()) {
        const QUrl url(server);
        const QString user = defaults.string(QString::fromLatin1(serverUserKey)).value_or(QString());
        if (!Platform::Network::acceptsServiceURL(url) || user.isEmpty())
            return std::nullopt;
        return CloudLocation::server(url, user, defaults.string(QString::fromLatin1(serverDatabaseKey)).value_or(QString()));
    }
    const std::optional<QString> stored = defaults.string(QString::fromLatin1(locationKey));
    if (!stored)
        return CloudLocation::file(defaultDatabasePath(folders));
    // Unset and empty differ: no value means the default file, while an empty or relative path
    // gives none, as a relative one would depend on the working directory.
    if (stored->isEmpty() || QDir::isRelativePath(*stored))
        return std::nullopt;
    return CloudLocation::file(*stored);
}

} // namespace Platform::Cloud::CloudAccount

namespace Platform::Cloud::CloudAccount {

// Joins the user, an @ and the URL cut down to scheme, host and port. URLs that differ only in
// path, query, fragment or embedded user info therefore share one keychain item, and so do the
// databases of one server. Changing this format would leave passwords already kept out of reach.
QString serverPasswordAccount(const CloudLocation& location)
{
    return location.serverUser() + QLatin1Char('@')
        + QUrl(location.pathOrName()).adjusted(QUrl::RemovePath | QUrl::RemoveQuery | QUrl::RemoveFragment
                                               | QUrl::RemoveUserInfo).toString();
}

// None stands both for no kept password and for a keychain that failed, so a caller cannot tell
// the two apart.
std::optional<QString> serverPassword(const CloudLocation& location)
{
    try {
        const std::optional<QByteArray> kept =
            Platform::Keychain::load(QString::fromLatin1(serverPasswordService), serverPasswordAccount(location));
        if (!kept)
            return std::nullopt;
        return QString::fromUtf8(*kept);
    } catch (const Platform::KeychainError&) {
        return std::nullopt;
    }
}

void saveServerPassword(const CloudLocation& location, const QString& password)
{
    const QString service = QString::fromLatin1(serverPasswordService);
    const QString account = serverPasswordAccount(location);
    // A result other than the new password leads to a plain save, so a different password kept
    // earlier does not survive. When they match, no second write is made.
    if (Platform::Keychain::addIfAbsent(service, account, password.toUtf8()) != password.toUtf8())
        Platform::Keychain::save(service, account, password.toUtf8());
}

// A KeychainError is not caught here, unlike in serverPassword; each caller decides what it means.
void forgetServerPassword(const CloudLocation& location)
{
    Platform::Keychain::remove(QString::fromLatin1(serverPasswordService), serverPasswordAccount(location));
}

} // namespace Platform::Cloud::CloudAccount

namespace Platform::Cloud::CloudAccount {
namespace {

// Adds the database name to the password's account, so an account name learned from one database
// is not taken for that of another on the same server.
QString keptServerOf(const CloudLocation& location)
{
    return serverPasswordAccount(location) + QLatin1Char('/') + location.serverDatabase();
}

} // namespace

std::optional<QString> knownUserRecordName(const Platform::UserDefaults& defaults, const CloudLocation& location)
{
    if (!location.isServer())
        return std::nullopt;
    const std::optional<PlistValue::Dictionary> kept = defaults.dictionary(QString::fromLatin1(serverAccountKey));
    if (!kept)
        return std::nullopt;
    const auto server = kept->constFind(QStringLiteral("server"));
    const auto name = kept->constFind(QStringLiteral("userRecordName"));
    // An entry kept for another user, server or database counts as unknown.
    if (server == kept->cend() || name == kept->cend() || server->toString() != keptServerOf(location))
        return std::nullopt;
    const std::optional<QString> value = name->toString();
    if (!value || value->isEmpty())
        return std::nullopt;
    return value;
}

// Server and name go into one dictionary under one key, so they are replaced together and a name
// is not read with the wrong server. Only the latest server is remembered.
void keepUserRecordName(Platform::UserDefaults& defaults, const CloudLocation& location, const QString& userRecordName)
{
    if (!location.isServer())
        return;
    PlistValue::Dictionary kept;
    kept.insert(QStringLiteral("server"), PlistValue(keptServerOf(location)));
    kept.insert(QStringLiteral("userRecordName"), PlistValue(userRecordName));
    defaults.set(QString::fromLatin1(serverAccountKey), PlistValue(std::move(kept)));
}

} // namespace Platform::Cloud::CloudAccount

namespace Platform::Cloud::CloudAccount {

// The same test configuredLocation applies when it reads the URL back.
bool acceptsServerURL(const QUrl& url)
{
    return Platform::Network::acceptsServiceURL(url);
}

// Takes its arguments by value, since references could dangle while the coroutine is suspended.
QCoro::Task<ServerSignInCheck> checkServerSignIn(CloudLocation location, QString password,
                                                 std::chrono::milliseconds timeout)
{
    // No key and no kept account: the check proves the name and password and learns the account,
    // and leaves the key check to the connection that syncs.
    CloudDatabaseOptions options;
    options.serverTimeout = timeout;
    // Answers with the password being tried, whatever the location, so the keychain is not
    // consulted for it.
    options.serverPassword = [password](const CloudLocation&) { return std::optional<QString>(password); };
    const std::shared_ptr<CloudDatabase> checked = CloudDatabase::signedOut(std::move(options));
    std::optional<ServerSignInCheck> refused;
    try {
        co_await checked->signIn(location);
    } catch (const detail::CouchTransportError& error) {
        // This error names its own problem, which is passed on unchanged rather than derived from
        // an error code.
        refused = ServerSignInCheck{error.problem, std::nullopt};
    } catch (const CloudError& error) {
        // A refusal, or a database the user may not open; anything else kept the answer from coming.
        refused = ServerSignInCheck{error.code() == CloudErrorCode::notAuthenticated ? ServerProblem::signInRefused
                                                                                      : ServerProblem::unreachable,
                                    std::nullopt};
    }
    if (refused)
        co_return *refused;
    // A signIn that did not throw can still have left a problem, so the database's own verdict is
    // returned with the account name.
    co_return ServerSignInCheck{checked->serverProblem(), checked->userRecordName()};
}

namespace {

// The server account the defaults name, whatever its URL; none without a URL and a user.
std::optional<CloudLocation> storedServer(const Platform::UserDefaults& defaults)
{
    const QString url = defaults.string(QString::fromLatin1(serverURLKey)).value_or(QString());
    const QString user = defaults.string(QString::fromLatin1(serverUserKey)).value_or(QString());
    // The URL is not put through acceptsServiceURL here, so the password of a server whose URL is
    // not accepted can still be found and removed.
    if (url.isEmpty() || user.isEmpty())
        return std::nullopt;
    return CloudLocation::server(QUrl(url), user,
                                 defaults.string(QString::fromLatin1(serverDatabaseKey)).value_or(QString()));
}

} // namespace

void keepServerSignIn(Platform::UserDefaults& defaults, const CloudLocation& location, const QString& password,
                      const QString& userRecordName)
{
    // Read before the defaults are overwritten; afterwards the earlier server could no longer be
    // named.
    const std::optional<CloudLocation> replaced = storedServer(defaults);
    // Goes first: if the keychain throws, the defaults still describe the earlier sign-in.
    saveServerPassword(location, password);
    defaults.set(QString::fromLatin1(serverURLKey), PlistValue(location.pathOrName()));
    defaults.set(QString::fromLatin1(serverUserKey), PlistValue(location.serverUser()));
    keepUserRecordName(defaults, location, userRecordName);
    // The password of the server signed in before has no use any more.
    if (replaced && serverPasswordAccount(*replaced) != serverPasswordAccount(location)) {
        // Not reached when both locations share one keychain item, as with the same user and host
        // but another path: removing it would delete the password just saved.
        try {
            forgetServerPassword(*replaced);
        } catch (const Platform::KeychainError&) {
            // The new sign-in stands; the old item is removed by hand, or with the next sign-out of it.
        }
    }
}

void forgetServerSignIn(Platform::UserDefaults& defaults)
{
    // Taken before the keys are removed, because the keychain item's name is built from them.
    const std::optional<CloudLocation> server = storedServer(defaults);
    defaults.remove(QString::fromLatin1(serverURLKey));
    defaults.remove(QString::fromLatin1(serverUserKey));
    defaults.remove(QString::fromLatin1(serverAccountKey));
    // Comes last, so a KeychainError that reaches the caller finds the defaults already cleared.
    if (server)
        forgetServerPassword(*server);
}

} // namespace Platform::Cloud::CloudAccount
