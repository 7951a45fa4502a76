#include "HalvornMacUI/setup/SystemOnboardingProbe.h"

#include <HalvornLocalStore/SQLiteDB.h>
#include <HalvornReaders/MailLocator.h>
#include <HalvornReaders/MailReader.h>

#include <QDir>

#include <exception>

namespace Halvorn {

namespace {

// Opening alone proves little: SQLite reads a file lazily, so the test asks the schema too.
bool answersQuery(const QString& path)
{
    try {
        SQLiteDB db(path, true);
        db.query(QStringLiteral("SELECT count(*) AS n FROM sqlite_master"));
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

bool readableOrMissing(const QString& path)
{
    return pathIsMissing(path) || answersQuery(path);
}

} // namespace

SystemOnboardingProbe::SystemOnboardingProbe(QString home, std::shared_ptr<const PermissionProbe> permissions,
                                             std::function<bool()> iCloudSignedIn,
                                             std::function<Platform::Date()> clock)
    : m_home(std::move(home)),
      m_permissions(std::move(permissions)),
      m_iCloudSignedIn(std::move(iCloudSignedIn)),
      m_clock(clock ? std::move(clock) : std::function<Platform::Date()>(&Platform::Date::wallNow))
{
}

bool SystemOnboardingProbe::hasFullDiskAccess() const
{
    const QString chatDB = QDir(m_home).filePath(QStringLiteral("Library/Messages/chat.db"));
    return readableOrMissing(chatDB) && readableOrMissing(MailLocator::envelopeIndexPath(m_home));
}

ReaderHealth SystemOnboardingProbe::mailHealth() const
{
    return MailReader::forHome(m_home).probeHealth(m_clock(), ReaderHealth::ok);
}

std::optional<MailDownloadProgress> SystemOnboardingProbe::mailDownload() const
{
    try {
        return MailReader::forHome(m_home).downloadProgress(m_clock());
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

bool SystemOnboardingProbe::hasICloud() const
{
    return m_iCloudSignedIn && m_iCloudSignedIn();
}

} // namespace Halvorn
