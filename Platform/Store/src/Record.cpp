/*
 * Holds one record's values and reports each change to its observers and its context. Both
 * setValue forms check their input and end in assign, which does the storing and notifying. Reads
 * through value are noted for the thread's current AccessRecorder.
 */
#include "PlatformStore/Record.h"

#include "PlatformStore/Context.h"

#include <algorithm>

namespace Platform::Store {

Record::Record(const EntitySpec& entity, RecordOrigin origin) : m_entity(&entity)
{
    // Either way there is one value per field, so any index below fieldCount is valid in m_values.
    if (origin == RecordOrigin::blank)
        m_values = entity.defaultValues();
    else
        m_values.resize(static_cast<std::size_t>(entity.fieldCount()));
}

Record::~Record() = default;

Value Record::value(int field) const
{
    if (field < 0 || field >= m_entity->fieldCount())
        return {};
    AccessRecorder::note(*this, field);
    return m_values[static_cast<std::size_t>(field)];
}

Value Record::value(QStringView fieldName) const
{
    // An unknown name becomes index -1, which the overload by index answers with an empty value.
    return value(m_entity->fieldIndex(fieldName));
}

bool Record::setValue(int field, Value value)
{
    if (field < 0 || field >= m_entity->fieldCount())
        return false;
    if (!fits(m_entity->fields()[static_cast<std::size_t>(field)].kind, value))
        return false;
    assign(field, std::move(value));
    return true;
}

bool Record::setValue(QStringView fieldName, Value value)
{
    return setValue(m_entity->fieldIndex(fieldName), std::move(value));
}

bool Record::isDeleted() const
{
    return m_phase == Phase::deletePending || m_phase == Phase::deleted;
}

std::optional<PersistentIdentifier> Record::persistentIdentifier() const
{
    // Key 0 stands for a record that has no row key yet.
    if (m_primaryKey == 0)
        return std::nullopt;
    return PersistentIdentifier{m_store, m_entity->name(), m_primaryKey};
}

Observation Record::observe(Observer observer) const
{
    const quint64 id = m_nextObserverId++;
    // Sharing the function lets assign copy the list cheaply and keeps a callback alive if it
    // cancels itself while running.
    m_observers.push_back(ObserverEntry{id, std::make_shared<Observer>(std::move(observer))});
    return Observation(weak_from_this(), id);
}

void Record::removeObserver(quint64 id) const
{
    std::erase_if(m_observers, [id](const ObserverEntry& entry) { return entry.id == id; });
}

void Record::assign(int field, Value value)
{
    if (!m_context && m_observers.empty()) {
        m_values[static_cast<std::size_t>(field)] = std::move(value);
        return;
    }
    // An observer may drop the last outside reference to this record.
    const auto keepAlive = weak_from_this().lock();
    // This comes before the store, while the old value is still in place for the context to see.
    if (m_context)
        m_context->willWrite(*this);
    m_values[static_cast<std::size_t>(field)] = std::move(value);
    if (!m_observers.empty()) {
        // Callbacks may add or remove observers, which would upset a loop over the member itself.
        // One removed during the round is still called; one added waits for the next change.
        const auto observers = m_observers;
        for (const ObserverEntry& entry : observers)
            (*entry.observer)(*this, field);
    }
    // The context is tested again because an observer may have changed it.
    if (m_context)
        m_context->didWrite(*this, field);
}

} // namespace Platform::Store
