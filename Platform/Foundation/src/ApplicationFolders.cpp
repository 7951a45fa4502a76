/*
 * Joins the writable data or config base directory, looked up afresh on each call, with the
 * application's name and the entry; nothing is created or checked on disk.
 */
#include "PlatformFoundation/ApplicationFolders.h"

#include <QDir>
#include <QStandardPaths>

namespace Platform {

QString ApplicationFolders::dataPath(const QString& entry) const
{
    return QDir(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation))
        .filePath(m_name + QLatin1Char('/') + entry);
}

QString ApplicationFolders::configPath(const QString& entry) const
{
    return QDir(QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation))
        .filePath(m_name + QLatin1Char('/') + entry);
}

} // namespace Platform
