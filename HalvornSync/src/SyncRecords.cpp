/*
 * Translates between store models and cloud records by one table per model type. The tables are
 * built once from the store's entities and give each field its place in the model, its kind and
 * whether it is encrypted. Filling a record and applying one walk the same table, so both
 * directions agree on names and on the encrypted or plain side. A record's name joins type and
 * UUID in a single accepted spelling, from which a new model gets its id.
 */
#include "HalvornSync/SyncRecords.h"

#include <HalvornModel/ActivityEntry.h>
#include <HalvornModel/HalvornStore.h>
#include <HalvornModel/MacStatus.h>
#include <HalvornModel/PendingAction.h>
#include <HalvornModel/PersonNote.h>
#include <HalvornModel/PlanSlot.h>
#include <HalvornModel/StoreMeta.h>
#include <HalvornModel/TaskItem.h>
#include <HalvornModel/TaskQuestion.h>

#include <algorithm>

namespace Halvorn::SyncRecords {

using Platform::Cloud::Record;
using Platform::Store::FieldKind;
using Platform::Store::Value;

namespace {

// Fills the date arguments of new models until a record is applied. A required date the record
// lacks keeps this value.
const Platform::Date epoch{0.0};

// The fields the platform encrypts; every other field, and every field of the other types, is plain.
struct EncryptedFields {
    QString type;
    QStringList fields;
};

// Decides on which side of a record a field is both written and read. Moving a name in or out of
// this list makes values already stored on the other side invisible to applyRecord.
const std::vector<EncryptedFields>& encryptedFields()
{
    static const std::vector<EncryptedFields> list{
        {QStringLiteral("TaskItem"),
         {QStringLiteral("title"), QStringLiteral("notes"), QStringLiteral("sourceLabel"),
          QStringLiteral("quoteFrom"), QStringLiteral("quoteText"), QStringLiteral("reason")}},
        {QStringLiteral("TaskQuestion"), {QStringLiteral("text"), QStringLiteral("answer")}},
        {QStringLiteral("PersonNote"), {QStringLiteral("personKey"), QStringLiteral("name"), QStringLiteral("note")}},
        {QStringLiteral("PlanSlot"), {QStringLiteral("label")}},
        {QStringLiteral("ActivityEntry"), {QStringLiteral("detail")}},
    };
    return list;
}

// Gives a function that makes a model with placeholder values, to be filled from a record. A type
// not named here gets an empty function, and calling that throws, so a new model type that is to
// be received needs its own branch.
std::function<std::shared_ptr<Platform::Store::Record>()> maker(const QString& type)
{
    if (type == QLatin1String("TaskItem"))
        return [] {
            return TaskItem::make(QString(), TaskStatus::active, Bucket::today, TaskSource::manual, std::nullopt, epoch);
        };
    if (type == QLatin1String("TaskQuestion"))
        return [] { return TaskQuestion::make(std::nullopt, QString(), epoch); };
    if (type == QLatin1String("PersonNote"))
        return [] { return PersonNote::make(QString(), QString(), QString(), false, epoch); };
    if (type == QLatin1String("PlanSlot"))
        return [] { return PlanSlot::make(QString(), std::nullopt, QString(), epoch, epoch, false); };
    if (type == QLatin1String("ActivityEntry"))
        return [] { return ActivityEntry::make(epoch, ActivityKind::taskAdded, std::nullopt, QString()); };
    if (type == QLatin1String("PendingAction"))
        return [] { return PendingAction::make(PendingKind::answer, std::nullopt, epoch); };
    if (type == QLatin1String("MacStatus"))
        return [] { return MacStatus::make(QString(), epoch); };
    if (type == QLatin1String("StoreMeta"))
        return [] { return StoreMeta::make(1); };
    return {};
}

Table makeTable(const Platform::Store::EntitySpec& entity)
{
    Table table;
    table.type = entity.name();
    // The address is kept and later compared to tell whether a model belongs to this table, so the
    // entity must outlive it.
    table.entity = &entity;
    table.make = maker(table.type);
    QStringList encrypted;
    for (const auto& entry : encryptedFields())
        if (entry.type == table.type)
            encrypted = entry.fields;
    const auto& specs = entity.fields();
    for (int index = 0; index < static_cast<int>(specs.size()); ++index) {
        const auto& spec = specs[static_cast<std::size_t>(index)];
        // The index is the field's slot in the model's values. It travels inside the Field, so the
        // reordering below changes the order in the record but not where a value is read or
        // written.
        table.fields.push_back(Field{spec.name, AnyPath{&entity, index}, encrypted.contains(spec.name), spec.kind});
    }
    // The record format puts replanAt before updatedAt although the model declares them the other way
    // round; the phone reads the fields by this order.
    if (table.type == QLatin1String("MacStatus")) {
        auto byName = [&](const char* name) {
            return std::find_if(table.fields.begin(), table.fields.end(),
                                [&](const Field& f) { return f.name == QLatin1String(name); });
        };
        auto replan = byName("replanAt");
        auto updated = byName("updatedAt");
        // Acts only when updatedAt stands before replanAt, so an entity that already declares them
        // in the record's order is left alone.
        if (replan != table.fields.end() && updated != table.fields.end() && updated < replan) {
            Field moved = *replan;
            table.fields.erase(replan);
            // The position is searched again, because the erase has invalidated the iterators from
            // the erased element on.
            table.fields.insert(byName("updatedAt"), std::move(moved));
        }
    }
    return table;
}

bool ofTable(const Platform::Store::Record& model, const AnyPath& path)
{
    return &model.entity() == path.entity;
}

bool isHexDigit(QChar c)
{
    const char16_t u = c.unicode();
    return (u >= '0' && u <= '9') || (u >= 'a' && u <= 'f') || (u >= 'A' && u <= 'F');
}

} // namespace

// Turns the model's value into what a record can hold: null becomes no value, a UUID its uppercase
// text, a bool 1 or 0, and the rest passes unchanged. A model of another entity gives no value, as
// its slots mean something else.
std::optional<RecordValue> Field::read(const Platform::Store::Record& model) const
{
    if (!ofTable(model, keyPath))
        return std::nullopt;
    const Value& value = model.values()[static_cast<std::size_t>(keyPath.field)];
    return std::visit(
        [](const auto& held) -> std::optional<RecordValue> {
            using T = std::decay_t<decltype(held)>;
            if constexpr (std::is_same_v<T, std::monostate>)
                return std::nullopt;
            else if constexpr (std::is_same_v<T, QUuid>)
                return RecordValue(uuidString(held));
            else if constexpr (std::is_same_v<T, bool>)
                return RecordValue(qint64(held ? 1 : 0));
            else
                return RecordValue(held);
        },
        value);
}

// The reverse of read, led by the field's declared kind. A missing value, or one of the wrong
// type, leaves a required property as it was and clears an optional one.
void Field::write(Platform::Store::Record& model, const std::optional<RecordValue>& value) const
{
    if (!ofTable(model, keyPath))
        return;
    // At most one of these three pointers is set. A value of another type than the kind expects
    // thus looks the same as a missing one.
    const QString* text = value ? std::get_if<QString>(&*value) : nullptr;
    const qint64* number = value ? std::get_if<qint64>(&*value) : nullptr;
    const Platform::Date* date = value ? std::get_if<Platform::Date>(&*value) : nullptr;
    std::optional<Value> assigned;  // none keeps the property
    switch (kind) {
    case FieldKind::uuid:
        if (text)
            if (auto id = parseUUID(*text))
                assigned = Value(*id);
        break;
    case FieldKind::optionalUuid:
        // Starts from null, so that text which is no valid UUID clears the property too, while the
        // required kind above keeps its old id.
        assigned = Value(std::monostate{});
        if (text)
            if (auto id = parseUUID(*text))
                assigned = Value(*id);
        break;
    case FieldKind::string:
        if (text)
            assigned = Value(*text);
        break;
    case FieldKind::optionalString:
        assigned = text ? Value(*text) : Value(std::monostate{});
        break;
    case FieldKind::integer:
        if (number)
            assigned = Value(*number);
        break;
    case FieldKind::optionalInteger:
        assigned = number ? Value(*number) : Value(std::monostate{});
        break;
    case FieldKind::boolean:
        // Any number but 0 becomes true: a 2 from the server is stored as true and goes back as 1.
        if (number)
            assigned = Value(*number != 0);
        break;
    case FieldKind::date:
        if (date)
            assigned = Value(*date);
        break;
    case FieldKind::optionalDate:
        assigned = date ? Value(*date) : Value(std::monostate{});
        break;
    }
    if (assigned)
        model.setValue(keyPath.field, std::move(*assigned));
}

std::optional<QUuid> Table::id(const Platform::Store::Record& model) const
{
    if (&model.entity() != entity)
        return std::nullopt;
    // Needs an entity with a field named id, since the index is used as it comes.
    const Value& value = model.values()[static_cast<std::size_t>(entity->fieldIndex(u"id"))];
    if (const auto* uuid = std::get_if<QUuid>(&value))
        return *uuid;
    return std::nullopt;
}

// applyRecord leaves the id out, so a new model gets it here. A model of another entity is left
// untouched without notice.
void Table::setID(Platform::Store::Record& model, const QUuid& id) const
{
    if (&model.entity() == entity)
        model.setValue(u"id", Value(id));
}

// The pointer leads into the table's own list and is null for an unknown name.
const Field* Table::field(const QString& name) const
{
    for (const auto& field : fields)
        if (field.name == name)
            return &field;
    return nullptr;
}

const Platform::Cloud::ZoneID& zoneID()
{
    static const Platform::Cloud::ZoneID zone{QStringLiteral("Halvorn"), Platform::Cloud::currentUserDefaultName};
    return zone;
}

// Built on the first call and not changed afterwards, so the pointers that table() and
// Table::field() hand out from it stay valid. The order is that of the store's model list.
const std::vector<Table>& tables()
{
    static const std::vector<Table> all = [] {
        std::vector<Table> built;
        for (const auto* entity : HalvornStore::models())
            built.push_back(makeTable(*entity));
        return built;
    }();
    return all;
}

const QStringList& recordTypes()
{
    static const QStringList types = [] {
        QStringList list;
        for (const auto& table : tables())
            list.append(table.type);
        return list;
    }();
    return types;
}

// QUuid writes lowercase digits, so they are raised here. parseRecordName compares against this
// exact form; a change to it would make existing record names unreadable.
QString uuidString(const QUuid& id)
{
    return id.toString(QUuid::WithoutBraces).toUpper();
}

// Takes only the plain form of 36 characters, with hyphens at 8, 13, 18 and 23 and hex digits of
// either case elsewhere. Checking first matters because QUuid::fromString answers malformed text
// with a null UUID, which could pass for a real id.
std::optional<QUuid> parseUUID(const QString& text)
{
    if (text.size() != 36)
        return std::nullopt;
    for (int i = 0; i < 36; ++i) {
        const bool hyphen = i == 8 || i == 13 || i == 18 || i == 23;
        if (hyphen ? text[i] != QLatin1Char('-') : !isHexDigit(text[i]))
            return std::nullopt;
    }
    return QUuid::fromString(text);
}

// A TaskItem name has 8 characters of type, the dot and 36 of UUID, 45 in all.
QString recordName(const QString& type, const QUuid& id)
{
    return type + QLatin1Char('.') + uuidString(id);
}

Platform::Cloud::RecordID recordID(const QString& type, const QUuid& id)
{
    return Platform::Cloud::RecordID{recordName(type, id), zoneID()};
}

std::optional<ParsedRecordID> parseRecordName(const QString& name)
{
    // Splits at the first dot, so a type name must not contain one.
    const auto dot = name.indexOf(QLatin1Char('.'));
    if (dot < 0)
        return std::nullopt;
    const QString type = name.left(dot);
    const QString uuidText = name.mid(dot + 1);
    if (!recordTypes().contains(type))
        return std::nullopt;
    const auto id = parseUUID(uuidText);
    // Writing the UUID out again and comparing refuses lowercase spellings that parseUUID accepts.
    // One model therefore cannot be reached under two record names.
    if (!id || uuidString(*id) != uuidText)
        return std::nullopt;
    return ParsedRecordID{type, *id};
}

std::optional<ParsedRecordID> parseRecordID(const Platform::Cloud::RecordID& recordID)
{
    return parseRecordName(recordID.recordName);
}

const Table* table(const QString& type)
{
    for (const auto& candidate : tables())
        if (candidate.type == type)
            return &candidate;
    return nullptr;
}

// An unknown type or field counts as plain.
bool isEncrypted(const QString& field, const QString& type)
{
    const Table* found = table(type);
    const Field* entry = found ? found->field(field) : nullptr;
    return entry && entry->encrypted;
}

QStringList fieldNames(const QString& type)
{
    QStringList names;
    if (const Table* found = table(type))
        for (const auto& field : found->fields)
            names.append(field.name);
    return names;
}

std::optional<AnyPath> keyPath(const QString& field, const QString& type)
{
    const Table* found = table(type);
    const Field* entry = found ? found->field(field) : nullptr;
    if (!entry)
        return std::nullopt;
    return entry->keyPath;
}

std::optional<QString> fieldName(const AnyPath& keyPath, const QString& type)
{
    if (const Table* found = table(type))
        for (const auto& field : found->fields)
            if (field.keyPath == keyPath)
                return field.name;
    return std::nullopt;
}

// Writes each field of the model's table into the record, the id included. Gives nothing for a
// model whose type has no table or whose id is not a UUID.
std::optional<Record> fillRecord(const Platform::Store::Record& model, std::optional<Record> base)
{
    const Table* found = table(model.entity().name());
    if (!found)
        return std::nullopt;
    const auto id = found->id(model);
    if (!id)
        return std::nullopt;
    // A given base is filled in place, so it keeps its own record ID and whatever it carries
    // beyond the table's fields.
    Record record = base ? std::move(*base) : Record(found->type, recordID(found->type, *id));
    for (const auto& field : found->fields) {
        auto& store = field.encrypted ? record.encryptedValues() : record.values();
        // Null fields are handed over as well and not skipped, so that a value the base held
        // before is not simply left standing.
        store.setValue(field.name, field.read(model));
    }
    return record;
}

// Copies the record's values into the model, except the skipped names, with which a caller
// protects local edits not sent yet. An optional field missing from the record is cleared, unless
// it is skipped.
void applyRecord(const Record& record, Platform::Store::Record& model, const std::set<QString>& skipped)
{
    const Table* found = table(record.recordType());
    if (!found)
        return;
    for (const auto& field : found->fields) {
        // The id is fixed by the record's name, so a differing id value inside the record cannot
        // give the model another identity.
        if (field.name == QLatin1String("id") || skipped.contains(field.name))
            continue;
        const auto& store = field.encrypted ? record.encryptedValues() : record.values();
        field.write(model, store.value(field.name));
    }
}

std::shared_ptr<Platform::Store::Record> insertModel(const Record& record, Platform::Store::Context& context)
{
    const Table* found = table(record.recordType());
    if (!found)
        return nullptr;
    const auto parsed = parseRecordID(record.recordID());
    // The type in the name must be the record's own, or the model would be filed under a name that
    // does not match its table.
    if (!parsed || parsed->type != found->type)
        return nullptr;
    auto model = found->make();
    found->setID(*model, parsed->id);
    applyRecord(record, *model);
    // Inserted only once its id and values are set; saving the context is left to the caller.
    context.insert(model);
    return model;
}

} // namespace Halvorn::SyncRecords
