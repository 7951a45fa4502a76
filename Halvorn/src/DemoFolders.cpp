/*
 * Clears out old demo folders in one pass over the temporary folder. A candidate has to pass the
 * name, then the kind and owner, then the age before anything is deleted, and one that fails a
 * test is skipped without ending the pass.
 */
#include "HalvornShell/DemoFolders.h"

#include <HalvornMacUI/model/DemoEnvironment.h>

#include <QDir>
#include <QFile>
#include <QUuid>

#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace Halvorn::DemoFolders {

namespace {
constexpr double staleAfterSeconds = 24 * 3600;
}

QStringList removeStale(const QString& temporaryFolder, Platform::Date now)
{
    QStringList removed;
    const QString prefix = DemoEnvironment::folderPrefix();
    const QStringList names = QDir(temporaryFolder).entryList({prefix + QLatin1Char('*')},
                                                               QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QString& name : names) {
        // The length test matters because QUuid also parses other spellings, such as one in braces
        // with 38 characters; the plain form has 36.
        if (QUuid::fromString(QStringView(name).mid(prefix.size())).isNull() || name.size() != prefix.size() + 36)
            continue;
        const QString path = QDir(temporaryFolder).filePath(name);
        struct stat info {};
        // lstat describes a link itself, so a link to a folder fails the S_ISDIR test and stays.
        if (::lstat(QFile::encodeName(path).constData(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::getuid())
            continue;
        const double changed = static_cast<double>(info.st_mtim.tv_sec) + info.st_mtim.tv_nsec / 1e9;
        // Exactly 86400 seconds is still kept, 86401 is not; a change time in the future gives a
        // negative age and is kept too.
        if (now.secondsSince1970() - changed <= staleAfterSeconds)
            continue;
        std::error_code error;
        // remove_all deletes links themselves, never what they point to.
        std::filesystem::remove_all(std::filesystem::path(QFile::encodeName(path).toStdString()), error);
        // A folder that could not be removed completely is left out of the answer, and the pass
        // goes on.
        if (!error)
            removed.append(path);
    }
    return removed;
}

} // namespace Halvorn::DemoFolders
