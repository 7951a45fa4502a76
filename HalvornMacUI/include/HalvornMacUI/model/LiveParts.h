#pragma once

#include <HalvornModel/SiteLinks.h>
#include <HalvornReaders/MailReader.h>
#include <HalvornReaders/MessagesReader.h>
#include <HalvornReaders/SourceHome.h>
#include <HalvornSync/SyncCoordinator.h>
#include <PlatformDefaults/UserDefaults.h>

#include <QString>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>

namespace Platform {
class Scheduler;
}
namespace Platform::Cloud {
class CloudDatabase;
}
namespace Platform::Store {
class Container;
}

namespace Halvorn {

class CalendarSource;
class ContactsLookup;
class JobClient;
class LocalStore;
class OnboardingProbe;
class SyncCore;
class SyncTransport;
class TokenStore;
class UpdateController;
class VersionSource;

// What the sync factory makes for a container: the core, the transport over the cloud database and
// the database connection itself, which the push hook listens on.
struct SyncParts {
    std::shared_ptr<SyncCore> core;
    std::shared_ptr<SyncTransport> transport;
    std::shared_ptr<Platform::Cloud::CloudDatabase> database;
    // Signs the connection in to the account the settings name now, when that is another one than its
    // own; the model calls it before it syncs and after a sign-in or sign-out in the cloud guide, so
    // that an account named during setup or in the guide counts without a relaunch. None: the
    // connection's account is the one it was made with.
    std::function<void(Platform::Cloud::CloudDatabase&)> followAccount;
    // The database file the settings name when it could not be opened at launch (a damaged file,
    // another program's database, a folder not mounted yet): the connection starts signed out and
    // opens it when the account is followed again.
    std::optional<QString> unopenedFile;
};

// Every service and factory of a live start; tests put fakes in its place.
struct LiveParts {
    QUrl baseURL;
    QString appVersion;
    std::shared_ptr<TokenStore> tokens;
    std::shared_ptr<JobClient> jobClient;
    std::shared_ptr<VersionSource> versions;
    // Throws when the store cannot be opened.
    std::function<std::shared_ptr<Platform::Store::Container>()> container;
    // None when the local item store cannot be opened.
    std::function<std::shared_ptr<LocalStore>()> localStore;
    std::shared_ptr<OnboardingProbe> probe;
    Platform::UserDefaults defaults = Platform::UserDefaults::inMemory();
    std::shared_ptr<CalendarSource> calendar;
    std::optional<MessagesReader> messages;
    std::optional<MailReader> mail;
    // Callable from any thread.
    std::function<std::shared_ptr<ContactsLookup>()> contacts;
    std::function<void()> registerLoginItem;
    // Main thread; empty means nothing is ever synced.
    std::function<SyncParts(const std::shared_ptr<Platform::Store::Container>&)> sync;
    SyncCoordinator::Sleep syncSleep;
    double syncWaitLimit = 30;
    double pendingDelay = 10;
    std::optional<SiteLinks> siteLinks;
    std::optional<QUrl> appStoreURL;
    std::shared_ptr<UpdateController> updater;
    // Every wait of the model and of sync.
    std::shared_ptr<Platform::Scheduler> scheduler;

    // The real services of this user; every path comes from the application's folders.
    static LiveParts live(const QUrl& baseURL);

    // The folder whose `Library` Messages and Mail are read from: the one "SourceHomePath" names in
    // `defaults` (the command line's "-SourceHomePath <folder>" first), else the user's home.
    static SourceHome sourceHome(const Platform::UserDefaults& defaults);

    // The local item store at local.sqlite in the application's data folder; none when it cannot be
    // opened.
    static std::shared_ptr<LocalStore> openLocalStore();
    // The sync of the container over the signed-in account's cloud database (a signed-out connection
    // when no account is configured); the state file lies beside the store file. `clock` dates the
    // core's and the cloud's changes; none: the system clock.
    static SyncParts syncFactory(const std::shared_ptr<Platform::Store::Container>& container,
                                 const std::shared_ptr<Platform::Scheduler>& scheduler,
                                 std::function<Platform::Date()> clock = {});
};

} // namespace Halvorn
