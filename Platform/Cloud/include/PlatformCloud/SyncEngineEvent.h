/*
 * Defines what a sync engine reports to its delegate: one struct for each kind of step or result,
 * joined in a variant that SyncEngineDelegate::handleEvent receives. A handler picks the struct
 * out with std::visit or std::get_if, so a new kind of event has to join the variant too. In the
 * sent events, failures travel beside the successes, each paired with the zone or record it
 * concerns.
 */
#pragma once

#include "PlatformCloud/ChangeFeeds.h"
#include "PlatformCloud/CloudDatabase.h"
#include "PlatformCloud/CloudError.h"
#include "PlatformCloud/Record.h"
#include "PlatformCloud/SyncEngineOptions.h"
#include "PlatformCloud/SyncEngineState.h"

#include <optional>
#include <variant>
#include <vector>

namespace Platform::Cloud {

// Carries the whole state, not a difference, so the latest one replaces what the owner kept. It
// goes back in through SyncEngineConfiguration::stateSerialization.
struct StateUpdateEvent {
    StateSerialization stateSerialization;
};

struct AccountChangeEvent {
    AccountChange change;
};

struct FetchedDatabaseChangesEvent {
    // Names the changed zones only; their records come separately, in
    // FetchedRecordZoneChangesEvent.
    std::vector<ZoneID> modifications;
    std::vector<ZoneID> deletions;
};

struct FetchedRecordZoneChangesEvent {
    std::vector<Record> modifications;
    std::vector<RecordDeletion> deletions;
};

struct FailedZoneSave {
    RecordZone zone;
    CloudError error;
};

struct FailedZoneDelete {
    ZoneID zoneID;
    CloudError error;
};

struct SentDatabaseChangesEvent {
    std::vector<RecordZone> savedZones;
    std::vector<FailedZoneSave> failedZoneSaves;
    std::vector<ZoneID> deletedZoneIDs;
    std::vector<FailedZoneDelete> failedZoneDeletes;
};

struct FailedRecordSave {
    Record record;
    CloudError error;
};

struct FailedRecordDelete {
    RecordID recordID;
    CloudError error;
};

// Per-record results of one batch: saved records as the server now holds them (new change tags), and
// the failures that were not kept to be tried again.
struct SentRecordZoneChangesEvent {
    std::vector<Record> savedRecords;
    std::vector<FailedRecordSave> failedRecordSaves;
    std::vector<RecordID> deletedRecordIDs;
    std::vector<FailedRecordDelete> failedRecordDeletes;
};

// Empty, because its type in the variant is the whole message.
struct WillFetchChangesEvent {
};

struct WillFetchRecordZoneChangesEvent {
    ZoneID zoneID;
};

struct DidFetchRecordZoneChangesEvent {
    ZoneID zoneID;
    std::optional<CloudError> error;
};

struct DidFetchChangesEvent {
};

struct WillSendChangesEvent {
    // Its reason tells a scheduled send from an explicit one, and its options say which zones it
    // covers.
    SendChangesContext context;
};

struct DidSendChangesEvent {
    SendChangesContext context;
};

using SyncEngineEvent = std::variant<StateUpdateEvent, AccountChangeEvent, FetchedDatabaseChangesEvent,
                                     FetchedRecordZoneChangesEvent, SentDatabaseChangesEvent,
                                     SentRecordZoneChangesEvent, WillFetchChangesEvent,
                                     WillFetchRecordZoneChangesEvent, DidFetchRecordZoneChangesEvent,
                                     DidFetchChangesEvent, WillSendChangesEvent, DidSendChangesEvent>;

} // namespace Platform::Cloud
