#include "HalvornUpdater/StagingFolder.h"

#include <PlatformArchive/FileTree.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sys/stat.h>

namespace Halvorn::StagingFolder {

namespace {
const QLatin1String rootSuffix("/com.halvorn.mac/Updates");
}

bool isStagingRoot(const QString& root)
{
    const QString clean = QDir::cleanPath(root);
    return root.startsWith(u'/') && clean.endsWith(rootSuffix);
}

bool remove(const QString& path)
{
    if (!path.startsWith(u'/'))
        return false;
    const QString clean = QDir::cleanPath(path);
    const qsizetype at = clean.indexOf(rootSuffix + u'/');
    if (at < 0)
        return false;
    const QString root = clean.left(at + rootSuffix.size());
    const QStringList below = clean.mid(root.size() + 1).split(u'/');
    if (below.isEmpty() || below.contains(QStringLiteral("..")) || below.contains(QString()))
        return false;
    // Each folder between the root and the path must be a real folder, or the path would lead through
    // a link to somewhere else.
    QString current = root;
    for (qsizetype i = 0; i + 1 < below.size(); ++i) {
        current += u'/' + below[i];
        struct stat st {};
        if (::lstat(QFile::encodeName(current).constData(), &st) != 0)
            return true; // nothing there to remove
        if (!S_ISDIR(st.st_mode))
            return false;
    }
    return Platform::FileTree::removeTree(clean);
}

} // namespace Halvorn::StagingFolder
