#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <optional>

// A file replaced whole: written under another name beside it, synced, renamed over it, and the
// folder synced, so that a reader (or a crash, or a power cut) sees the whole old content or the whole
// new one, and a writer that goes on after a replace can count on it.
namespace Platform::AtomicFile {

// What failed: the error number and the step, with the file's path.
struct Failure {
    int code = 0;
    QString what;
};

// Writes `bytes` to a new file beside `path` (named `path` and six more characters, mode 0600) and
// syncs it: its name, or nothing with `failure` set and nothing left behind.
std::optional<QString> writeBeside(const QString& path, const QByteArray& bytes, Failure& failure);

// Syncs the folder of `path`, which holds its renames.
bool syncFolderOf(const QString& path, Failure& failure);

// writeBeside, the rename over `path`, then syncFolderOf.
bool replace(const QString& path, const QByteArray& bytes, Failure& failure);

// Removes the files writeBeside left beside `path` when the process was killed before the rename
// (regular files of this user only); names in `keep` stay. The paths removed.
QStringList removeStaleTemporaries(const QString& path, const QStringList& keep = {});

} // namespace Platform::AtomicFile
