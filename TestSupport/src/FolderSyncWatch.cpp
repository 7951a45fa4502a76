/*
 * Defines fsync() in place of the C library's, to show what a file held each time its folder was
 * synced. While a FolderSyncWatch lives, each sync of that folder first adds the file's contents
 * to a list that seen() copies, then goes on to the kernel. The state is global, so a second watch
 * replaces the first one's paths and list.
 */
#include "TestSupport/FolderSyncWatch.h"

#include <QFile>
#include <QFileInfo>

#include <atomic>
#include <climits>
#include <mutex>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

std::atomic<bool> watching{false};
std::mutex lock;
QString watchedFolder;
QString watchedFile;
std::vector<QByteArray> seenAtSyncs;

} // namespace

extern "C" int fsync(int fd)
{
    if (watching.load()) {
        struct stat info {};
        char target[PATH_MAX] = {};
        const QByteArray link = QByteArray("/proc/self/fd/") + QByteArray::number(fd);
        const ssize_t length = ::readlink(link.constData(), target, sizeof target - 1);
        if (::fstat(fd, &info) == 0 && S_ISDIR(info.st_mode) && length > 0) {
            const std::lock_guard guard(lock);
            if (QFile::decodeName(QByteArray(target, length)) == watchedFolder) {
                QFile file(watchedFile);
                // A file that cannot be opened is noted as empty, so each folder sync still adds
                // one entry.
                seenAtSyncs.push_back(file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray());
            }
        }
    }
    return static_cast<int>(::syscall(SYS_fsync, fd));
}

namespace TestSupport {

FolderSyncWatch::FolderSyncWatch(const QString& folder, const QString& file)
{
    {
        const std::lock_guard guard(lock);
        // The /proc link gives a path with symlinks resolved, so the folder must be resolved too
        // for the two to match.
        watchedFolder = QFileInfo(folder).canonicalFilePath();
        watchedFile = file;
        seenAtSyncs.clear();
    }
    watching = true;
}

FolderSyncWatch::~FolderSyncWatch()
{
    watching = false;
}

std::vector<QByteArray> FolderSyncWatch::seen() const
{
    const std::lock_guard guard(lock);
    return seenAtSyncs;
}

} // namespace TestSupport
