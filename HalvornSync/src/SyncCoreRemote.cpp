/*
 * Merges what the server reports into the local store and keeps the record of what is still to be
 * sent in step with it. A fetched batch changes models in a fresh context; once that is saved,
 * system fields, unsent entries and the transport's queue follow. The outcome of a send closes the
 * unsent entries the server confirmed and hands the others back to the transport, with most
 * retries counted per record. In both directions the unsent field names of a record decide which
 * local values stand against the server's.
 */
#include "HalvornSync/SyncCore.h"

#include "SyncShared.h"

#include <QCoro/QCoroTask>
#include <HalvornModel/StoreMeta.h>
#include <HalvornTelemetry/Log.h>
#include <PlatformStore/StoreError.h>

namespace Halvorn {

using Platform::Cloud::CloudErrorCode;
using Platform::Cloud::Record;
using Platform::Cloud::RecordID;
using Platform::Store::StoreError;

using SyncShared::deleteMarker;
using SyncShared::logFailure;

namespace {

constexpr int resendLimit = 4;  // re-sent while the count after increment stays below this


// The size test comes first, so an empty set is never dereferenced. A set that holds the marker
// beside other names does not count as a deletion.
bool isDeleteMarker(const FieldSet& fields)
{
    return fields.size() == 1 && *fields.begin() == deleteMarker;
}

// The values a record built from the model carries.
SyncCore::ValueMap modelValues(const Platform::Store::Record& model)
{
    // A model that fillRecord cannot turn into a record gives an empty map, so its comparison
    // before and after a merge finds no change.
    const auto record = SyncRecords::fillRecord(model);
    return record ? SyncCore::recordValues(*record) : SyncCore::ValueMap{};
}

bool sameValues(const SyncCore::ValueMap& a, const SyncCore::ValueMap& b)
{
    if (a.size() != b.size())
        return false;
    // Walking both maps in step relies on them giving their names in the same order; the size
    // check above keeps the right one from running past its end.
    for (auto left = a.begin(), right = b.begin(); left != a.end(); ++left, ++right)
        if (left->first != right->first || !SyncCore::sameValue(left->second, right->second))
            return false;
    return true;
}

// A StoreMeta of the new format among the fetched records: the Mac has finished its move.
bool holdsFormatMarker(const std::vector<Record>& records)
{
    for (const Record& record : records) {
        if (record.recordType() != QLatin1String("StoreMeta"))
            continue;
        const auto version = record.values().value(QStringLiteral("formatVersion"));
        // A missing version, or one that is not a qint64, leaves the pointer null and does not
        // count. Version 1 is no marker either, version 2 is.
        const auto* number = version ? std::get_if<qint64>(&*version) : nullptr;
        if (number && *number > 1)
            return true;
    }
    return false;
}

} // namespace

QCoro::Task<void> SyncCore::fetched(std::vector<Record> modifications, std::vector<Platform::Cloud::RecordDeletion> deletions)
{
    // While a probe is set, batches are only searched for the marker and nothing of them is
    // applied. The flag is raised here but not lowered, so one hit in a run of several batches is
    // enough.
    if (m_markerProbe) {
        if (holdsFormatMarker(modifications))
            *m_markerProbe = true;
        co_return;
    }
    applyFetched(modifications, deletions);
    co_return;
}

QCoro::Task<void> SyncCore::sent(std::vector<Record> savedRecords, std::vector<RecordID> deletedRecordIDs,
                                 std::vector<Platform::Cloud::FailedRecordSave> failedSaves,
                                 std::vector<Platform::Cloud::FailedRecordDelete> failedDeletes)
{
    handleSent(savedRecords, deletedRecordIDs, failedSaves, failedDeletes);
    co_return;
}

QCoro::Task<std::optional<Record>> SyncCore::recordFor(RecordID recordID)
{
    std::optional<Record> record = buildRecord(recordID);
    co_return record;
}

// Works in three stages: models change in the context, the context is saved, then the gathered
// names and system fields go into m_state and to the transport. What is to change in the state
// waits in local containers until the save has succeeded.
void SyncCore::applyFetched(const std::vector<Record>& modifications,
                            const std::vector<Platform::Cloud::RecordDeletion>& deletions)
{
    collect();
    const auto context = m_container->makeContext(QStringLiteral("sync"));
    SystemFieldsMap fetchedSystemFields;
    // The sync state changes only once the store took the batch, so that a failed save leaves it as
    // it was without a copy of it.
    std::vector<QString> deletedNames;
    RecordIDs deleted;
    // Records whose server copy holds one of our saves: the newest such save of each.
    std::map<QString, std::size_t> heldWrites;
    bool changed = false;

    for (const Record& record : modifications) {
        const auto parsed = SyncRecords::parseRecordID(record.recordID());
        // A name that does not parse, or whose type part disagrees with the record's own type, is
        // passed over before anything is noted about it.
        if (!parsed || parsed->type != record.recordType())
            continue;
        const QString& name = record.recordID().recordName;
        const auto entry = m_state.unsent.find(name);
        // A copy, because settled names are erased from it below while the real entry must stay as
        // it is until the save. No entry means no local value to protect.
        FieldSet local = entry == m_state.unsent.end() ? FieldSet{} : entry->second;
        // Noted before the deletion check, so that a record waiting for its deletion still gets
        // the system fields of the server's newest copy.
        fetchedSystemFields[name] = record.encodeSystemFields();
        // Deleted here and not yet on the server: not brought back.
        if (isDeleteMarker(local))
            continue;
        // Values the server took from us and another client changed since are that client's news.
        if (const auto held = newestHeldWrite(name, record.recentWriteIDs())) {
            heldWrites[name] = *held;
            // With title and notes unsent and a held save that settles title, only notes stays in
            // the set: the server's title is taken and the local notes are kept.
            for (const QString& field : fieldsSettledBy(name, *held))
                local.erase(field);
        }
        std::shared_ptr<Platform::Store::Record> model;
        try {
            model = findModel(parsed->type, parsed->id, *context);
        } catch (const StoreError& error) {
            logFailure(error.numericCode());
            continue;
        }
        if (!model) {
            // With no model there are no local values to keep, so the whole record is taken. A
            // null result means it could not become a model and changes nothing.
            if (SyncRecords::insertModel(record, *context))
                changed = true;
            continue;
        }
        // Compared with the values after the merge, so that a batch bringing back what the model
        // already holds does not count as a remote change.
        const ValueMap before = modelValues(*model);
        SyncRecords::applyRecord(record, *model, std::set<QString>(local.begin(), local.end()));
        if (!sameValues(before, modelValues(*model)))
            changed = true;
    }

    for (const auto& deletion : deletions) {
        const auto parsed = SyncRecords::parseRecordID(deletion.recordID);
        if (!parsed)
            continue;
        std::shared_ptr<Platform::Store::Record> model;
        try {
            model = findModel(parsed->type, parsed->id, *context);
        } catch (const StoreError& error) {
            logFailure(error.numericCode());
            continue;
        }
        const QString& name = deletion.recordID.recordName;
        deletedNames.push_back(name);
        // If the batch holds both a modification and a deletion of one record, the deletion wins
        // and the system fields noted above are not stored.
        fetchedSystemFields.erase(name);
        deleted.push_back(deletion.recordID);
        if (model) {
            context->remove(model);
            changed = true;
        }
    }

    bool moveFound = false;
    // Runs once, on the phone, when the state was seeded earlier or this batch carries the marker.
    // It follows both loops, so that models inserted from this batch have their names in
    // fetchedSystemFields and are spared.
    if (m_role == SyncRole::phone && !m_state.moved && (m_state.seeded || holdsFormatMarker(modifications))) {
        moveFound = true;
        if (removeStaleModels(*context, fetchedSystemFields))
            changed = true;
    }

    // On failure the gathered changes are dropped, so unsent entries and the moved flag do not
    // reflect a batch the store never took. The fetch from the start brings its records again.
    if (!saveIfChanged(*context, &m_fetchedSaveFailure)) {
        Log::write(LogCode::syncReset, {{QStringLiteral("reason"), 4}});
        saveState();
        if (m_transport)
            m_transport->refetchFromStart();
        return;
    }
    for (auto& [name, archive] : fetchedSystemFields)
        putSystemFields(name, std::move(archive));
    RecordIDs settled;
    for (const auto& [name, held] : heldWrites) {
        // False means the record still has changes the server lacks; it then keeps its unsent
        // entry and its place in the queue.
        if (!dropWritesThrough(name, held, true))
            continue;
        markSent(name, true);
        if (const auto parsed = SyncRecords::parseRecordName(name))
            settled.push_back(SyncRecords::recordID(parsed->type, parsed->id));
    }
    for (const QString& name : deletedNames) {
        dropSystemFields(name);
        // The server's deletion also ends unsent local edits of the record, and a delete marker
        // that has become needless. Its resend count goes with them.
        if (m_state.unsent.erase(name))
            m_partChanged = true;
        m_resends.remove(name);
    }
    if (changed) {
        m_lastRemoteChangeAt = m_now();
        ++m_remoteChangeCount;
    }
    if (moveFound) {
        // Set only after the save, so that a failed one leaves the move open and a later batch can
        // run the cleanup again.
        m_state.seeded = true;
        m_state.moved = true;
        m_partChanged = true;
    }
    saveState();
    // A record whose every change the server holds has nothing left to send.
    deleted.insert(deleted.end(), settled.begin(), settled.end());
    if (!deleted.empty() && m_transport)
        m_transport->remove(deleted);
    if (moveFound)
        resumeUnsent();
    // Comes last, so that a listener finds the store, the sync state and the transport's queue
    // already brought up to date with this batch.
    if (changed && onRemoteChange)
        onRemoteChange();
}

// Removes models that nothing ties to the sync: no stored system fields, no place in the current
// batch and no unsent entry. The caller saves the context. If the models cannot be listed, none is
// removed.
bool SyncCore::removeStaleModels(Platform::Store::Context& context, const SystemFieldsMap& batch)
{
    std::vector<std::shared_ptr<Platform::Store::Record>> models;
    try {
        models = allModels(context);
    } catch (const StoreError& error) {
        logFailure(error.numericCode());
        return false;
    }
    bool removed = false;
    for (const auto& model : models) {
        const auto id = recordID(*model);
        if (!id)
            continue;
        const QString& name = id->recordName;
        if (m_state.systemFields.contains(name) || batch.contains(name) || m_state.unsent.contains(name))
            continue;
        context.remove(model);
        removed = true;
    }
    return removed;
}

// Counts one more resend and tells whether it may go out. A refusal erases the unsent entry, so
// callers must not use an iterator to it afterwards, and recordName must not refer to that entry's
// own key, as it is still read after the erase.
bool SyncCore::resendAllowed(const QString& recordName)
{
    const int count = m_resends.value(recordName, 0) + 1;
    // Calls one to three give counts 1, 2 and 3 and are allowed; the fourth reaches 4 and is
    // refused. Clearing the count then lets a later change of the record start from 1 again.
    if (count < resendLimit) {
        m_resends.insert(recordName, count);
        return true;
    }
    Log::write(LogCode::syncFailed, {{QStringLiteral("code"), resendsUsedUpCode}});
    m_state.unsent.erase(recordName);
    m_partChanged = true;
    m_resends.remove(recordName);
    return false;
}

// Goes through saves, deletions and failures in turn, gathering what must go out again. The
// transport is told once at the end, after the merged models and, outside a move, the state have
// been saved.
void SyncCore::handleSent(const std::vector<Record>& savedRecords, const std::vector<RecordID>& deletedRecordIDs,
                          const std::vector<Platform::Cloud::FailedRecordSave>& failedSaves,
                          const std::vector<Platform::Cloud::FailedRecordDelete>& failedDeletes)
{
    collect();
    Platform::Store::Context& reader = readContext();
    RecordIDs resaves;
    RecordIDs redeletes;

    for (const Record& record : savedRecords) {
        const QString& name = record.recordID().recordName;
        putSystemFields(name, record.encodeSystemFields());
        if (m_moveConfirmed)
            m_moveConfirmed->insert(name);
        const auto entry = m_state.unsent.find(name);
        // A marker here means that the record was deleted while its save was under way; the entry
        // has to stay until the deletion itself is confirmed.
        if (entry == m_state.unsent.end() || isDeleteMarker(entry->second))
            continue;
        const auto parsed = SyncRecords::parseRecordID(record.recordID());
        if (!parsed)
            continue;
        std::shared_ptr<Platform::Store::Record> model;
        try {
            model = findModel(parsed->type, parsed->id, reader);
        } catch (const StoreError& error) {
            logFailure(error.numericCode());
            // Without the model it is unknown whether the sent values are still current, so the
            // record goes out again. This retry is not counted towards the cap.
            resaves.push_back(record.recordID());
            continue;
        }
        if (!model) {
            markSent(name, true);
            continue;
        }
        const std::set<QString> sentNames(entry->second.begin(), entry->second.end());
        // Finds edits made while the save was under way. If title went out as A and is B by now,
        // title remains unsent, while a notes value equal to the sent one is done with.
        const std::set<QString> differing = differingFields(sentNames, modelValues(*model), recordValues(record));
        if (differing.empty()) {
            markSent(name, true);
            continue;
        }
        // The saves this one carried are done with; later ones hold what changed meanwhile.
        if (const auto held = newestHeldWrite(name, record.recentWriteIDs()))
            dropWritesThrough(name, *held, false);
        if (resendAllowed(name)) {
            // Narrows the entry to the fields that still differ. When the resend is refused,
            // resendAllowed has already erased the entry and it must not be put back.
            m_state.unsent[name] = FieldSet(differing.begin(), differing.end());
            m_partChanged = true;
            resaves.push_back(record.recordID());
        }
    }

    auto confirmDelete = [&](const RecordID& id) {
        const QString& name = id.recordName;
        dropSystemFields(name);
        const auto entry = m_state.unsent.find(name);
        // An entry that lists fields is left alone, as it stands for changes still to be sent and
        // not for this deletion.
        if (entry != m_state.unsent.end() && isDeleteMarker(entry->second))
            markSent(name, true);
    };
    for (const RecordID& id : deletedRecordIDs)
        confirmDelete(id);
    for (const auto& failed : failedDeletes) {
        const auto code = failed.error.code();
        // The record or its whole zone is already absent on the server, which is what the deletion
        // wanted, so it counts as confirmed.
        if (code == CloudErrorCode::unknownItem || code == CloudErrorCode::zoneNotFound) {
            confirmDelete(failed.recordID);
            continue;
        }
        logFailure(failed.error.numericCode());
        const auto entry = m_state.unsent.find(failed.recordID.recordName);
        // The order of the tests matters: resendAllowed raises the count and may erase the entry,
        // so it is asked only when the marker is still there.
        if (entry != m_state.unsent.end() && isDeleteMarker(entry->second) && resendAllowed(failed.recordID.recordName))
            redeletes.push_back(failed.recordID);
    }

    const auto writer = m_container->makeContext(QStringLiteral("sync"));
    for (const auto& failed : failedSaves) {
        const RecordID& id = failed.record.recordID();
        const QString& name = id.recordName;
        switch (failed.error.code()) {
        case CloudErrorCode::unknownItem:
            // The stored system fields describe a copy the server no longer has. They are dropped
            // before the retry, so that it does not refer to that copy again.
            dropSystemFields(name);
            resaves.push_back(id);
            break;
        case CloudErrorCode::serverRecordChanged: {
            const auto& server = failed.error.serverRecord();
            if (!server) {
                logFailure(failed.error.numericCode());
                resaves.push_back(id);
                break;
            }
            // Taken from the server's copy before the retry, which would otherwise still rest on
            // the version that was just refused.
            putSystemFields(name, server->encodeSystemFields());
            const auto entry = m_state.unsent.find(name);
            if (entry != m_state.unsent.end() && isDeleteMarker(entry->second))
                break;
            // The server took an earlier try of this save and someone changed the record since: the
            // fields that try carried are sent, and the server's values of them are the newer.
            bool settledAll = false;
            if (const auto held = newestHeldWrite(name, server->recentWriteIDs()))
                settledAll = dropWritesThrough(name, *held, true);
            if (settledAll)
                markSent(name, true);
            // Looked up again, because the calls above may have changed or erased the entry found
            // earlier.
            const auto left = m_state.unsent.find(name);
            const FieldSet local = left == m_state.unsent.end() ? FieldSet{} : left->second;
            if (const auto parsed = SyncRecords::parseRecordID(id)) {
                try {
                    // Fields in the local set keep their values. With only title unsent and both
                    // title and notes changed on the server, notes is taken over and the local
                    // title is sent again.
                    if (const auto model = findModel(parsed->type, parsed->id, *writer))
                        SyncRecords::applyRecord(*server, *model, std::set<QString>(local.begin(), local.end()));
                } catch (const StoreError& error) {
                    logFailure(error.numericCode());
                }
            }
            // Merged re-saves count towards the same cap, so that a record the server keeps changing
            // cannot hold a send for ever.
            if (!settledAll && resendAllowed(name))
                resaves.push_back(id);
            break;
        }
        default:
            // Other errors are only logged: the unsent entry stays, and no retry is queued from
            // here.
            logFailure(failed.error.numericCode());
            break;
        }
    }
    saveIfChanged(*writer);
    // The move saves what its batches confirmed once they are all in: a move cut short starts over,
    // from an emptied zone or a fetch from the start, and without these writes at worst meets the
    // server copies of what it sent and merges them; a write per batch would cost it more than its
    // sending.
    if (!m_moveConfirmed)
        saveState();
    if (m_transport && (!resaves.empty() || !redeletes.empty()))
        m_transport->add(resaves, redeletes);
}

} // namespace Halvorn
