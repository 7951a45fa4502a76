#pragma once

#include <PlatformStore/History.h>
#include <PlatformStore/Observation.h>
#include <PlatformStore/Schema.h>
#include <PlatformStore/Value.h>

#include <QStringView>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace Platform::Store {

class Context;

// One record: plain data with a field table, held by std::shared_ptr. Equality is identity (compare
// the pointers); a context holds at most one object per stored row. A record stays usable for as long
// as anyone holds it: after a deletion, by this context or merged in from another, it keeps its last
// values, reads as deleted and belongs to no context.
//
// Every read of a field is noted for an active AccessRecorder; every write is announced to the
// record's observers and, while the record is in a context, to that context. Writes store exactly what
// they are given.
class Record : public std::enable_shared_from_this<Record> {
public:
    using Observer = std::function<void(Record& record, int field)>;

    explicit Record(const EntitySpec& entity, RecordOrigin origin = RecordOrigin::blank);
    virtual ~Record();
    Record(const Record&) = delete;
    Record& operator=(const Record&) = delete;

    const EntitySpec& entity() const { return *m_entity; }

    // Generic access by field index or name; an unknown name reads as absent.
    Value value(int field) const;
    Value value(QStringView fieldName) const;
    // False, and nothing written, when the field does not exist or the value does not fit its kind.
    bool setValue(int field, Value value);
    bool setValue(QStringView fieldName, Value value);

    // The backing data: every field value in field order, without noting reads.
    const std::vector<Value>& values() const { return m_values; }

    // The context the record is inserted into or was fetched by; null for a new record not yet
    // inserted and for a deleted one.
    Context* context() const { return m_context; }
    bool isDeleted() const;
    // None until the record has been saved.
    std::optional<PersistentIdentifier> persistentIdentifier() const;

    // Calls `observer` after each write of a field of this record.
    [[nodiscard]] Observation observe(Observer observer) const;

protected:
    template <FieldKind K>
    KindType<K> get(int field) const
    {
        AccessRecorder::note(*this, field);
        return fromValue<K>(m_values[static_cast<std::size_t>(field)]);
    }

    template <FieldKind K>
    void set(int field, const KindType<K>& typed)
    {
        assign(field, toValue<K>(typed));
    }

private:
    friend class Context;
    friend class Observation;

    enum class Phase : std::uint8_t {
        detached,       // in no context, never saved or deleted
        inserted,       // inserted into m_context, not saved yet
        stored,         // a stored row known to m_context
        deletePending,  // deleted in m_context, not saved yet
        deleted,        // its row is gone
    };

    struct ObserverEntry {
        quint64 id;
        std::shared_ptr<Observer> observer;
    };

    void assign(int field, Value value);
    void removeObserver(quint64 id) const;

    const EntitySpec* m_entity;
    std::vector<Value> m_values;
    // Field values as last stored, kept by the context while the record has unsaved writes.
    std::unique_ptr<std::vector<Value>> m_snapshot;
    Context* m_context = nullptr;
    qint64 m_primaryKey = 0;
    QUuid m_store;
    Phase m_phase = Phase::detached;
    mutable std::vector<ObserverEntry> m_observers;
    mutable quint64 m_nextObserverId = 1;
};

} // namespace Platform::Store
