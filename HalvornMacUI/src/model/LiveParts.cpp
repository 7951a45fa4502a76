#include "HalvornMacUI/model/LiveParts.h"

#include "HalvornMacUI/app/Relaunch.h"
#include "HalvornMacUI/setup/SystemOnboardingProbe.h"

#include <HalvornJobs/HTTPJobClient.h>
#include <HalvornJobs/KeychainTokenStore.h>
#include <HalvornLocalStore/LocalStore.h>
#include <HalvornModel/AppFolders.h>
#include <HalvornModel/HTTPVersionSource.h>
#include <HalvornModel/HalvornStore.h>
#include <HalvornEngine/RunScheduler.h>
#include <HalvornEngine/SystemClock.h>
#include <HalvornSync/CloudKitSync.h>
#include <HalvornSync/SyncCore.h>
#include <HalvornSync/SyncState.h>
#include <HalvornSystem/SystemCalendar.h>
#include <HalvornSystem/SystemContacts.h>
#include <HalvornSystem/SystemPermissions.h>
#include <PlatformBundle/Bundle.h>
#include <PlatformCloud/CloudAccount.h>
#include <PlatformCloud/CloudDatabase.h>
#include <PlatformCloud/KeySource.h>
#include <PlatformDesktop/BootTimeScheduler.h>
#include <PlatformDesktop/DesktopEffects.h>
#include <PlatformStore/Container.h>

#include <PlatformFoundation/PrivateFiles.h>
#include <PlatformFoundation/SetAside.h>

#include <QCoro/QCoroTask>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QNetworkAccessManager>

namespace Halvorn {

namespace {

// The process's one network session, on the main thread, shared by the job client and the version
// source.
QNetworkAccessManager* liveSession()
{
    static QNetworkAccessManager* session = new QNetworkAccessManager;
    return session;
}

QString liveAppVersion()
{
    const std::optional<Platform::Bundle> bundle = Platform::Bundle::main();
    const std::optional<QString> version =
        bundle ? bundle->infoString(QStringLiteral("CFBundleShortVersionString")) : std::nullopt;
    return version.value_or(QStringLiteral("0.0.0"));
}

// A file that is not an SQLite database at all can hold nothing of the account: it goes aside, as a
// damaged sync state does, so that the next opening makes a new database in its place. Only a full
// header that is not SQLite's says so: a read that fails or comes back short (an I/O error on a
// network mount) says nothing, and the file stays. A database that does not open (another
// program's, a newer version, damaged pages) is left alone, and so is what an earlier start put aside.
void moveAsideIfNoDatabase(const QString& path)
{
    static const QByteArray sqliteHeader("SQLite format 3\0", 16);
    const QFileInfo info(path);
    if (!info.isFile() || info.isSymLink() || info.size() == 0)
        return;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return;
    QByteArray header(sqliteHeader.size(), Qt::Uninitialized);
    qint64 got = 0;
    while (got < header.size()) {
        const qint64 read = file.read(header.data() + got, header.size() - got);
        if (read <= 0)
            return;
        got += read;
    }
    if (header == sqliteHeader)
        return;
    file.close();
    // A failure leaves the file where it was, still not opened.
    Platform::SetAside::moveAside(path, QStringLiteral(".bad"));
}

} // namespace

SourceHome LiveParts::sourceHome(const Platform::UserDefaults& defaults)
{
    return SourceHome::named(defaults.string(QString::fromLatin1(SourceHome::settingKey)), QDir::homePath());
}

std::shared_ptr<LocalStore> LiveParts::openLocalStore()
{
    const QString path = appFolders().dataPath(QStringLiteral("local.sqlite"));
    Platform::PrivateFiles::makeFolder(QFileInfo(path).absolutePath()); // a failure shows when the store opens
    try {
        return std::make_shared<LocalStore>(path);
    } catch (const std::exception&) {
        return nullptr;
    }
}

SyncParts LiveParts::syncFactory(const std::shared_ptr<Platform::Store::Container>& container,
                                 const std::shared_ptr<Platform::Scheduler>& scheduler,
                                 std::function<Platform::Date()> clock)
{
    const QString stateURL = SyncState::fileURL(container->storePath());
    // Nothing of this process writes the state yet: what lies written aside was left by a kill.
    SyncState::removeStaleTemporaries(stateURL);
    std::function<Platform::Date()> now = clock ? clock : [] { return SystemClock().now(); };
    auto core = std::make_shared<SyncCore>(container, SyncRole::mac, stateURL, now);
    Platform::Cloud::CloudDatabaseOptions options;
    options.keySource = std::make_shared<Platform::Cloud::KeychainKeySource>(QStringLiteral("com.halvorn.cloud-key"),
                                                                             QStringLiteral("fields"));
    options.clock = std::move(clock);
    const Platform::UserDefaults defaults = Platform::UserDefaults::standard(appFolders());
    options.serverPassword = &Platform::Cloud::CloudAccount::serverPassword;
    // The account a server had when last reached, so that a launch while it is gone keeps it.
    options.knownUserRecordName = [defaults](const Platform::Cloud::CloudLocation& at) {
        return Platform::Cloud::CloudAccount::knownUserRecordName(defaults, at);
    };
    options.keepUserRecordName = [kept = Platform::UserDefaults(defaults)](const Platform::Cloud::CloudLocation& at,
                                                                           const QString& name) mutable {
        Platform::Cloud::CloudAccount::keepUserRecordName(kept, at, name);
    };
    const std::optional<Platform::Cloud::CloudLocation> location =
        Platform::Cloud::CloudAccount::configuredLocation(defaults, appFolders());
    std::shared_ptr<Platform::Cloud::CloudDatabase> database;
    std::optional<QString> unopenedFile;
    try {
        database = location ? Platform::Cloud::CloudDatabase::open(*location, options)
                            : Platform::Cloud::CloudDatabase::signedOut(options);
    } catch (const Platform::Cloud::CloudError&) {
        // The launch never waits for a sync server. One reached before keeps its account and the
        // database signs in with its first call; one whose account this computer does not know yet
        // starts signed out, every unsent change staying in the store, and is asked when the
        // account is followed. A file that does not open (damaged, or in a folder not mounted yet)
        // starts signed out the same way and is opened again when the account is followed.
        if (!location)
            throw;
        if (!location->isServer()) {
            unopenedFile = location->pathOrName();
            moveAsideIfNoDatabase(*unopenedFile);
        }
        database = Platform::Cloud::CloudDatabase::signedOut(options);
    }
    auto transport = CloudKitSync::make(database, scheduler, stateURL, core);
    SyncParts made{std::move(core), std::move(transport), std::move(database), {}, std::move(unopenedFile)};
    made.followAccount = [defaults](Platform::Cloud::CloudDatabase& connection) {
        const std::optional<Platform::Cloud::CloudLocation> named =
            Platform::Cloud::CloudAccount::configuredLocation(defaults, appFolders());
        // Settings that name no account leave the connection as it is: signing out is the user's.
        if (!named || connection.location() == named)
            return;
        // A server account not known yet is asked on the event loop; the caller goes on meanwhile.
        [](Platform::Cloud::CloudDatabase& following, Platform::Cloud::CloudLocation at) -> QCoro::Task<> {
            try {
                co_await following.signIn(std::move(at));
            } catch (const Platform::Cloud::CloudError&) {
                // Not reachable now: still on the account it had, and asked again before the next sync.
            }
        }(connection, *named);
    };
    return made;
}

LiveParts LiveParts::live(const QUrl& baseURL)
{
    LiveParts parts;
    parts.scheduler = Platform::Desktop::BootTimeScheduler::shared();
    parts.baseURL = baseURL;
    parts.appVersion = liveAppVersion();
    parts.tokens = std::make_shared<KeychainTokenStore>();
    parts.jobClient = std::make_shared<HTTPJobClient>(baseURL, std::make_shared<KeychainTokenStore>(), parts.appVersion,
                                                      liveSession());
    parts.versions = std::make_shared<HTTPVersionSource>(baseURL, liveSession());
    parts.container = [] { return HalvornStore::makeContainer(false); };
    parts.localStore = &LiveParts::openLocalStore;
    parts.defaults = Platform::UserDefaults::standard(appFolders());
    const Platform::UserDefaults defaults = parts.defaults;
    const SourceHome source = sourceHome(defaults);
    parts.probe = std::make_shared<SystemOnboardingProbe>(
        source, std::make_shared<SystemPermissions>(),
        [defaults] { return Platform::Cloud::CloudAccount::isSignedIn(defaults, appFolders()); });
    parts.calendar = std::make_shared<SystemCalendar>();
    // A relative path is read from nowhere; a folder not there yet (a mount to come) is read once it is.
    if (source.problem() != SourceHome::Problem::notFullPath) {
        parts.messages = MessagesReader::forHome(source.folder());
        parts.mail = MailReader::forHome(source.folder());
    }
    parts.contacts = [] { return std::make_shared<SystemContacts>(); };
    parts.registerLoginItem = [] {
        // A failure is ignored: the user can still start the application by hand.
        Platform::Desktop::SystemDesktopEffects(QStringLiteral("halvorn"), QStringLiteral("Halvorn"))
            .setLoginItem(Relaunch::executablePath());
    };
    const std::shared_ptr<Platform::Scheduler> scheduler = parts.scheduler;
    parts.sync = [scheduler](const std::shared_ptr<Platform::Store::Container>& container) {
        return syncFactory(container, scheduler);
    };
    parts.syncSleep = SyncCoordinator::sleepOn(scheduler);
    parts.syncWaitLimit = 30;
    parts.pendingDelay = RunScheduler::defaultPendingDelay;
    return parts;
}

} // namespace Halvorn
