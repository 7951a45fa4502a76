#pragma once

#include "PlatformCloud/CloudDatabase.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QString>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace Platform::Cloud::detail {

// Where one account's data is kept and how: the SQLite file (or memory) or a CouchDB-protocol server.
// The connection checks names, owners, faults and the network state before it asks a store.
class CloudStore {
public:
    virtual ~CloudStore() = default;

    const CloudLocation location;
    // Connections with the same key share their data and hear of each other's changes.
    QString hubKey;
    QString userRecordName;

    // Asks the server whether it takes the sign-in and learns the account's user record name; throws
    // CloudError when it does not. A store that already knows its account needs no sign-in first.
    virtual QCoro::Task<void> signIn() { co_return; }
    // Every call is a coroutine: the SQLite store answers inside it, a server's store waits for the
    // server on the event loop. The arguments stay the caller's: it awaits the call before they go.
    // False when the zone existed already.
    virtual QCoro::Task<bool> saveZone(const QString& zone) = 0;
    virtual QCoro::Task<void> deleteZone(const QString& zone) = 0;
    virtual QCoro::Task<std::vector<QString>> zoneNames() = 0;
    virtual QCoro::Task<Record> saveRecord(const Record& record) = 0;
    virtual QCoro::Task<void> deleteRecord(const RecordID& recordID) = 0;
    // One result per record up to and including the first that stops the batch; by default one
    // call after the other. An error thrown stops the whole batch before any record is known to
    // be stored.
    virtual QCoro::Task<std::vector<RecordSaveResult>> saveRecords(const std::vector<Record>& records);
    virtual QCoro::Task<std::vector<std::optional<CloudError>>> deleteRecords(const std::vector<RecordID>& recordIDs);
    virtual QCoro::Task<Record> fetchRecord(const RecordID& recordID) = 0;
    virtual QCoro::Task<DatabaseChanges> databaseChanges(const std::optional<ServerChangeToken>& since) = 0;
    virtual QCoro::Task<RecordZoneChanges> zoneChanges(const ZoneID& zoneID,
                                                      const std::optional<ServerChangeToken>& since) = 0;
    virtual QCoro::Task<void> expireTokens() = 0;
    // What the server showed at the last request that asked it.
    virtual ServerProblem problem() const { return ServerProblem::none; }

    // Called on the event loop when a change made outside this process reached the account's data.
    // Only a store whose data other processes share calls it; changes of this process's own
    // connections reach them directly.
    std::function<void()> changedElsewhere;

protected:
    explicit CloudStore(const CloudLocation& location) : location(location) {}
};

// Errors that stop a whole batch: no later record of it can do better.
inline bool stopsBatch(const CloudError& error)
{
    return error.isTransient() || error.code() == CloudErrorCode::notAuthenticated;
}

// A stored record whose encrypted field does not open under the key: a fault of that record alone.
class UnreadableRecord : public CloudError {
public:
    explicit UnreadableRecord(const CloudError& error) : CloudError(error) {}
};

// The associated data of a sealed value: its zone, record and key.
QByteArray sealedPlaceOf(const QString& zone, const QString& record, const QString& key);

// The key of encrypted fields from the options' key source; internalError when there is none.
QByteArray fieldKeyOf(const CloudDatabaseOptions& options);

// The account's database on a CouchDB-protocol server, made without asking the server: signed in under
// the user record name the options know for it, or with none until signIn succeeds. Throws CloudError
// for an address that may not carry the password.
std::shared_ptr<CloudStore> openCouchStore(const CloudLocation& location, const CloudDatabaseOptions& options);

} // namespace Platform::Cloud::detail
