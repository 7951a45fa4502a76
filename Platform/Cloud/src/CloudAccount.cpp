#include "PlatformCloud/CloudAccount.h"

#include <QDir>
#include <QStandardPaths>

namespace Platform::Cloud::CloudAccount {

QString defaultDatabasePath()
{
    return QDir(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation))
        .filePath(QStringLiteral("Halvorn/CloudDatabase.sqlite"));
}

std::optional<CloudLocation> configuredLocation(const Platform::UserDefaults& defaults)
{
    const std::optional<QString> stored = defaults.string(QString::fromLatin1(locationKey));
    if (!stored)
        return CloudLocation::file(defaultDatabasePath());
    if (stored->isEmpty() || QDir::isRelativePath(*stored))
        return std::nullopt;
    return CloudLocation::file(*stored);
}

} // namespace Platform::Cloud::CloudAccount
