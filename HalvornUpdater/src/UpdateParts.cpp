#include "HalvornUpdater/UpdateParts.h"

#include <QDir>
#include <QFileInfo>

namespace Halvorn {

namespace {

QStringList componentsOf(const QString& path)
{
    // Links resolved as far as the path exists; a part that does not exist yet is kept as written.
    QString resolved = QFileInfo(path).canonicalFilePath();
    if (resolved.isEmpty())
        resolved = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    return resolved.split(u'/', Qt::SkipEmptyParts);
}

} // namespace

std::optional<QString> versionFolderName(const QString& bundle, const QString& stagingRoot)
{
    const QStringList root = componentsOf(stagingRoot);
    const QStringList parts = componentsOf(bundle);
    const qsizetype n = root.size();
    if (parts.size() <= n + 1)
        return std::nullopt;
    for (qsizetype i = 0; i < n; ++i)
        if (parts[i] != root[i])
            return std::nullopt;
    return parts[n];
}

} // namespace Halvorn
