#pragma once

#include "PlatformCloud/CloudDatabase.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QString>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <vector>

namespace Platform::Cloud::detail {

// A record as a store keeps it: the connection seals the encrypted values before a store sees them and
// opens them when a store gives the record back, so no store ever holds the key.
struct SealedRecord {
    explicit SealedRecord(Record plain) : record(std::move(plain)) {}

    // The type, names, system fields and plain values; no encrypted values.
    Record record;
    // Each encrypted value, sealed for its place (zone, record, key).
    std::map<QString, QByteArray> sealed;
    // The encrypted keys a save names; a key here that sealed lacks is removed.
    std::set<QString> changedSealedKeys;
};

// What became of one record of a batch at the store.
struct SealedSaveResult {
    std::optional<SealedRecord> saved;
    std::optional<CloudError> error;
    // With serverRecordChanged: the server's record, for the connection to open and hand back.
    std::optional<SealedRecord> serverRecord;
};

// A save met a newer version of the record: the error, and the server's record still sealed.
class ServerRecordChanged : public CloudError {
public:
    ServerRecordChanged(const CloudError& error, SealedRecord serverRecord)
        : CloudError(error), serverRecord(std::move(serverRecord)) {}

    SealedRecord serverRecord;
};

// A page of a zone's change feed at the store.
struct SealedZoneChanges {
    std::vector<SealedRecord> modifiedRecords;
    std::vector<RecordDeletion> deletions;
    std::vector<std::pair<RecordID, CloudError>> failedRecords;
    ServerChangeToken changeToken;
    bool moreComing = false;
};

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
    // A conflict throws ServerRecordChanged.
    virtual QCoro::Task<SealedRecord> saveRecord(const SealedRecord& record) = 0;
    virtual QCoro::Task<void> deleteRecord(const RecordID& recordID) = 0;
    // One result per record up to and including the first that stops the batch; by default one
    // call after the other. An error thrown stops the whole batch before any record is known to
    // be stored.
    virtual QCoro::Task<std::vector<SealedSaveResult>> saveRecords(const std::vector<SealedRecord>& records);
    virtual QCoro::Task<std::vector<std::optional<CloudError>>> deleteRecords(const std::vector<RecordID>& recordIDs);
    virtual QCoro::Task<SealedRecord> fetchRecord(const RecordID& recordID) = 0;
    virtual QCoro::Task<DatabaseChanges> databaseChanges(const std::optional<ServerChangeToken>& since) = 0;
    virtual QCoro::Task<SealedZoneChanges> zoneChanges(const ZoneID& zoneID,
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

// A stored record that cannot be read (malformed, or an encrypted field that does not open under the
// key): a fault of that record alone.
class UnreadableRecord : public CloudError {
public:
    explicit UnreadableRecord(const CloudError& error) : CloudError(error) {}
};

// The proof of this computer's field key an account keeps, or none while the key cannot be had.
using KeyCheck = std::function<std::optional<QString>()>;

// Whether two sealed values of one place (zone, record name, key) hold the same value: each seal has a
// nonce of its own, so equal bytes are rare. False when either does not open or the key cannot be had.
using SealedValuesEqual = std::function<bool(const QString& zone, const QString& record, const QString& key,
                                             const QByteArray& a, const QByteArray& b)>;

// The account's database on a CouchDB-protocol server, made without asking the server: signed in under
// the user record name the options know for it, or with none until signIn succeeds. The options carry
// no key source: the store sees only the key check, and whether two sealed values are the same (to
// merge the siblings of a document field by field). Throws CloudError for an address that may not
// carry the password.
std::shared_ptr<CloudStore> openCouchStore(const CloudLocation& location, const CloudDatabaseOptions& options,
                                           KeyCheck keyCheck, SealedValuesEqual sameSealed);

} // namespace Platform::Cloud::detail
