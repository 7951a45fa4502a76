#include "PlatformFoundation/SetAside.h"

#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

namespace Platform::SetAside {

namespace {

// Enough for a file refused again at every start for a long while; past that the file stays.
constexpr int maxCopies = 100;

// 0, or the errno of the failure: EEXIST when the name is taken.
int renameWithoutReplacing(const QByteArray& from, const QByteArray& to)
{
    if (::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_NOREPLACE) == 0)
        return 0;
    if (errno != EINVAL && errno != ENOSYS)
        return errno;
    // A file system without RENAME_NOREPLACE (some network mounts): a hard link cannot replace either.
    if (::link(from.constData(), to.constData()) != 0)
        return errno;
    if (::unlink(from.constData()) != 0) {
        const int failure = errno;
        ::unlink(to.constData());
        return failure;
    }
    return 0;
}

} // namespace

std::optional<QString> moveAside(const QString& path, const QString& suffix)
{
    const QByteArray from = QFile::encodeName(path);
    for (int copy = 1; copy <= maxCopies; ++copy) {
        const QString name = path + suffix + (copy == 1 ? QString() : QStringLiteral(".%1").arg(copy));
        const int failure = renameWithoutReplacing(from, QFile::encodeName(name));
        if (failure == 0)
            return name;
        if (failure != EEXIST)
            return std::nullopt;
    }
    return std::nullopt;
}

} // namespace Platform::SetAside
