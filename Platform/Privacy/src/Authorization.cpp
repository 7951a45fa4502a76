/*
 * Keeps an access decision as a number in a small JSON file and answers access requests by testing
 * whether a source folder can be listed. status() reads the file afresh on each call and
 * setStatus() replaces it, so the file is the state that stores on the same path share.
 * requestAccess() joins the two on a pool thread: it reads the status, tests the folders, records
 * the outcome and then calls the completion.
 */
#include "PlatformPrivacy/Authorization.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>
#include <QThreadPool>

#include <algorithm>
#include <unistd.h>

namespace Platform {

namespace {

constexpr auto statusKey = "status";

} // namespace

bool canListFolder(const QString& path)
{
    // Listing needs read permission for the names and search permission to reach the entries;
    // access() tests both for the real user ID.
    return QFileInfo(path).isDir() && ::access(QFile::encodeName(path).constData(), R_OK | X_OK) == 0;
}

AuthorizationStore::AuthorizationStore(QString filePath) : m_filePath(std::move(filePath)) {}

AuthorizationStatus AuthorizationStore::status() const
{
    QFile file(m_filePath);
    // A missing file means that nothing was decided yet; a file that exists but cannot be opened
    // or understood counts as a refusal.
    if (!file.exists())
        return AuthorizationStatus::notDetermined;
    if (!file.open(QIODevice::ReadOnly))
        return AuthorizationStatus::denied;
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll(), &parseError);
    const QJsonValue value = document.object().value(QLatin1String(statusKey));
    if (parseError.error != QJsonParseError::NoError || !value.isDouble())
        return AuthorizationStatus::denied;
    const double number = value.toDouble();
    // The cast drops the fraction, so 2.5 becomes 2, differs and is refused, while 4.0 equals 4
    // and passes.
    if (number != static_cast<int>(number))
        return AuthorizationStatus::denied;
    return static_cast<AuthorizationStatus>(static_cast<int>(number));
}

std::optional<StoreError> AuthorizationStore::setStatus(AuthorizationStatus status) const
{
    const QString folder = QFileInfo(m_filePath).absolutePath();
    if (!QDir().mkpath(folder))
        return StoreError{QStringLiteral("cannot create the folder %1").arg(folder)};
    // QSaveFile writes to a temporary file and renames it in commit(), so a failure on the way
    // leaves the previous decision intact.
    QSaveFile file(m_filePath);
    if (!file.open(QIODevice::WriteOnly))
        return StoreError{QStringLiteral("cannot write %1: %2").arg(m_filePath, file.errorString())};
    const QJsonObject object{{QLatin1String(statusKey), static_cast<int>(status)}};
    file.write(QJsonDocument(object).toJson(QJsonDocument::Compact));
    if (!file.commit())
        return StoreError{QStringLiteral("cannot write %1: %2").arg(m_filePath, file.errorString())};
    return std::nullopt;
}

// The task holds its own copy of the store, so the caller's object may be gone when it runs. The
// completion is called on the pool thread. An empty folder list is recorded as denied.
void AuthorizationStore::requestAccess(QStringList sourceFolders, AccessCompletion completion) const
{
    // The system answers such requests later and elsewhere; callers must not rely on either.
    QThreadPool::globalInstance()->start([store = *this, folders = std::move(sourceFolders),
                                          completion = std::move(completion)] {
        if (store.status() == AuthorizationStatus::restricted) {
            completion(false, std::nullopt);
            return;
        }
        const bool granted = std::any_of(folders.begin(), folders.end(), canListFolder);
        // A grant that could not be recorded is reported as not granted, together with the error.
        if (auto error = store.setStatus(granted ? AuthorizationStatus::authorized : AuthorizationStatus::denied)) {
            completion(false, std::move(error));
            return;
        }
        completion(granted, std::nullopt);
    });
}

} // namespace Platform
