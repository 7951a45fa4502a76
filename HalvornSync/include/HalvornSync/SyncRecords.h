#pragma once

#include <PlatformCloud/CloudIdentifiers.h>
#include <PlatformCloud/Record.h>
#include <PlatformStore/Context.h>
#include <PlatformStore/Record.h>
#include <PlatformStore/Schema.h>

#include <QString>
#include <QStringList>
#include <QUuid>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <vector>

// The cloud record format of the store's eight record types: the zone, the record names, and for
// each type the fields its record carries. The phone app reads and writes exactly these records, so
// everything here is a wire format.
namespace Halvorn::SyncRecords {

using Platform::Cloud::RecordValue;

// A stable handle on one stored field of one record type: the type's entity and the field's index.
struct AnyPath {
    const Platform::Store::EntitySpec* entity = nullptr;
    int field = -1;

    friend bool operator==(const AnyPath&, const AnyPath&) = default;
};

// One synced property. The record key is always the model property's name.
struct Field {
    QString name;
    AnyPath keyPath;
    bool encrypted = false;
    Platform::Store::FieldKind kind = Platform::Store::FieldKind::string;

    // The property in record form; none when the model is not of this field's type or holds no value.
    std::optional<RecordValue> read(const Platform::Store::Record& model) const;
    // Assigns the record value by the kind's rule (a missing or mistyped value keeps a required
    // property and clears an optional one); does nothing for a model of another type.
    void write(Platform::Store::Record& model, const std::optional<RecordValue>& value) const;
};

struct Table {
    QString type;
    const Platform::Store::EntitySpec* entity = nullptr;
    std::vector<Field> fields;
    // A fresh model with the starting values of a fetched record, in no context.
    std::function<std::shared_ptr<Platform::Store::Record>()> make;

    std::optional<QUuid> id(const Platform::Store::Record& model) const;
    void setID(Platform::Store::Record& model, const QUuid& id) const;
    const Field* field(const QString& name) const;
};

struct ParsedRecordID {
    QString type;
    QUuid id;

    friend bool operator==(const ParsedRecordID&, const ParsedRecordID&) = default;
};

// The zone "Halvorn" of the signed-in user's private database.
const Platform::Cloud::ZoneID& zoneID();
// The eight record types in table order.
const QStringList& recordTypes();
const std::vector<Table>& tables();

// The record name is the type, a full stop and the upper-case UUID; the type is not checked.
QString recordName(const QString& type, const QUuid& id);
Platform::Cloud::RecordID recordID(const QString& type, const QUuid& id);
// Only names this format builds itself are recognised: a known type, exactly one UUID in upper case.
// The zone is not looked at.
std::optional<ParsedRecordID> parseRecordName(const QString& name);
std::optional<ParsedRecordID> parseRecordID(const Platform::Cloud::RecordID& recordID);
// A UUID in its 36-character hyphenated form, either letter case; nothing for any other text.
std::optional<QUuid> parseUUID(const QString& text);
// The standard upper-case 36-character form.
QString uuidString(const QUuid& id);

bool isEncrypted(const QString& field, const QString& type);

const Table* table(const QString& type);
QStringList fieldNames(const QString& type);
std::optional<AnyPath> keyPath(const QString& field, const QString& type);
std::optional<QString> fieldName(const AnyPath& keyPath, const QString& type);

// The model's values written into `base` (type, ID and keys no field names stay as they are), or into
// a new record named after the model. None for a model of a type without a table.
std::optional<Platform::Cloud::Record> fillRecord(const Platform::Store::Record& model,
                                                  std::optional<Platform::Cloud::Record> base = std::nullopt);
// The record's values written into the model, except `id` and the skipped fields.
void applyRecord(const Platform::Cloud::Record& record, Platform::Store::Record& model,
                 const std::set<QString>& skipped = {});
// A new model for a fetched record, inserted into the context (not saved); null when the record's
// name does not parse or names another type than its record type.
std::shared_ptr<Platform::Store::Record> insertModel(const Platform::Cloud::Record& record,
                                                     Platform::Store::Context& context);

} // namespace Halvorn::SyncRecords
