/*
 * Answers the setup's questions by trying the real reads instead of asking for a permission flag.
 * Each question about the local databases first looks at the source home's problem and gives a
 * not-set-up answer when there is one; past that check, the home's folder leads to the Messages
 * and Mail files. The iCloud answer and the time come from functions handed to the constructor, so
 * a caller can replace both.
 */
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
    // Missing is accepted before anything is opened: a file that is not there says nothing about
    // access, so only one that exists and does not answer counts against it.
    return pathIsMissing(path) || answersQuery(path);
}

} // namespace

SystemOnboardingProbe::SystemOnboardingProbe(const QString& home, std::shared_ptr<const PermissionProbe> permissions,
                                             std::function<bool()> iCloudSignedIn,
                                             std::function<Platform::Date()> clock)
    : SystemOnboardingProbe(SourceHome::named(std::nullopt, home), std::move(permissions), std::move(iCloudSignedIn),
                            std::move(clock))
{
}

// An empty clock is replaced by the wall clock here, so later calls need no check. The iCloud
// function gets no such default, and hasICloud() tests it before calling.
SystemOnboardingProbe::SystemOnboardingProbe(SourceHome source, std::shared_ptr<const PermissionProbe> permissions,
                                             std::function<bool()> iCloudSignedIn,
                                             std::function<Platform::Date()> clock)
    : m_source(std::move(source)),
      m_permissions(std::move(permissions)),
      m_iCloudSignedIn(std::move(iCloudSignedIn)),
      m_clock(clock ? std::move(clock) : std::function<Platform::Date()>(&Platform::Date::wallNow))
{
}

bool SystemOnboardingProbe::hasFullDiskAccess() const
{
    if (m_source.problem() != SourceHome::Problem::none)
        return false;
    return readableOrMissing(m_source.messagesDatabase())
        && readableOrMissing(MailLocator::envelopeIndexPath(m_source.folder()));
}

ReaderHealth SystemOnboardingProbe::mailHealth() const
{
    if (m_source.problem() != SourceHome::Problem::none)
        return ReaderHealth::notSetUp;
    return MailReader::forHome(m_source.folder()).probeHealth(m_clock(), ReaderHealth::ok);
}

std::optional<MailDownloadProgress> SystemOnboardingProbe::mailDownload() const
{
    if (m_source.problem() != SourceHome::Problem::none)
        return std::nullopt;
    try {
        return MailReader::forHome(m_source.folder()).downloadProgress(m_clock());
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

bool SystemOnboardingProbe::hasICloud() const
{
    return m_iCloudSignedIn && m_iCloudSignedIn();
}

} // namespace Halvorn
