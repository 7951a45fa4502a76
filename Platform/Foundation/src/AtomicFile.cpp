/*
 * Replaces a file's contents so that its name leads to either the old bytes or the new ones, never
 * to a half-written file. The bytes go to a fresh temporary in the same folder, are synced and
 * closed, and only then renamed over the target, after which the folder is synced too. Failures
 * come back through the caller's Failure as an errno and a text naming the target. Temporaries
 * orphaned by a crash before the rename are cleared by a separate sweep.
 */
#include "PlatformFoundation/AtomicFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace Platform::AtomicFile {

namespace {

// Returns false so that a caller can fill in the failure and leave in one statement; a code of 0
// becomes EIO, so a reported failure never carries 0.
bool failed(Failure& failure, int code, const QString& what)
{
    failure.code = code != 0 ? code : EIO;
    failure.what = what;
    return false;
}

} // namespace

std::optional<QString> writeBeside(const QString& path, const QByteArray& bytes, Failure& failure)
{
    // The temporary shares the target's folder because rename cannot cross file systems. mkostemp
    // rewrites the six X's in this buffer, which then holds the real name.
    QByteArray temporary = QFile::encodeName(path) + ".XXXXXX";
    const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0) {
        failed(failure, errno, QStringLiteral("cannot create a file beside %1").arg(path));
        return std::nullopt;
    }
    auto fail = [&](const QString& what) {
        // errno is taken first, because close and unlink may overwrite it.
        const int error = errno;
        ::close(fd);
        ::unlink(temporary.constData());
        failed(failure, error, what.arg(path));
        return std::nullopt;
    };
    const char* at = bytes.constData();
    qsizetype left = bytes.size();
    while (left > 0) {
        const ssize_t wrote = ::write(fd, at, static_cast<size_t>(left));
        if (wrote < 0) {
            if (errno == EINTR)
                continue;
            return fail(QStringLiteral("cannot write %1"));
        }
        // write may take fewer bytes than asked: of 10 bytes with 4 written, the next round starts
        // at offset 4 with 6 left.
        at += wrote;
        left -= wrote;
    }
    if (::fsync(fd) != 0)
        return fail(QStringLiteral("cannot sync %1"));
    if (::close(fd) != 0) {
        const int error = errno;
        ::unlink(temporary.constData());
        failed(failure, error, QStringLiteral("cannot close the file beside %1").arg(path));
        return std::nullopt;
    }
    return QFile::decodeName(temporary);
}

bool syncFolderOf(const QString& path, Failure& failure)
{
    const QByteArray folder = QFile::encodeName(QFileInfo(path).absolutePath());
    const int fd = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return failed(failure, errno, QStringLiteral("cannot sync the folder of %1").arg(path));
    const bool synced = ::fsync(fd) == 0;
    const int error = errno;
    ::close(fd);
    if (!synced)
        return failed(failure, error, QStringLiteral("cannot sync the folder of %1").arg(path));
    return true;
}

bool replace(const QString& path, const QByteArray& bytes, Failure& failure)
{
    const std::optional<QString> beside = writeBeside(path, bytes, failure);
    if (!beside)
        return false;
    const QByteArray temporary = QFile::encodeName(*beside);
    if (::rename(temporary.constData(), QFile::encodeName(path).constData()) != 0) {
        const int error = errno;
        ::unlink(temporary.constData());
        return failed(failure, error, QStringLiteral("cannot replace %1").arg(path));
    }
    // The rename lives in the folder: until the folder is synced, a power cut can bring the old file
    // back after its writer went on as if the new one were kept.
    return syncFolderOf(path, failure);
}

QStringList removeStaleTemporaries(const QString& path, const QStringList& keep)
{
    const QFileInfo file(path);
    const QString prefix = file.fileName() + QLatin1Char('.');
    // The names mkostemp makes of "<file>.XXXXXX".
    static const QRegularExpression temporaryName(QStringLiteral("^[A-Za-z0-9]{6}$"));
    QStringList removed;
    const QDir folder = file.absoluteDir();
    for (const QFileInfo& entry : folder.entryInfoList({prefix + QStringLiteral("??????")},
                                                       QDir::Files | QDir::Hidden | QDir::System)) {
        // The ? of the name filter matches any character: for "a.json" it lets "a.json.ab-cde"
        // through, which the expression refuses for its hyphen.
        if (keep.contains(entry.fileName()) || !temporaryName.match(entry.fileName().mid(prefix.size())).hasMatch())
            continue;
        if (entry.isSymLink() || !entry.isFile() || entry.ownerId() != ::geteuid())
            continue;
        if (QFile::remove(entry.absoluteFilePath()))
            removed << entry.absoluteFilePath();
    }
    return removed;
}

} // namespace Platform::AtomicFile
