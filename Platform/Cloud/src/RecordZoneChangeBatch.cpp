/*
 * Turns pending record changes, in queue order, into one batch to send. A delete needs only its
 * ID, while a save asks the provider for its record; IDs without one are reported apart from the
 * work.
 */
#include "PlatformCloud/RecordZoneChangeBatch.h"

#include <QCoro/QCoroTask>

namespace Platform::Cloud {

RecordZoneChangeBatch::RecordZoneChangeBatch(std::vector<Record> recordsToSave, std::vector<RecordID> recordIDsToDelete,
                                             std::vector<RecordID> unavailableRecordIDs)
    : m_saves(std::move(recordsToSave))
    , m_deletes(std::move(recordIDsToDelete))
    , m_unavailable(std::move(unavailableRecordIDs))
{
}

QCoro::Task<std::optional<RecordZoneChangeBatch>> RecordZoneChangeBatch::make(
    std::vector<PendingRecordZoneChange> pendingChanges, RecordProvider recordProvider, std::size_t maximumCount)
{
    std::vector<Record> saves;
    std::vector<RecordID> deletes;
    std::vector<RecordID> unavailable;
    for (const PendingRecordZoneChange& change : pendingChanges) {
        // Unavailable IDs don't count: with a maximum of 2 and save A (no record), save B, delete
        // C, save D, it stops before D.
        if (saves.size() + deletes.size() >= maximumCount)
            break;
        if (change.kind == PendingRecordZoneChange::Kind::deleteRecord) {
            deletes.push_back(change.recordID);
            continue;
        }
        std::optional<Record> record;
        if (recordProvider)
            record = co_await recordProvider(change.recordID);
        if (record)
            saves.push_back(std::move(*record));
        else
            unavailable.push_back(change.recordID);
    }
    // Unavailable IDs alone still make a batch, since the engine must remove them from its queue.
    if (saves.empty() && deletes.empty() && unavailable.empty())
        co_return std::nullopt;
    co_return RecordZoneChangeBatch(std::move(saves), std::move(deletes), std::move(unavailable));
}

} // namespace Platform::Cloud
