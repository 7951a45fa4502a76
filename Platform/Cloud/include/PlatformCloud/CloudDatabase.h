#pragma once

#include "PlatformCloud/ChangeFeeds.h"
#include "PlatformCloud/CloudError.h"
#include "PlatformCloud/CloudIdentifiers.h"
#include "PlatformCloud/KeySource.h"
#include "PlatformCloud/Record.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace Platform::Cloud {

namespace detail {
class CloudStore;
}

// Where an account's private database lives: an SQLite file, a named database in this process's
// memory (kept while at least one connection to it is open), or a user's database on a
// CouchDB-protocol server.
class CloudLocation {
public:
    static CloudLocation file(const QString& path);
    static CloudLocation memory(const QString& name);
    // No database name means the server's per-user database of that user ("userdb-" and the user
    // name's UTF-8 in hex).
    static CloudLocation server(const QUrl& url, const QString& user, const QString& database = {});

    bool isMemory() const { return m_kind == Kind::memory; }
    bool isServer() const { return m_kind == Kind::server; }
    // The file's path, the memory database's name, or the server's URL.
    const QString& pathOrName() const { return m_value; }
    const QString& serverUser() const { return m_user; }
    const QString& serverDatabase() const { return m_database; }

    friend bool operator==(const CloudLocation&, const CloudLocation&) = default;

private:
    enum class Kind { file, memory, server };
    CloudLocation(Kind kind, QString value) : m_kind(kind), m_value(std::move(value)) {}
    Kind m_kind = Kind::file;
    QString m_value;
    QString m_user;
    QString m_database;
};

struct AccountChange {
    enum class Kind { signIn, signOut, switchAccounts };
    Kind kind = Kind::signIn;
    std::optional<QString> previousUserRecordName;
    std::optional<QString> currentUserRecordName;
};

// The server calls, named for fault injection.
enum class CloudOperation {
    saveZone,
    deleteZone,
    fetchAllZones,
    saveRecord,
    deleteRecord,
    fetchRecord,
    fetchDatabaseChanges,
    fetchRecordZoneChanges,
};

// What became of one record of a batch: the record as now stored, or the error it met.
struct RecordSaveResult {
    std::optional<Record> saved;
    std::optional<CloudError> error;
};

// What keeps a server account from syncing at the moment, for the user to see. The file and memory
// stores have none.
enum class ServerProblem {
    none,
    // Offline, refused, reset, timed out or gone: whatever was not sent stays pending.
    unreachable,
    // The server refused the user's name or password (or membership of the database).
    signInRefused,
    // No system CA vouches for the server's certificate.
    certificateNotTrusted,
    // The account's records are sealed with another key than this computer's: nothing is written.
    keyMismatch,
};

struct CloudDatabaseOptions {
    std::shared_ptr<KeySource> keySource;
    // The server's clock for record dates; the wall clock when not set.
    std::function<Platform::Date()> clock;
    // At most this many entries per page of a change feed.
    int changesPageSize = 200;
    // The password of a server location's user; none refuses the sign-in.
    std::function<std::optional<QString>(const CloudLocation&)> serverPassword;
    // Longest wait for any progress of a request to a server.
    std::chrono::milliseconds serverTimeout{30000};
    // How long a call to a file waits for another connection's lock on it before it fails.
    std::chrono::milliseconds busyTimeout{5000};
    // The user record name a server account had when it was last reached, and where a newly learned
    // one is kept. With a known name, a server that cannot be reached (or refuses the sign-in) when
    // the connection opens leaves the account signed in; the connection signs in with its first call
    // that reaches the server.
    std::function<std::optional<QString>(const CloudLocation&)> knownUserRecordName;
    std::function<void(const CloudLocation&, const QString&)> keepUserRecordName;
};

// One client's connection to the signed-in account's private database. Every connection to the same
// location sees the same data; each has its own account state, network state and injected faults, so
// two clients in one process can be set apart. The account is signed in while a location is set; each
// location is its own account with its own user record name and data. Calls run on the main thread as
// coroutines and fail by throwing CloudError from co_await: the file and memory stores answer inside
// the call, with no turn of the event loop, while a server call waits for its answer on the event loop.
class CloudDatabase final : public QObject {
    Q_OBJECT

public:
    // A connection signed in to the database at the location, made when missing. A server is not
    // asked: the connection is signed in under the user record name the options know for its account
    // and signs in with its first call that reaches the server. A server account with no known name
    // throws notAuthenticated: it needs signIn, which asks the server.
    static std::shared_ptr<CloudDatabase> open(const CloudLocation& location, CloudDatabaseOptions options);
    // A connection with nobody signed in.
    static std::shared_ptr<CloudDatabase> signedOut(CloudDatabaseOptions options);
    ~CloudDatabase() override;

    // Account.
    std::optional<QString> userRecordName() const;
    std::optional<CloudLocation> location() const;
    // Signs in to (or switches to) the account of a location; nothing happens for the current one.
    // Only a server account with no known user record name is asked first, on the event loop: when it
    // refuses or cannot be reached, the CloudError is thrown and the connection stays as it was.
    QCoro::Task<void> signIn(CloudLocation location);
    void signOut();

    // Zones. Zone IDs name the signed-in user as owner, by currentUserDefaultName or by the user
    // record name; the server answers with currentUserDefaultName.
    QCoro::Task<RecordZone> saveZone(RecordZone zone);
    QCoro::Task<void> deleteZone(ZoneID zoneID);
    QCoro::Task<std::vector<ZoneID>> fetchAllZoneIDs();

    // Records, one per call, saved only while the server's copy is unchanged: a save of an existing
    // record must carry its current change tag (else serverRecordChanged with the server's record),
    // a save carrying a tag must find the record (else unknownItem). Only the keys the record marks as
    // changed are written, except for a new record, which is written whole. Gives the record as now
    // stored, with its new change tag and dates.
    QCoro::Task<Record> saveRecord(Record record);
    QCoro::Task<void> deleteRecord(RecordID recordID);
    QCoro::Task<Record> fetchRecord(RecordID recordID);
    // Batches, each record under the rules of the single call, in as few requests as the backend
    // allows. One result per record in order, up to and including the first error that stops the
    // whole batch (the network, the sign-in, a busy server); the records after it were not tried.
    // Injected faults count per record, as for the single calls.
    QCoro::Task<std::vector<RecordSaveResult>> saveRecords(std::vector<Record> records);
    QCoro::Task<std::vector<std::optional<CloudError>>> deleteRecords(std::vector<RecordID> recordIDs);

    // Change feeds; no token starts from the beginning (current zones or records only).
    QCoro::Task<DatabaseChanges> fetchDatabaseChanges(std::optional<ServerChangeToken> since);
    QCoro::Task<RecordZoneChanges> fetchRecordZoneChanges(ZoneID zoneID, std::optional<ServerChangeToken> since);

    // Faults for tests. The next `count` calls of the operation on this connection fail with error;
    // with `after`, only once that many calls of it have gone through.
    void failNext(CloudOperation operation, int count, const CloudError& error, int after = 0);
    // An offline connection fails every call with networkUnavailable.
    void setOffline(bool offline);
    bool isOffline() const { return m_offline; }
    // The problem the server showed at the last call that asked it; none once a call gets through.
    ServerProblem serverProblem() const { return m_problem; }
    // Requests of this process to sync servers that wait for their answer: a server answers in real
    // time, so tests wait for none to be left before they look.
    static int serverRequestsInFlight();
    // The same and the work of the sync on threads of its own that it waits for (its state file's
    // writes), counted with noteWorkInFlight(+1) when queued and (-1) once the waiters were told.
    static int workInFlight();
    static void noteWorkInFlight(int change);
    // Someone else deletes the zone (the user in another application): every connection hears of it.
    QCoro::Task<void> deleteZoneFromOutside(ZoneID zoneID);
    // The server forgets its history: every token issued before now is expired.
    QCoro::Task<void> expireChangeTokens();

signals:
    // Another client changed this account's database: the stand-in for a push. Delivered later on
    // the event loop, never inside the call that made the change.
    void changeNoticed();
    void accountChanged(const Platform::Cloud::AccountChange& change);
    void onlineChanged(bool online);
    // The server problem changed. A server reached again after it could not be reached also counts
    // as coming back online (onlineChanged(true)), so that what waited is fetched and sent.
    void serverProblemChanged();

private:
    class Store;
    explicit CloudDatabase(CloudDatabaseOptions options);

    // The store a call asks, held by the call: a sign-out while a server answers leaves it to the call.
    std::shared_ptr<detail::CloudStore> signedInStore(CloudOperation operation);
    // The fault planned for the next call of the operation, consumed; none when no fault is due.
    std::optional<CloudError> takeFault(CloudOperation operation);
    std::shared_ptr<detail::CloudStore> openStore(const CloudLocation& location) const;
    void attach(std::shared_ptr<detail::CloudStore> store);
    void detach();
    void noticeOthers(bool includingSelf);
    // Awaits a store's answer to a call of the connection. By then the connection may be closed or on
    // another account: the answer is for nobody, and the call fails without touching the connection.
    template <class T>
    static QCoro::Task<T> answerOf(QPointer<CloudDatabase> connection, std::shared_ptr<detail::CloudStore> store,
                                   QCoro::Task<T> call);
    // Takes the store's view of the server after a call to it; an account the server now names
    // instead of the known one is a switch.
    void takeServerState();

    CloudDatabaseOptions m_options;
    std::shared_ptr<detail::CloudStore> m_store;
    bool m_offline = false;
    ServerProblem m_problem = ServerProblem::none;
    // Moves with every sign-in and sign-out: a sign-in the server answers after a newer one of them
    // has nothing more to say.
    quint64 m_accountTurn = 0;
    // The server account a sign-in is asking for now, if any.
    std::optional<CloudLocation> m_signingInTo;
    struct Fault {
        int after = 0;
        int count = 0;
        CloudError error;
    };
    std::map<CloudOperation, Fault> m_faults;
};

} // namespace Platform::Cloud
