/*
 * Describes an entity by its name, ordered fields and optional factory, and makes its records. A
 * field's position is the index Record uses for its values, so order matters.
 */
#include "PlatformStore/Schema.h"

#include "PlatformStore/Record.h"

namespace Platform::Store {

EntitySpec::EntitySpec(QString name, std::vector<FieldSpec> fields, Factory factory)
    : m_name(std::move(name)), m_fields(std::move(fields)), m_factory(factory)
{
}

int EntitySpec::fieldIndex(QStringView name) const
{
    // With duplicate names the first one wins.
    for (std::size_t i = 0; i < m_fields.size(); ++i) {
        if (m_fields[i].name == name)
            return static_cast<int>(i);
    }
    return -1;
}

const FieldSpec* EntitySpec::field(QStringView name) const
{
    const int index = fieldIndex(name);
    // The pointer leads into this spec's own list and is valid no longer than that list.
    return index < 0 ? nullptr : &m_fields[static_cast<std::size_t>(index)];
}

std::shared_ptr<Record> EntitySpec::make() const
{
    return make(RecordOrigin::blank);
}

std::shared_ptr<Record> EntitySpec::make(RecordOrigin origin) const
{
    // The factory must honour origin itself; without one, a plain Record is made.
    if (m_factory)
        return m_factory(*this, origin);
    return std::make_shared<Record>(*this, origin);
}

std::vector<Value> EntitySpec::defaultValues() const
{
    std::vector<Value> values;
    values.reserve(m_fields.size());
    for (const FieldSpec& field : m_fields) {
        // Each call makes a fresh id, so two blank records differ, and the field's defaultValue is
        // not used.
        if (field.kind == FieldKind::uuid)
            values.emplace_back(QUuid::createUuid());
        else
            values.push_back(field.defaultValue);
    }
    return values;
}

} // namespace Platform::Store
