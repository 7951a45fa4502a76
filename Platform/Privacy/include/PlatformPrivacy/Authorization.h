#pragma once

#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

namespace Platform {

// The numbers the system's privacy settings use for an application's access to one kind of data.
// Stored values outside this list are passed on as they are; readers treat them as a refusal.
enum class AuthorizationStatus : int {
    notDetermined = 0,
    restricted = 1,
    denied = 2,
    authorized = 3, // for events: full access
    writeOnly = 4,  // events only
};

// What a store reports when it could not do what was asked.
struct StoreError {
    QString message;
};

// The answer to an access request: whether access is granted now, or the error that kept the decision
// from being recorded. Called exactly once, on a worker thread.
using AccessCompletion = std::function<void(bool granted, std::optional<StoreError> error)>;

// The user's decision about one kind of access, kept in a small file so that it survives restarts the
// way the system's privacy settings do. The file is the only state: every call reads it afresh.
class AuthorizationStore {
public:
    explicit AuthorizationStore(QString filePath);

    const QString& filePath() const { return m_filePath; }

    // No file means the user was never asked; a file that cannot be read or understood counts as a refusal.
    AuthorizationStatus status() const;

    // Replaces the file atomically.
    std::optional<StoreError> setStatus(AuthorizationStatus status) const;

    // Grants access when at least one of the source folders exists and can be listed, refuses it otherwise,
    // and records the decision. A restricted status is never changed by a request.
    void requestAccess(QStringList sourceFolders, AccessCompletion completion) const;

private:
    QString m_filePath;
};

// Whether the folder exists and its entries can be listed by this process.
bool canListFolder(const QString& path);

} // namespace Platform
