#include "PlatformCloud/CloudAccount.h"

#include <QDir>

namespace Platform::Cloud::CloudAccount {

QString defaultDatabasePath(const Platform::ApplicationFolders& folders)
{
    return folders.dataPath(QStringLiteral("CloudDatabase.sqlite"));
}

std::optional<CloudLocation> configuredLocation(const Platform::UserDefaults& defaults,
                                               const Platform::ApplicationFolders& folders)
{
    const std::optional<QString> stored = defaults.string(QString::fromLatin1(locationKey));
    if (!stored)
        return CloudLocation::file(defaultDatabasePath(folders));
    if (stored->isEmpty() || QDir::isRelativePath(*stored))
        return std::nullopt;
    return CloudLocation::file(*stored);
}

} // namespace Platform::Cloud::CloudAccount
