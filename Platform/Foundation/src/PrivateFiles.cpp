#include "PlatformFoundation/PrivateFiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Platform::PrivateFiles {

namespace {

constexpr mode_t folderMode = 0700;
constexpr mode_t fileMode = 0600;

bool makeMissingFolders(const QString& path)
{
    const QString absolute = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    if (QFileInfo(absolute).isDir())
        return true;
    const QString parent = QFileInfo(absolute).path();
    if (parent != absolute && !makeMissingFolders(parent))
        return false;
    return ::mkdir(QFile::encodeName(absolute).constData(), folderMode) == 0 || errno == EEXIST;
}

// Only the permission bits change; a file of another owner cannot be changed and is reported.
// Anything but a plain file (a folder where the database should be) is left for SQLite to refuse.
bool tighten(const QByteArray& path, mode_t mode, bool folder)
{
    struct stat info {};
    if (::stat(path.constData(), &info) != 0)
        return errno == ENOENT;
    if (folder ? !S_ISDIR(info.st_mode) : !S_ISREG(info.st_mode))
        return true;
    if ((info.st_mode & 07777) == mode)
        return true;
    return ::chmod(path.constData(), mode) == 0;
}

} // namespace

bool makeFolder(const QString& path)
{
    if (path.isEmpty() || !makeMissingFolders(path))
        return false;
    return tighten(QFile::encodeName(QFileInfo(path).absoluteFilePath()), folderMode, true);
}

bool prepareDatabase(const QString& path)
{
    if (path.isEmpty() || path == QStringLiteral(":memory:") || path.startsWith(QStringLiteral("file:")))
        return true;
    const QByteArray name = QFile::encodeName(path);
    // O_EXCL: when the file appeared meanwhile it is tightened below instead of truncated.
    const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, fileMode);
    if (fd >= 0)
        ::close(fd);
    else if (errno != EEXIST)
        return false;
    bool tightened = tighten(name, fileMode, false);
    for (const char* companion : {"-wal", "-shm", "-journal"})
        tightened = tighten(name + companion, fileMode, false) && tightened;
    return tightened;
}

} // namespace Platform::PrivateFiles
