#pragma once

#include "HalvornSync/SyncRecords.h"
#include "HalvornSync/SyncState.h"
#include "HalvornSync/SyncTransport.h"

#include <PlatformFoundation/Date.h>
#include <PlatformStore/Container.h>

#include <PlatformCloud/Record.h>
#include <PlatformStore/Context.h>
#include <PlatformStore/History.h>
#include <PlatformStore/Predicate.h>
#include <PlatformStore/StoreError.h>

#include <QByteArray>
#include <QString>
#include <QHash>
#include <QUuid>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <utility>
#include <vector>

namespace Halvorn {

class SystemFieldsFile;

// A failure of the sync's own, with a negative code (the number log lines carry).
class SyncError : public std::exception {
public:
    explicit SyncError(int code);
    int code() const { return m_code; }
    const char* what() const noexcept override { return m_what.constData(); }

private:
    int m_code;
    QByteArray m_what;
};

// Keeps the store and the user's cloud zone in step: remembers which records carry local changes
// the server has not confirmed, the server's system fields of every record and how far the store's
// history has been consumed, turns local saves into pending record changes, and builds the records
// the engine uploads. One per process, on the main thread; the same core serves the Mac and the
// phone, told apart by the role.
class SyncCore final : public SyncEventHandler, public std::enable_shared_from_this<SyncCore> {
public:
    // syncFailed codes of the sync's own: a record whose re-sends are used up, and a move whose records
    // the server did not all confirm.
    static constexpr int resendsUsedUpCode = -1001;
    static constexpr int moveUnconfirmedCode = -1002;

    // Field name to record value, for the fields that have one.
    using ValueMap = std::map<QString, Platform::Cloud::RecordValue>;
    // A record name and the names of its fields not yet confirmed by the server.
    using UnsentEntry = std::pair<QString, FieldSet>;
    using SystemFieldsMap = std::map<QString, QByteArray>;

    using RecordIDs = std::vector<Platform::Cloud::RecordID>;
    // Record changes to queue: saves, then deletes.
    struct Changes {
        RecordIDs saves;
        RecordIDs deletes;
        friend bool operator==(const Changes&, const Changes&) = default;
    };

    // Changes read per page of history (whole transactions), so that a long history is never held at once.
    static constexpr int historyPageSize = 2000;

    // Loads the state file. The phone, when it has neither moved nor a token, marks the history so
    // that it never uploads what its store held before it saw the move.
    SyncCore(std::shared_ptr<Platform::Store::Container> container, SyncRole role, QString stateURL,
             std::function<Platform::Date()> now);
    ~SyncCore() override;
    SyncCore(const SyncCore&) = delete;
    SyncCore& operator=(const SyncCore&) = delete;

    const std::shared_ptr<SyncTransport>& transport() const { return m_transport; }
    void setTransport(std::shared_ptr<SyncTransport> transport) { m_transport = std::move(transport); }
    std::optional<Platform::Date> lastRemoteChangeAt() const { return m_lastRemoteChangeAt; }
    int remoteChangeCount() const { return m_remoteChangeCount; }
    // Called after a fetched batch changed the store.
    std::function<void()> onRemoteChange;

    SyncRole role() const { return m_role; }
    const QString& stateURL() const { return m_stateURL; }
    const SyncState& state() const { return m_state; }
    bool isHistoryMarked() const { return m_historyMarked; }
    // Why the last batch of fetched changes could not be saved; none once a later batch was saved.
    // Until then the store is behind the cloud and the next fetch starts over.
    const std::optional<Platform::Store::StoreError>& fetchedSaveFailure() const { return m_fetchedSaveFailure; }
    const std::shared_ptr<Platform::Store::Container>& container() const { return m_container; }

    // Keeps every member but "engine": the system fields that changed go to their own file (the write
    // queued on the writer thread, in order with the state file's), the rest
    // (with the transport's part as it is now) to the state file under the state-file lock, written
    // only when it differs from what was last written. The state file's write is queued on the writer
    // thread; history covered by the written token is deleted once it is on disk (on the store's
    // writer thread). False, with a
    // syncFailed line, when a file could not be written (or the state file not read: an unreadable
    // file is never written over); a queued write that fails is logged by the writer and made again
    // by the next save.
    bool saveState();
    // Ends when every state file write queued so far is on disk, and the history deletion they allow
    // is done: true, or false when one of them failed and writing the state again failed too. What must not happen before the state is kept
    // (an upload, a report of a send) waits for it.
    QCoro::Task<bool> stateWritten();
    // Moves the history token past every transaction now in the store, so those changes are never
    // uploaded. Does not save. Throws StoreError.
    void markHistory();
    // Turns the local saves since the token into unsent entries, and, once moved, into pending
    // changes on the transport. Saves only when it found something.
    Changes collectLocalChanges();
    // The history no longer reaches back to the token: marks it afresh and, once moved, queues every
    // model for upload in full.
    Changes historyExpired();
    // The record to upload for an ID: the model's values on the server's last system fields.
    std::optional<Platform::Cloud::Record> buildRecord(const Platform::Cloud::RecordID& recordID);

    // What the transport hands on.
    QCoro::Task<void> fetched(std::vector<Platform::Cloud::Record> modifications,
                              std::vector<Platform::Cloud::RecordDeletion> deletions) override;
    QCoro::Task<void> sent(std::vector<Platform::Cloud::Record> savedRecords,
                           std::vector<Platform::Cloud::RecordID> deletedRecordIDs,
                           std::vector<Platform::Cloud::FailedRecordSave> failedSaves,
                           std::vector<Platform::Cloud::FailedRecordDelete> failedDeletes) override;
    QCoro::Task<std::optional<Platform::Cloud::Record>> recordFor(Platform::Cloud::RecordID recordID) override;
    // A sign-in re-queues the whole store (the Mac, once moved); any other change resets (reason 1).
    QCoro::Task<void> accountChanged(Platform::Cloud::AccountChange change) override;
    QCoro::Task<void> zoneDeleted() override;
    QCoro::Task<void> engineStateDropped() override;
    QCoro::Task<bool> stateKept() override;

    // The one-time move of the cloud data to the new format (the Mac; the phone only marks its
    // history): every record uploaded and confirmed, then the format marker. Throws CloudError,
    // StoreError or SyncError (moveUnconfirmedCode).
    QCoro::Task<void> startMove(std::shared_ptr<SyncTransport> transport);
    // Queues every unsent entry, in record-name order, once moved.
    void resumeUnsent();
    // After an account change (1) or the deletion of the zone (2).
    void reset(int reason);
    // After the transport dropped a saved engine state the server refused.
    void dropEngineState();
    // Throws SyncError when a record has not reached the server (during the move: came back saved).
    void verifySent(const RecordIDs& ids) const;

    // Every model of the eight types, in table order. Throws StoreError.
    static std::vector<std::shared_ptr<Platform::Store::Record>> allModels(Platform::Store::Context& context);
    static std::optional<Platform::Cloud::RecordID> recordID(const Platform::Store::Record& model);

    // The ids whose changes the server confirmed since the last call.
    std::set<QUuid> takeConfirmed() { return std::exchange(m_confirmed, {}); }
    // Forgets the record's unsent entry and re-send count; with `confirm`, notes its id as confirmed
    // when it had an entry. Does not save.
    void markSent(const QString& recordName, bool confirm);
    bool hasUnsent() const { return !m_state.unsent.empty(); }
    bool isSeeded() const { return m_state.seeded; }
    // Confirmed: no unsent entry, and the server's system fields are known.
    bool isConfirmed(const QString& type, const QUuid& id) const;
    std::set<QUuid> unsentIDs() const;

    // The model of that record type with that id; null for an unknown type (without touching the
    // store) or when there is none. Throws StoreError when the fetch fails.
    static std::shared_ptr<Platform::Store::Record> findModel(const QString& type, const QUuid& id,
                                                              Platform::Store::Context& context);
    // The first record of the type that matches, or null. Throws StoreError.
    static std::shared_ptr<Platform::Store::Record> fetchFirst(const Platform::Store::EntitySpec& entity,
                                                               const Platform::Store::Predicate& predicate,
                                                               Platform::Store::Context& context);
    // The record ID of the model a history change names; none when it has gone since, or has no id.
    // Throws StoreError.
    static std::optional<Platform::Cloud::RecordID> changedRecordID(const Platform::Store::PersistentIdentifier& model,
                                                                    Platform::Store::Context& context);
    // The record type of an inserted model.
    static QString insertedTypeName(const Platform::Store::HistoryChange& change);
    // The synced field an updated store attribute maps to, or none.
    static std::optional<QString> attributeFieldName(const QString& attribute, const QString& type);

    // Ascending by record name in code-point order, which groups entries by record type.
    static void sortUnsent(std::vector<UnsentEntry>& entries);
    // Each field of the record's type, read from the store its encrypted flag names.
    static ValueMap recordValues(const Platform::Cloud::Record& record);
    // Dates count as the same when strictly less than a millisecond apart; every other kind exactly.
    static bool sameValue(const std::optional<Platform::Cloud::RecordValue>& a,
                          const std::optional<Platform::Cloud::RecordValue>& b);
    static std::set<QString> differingFields(const std::set<QString>& names, const ValueMap& local,
                                             const ValueMap& server);
    // Saves when there is something to save; a failure writes one syncFailed line with the store
    // error's number and gives false, and is kept in `failure` when one is given.
    static bool saveIfChanged(Platform::Store::Context& context,
                              std::optional<Platform::Store::StoreError>* failure = nullptr);
    static void mergeSystemFields(SystemFieldsMap& target, const SystemFieldsMap& fetched);

private:
    // collectLocalChanges without the save, for handlers that save once at their end.
    Changes collect();
    void putSystemFields(const QString& name, QByteArray archive);
    void dropSystemFields(const QString& name);
    void clearSystemFields();
    void loadSystemFields();
    void applyFetched(const std::vector<Platform::Cloud::Record>& modifications,
                      const std::vector<Platform::Cloud::RecordDeletion>& deletions);
    void handleSent(const std::vector<Platform::Cloud::Record>& savedRecords,
                    const std::vector<Platform::Cloud::RecordID>& deletedRecordIDs,
                    const std::vector<Platform::Cloud::FailedRecordSave>& failedSaves,
                    const std::vector<Platform::Cloud::FailedRecordDelete>& failedDeletes);
    // The phone on seeing the move: drops models the cloud does not know and that hold no local change.
    bool removeStaleModels(Platform::Store::Context& context, const SystemFieldsMap& batch);
    // Counts a re-send; false, with the record given up (syncFailed -1001), once they are used up.
    bool resendAllowed(const QString& recordName);
    // Gives the changed fields of a record a new save id, taking them from its older saves.
    void noteWrite(const QString& recordName, const FieldSet& fields);
    // Forgets the oldest saves as long as they have no fields left: no server copy holding one of
    // them would settle anything.
    static void dropSpentWrites(std::vector<UnsentWrite>& writes);
    // The position of the newest of the record's saves among the ids a server copy holds.
    std::optional<std::size_t> newestHeldWrite(const QString& recordName, const QStringList& held) const;
    // The unsent fields the saves up to that position carried: the server holds their values.
    FieldSet fieldsSettledBy(const QString& recordName, std::size_t newest) const;
    // Forgets the saves up to that position and, with `settleFields`, their fields from the unsent
    // entry. True when that leaves the entry empty.
    bool dropWritesThrough(const QString& recordName, std::size_t newest, bool settleFields);
    // Saves whose entry is gone, or whose fields the entry no longer names, are left out.
    void pruneWrites();
    void queueEveryModel();
    std::optional<Platform::Store::HistoryToken> storedToken() const;
    Platform::Store::Context& readContext();

    std::shared_ptr<SyncTransport> m_transport;
    std::optional<Platform::Date> m_lastRemoteChangeAt;
    int m_remoteChangeCount = 0;
    std::set<QUuid> m_confirmed;
    std::shared_ptr<Platform::Store::Container> m_container;
    SyncRole m_role;
    QString m_stateURL;
    std::function<Platform::Date()> m_now;
    SyncState m_state;
    QHash<QString, int> m_resends;
    bool m_historyMarked = false;
    std::optional<Platform::Store::StoreError> m_fetchedSaveFailure;
    // The first load could not read the file: load again before the first save, and never write over
    // a file that still cannot be read.
    bool m_reloadBeforeSave = false;
    std::unique_ptr<Platform::Store::Context> m_readContext;
    // Shared with its writes queued on the writer thread.
    std::shared_ptr<SystemFieldsFile> m_fieldsFile;
    // System fields changed since the last write of their file, and whether all went first.
    std::set<QString> m_fieldsChanged;
    bool m_fieldsCleared = false;
    // The state file's part (token, unsent entries, flags) changed since it was last written.
    bool m_partChanged = true;
    // Unsent entries dropped since then as confirmed: written once they are as many as those left,
    // so that a long send does not rewrite a long list after every batch. Until then a restart only
    // sends those records once more.
    std::size_t m_confirmedSinceWrite = 0;
    // The newest consumed history, to delete once a written state file carries its token.
    std::optional<Platform::Store::HistoryToken> m_historyToDelete;
    // The newest state file write this core queued, and history whose token it (or one before it)
    // carries, deleted once it is on disk.
    std::optional<SyncState::Written> m_lastWrite;
    std::optional<Platform::Store::HistoryToken> m_historyOnceWritten;
    // The newest deletion of that history, on the store's writer thread; its failure is logged.
    std::optional<QCoro::Task<void>> m_historyDeletion;
    static QCoro::Task<void> deleteHistoryBefore(std::shared_ptr<Platform::Store::Container> container,
                                                 Platform::Store::HistoryToken before);
    // Writes of the system fields queued on the writer thread, oldest first, with the records each
    // carries: a failed one leaves them to the next save.
    struct FieldsWrite {
        SyncState::Written written;
        std::vector<QString> names;
        bool cleared = false;
    };
    std::vector<FieldsWrite> m_fieldsWrites;
    // Starts the deletion of the history of a write that is on disk; a failed last write makes the part changed, a
    // failed write of fields leaves its records changed.
    void settleWrites();
    // During the move: the records that came back saved.
    std::optional<std::set<QString>> m_moveConfirmed;
    // While the move looks at the cloud before emptying the zone: whether a format marker came.
    std::optional<bool> m_markerProbe;
};

} // namespace Halvorn
