#pragma once

#include "PlatformCloud/CloudIdentifiers.h"
#include "PlatformCloud/SyncEngineState.h"

#include <QString>
#include <QUuid>
#include <optional>
#include <vector>

namespace Platform::Cloud {

// How urgent the work of an operation group is; the raw values are the platform's.
enum class QualityOfService : int {
    userInteractive = 33,
    userInitiated = 25,
    utility = 17,
    background = 9,
    defaultLevel = -1,
};

// Ties the calls of one fetch or send together; every group made is a new one.
struct OperationGroup {
    QUuid operationGroupID = QUuid::createUuid();
    QString name;
    QualityOfService qualityOfService = QualityOfService::defaultLevel;
};

// Which zones an operation covers: all of them, or the listed ones.
class ChangeScope {
public:
    static ChangeScope all() { return ChangeScope(); }
    static ChangeScope zoneIDs(std::vector<ZoneID> zones);

    bool isAll() const { return !m_zones; }
    bool contains(const ZoneID& zone) const;
    bool contains(const PendingRecordZoneChange& change) const { return contains(change.recordID.zoneID); }
    bool contains(const PendingDatabaseChange& change) const { return contains(change.zoneID); }

private:
    std::optional<std::vector<ZoneID>> m_zones;
};

struct FetchChangesOptions {
    ChangeScope scope = ChangeScope::all();
    std::optional<OperationGroup> operationGroup;
};

struct SendChangesOptions {
    ChangeScope scope = ChangeScope::all();
    std::optional<OperationGroup> operationGroup;
};

// What a send is about, handed to the delegate with each batch request and in the send events.
struct SendChangesContext {
    enum class Reason { scheduled, explicitly };
    Reason reason = Reason::explicitly;
    SendChangesOptions options;
};

} // namespace Platform::Cloud
