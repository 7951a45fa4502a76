#pragma once

#include <PlatformStore/Value.h>

#include <QString>
#include <QStringView>
#include <cstdint>
#include <memory>
#include <vector>

namespace Platform::Store {

class Record;

// How a record object comes to be: blank (every field at its default, a new UUID for a UUID field)
// or for storage (its values are about to be replaced by a stored row, so no defaults are made).
enum class RecordOrigin : std::uint8_t { blank, storage };

enum class FieldRole : std::uint8_t {
    plain,
    // The record's identity across stores: indexed, and kept in the tombstone when the record is
    // deleted so that history readers can still name what went away.
    identity,
};

struct FieldSpec {
    QString name;
    FieldKind kind = FieldKind::string;
    // Ignored for FieldKind::uuid, whose default is a new random UUID for every record.
    Value defaultValue;
    FieldRole role = FieldRole::plain;
};

// One record type: its name and its fields in declaration order. Field order is the column order of
// the stored table and the order generic readers (sync) list fields in.
class EntitySpec {
public:
    using Factory = std::shared_ptr<Record> (*)(const EntitySpec& entity, RecordOrigin origin);

    // A null factory makes plain Record objects; typed record classes pass one that makes theirs.
    EntitySpec(QString name, std::vector<FieldSpec> fields, Factory factory = nullptr);

    const QString& name() const { return m_name; }
    const std::vector<FieldSpec>& fields() const { return m_fields; }
    int fieldCount() const { return static_cast<int>(m_fields.size()); }

    // -1 when the entity has no field of that name.
    int fieldIndex(QStringView name) const;
    const FieldSpec* field(QStringView name) const;

    // A new record of this type with every field at its default; it belongs to no context.
    std::shared_ptr<Record> make() const;
    std::shared_ptr<Record> make(RecordOrigin origin) const;

    // The field values of a blank record.
    std::vector<Value> defaultValues() const;

private:
    QString m_name;
    std::vector<FieldSpec> m_fields;
    Factory m_factory;
};

struct Schema {
    QString version;
    std::vector<const EntitySpec*> entities;
};

} // namespace Platform::Store
