#pragma once

#include "PlatformCloud/ChangeFeeds.h"
#include "PlatformCloud/CloudIdentifiers.h"

#include <QByteArray>
#include <QHash>
#include <functional>
#include <list>
#include <map>
#include <optional>
#include <vector>

namespace Platform::Cloud {

struct PendingRecordZoneChange {
    enum class Kind { saveRecord, deleteRecord };
    Kind kind = Kind::saveRecord;
    RecordID recordID;

    static PendingRecordZoneChange saveRecord(RecordID id) { return {Kind::saveRecord, std::move(id)}; }
    static PendingRecordZoneChange deleteRecord(RecordID id) { return {Kind::deleteRecord, std::move(id)}; }

    friend bool operator==(const PendingRecordZoneChange&, const PendingRecordZoneChange&) = default;
};

struct PendingDatabaseChange {
    enum class Kind { saveZone, deleteZone };
    Kind kind = Kind::saveZone;
    ZoneID zoneID;

    static PendingDatabaseChange saveZone(const RecordZone& zone) { return {Kind::saveZone, zone.zoneID}; }
    static PendingDatabaseChange deleteZone(ZoneID zoneID) { return {Kind::deleteZone, std::move(zoneID)}; }

    friend bool operator==(const PendingDatabaseChange&, const PendingDatabaseChange&) = default;
};

inline size_t qHash(const PendingRecordZoneChange& change, size_t seed = 0)
{
    return qHashMulti(seed, static_cast<int>(change.kind), change.recordID);
}

inline size_t qHash(const PendingDatabaseChange& change, size_t seed = 0)
{
    return qHashMulti(seed, static_cast<int>(change.kind), change.zoneID);
}

// A sync engine's state in a form to keep between launches: its account, its place in the change
// feeds and the changes it has still to send. Opaque to the engine's owner.
class StateSerialization {
public:
    StateSerialization() = default;
    explicit StateSerialization(QByteArray data) : m_data(std::move(data)) {}
    const QByteArray& data() const { return m_data; }

    friend bool operator==(const StateSerialization&, const StateSerialization&) = default;

private:
    QByteArray m_data;
};

// Changes kept in order of first addition; adding one that is already pending changes nothing.
template <class Change>
class OrderedChanges {
public:
    OrderedChanges() = default;
    // The index points into the list: moving keeps the list's nodes, copying would not.
    OrderedChanges(OrderedChanges&&) noexcept = default;
    OrderedChanges& operator=(OrderedChanges&&) noexcept = default;
    OrderedChanges(const OrderedChanges&) = delete;
    OrderedChanges& operator=(const OrderedChanges&) = delete;

    bool add(const Change& change)
    {
        if (m_index.contains(change))
            return false;
        m_index.insert(change, m_order.insert(m_order.end(), change));
        return true;
    }
    bool remove(const Change& change)
    {
        const auto found = m_index.find(change);
        if (found == m_index.end())
            return false;
        m_order.erase(found.value());
        m_index.erase(found);
        return true;
    }
    bool contains(const Change& change) const { return m_index.contains(change); }
    std::vector<Change> list() const { return {m_order.begin(), m_order.end()}; }
    // The first `limit` changes, in order, that `keep` accepts.
    template <class Keep>
    std::vector<Change> first(std::size_t limit, Keep&& keep) const
    {
        std::vector<Change> found;
        for (auto it = m_order.begin(); it != m_order.end() && found.size() < limit; ++it)
            if (keep(*it))
                found.push_back(*it);
        return found;
    }
    bool isEmpty() const { return m_order.empty(); }
    void clear()
    {
        m_order.clear();
        m_index.clear();
    }

private:
    std::list<Change> m_order;
    QHash<Change, typename std::list<Change>::iterator> m_index;
};

// What a sync engine keeps: pending changes (what the owner adds and removes) and, internally, the
// account it belongs to and its change tokens. Every change is reported to the engine, which posts a
// state update event for it.
class SyncEngineState {
public:
    std::vector<PendingRecordZoneChange> pendingRecordZoneChanges() const { return m_records.list(); }
    // The first `limit` pending record-zone changes, in order, that `keep` accepts: what a batch needs,
    // without copying a long queue for every batch.
    std::vector<PendingRecordZoneChange> pendingRecordZoneChanges(
        std::size_t limit, const std::function<bool(const PendingRecordZoneChange&)>& keep) const
    {
        return m_records.first(limit, keep);
    }
    std::vector<PendingDatabaseChange> pendingDatabaseChanges() const { return m_zones.list(); }

    void addPendingRecordZoneChanges(const std::vector<PendingRecordZoneChange>& changes);
    void removePendingRecordZoneChanges(const std::vector<PendingRecordZoneChange>& changes);
    void addPendingDatabaseChanges(const std::vector<PendingDatabaseChange>& changes);
    void removePendingDatabaseChanges(const std::vector<PendingDatabaseChange>& changes);

    bool hasPendingRecordZoneChange(const PendingRecordZoneChange& change) const { return m_records.contains(change); }
    bool hasPendingDatabaseChange(const PendingDatabaseChange& change) const { return m_zones.contains(change); }

private:
    friend class SyncEngine;

    struct Contents {
        std::optional<QString> userRecordName;
        std::optional<ServerChangeToken> databaseToken;
        QHash<ZoneID, ServerChangeToken> zoneTokens;
        // Zones the database feed reported as changed whose own changes are not all fetched yet.
        OrderedChanges<ZoneID> zonesToFetch;
    };

    StateSerialization serialize() const;
    // Replaces everything from a serialization; false (and an empty state) when it does not decode.
    bool restore(const StateSerialization& serialization);
    void reset(std::optional<QString> userRecordName, bool keepPending);
    void changed(bool pendingAdded);

    Contents m_contents;
    OrderedChanges<PendingRecordZoneChange> m_records;
    OrderedChanges<PendingDatabaseChange> m_zones;
    std::function<void(bool pendingAdded)> m_onChange;
};

} // namespace Platform::Cloud
