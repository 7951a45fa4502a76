#pragma once

#include <PlatformCloud/ChangeFeeds.h>
#include <PlatformCloud/CloudDatabase.h>
#include <PlatformCloud/CloudIdentifiers.h>
#include <PlatformCloud/Record.h>
#include <PlatformCloud/SyncEngineEvent.h>
#include <PlatformCloud/SyncEngineState.h>

#include <QCoro/QCoroFwd>
#include <optional>
#include <vector>

namespace Halvorn {

// What the coordinator and the core ask of the cloud. The asynchronous calls throw
// Platform::Cloud::CloudError.
class SyncTransport {
public:
    virtual ~SyncTransport() = default;

    // Fetches every remote change; returns when the fetch has ended.
    virtual QCoro::Task<void> fetchNow() = 0;
    // Sends the pending changes.
    virtual QCoro::Task<void> sendNow() = 0;
    // Queues a save for each of `saves`, then a delete for each of `deletes`.
    virtual void add(const std::vector<Platform::Cloud::RecordID>& saves,
                     const std::vector<Platform::Cloud::RecordID>& deletes) = 0;
    // Drops the pending saves of these records; their pending deletes stay.
    virtual void remove(const std::vector<Platform::Cloud::RecordID>& saves) = 0;
    // Forgets the saved place in the change feeds: the next fetch starts over on a fresh engine.
    virtual void refetchFromStart() = 0;
    // Deletes the zone on the server and makes it again, on a fresh engine.
    virtual QCoro::Task<void> resetZone() = 0;
    // What the transport keeps in the state file, as it is now, for a writer of the file that puts it
    // in its own write; the transport then finds the file holding it and need not write it again.
    // None when the file's copy is to be kept as it is.
    virtual std::optional<Platform::Cloud::StateSerialization> stateToKeep() const { return std::nullopt; }
};

// What the transport hands on, implemented by the core. The transport waits for each call.
class SyncEventHandler {
public:
    virtual ~SyncEventHandler() = default;

    virtual QCoro::Task<void> fetched(std::vector<Platform::Cloud::Record> modifications,
                                      std::vector<Platform::Cloud::RecordDeletion> deletions) = 0;
    virtual QCoro::Task<void> sent(std::vector<Platform::Cloud::Record> savedRecords,
                                   std::vector<Platform::Cloud::RecordID> deletedRecordIDs,
                                   std::vector<Platform::Cloud::FailedRecordSave> failedSaves,
                                   std::vector<Platform::Cloud::FailedRecordDelete> failedDeletes) = 0;
    // The record to upload for an ID, or none.
    virtual QCoro::Task<std::optional<Platform::Cloud::Record>> recordFor(Platform::Cloud::RecordID recordID) = 0;
    virtual QCoro::Task<void> accountChanged(Platform::Cloud::AccountChange change) = 0;
    virtual QCoro::Task<void> zoneDeleted() = 0;
    virtual QCoro::Task<void> engineStateDropped() = 0;
    // Ends when what the handler keeps of the changes about to go up is on disk; false when it could
    // not be written, and then nothing goes up. Asked before each batch of an upload.
    virtual QCoro::Task<bool> stateKept();
};

} // namespace Halvorn
