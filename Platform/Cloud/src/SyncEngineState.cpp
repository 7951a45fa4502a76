/*
 * Keeps the user, the change tokens, the zones still to fetch and two ordered lists of pending
 * changes. The add and remove calls edit a list and report through m_onChange when something
 * really changed, while reset() and restore() replace the contents without that call. serialize()
 * writes everything as one CBOR map and restore() reads the same keys back, so the two have to
 * change together. A restore either takes over the complete state or leaves it empty.
 */
#include "PlatformCloud/SyncEngineState.h"

#include <QCborArray>
#include <QCborMap>
#include <QCborValue>

namespace Platform::Cloud {

namespace {

const QString kFormat = QStringLiteral("format");
const QString kFormatName = QStringLiteral("cloud-sync-engine-state");
const QString kVersion = QStringLiteral("version");
const QString kUser = QStringLiteral("user");
const QString kDatabaseToken = QStringLiteral("databaseToken");
const QString kZoneTokens = QStringLiteral("zoneTokens");
const QString kZonesToFetch = QStringLiteral("zonesToFetch");
const QString kPendingRecords = QStringLiteral("pendingRecordZoneChanges");
const QString kPendingZones = QStringLiteral("pendingDatabaseChanges");
const QString kKind = QStringLiteral("kind");
const QString kZone = QStringLiteral("zone");
const QString kOwner = QStringLiteral("owner");
const QString kRecord = QStringLiteral("record");
const QString kToken = QStringLiteral("token");
// restore() accepts this number alone, so raising it makes restore() refuse all state saved
// before.
constexpr qint64 version = 1;

QCborMap zoneMap(const ZoneID& zone)
{
    QCborMap map;
    map.insert(kZone, zone.zoneName);
    map.insert(kOwner, zone.ownerName);
    return map;
}

// Reverses zoneMap(). Both keys must hold strings, and the zone name may not be empty while the
// owner name may. An entry that wasn't a map arrives here as an empty map and gives nullopt.
std::optional<ZoneID> readZone(const QCborMap& map)
{
    const QCborValue zone = map.value(kZone);
    const QCborValue owner = map.value(kOwner);
    if (!zone.isString() || !owner.isString() || zone.toString().isEmpty())
        return std::nullopt;
    return ZoneID{zone.toString(), owner.toString()};
}

} // namespace

namespace {

// Adds or removes each change; true when any was added or removed.
template <class Change>
bool applyEach(OrderedChanges<Change>& changes, const std::vector<Change>& given, bool add)
{
    // The call below stands left of || so that it runs for each change. Given two new changes, any
    // || add() would stop calling after the first and lose the second.
    bool any = false;
    for (const Change& change : given)
        any = (add ? changes.add(change) : changes.remove(change)) || any;
    return any;
}

} // namespace

void SyncEngineState::addPendingRecordZoneChanges(const std::vector<PendingRecordZoneChange>& changes)
{
    if (applyEach(m_records, changes, true))
        changed(true);
}

void SyncEngineState::removePendingRecordZoneChanges(const std::vector<PendingRecordZoneChange>& changes)
{
    if (applyEach(m_records, changes, false))
        changed(false);
}

void SyncEngineState::addPendingDatabaseChanges(const std::vector<PendingDatabaseChange>& changes)
{
    if (applyEach(m_zones, changes, true))
        changed(true);
}

void SyncEngineState::removePendingDatabaseChanges(const std::vector<PendingDatabaseChange>& changes)
{
    if (applyEach(m_zones, changes, false))
        changed(false);
}

// Runs after the lists are updated, at most once per add or remove call however many changes it
// carried; pendingAdded tells an addition from a removal.
void SyncEngineState::changed(bool pendingAdded)
{
    if (m_onChange)
        m_onChange(pendingAdded);
}

void SyncEngineState::reset(std::optional<QString> userRecordName, bool keepPending)
{
    // User, tokens and zones to fetch go in any case; keepPending spares just the two pending
    // lists.
    m_contents = Contents{std::move(userRecordName), std::nullopt, {}, {}};
    if (!keepPending) {
        m_records.clear();
        m_zones.clear();
    }
}

StateSerialization SyncEngineState::serialize() const
{
    QCborMap root;
    root.insert(kFormat, kFormatName);
    root.insert(kVersion, version);
    // An absent user or database token is left out rather than written as null, because restore()
    // takes a missing key for none but rejects a null.
    if (m_contents.userRecordName)
        root.insert(kUser, *m_contents.userRecordName);
    if (m_contents.databaseToken)
        root.insert(kDatabaseToken, m_contents.databaseToken->data());
    QCborArray zoneTokens;
    for (auto it = m_contents.zoneTokens.cbegin(); it != m_contents.zoneTokens.cend(); ++it) {
        QCborMap entry = zoneMap(it.key());
        entry.insert(kToken, it.value().data());
        zoneTokens.append(entry);
    }
    root.insert(kZoneTokens, zoneTokens);
    QCborArray zonesToFetch;
    for (const ZoneID& zone : m_contents.zonesToFetch.list())
        zonesToFetch.append(zoneMap(zone));
    root.insert(kZonesToFetch, zonesToFetch);
    QCborArray records;
    for (const auto& change : m_records.list()) {
        QCborMap entry = zoneMap(change.recordID.zoneID);
        // 0 means save and 1 means delete, here and for the zones below; restore() maps them back
        // and refuses other numbers.
        entry.insert(kKind, change.kind == PendingRecordZoneChange::Kind::saveRecord ? 0 : 1);
        entry.insert(kRecord, change.recordID.recordName);
        records.append(entry);
    }
    root.insert(kPendingRecords, records);
    QCborArray zones;
    for (const auto& change : m_zones.list()) {
        QCborMap entry = zoneMap(change.zoneID);
        entry.insert(kKind, change.kind == PendingDatabaseChange::Kind::saveZone ? 0 : 1);
        zones.append(entry);
    }
    root.insert(kPendingZones, zones);
    return StateSerialization(root.toCborValue().toCbor());
}

bool SyncEngineState::restore(const StateSerialization& serialization)
{
    // Clears first, pending changes included, so each failing return below leaves an empty state
    // and not the previous one.
    reset(std::nullopt, false);
    QCborParserError error;
    const QCborValue value = QCborValue::fromCbor(serialization.data(), &error);
    const QCborMap root = value.toMap();
    // isInteger() is needed because toInteger() also converts doubles: a stored 1.5 would
    // otherwise pass as version 1.
    if (error.error != QCborError::NoError || !value.isMap() || root.value(kFormat).toString() != kFormatName
        || !root.value(kVersion).isInteger() || root.value(kVersion).toInteger() != version)
        return false;

    // Entries are read into locals so that a bad one late in the input, say in the last array,
    // can't leave half of the state behind.
    Contents contents;
    OrderedChanges<PendingRecordZoneChange> records;
    OrderedChanges<PendingDatabaseChange> zones;
    const QCborValue user = root.value(kUser);
    if (user.isString())
        contents.userRecordName = user.toString();
    else if (!user.isUndefined())
        return false;
    const QCborValue databaseToken = root.value(kDatabaseToken);
    if (databaseToken.isByteArray())
        contents.databaseToken = ServerChangeToken(databaseToken.toByteArray());
    else if (!databaseToken.isUndefined())
        return false;
    const QCborValue zoneTokens = root.value(kZoneTokens);
    const QCborValue zonesToFetch = root.value(kZonesToFetch);
    const QCborValue pendingRecords = root.value(kPendingRecords);
    const QCborValue pendingZones = root.value(kPendingZones);
    // Unlike the user and the database token, the four arrays must be there; serialize() writes
    // them even when empty.
    if (!zoneTokens.isArray() || !zonesToFetch.isArray() || !pendingRecords.isArray() || !pendingZones.isArray())
        return false;

    for (const QCborValue entry : zoneTokens.toArray()) {
        const auto zone = readZone(entry.toMap());
        const QCborValue token = entry.toMap().value(kToken);
        if (!entry.isMap() || !zone || !token.isByteArray())
            return false;
        contents.zoneTokens.insert(*zone, ServerChangeToken(token.toByteArray()));
    }
    for (const QCborValue entry : zonesToFetch.toArray()) {
        const auto zone = readZone(entry.toMap());
        if (!entry.isMap() || !zone)
            return false;
        contents.zonesToFetch.add(*zone);
    }
    for (const QCborValue entry : pendingRecords.toArray()) {
        const QCborMap map = entry.toMap();
        const auto zone = readZone(map);
        const QCborValue kind = map.value(kKind);
        const QCborValue name = map.value(kRecord);
        // The kind is range checked before the mapping below, which would otherwise turn a 2 into
        // a delete.
        if (!entry.isMap() || !zone || !kind.isInteger() || kind.toInteger() < 0 || kind.toInteger() > 1
            || !name.isString() || name.toString().isEmpty())
            return false;
        records.add(PendingRecordZoneChange{kind.toInteger() == 0 ? PendingRecordZoneChange::Kind::saveRecord
                                                                   : PendingRecordZoneChange::Kind::deleteRecord,
                                            RecordID{name.toString(), *zone}});
    }
    for (const QCborValue entry : pendingZones.toArray()) {
        const QCborMap map = entry.toMap();
        const auto zone = readZone(map);
        const QCborValue kind = map.value(kKind);
        if (!entry.isMap() || !zone || !kind.isInteger() || kind.toInteger() < 0 || kind.toInteger() > 1)
            return false;
        zones.add(PendingDatabaseChange{kind.toInteger() == 0 ? PendingDatabaseChange::Kind::saveZone
                                                              : PendingDatabaseChange::Kind::deleteZone,
                                        *zone});
    }
    // Reached only when every entry was valid; from here the locals replace the cleared state
    // together.
    m_contents = std::move(contents);
    m_records = std::move(records);
    m_zones = std::move(zones);
    return true;
}

} // namespace Platform::Cloud
