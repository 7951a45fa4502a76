#pragma once

#include "PlatformCloud/Record.h"
#include "PlatformCloud/SyncEngineState.h"

#include <QCoro/QCoroFwd>
#include <functional>
#include <optional>
#include <vector>

namespace Platform::Cloud {

// One batch of record changes to send, answered by the delegate when the engine asks for the next.
class RecordZoneChangeBatch {
public:
    // Gives the record to upload for an ID, or none when there is nothing to upload any more.
    using RecordProvider = std::function<QCoro::Task<std::optional<Record>>(RecordID)>;

    static constexpr std::size_t defaultMaximumCount = 100;

    RecordZoneChangeBatch(std::vector<Record> recordsToSave, std::vector<RecordID> recordIDsToDelete,
                          std::vector<RecordID> unavailableRecordIDs = {});

    // Takes pending changes in their order until the batch holds maximumCount records and deletions:
    // a save asks the provider for its record (one without a record is listed as unavailable, and the
    // engine drops that pending save), a delete goes in as it is. None when nothing at all was taken.
    static QCoro::Task<std::optional<RecordZoneChangeBatch>> make(std::vector<PendingRecordZoneChange> pendingChanges,
                                                                  RecordProvider recordProvider,
                                                                  std::size_t maximumCount = defaultMaximumCount);

    const std::vector<Record>& recordsToSave() const { return m_saves; }
    const std::vector<RecordID>& recordIDsToDelete() const { return m_deletes; }
    const std::vector<RecordID>& unavailableRecordIDs() const { return m_unavailable; }

private:
    std::vector<Record> m_saves;
    std::vector<RecordID> m_deletes;
    std::vector<RecordID> m_unavailable;
};

} // namespace Platform::Cloud
