/*
 * Tracks which local changes still have to reach the server and keeps that record on disk.
 * collectLocalChanges() reads the store's history after the saved token, turns it into sets of
 * unsent fields per record name and hands the record ids to the transport; buildRecord() makes the
 * record to send, and markSent() clears its entry. The list of unsent writes remembers which save
 * carried which fields, so that finding one of them on the server can settle the earlier ones too.
 * saveState() only queues writes, and settleWrites() later takes in their results, repeats what
 * failed and lets consumed history be deleted once the token that covers it is on disk.
 */
#include "HalvornSync/SyncCore.h"

#include "SyncShared.h"
#include "SystemFieldsFile.h"

#include <HalvornTelemetry/Log.h>
#include <PlatformCloud/CloudDatabase.h>
#include <PlatformSqlite/Error.h>
#include <PlatformStore/StoreError.h>

#include <QCoro/QCoroFuture>
#include <QCoro/QCoroTask>
#include <QRandomGenerator>
#include <algorithm>
#include <cerrno>

namespace Halvorn {

using Platform::Cloud::RecordID;
using Platform::Store::HistoryChange;
using Platform::Store::StoreError;

using SyncShared::deleteMarker;
using SyncShared::logFailure;

namespace {

// collect() passes over transactions with this author, so that what sync itself stored is not
// queued for sending again.
const QString syncAuthor = QStringLiteral("sync");


// What a disk state read late (after an unreadable first load) and the state built meanwhile make
// together: nothing either holds is dropped, and the older token is kept, so that changes are at worst
// collected twice but never skipped.
void mergeLateLoad(SyncState& mine, const SyncState& disk)
{
    if (disk.historyToken)
        mine.historyToken = disk.historyToken;
    for (const auto& [name, fields] : disk.unsent) {
        auto& entry = mine.unsent[name];
        // A delete marker and field names are not mixed here. What was built since the failed load
        // is newer and wins: a marker on disk does not replace fields {title} in memory, nor the
        // other way round. The disk's set is taken when memory had no entry.
        if (fields == FieldSet{deleteMarker} || entry == FieldSet{deleteMarker})
            entry = entry.empty() ? fields : entry;
        else
            entry.insert(fields);
    }
    // emplace leaves a name that memory already holds as it is, so the newer list of writes stays.
    for (const auto& [name, writes] : disk.unsentWrites)
        mine.unsentWrites.emplace(name, writes);
    if (!disk.writer.isEmpty())
        mine.writer = disk.writer;
    for (const auto& [name, archive] : disk.systemFields)
        mine.systemFields.emplace(name, archive);
    mine.moved = mine.moved || disk.moved;
    mine.seeded = mine.seeded || disk.seeded;
}

} // namespace

SyncCore::SyncCore(std::shared_ptr<Platform::Store::Container> container, SyncRole role, QString stateURL,
                   std::function<Platform::Date()> now)
    : m_container(std::move(container)), m_role(role), m_stateURL(std::move(stateURL)), m_now(std::move(now))
    , m_fieldsFile(std::make_unique<SystemFieldsFile>(SyncState::systemFieldsURL(m_stateURL)))
{
    SyncState::LoadResult loaded;
    m_state = SyncState::load(m_stateURL, &loaded);
    // After an unreadable load the state in memory says nothing about what the file holds, so
    // saveState() must read and merge the file before it may replace it.
    m_reloadBeforeSave = loaded.status == SyncState::LoadStatus::unreadable;
    // The file is due for writing when none was loaded, or when it still carries system fields
    // that now belong in their own file.
    m_partChanged = loaded.status != SyncState::LoadStatus::loaded || !m_state.systemFields.empty();
    loadSystemFields();
    // A phone that has neither moved nor has a token starts from the newest transaction, so that
    // history from before this point is not collected.
    if (m_role != SyncRole::phone || m_state.moved || m_state.historyToken)
        return;
    try {
        markHistory();
    } catch (const StoreError& error) {
        logFailure(error.numericCode());
        return;
    }
    // Tells a store whose history was still empty, which yields no token, from a marking that
    // failed. In the first case collect() reads from the start; in the second it goes to
    // historyExpired(), which marks again.
    m_historyMarked = true;
    if (m_state.historyToken)
        saveState();
}

SyncCore::~SyncCore()
{
    // Nothing this core queued is left unwritten when it goes, at quit above all.
    if (m_lastWrite || !m_fieldsWrites.empty())
        SyncState::waitForWrites();
}

void SyncCore::loadSystemFields()
{
    // Fields a state file of an older writer still holds move to their own file at the next save.
    if (!m_state.systemFields.empty()) {
        // With this set and every name listed, the next save replaces the whole content of the
        // fields file. Records found in that file below still win over the old copies.
        m_fieldsCleared = true;
        for (const auto& [name, archive] : m_state.systemFields)
            m_fieldsChanged.insert(name);
    }
    try {
        for (auto& [name, archive] : m_fieldsFile->load())
            m_state.systemFields.insert_or_assign(name, std::move(archive));
    } catch (const Platform::Sqlite::Error& error) {
        // Lost fields only make the next saves of those records meet the server's copy first.
        logFailure(error.code());
        // The file's content could not be read, so the next save clears it and writes what memory
        // holds.
        m_fieldsCleared = true;
        for (const auto& [name, archive] : m_state.systemFields)
            m_fieldsChanged.insert(name);
    }
}

void SyncCore::putSystemFields(const QString& name, QByteArray archive)
{
    m_state.systemFields.insert_or_assign(name, std::move(archive));
    // Only the name is noted. The value is looked up when saveState() runs, so several changes to
    // one record cost one write, and a name without a value then stands for a dropped record.
    m_fieldsChanged.insert(name);
}

void SyncCore::dropSystemFields(const QString& name)
{
    if (m_state.systemFields.erase(name))
        m_fieldsChanged.insert(name);
}

void SyncCore::clearSystemFields()
{
    m_state.systemFields.clear();
    // Clearing covers the changes noted so far; names noted after this are written along with the
    // clearing.
    m_fieldsChanged.clear();
    m_fieldsCleared = true;
}

// True means that the writes were queued, not that they are on disk; stateWritten() answers that.
// False comes from a file that still cannot be read or a state that could not be queued, and what
// was not queued stays marked for the next save.
bool SyncCore::saveState()
{
    if (m_reloadBeforeSave) {
        SyncState::LoadResult loaded;
        const SyncState disk = SyncState::load(m_stateURL, &loaded);
        if (loaded.status == SyncState::LoadStatus::unreadable) {
            logFailure(loaded.error);
            return false;
        }
        m_reloadBeforeSave = false;
        mergeLateLoad(m_state, disk);
        m_partChanged = true;
        // Fields merged in from the state file are new to the fields file, so their names are
        // marked for this very save.
        for (const auto& [name, archive] : disk.systemFields)
            m_fieldsChanged.insert(name);
    }
    bool saved = true;
    // Comes before the marks are read, so that the names of a write that has failed meanwhile go
    // into this one.
    settleWrites();
    if (m_fieldsCleared || !m_fieldsChanged.empty()) {
        SystemFieldsFile::Changes changes;
        FieldsWrite queued;
        queued.cleared = std::exchange(m_fieldsCleared, false);
        for (const QString& name : std::exchange(m_fieldsChanged, {})) {
            const auto found = m_state.systemFields.find(name);
            changes.emplace_hint(changes.end(), name,
                                 found == m_state.systemFields.end() ? std::nullopt : std::optional(found->second));
            queued.names.push_back(name);
        }
        // Its commit never holds this thread; a failure is logged there and settled here.
        queued.written = SyncState::queueWork([file = m_fieldsFile, changes = std::move(changes), cleared = queued.cleared] {
            try {
                file->write(changes, cleared);
                return 0;
            } catch (const Platform::Sqlite::Error& error) {
                logFailure(error.code());
                // An error that carries code 0 is passed on as EIO, because settleWrites() reads 0
                // as success.
                return error.code() != 0 ? error.code() : EIO;
            }
        });
        m_fieldsWrites.push_back(std::move(queued));
    }
    // Confirmations alone rewrite the file only once they are at least as many as the entries
    // left. Starting with 100 unsent entries, the 49th confirmation leaves 51 and writes nothing;
    // the 50th leaves 50 and writes, and the count starts over. This spares a large file from
    // being replaced for each small batch.
    if (m_partChanged || (m_confirmedSinceWrite > 0 && m_confirmedSinceWrite >= m_state.unsent.size())) {
        pruneWrites();
        try {
            // The transport's part goes into the same write: a change just queued on it would
            // otherwise cost a second replacement of the file a turn later.
            m_lastWrite = SyncState::queueSaveKeepingEngine(m_stateURL, m_state, false,
                                                            m_transport ? m_transport->stateToKeep() : std::nullopt);
        } catch (const SyncStateError& error) {
            logFailure(error.code());
            return false;
        }
        m_partChanged = false;
        m_confirmedSinceWrite = 0;
    }
    // Every change of the token marks the part changed, so the last write queued carries the token.
    if (m_historyToDelete && m_state.historyToken && storedToken() == m_historyToDelete) {
        // A newer token covers the history of an older one still waiting.
        m_historyOnceWritten = std::exchange(m_historyToDelete, std::nullopt);
        settleWrites();
    }
    return saved;
}

// Takes in the results of finished writes without waiting for any. Field writes are taken from the
// oldest on, up to the first that is still running.
void SyncCore::settleWrites()
{
    while (!m_fieldsWrites.empty() && m_fieldsWrites.front().written.isFinished()) {
        FieldsWrite done = std::move(m_fieldsWrites.front());
        m_fieldsWrites.erase(m_fieldsWrites.begin());
        if (done.written.result() == 0)
            continue;
        // The file keeps what it had: the next save writes these records again, all of them after
        // a clearing that failed.
        if (done.cleared) {
            m_fieldsCleared = true;
            for (const auto& [name, archive] : m_state.systemFields)
                m_fieldsChanged.insert(name);
        } else {
            // Only the names come back. The next save reads their present values, so a value put
            // meanwhile is not replaced by the one that failed.
            m_fieldsChanged.insert(done.names.begin(), done.names.end());
        }
    }
    if (m_lastWrite) {
        if (!m_lastWrite->isFinished())
            return;
        const int error = m_lastWrite->result();
        m_lastWrite.reset();
        // Logged by the writer; the file is as it was before that write, so it is made again.
        if (error != 0)
            m_partChanged = true;
    }
    // Until the part is written again, the file may not carry the token.
    if (!m_historyOnceWritten || m_partChanged)
        return;
    // The newest consumed transaction stays, so that the stored token remains valid. The commit waits
    // for the disk on the store's writer thread, after the saves handed to it.
    m_historyDeletion = deleteHistoryBefore(m_container, *std::exchange(m_historyOnceWritten, std::nullopt));
}

// Works on its own share of the container and needs nothing from the core. A failure is only
// logged: the old history stays in the store, and a later deletion with a newer token covers it.
QCoro::Task<void> SyncCore::deleteHistoryBefore(std::shared_ptr<Platform::Store::Container> container,
                                                Platform::Store::HistoryToken before)
{
    // Sync work on a thread of its own, counted as such until its waiters are told.
    Platform::Cloud::CloudDatabase::noteWorkInFlight(1);
    try {
        co_await container->makeContext()->deleteHistoryInBackground(before);
    } catch (const StoreError& error) {
        logFailure(error.numericCode());
    }
    Platform::Cloud::CloudDatabase::noteWorkInFlight(-1);
}

QCoro::Task<bool> SyncCore::stateKept()
{
    co_return co_await stateWritten();
}

// Waits for the queued writes and answers whether the state file is up to date with m_partChanged.
// If the first round finds a change still marked, saveState() queues it and the second round waits
// for that write. System fields that failed to be written do not make the answer false; their
// names wait for the next save.
QCoro::Task<bool> SyncCore::stateWritten()
{
    const auto self = shared_from_this();
    // What is still to be written (or failed) is written once more before the answer.
    for (bool again = true;; again = false) {
        // The newest write queued: the fields' writes before it are done too.
        if (QFuture<int> written = SyncState::lastQueuedWrite(); !written.isFinished())
            co_await written;
        settleWrites();
        if (m_historyDeletion && !m_historyDeletion->isReady())
            co_await *m_historyDeletion;
        if (!m_partChanged)
            co_return true;
        if (!again || !saveState())
            co_return false;
    }
}

// None stands for two cases, no token at all and one that does not decode. collect() tests
// m_state.historyToken first to tell them apart.
std::optional<Platform::Store::HistoryToken> SyncCore::storedToken() const
{
    if (!m_state.historyToken)
        return std::nullopt;
    return Platform::Store::HistoryToken::fromJson(*m_state.historyToken);
}

// Moves the token to the newest transaction and so skips everything before it. With no newer
// transaction the token stays as it is. Saving is left to the caller.
void SyncCore::markHistory()
{
    const auto context = m_container->makeContext();
    // A token that does not decode marks from the very start.
    const auto newest = context->newestHistoryToken(storedToken());
    if (newest) {
        m_state.historyToken = newest->toJson();
        m_partChanged = true;
    }
}

SyncCore::Changes SyncCore::collectLocalChanges()
{
    const std::optional<QByteArray> tokenBefore = m_state.historyToken;
    Changes changes = collect();
    // A token that moved is saved even when nothing is to be sent, as after a run of transactions
    // that sync itself wrote.
    if (!changes.saves.empty() || !changes.deletes.empty() || m_state.historyToken != tokenBefore)
        saveState();
    return changes;
}

// Reads the history page by page into `found`, and applies it to the state only when the last page
// has been read. Each record ends up in either saves or deletes, by its last change. The caller
// has to save the state.
SyncCore::Changes SyncCore::collect()
{
    if (m_role == SyncRole::phone && !m_state.moved && !m_state.historyToken && !m_historyMarked)
        return historyExpired();
    std::optional<Platform::Store::HistoryToken> after;
    if (m_state.historyToken) {
        after = storedToken();
        // A token that does not decode gives no place to read on from, so it is handled like an
        // expired one.
        if (!after)
            return historyExpired();
    }
    const auto context = m_container->makeContext();

    // Per record, in history order: fields to add to its entry, or (`replaced`) the entry it becomes.
    // Kept apart from the unsent entries until the whole history was read, so that a failure midway
    // changes nothing, without copying every entry on every collection.
    struct Found {
        bool replaced = false;
        FieldSet fields;
    };
    std::map<QString, Found> found;
    RecordIDs ids;
    QHash<QString, bool> deleteFlags;
    std::optional<Platform::Store::HistoryToken> greatest;
    // Each record is listed once, in the order first seen, with the kind of its latest change: an
    // insert followed by a delete gives one id, among the deletes.
    auto note = [&](const RecordID& id, bool isDelete) {
        if (!deleteFlags.contains(id.recordName))
            ids.push_back(id);
        deleteFlags.insert(id.recordName, isDelete);
    };
    try {
        std::optional<Platform::Store::HistoryToken> cursor = after;
        for (;;) {
            const auto page = context->fetchHistory(cursor, historyPageSize);
            if (page.empty())
                break;
            cursor = page.back().token;
            for (const auto& transaction : page) {
                // Advanced before the author is checked, so the token also moves past sync's own
                // transactions and they are not read again.
                greatest = transaction.token;
                if (transaction.author == syncAuthor)
                    continue;
                for (const HistoryChange& change : transaction.changes) {
                    const QString& type = change.record.entity;
                    switch (change.kind) {
                    case HistoryChange::Kind::inserted: {
                        const auto id = changedRecordID(change.record, *context);
                        if (!id)
                            break;
                        // A new record has all fields of its type to send, so no single field is
                        // looked at.
                        const QStringList names = SyncRecords::fieldNames(insertedTypeName(change));
                        auto& entry = found[id->recordName].fields;
                        for (const auto& name : names)
                            entry.insert(name);
                        note(*id, false);
                        break;
                    }
                    case HistoryChange::Kind::updated: {
                        FieldSet fields;
                        for (const auto& attribute : change.updatedFields)
                            if (const auto name = attributeFieldName(attribute, type))
                                fields.insert(*name);
                        // An update that touched only attributes without a field name gives
                        // nothing to send, and the record is not listed.
                        if (fields.empty())
                            break;
                        const auto id = changedRecordID(change.record, *context);
                        if (!id)
                            break;
                        found[id->recordName].fields.insert(fields);
                        note(*id, false);
                        break;
                    }
                    case HistoryChange::Kind::deleted: {
                        // A type without a key path for `id` has no record name to delete by.
                        if (!SyncRecords::keyPath(QStringLiteral("id"), type))
                            break;
                        // The record itself is gone from the store, so its id has to come from
                        // what the history kept. Without a UUID there the change is skipped.
                        const Platform::Store::Value kept = change.tombstoneValue(QStringLiteral("id"));
                        const auto* uuid = std::get_if<QUuid>(&kept);
                        if (!uuid)
                            break;
                        const RecordID id = SyncRecords::recordID(type, *uuid);
                        // Replaces what was gathered for the record before: an update of {title}
                        // followed by a delete leaves just the marker.
                        found[id.recordName] = Found{true, FieldSet{deleteMarker}};
                        note(id, true);
                        break;
                    }
                    }
                }
            }
        }
    } catch (const StoreError& error) {
        if (error.code() == StoreError::Code::historyTokenExpired)
            return historyExpired();
        logFailure(error.numericCode());
        // State and token are untouched here, so the next collection reads the same history again.
        return {};
    }

    if (!found.empty() || greatest)
        m_partChanged = true;
    // The write is noted before the unsent entry is changed, because the entry may take the fields
    // by move. A deleted record needs no list of writes, as it has no fields left to prove sent.
    for (auto& [name, change] : found) {
        if (change.fields != FieldSet{deleteMarker})
            noteWrite(name, change.fields);
        else
            m_state.unsentWrites.erase(name);
        if (change.replaced)
            m_state.unsent[name] = std::move(change.fields);
        else
            m_state.unsent[name].insert(change.fields);
    }
    for (const RecordID& id : ids)
        m_resends.remove(id.recordName);
    if (greatest) {
        m_state.historyToken = greatest->toJson();
        // Only a note: saveState() lets the history go after the token has been stored.
        m_historyToDelete = greatest;
    }

    Changes changes;
    for (const RecordID& id : ids)
        (deleteFlags.value(id.recordName) ? changes.deletes : changes.saves).push_back(id);
    // Before the move the ids do not go to the transport; the changes stay in m_state.unsent.
    if (m_state.moved && m_transport && (!changes.saves.empty() || !changes.deletes.empty()))
        m_transport->add(changes.saves, changes.deletes);
    return changes;
}

// Without usable history nobody can tell what changed, so the token jumps to the newest
// transaction and, once moved, every record with an id is queued as a save. If marking fails, the
// token stays unset and nothing is queued.
SyncCore::Changes SyncCore::historyExpired()
{
    Log::write(LogCode::syncReset, {{QStringLiteral("reason"), 5}});
    m_state.historyToken.reset();
    m_partChanged = true;
    try {
        markHistory();
    } catch (const StoreError& error) {
        logFailure(error.numericCode());
        return {};
    }
    m_historyMarked = true;
    saveState();
    if (!m_state.moved)
        return {};
    std::vector<std::shared_ptr<Platform::Store::Record>> models;
    try {
        const auto context = m_container->makeContext();
        models = allModels(*context);
    } catch (const StoreError& error) {
        logFailure(error.numericCode());
        return {};
    }
    Changes changes;
    changes.saves.reserve(models.size());
    for (const auto& model : models)
        if (auto id = recordID(*model))
            changes.saves.push_back(std::move(*id));
    if (!changes.saves.empty() && m_transport)
        m_transport->add(changes.saves, {});
    return changes;
}

Platform::Store::Context& SyncCore::readContext()
{
    // Only ever read through; saves of other contexts are merged into it at once.
    if (!m_readContext)
        m_readContext = m_container->makeContext(syncAuthor);
    return *m_readContext;
}

// Gives none when the name does not parse, the store has no such record or reading it fails. The
// values come from the store as it is now, not as it was when the change was collected.
std::optional<Platform::Cloud::Record> SyncCore::buildRecord(const RecordID& recordID)
{
    const auto parsed = SyncRecords::parseRecordID(recordID);
    if (!parsed)
        return std::nullopt;
    std::shared_ptr<Platform::Store::Record> model;
    try {
        model = findModel(parsed->type, parsed->id, readContext());
    } catch (const StoreError& error) {
        logFailure(error.numericCode());
        return std::nullopt;
    }
    if (!model)
        return std::nullopt;
    std::optional<Platform::Cloud::Record> base;
    const auto archived = m_state.systemFields.find(recordID.recordName);
    if (archived != m_state.systemFields.end()) {
        auto restored = Platform::Cloud::Record::fromSystemFields(archived->second);
        // The archive serves as a base only if it belongs to this very record and type. Otherwise
        // the record is built without one, as for a record whose system fields were lost.
        if (restored && restored->recordID() == recordID && restored->recordType() == parsed->type)
            base = std::move(restored);
    }
    std::optional<Platform::Cloud::Record> record = SyncRecords::fillRecord(*model, std::move(base));
    // An unsent record carries the id of its newest write, which newestHeldWrite() can later find
    // again among ids the server holds.
    const auto writes = m_state.unsentWrites.find(recordID.recordName);
    if (record && writes != m_state.unsentWrites.end() && !writes->second.empty()
        && m_state.unsent.contains(recordID.recordName))
        record->setWriteID(writes->second.back().id);
    return record;
}

// Keeps each field in the newest write that changed it. After a write A of {title, body}, an edit
// of title leaves A with {body} and adds B with {title}. Empty fields return early, before
// operator[] could create an empty list.
void SyncCore::noteWrite(const QString& recordName, const FieldSet& fields)
{
    if (fields.empty())
        return;
    std::vector<UnsentWrite>& writes = m_state.unsentWrites[recordName];
    for (UnsentWrite& older : writes)
        for (const QString& field : fields)
            older.fields.erase(field);
    // Made once and kept in the state, so later writes share this prefix.
    if (m_state.writer.isEmpty())
        m_state.writer = QString::number(QRandomGenerator::global()->generate64(), 16);
    // Unique among the saves of one record is enough.
    writes.push_back(UnsentWrite{m_state.writer + QLatin1Char('.')
                                     + QString::number(QRandomGenerator::global()->generate64(), 16),
                                 fields});
    dropSpentWrites(writes);
}

void SyncCore::dropSpentWrites(std::vector<UnsentWrite>& writes)
{
    // A save whose own fields were all edited again may still be the one the server holds, and then
    // proves the older saves' fields sent: it goes only once no older save has fields left to prove.
    const auto proving = std::find_if(writes.begin(), writes.end(), [](const UnsentWrite& write) {
        return !write.fields.empty();
    });
    writes.erase(writes.begin(), proving);
}

std::optional<std::size_t> SyncCore::newestHeldWrite(const QString& recordName, const QStringList& held) const
{
    if (held.isEmpty())
        return std::nullopt;
    const auto writes = m_state.unsentWrites.find(recordName);
    if (writes == m_state.unsentWrites.end())
        return std::nullopt;
    // Searched from the newest back, so with three writes of which the first two are held the
    // answer is index 1. The decrement inside the test lets the unsigned index stop at 0 without
    // wrapping.
    for (std::size_t index = writes->second.size(); index-- > 0;)
        if (held.contains(writes->second[index].id))
            return index;
    return std::nullopt;
}

// Joins the fields of all writes up to `newest`. As a field edited again has moved to a later
// write, it is left out: with A {body} and B {title}, index 0 settles body, and title stays
// unsent.
FieldSet SyncCore::fieldsSettledBy(const QString& recordName, std::size_t newest) const
{
    FieldSet settled;
    const auto writes = m_state.unsentWrites.find(recordName);
    if (writes == m_state.unsentWrites.end())
        return settled;
    for (std::size_t index = 0; index <= newest && index < writes->second.size(); ++index)
        settled.insert(writes->second[index].fields);
    return settled;
}

// Forgets the writes up to and including `newest` and, with settleFields, takes their fields out
// of the unsent entry. True means that an entry exists and has no fields left; the entry itself is
// not removed here.
bool SyncCore::dropWritesThrough(const QString& recordName, std::size_t newest, bool settleFields)
{
    const auto writes = m_state.unsentWrites.find(recordName);
    if (writes == m_state.unsentWrites.end())
        return false;
    const auto entry = m_state.unsent.find(recordName);
    // Has to come before the list is shortened, because fieldsSettledBy() reads the same writes.
    if (settleFields && entry != m_state.unsent.end())
        for (const QString& field : fieldsSettledBy(recordName, newest))
            entry->second.erase(field);
    std::vector<UnsentWrite>& list = writes->second;
    // The count is capped at the length of the list, so an index past the end empties it instead
    // of running over.
    list.erase(list.begin(), list.begin() + std::ptrdiff_t(std::min(newest + 1, list.size())));
    if (list.empty())
        m_state.unsentWrites.erase(writes);
    m_partChanged = true;
    return entry != m_state.unsent.end() && entry->second.empty();
}

// Brings the lists of writes in line with the unsent entries before a save. With {title} unsent, a
// write of {title, body} shrinks to {title}; a record that is no longer unsent or is marked
// deleted loses its list.
void SyncCore::pruneWrites()
{
    for (auto writes = m_state.unsentWrites.begin(); writes != m_state.unsentWrites.end();) {
        const auto entry = m_state.unsent.find(writes->first);
        if (entry == m_state.unsent.end() || entry->second == FieldSet{deleteMarker}) {
            writes = m_state.unsentWrites.erase(writes);
            continue;
        }
        for (UnsentWrite& write : writes->second) {
            FieldSet kept;
            for (const QString& field : write.fields)
                if (entry->second.contains(field))
                    kept.insert(field);
            write.fields = std::move(kept);
        }
        dropSpentWrites(writes->second);
        writes = writes->second.empty() ? m_state.unsentWrites.erase(writes) : std::next(writes);
    }
}

std::vector<std::shared_ptr<Platform::Store::Record>> SyncCore::allModels(Platform::Store::Context& context)
{
    std::vector<std::shared_ptr<Platform::Store::Record>> models;
    for (const auto& table : SyncRecords::tables()) {
        auto some = context.fetch(*table.entity);
        models.insert(models.end(), std::make_move_iterator(some.begin()), std::make_move_iterator(some.end()));
    }
    return models;
}

// None for an entity that has no sync table or a record without an id; historyExpired() leaves
// such records out.
std::optional<RecordID> SyncCore::recordID(const Platform::Store::Record& model)
{
    const auto* table = SyncRecords::table(model.entity().name());
    if (!table)
        return std::nullopt;
    const auto id = table->id(model);
    if (!id)
        return std::nullopt;
    return SyncRecords::recordID(table->type, *id);
}

void SyncCore::markSent(const QString& recordName, bool confirm)
{
    // Looked up before the entry is erased below, so a record that was no longer unsent is not
    // confirmed a second time.
    if (confirm && m_state.unsent.contains(recordName))
        if (const auto parsed = SyncRecords::parseRecordName(recordName))
            m_confirmed.insert(parsed->id);
    // Counts towards the next rewrite of the state file in saveState(); nothing is saved here.
    if (m_state.unsent.erase(recordName))
        ++m_confirmedSinceWrite;
    m_state.unsentWrites.erase(recordName);
    m_resends.remove(recordName);
}

bool SyncCore::isConfirmed(const QString& type, const QUuid& id) const
{
    const QString name = SyncRecords::recordName(type, id);
    // Both are needed: having no unsent entry alone would also fit a record whose changes were not
    // collected yet.
    return !m_state.unsent.contains(name) && m_state.systemFields.contains(name);
}

// Includes records waiting to be deleted. The type is dropped, so two records of different types
// with the same id count once, and names that do not parse are left out.
std::set<QUuid> SyncCore::unsentIDs() const
{
    std::set<QUuid> ids;
    for (const auto& [name, fields] : m_state.unsent)
        if (const auto parsed = SyncRecords::parseRecordName(name))
            ids.insert(parsed->id);
    return ids;
}

} // namespace Halvorn
