/*
 * Decides whether an installed bundle can be replaced where it stands, carries out the
 * replacement, and looks for other processes running the same executable. The decision goes
 * through an InstallFileSystem, a set of replaceable functions, so it can be made without touching
 * the real disk; live() supplies the ones that ask the system. The volume test belongs to the
 * exchange, because a single rename cannot cross file systems. Nothing is kept between calls.
 */
#include "HalvornUpdater/InstallLocation.h"

#include <PlatformArchive/FileTree.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstdio>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Halvorn {

namespace {

QString parentOf(const QString& path)
{
    return QFileInfo(path).path();
}

bool syncFolder(const QString& path)
{
    // O_DIRECTORY makes the open fail for anything but a folder. Syncing the folder itself is what
    // puts a renamed entry on disk.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool ok = ::fsync(fd) == 0;
    ::close(fd);
    return ok;
}

} // namespace

InstallFileSystem InstallFileSystem::live()
{
    InstallFileSystem fs;
    fs.isWritable = [](const QString& path) { return ::access(QFile::encodeName(path).constData(), W_OK) == 0; };
    // statfs ids can be 0 here, so st_dev is the volume's identity.
    fs.volumeID = [](const QString& path) -> std::optional<quint64> {
        // The path may not exist yet, as with a staging root before its first use, so the loop
        // climbs to the nearest existing ancestor, whose volume a new folder would normally share.
        // It ends at "/", which is its own parent.
        QString current = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
        while (true) {
            struct stat st {};
            if (::stat(QFile::encodeName(current).constData(), &st) == 0)
                return static_cast<quint64>(st.st_dev);
            const QString up = parentOf(current);
            if (up == current)
                return std::nullopt;
            current = up;
        }
    };
    return fs;
}

bool InstallLocation::isApplicationsFolder(const QString& folder, const QString& home)
{
    // The bundle's path comes from /proc/self/exe, links resolved, and $HOME may lead through one
    // (/home -> /data/home): both are compared as the file system resolves them.
    const auto resolved = [](const QString& path) {
        // canonicalFilePath is empty for a path that does not exist; the cleaned text then stands
        // in for it.
        const QString canonical = QFileInfo(path).canonicalFilePath();
        return canonical.isEmpty() ? QDir::cleanPath(path) : canonical;
    };
    const QString clean = resolved(folder);
    return clean == resolved(QStringLiteral("/Applications")) || clean == resolved(home + QStringLiteral("/Applications"));
}

std::optional<UpdateBlockReason> InstallLocation::blockReason(const QString& bundle, const QString& stagingRoot,
                                                              const QString& home, const InstallFileSystem& fileSystem)
{
    const QString b = QDir::cleanPath(bundle);
    const QString parent = parentOf(b);
    if (!isApplicationsFolder(parent, home))
        return UpdateBlockReason::outsideApplications;
    // The exchange rewrites entries in the parent, and moving a folder to another parent also
    // needs write permission on the folder itself.
    if (!fileSystem.isWritable(parent) || !fileSystem.isWritable(b))
        return UpdateBlockReason::notWritable;
    const auto bundleVolume = fileSystem.volumeID(b);
    if (!bundleVolume)
        return UpdateBlockReason::otherVolume;
    // A volume that cannot be determined counts as a different one.
    const auto stagingVolume = fileSystem.volumeID(stagingRoot);
    if (!stagingVolume || *stagingVolume != *bundleVolume)
        return UpdateBlockReason::otherVolume;
    return std::nullopt;
}

qint32 BundleSwap::swap(const QString& first, const QString& second)
{
    // The staged copy was written moments ago; after the exchange it is the installed application,
    // so its contents must be on disk before the rename can be.
    Platform::FileTree::syncTree(first);
    // RENAME_EXCHANGE needs both paths to exist and trades them in one atomic step, so the
    // installed path is never empty in between.
    if (::renameat2(AT_FDCWD, QFile::encodeName(first).constData(), AT_FDCWD, QFile::encodeName(second).constData(),
                    RENAME_EXCHANGE)
        != 0)
        return errno;
    // The exchange has already happened here, so a failed sync does not change the result.
    syncFolder(parentOf(QDir::cleanPath(first)));
    syncFolder(parentOf(QDir::cleanPath(second)));
    return 0;
}

bool OtherInstances::isRunning(const QString& executable, qint64 skip)
{
    QString target = QFileInfo(executable).canonicalFilePath();
    if (target.isEmpty())
        target = QDir::cleanPath(QFileInfo(executable).absoluteFilePath());
    const QByteArray wanted = QFile::encodeName(target);

    DIR* proc = ::opendir("/proc");
    if (!proc)
        return false;
    bool found = false;
    char buffer[4096];
    while (dirent* entry = ::readdir(proc)) {
        char* end = nullptr;
        const long pid = std::strtol(entry->d_name, &end, 10);
        // Keeps only names that are entirely a positive number: "1234" passes, while "self" parses
        // as 0 and is skipped. `skip` leaves out the caller's own process.
        if (pid <= 0 || *end != '\0' || pid == skip)
            continue;
        const QByteArray link = "/proc/" + QByteArray(entry->d_name) + "/exe";
        // readlink adds no terminator and cuts long targets silently, so a result that fills the
        // buffer is treated as no match.
        const ssize_t length = ::readlink(link.constData(), buffer, sizeof buffer);
        // Other users' processes and ones that just ended cannot be read: passed over.
        if (length > 0 && static_cast<size_t>(length) < sizeof buffer && QByteArray(buffer, length) == wanted) {
            found = true;
            break;
        }
    }
    ::closedir(proc);
    return found;
}

std::optional<QString> translocatedOriginalURL(const QString&)
{
    return std::nullopt;
}

} // namespace Halvorn
