/*
 * Supplies the lookup and comparison steps that sync work rests on: going from a type and id to a
 * stored model, from a model back to its cloud record ID, and from a cloud record to a plain map
 * of field values. The type lookups go through the tables in SyncRecords, and an unknown type
 * gives an empty result instead of an error. Maps in the form recordValues builds can be passed to
 * differingFields, which decides field by field through sameValue. No function here touches the
 * object's own state; each works on the context, record or map it is given.
 */
#include "HalvornSync/SyncCore.h"

#include <HalvornTelemetry/Log.h>
#include <PlatformStore/StoreError.h>

#include <algorithm>
#include <cmath>

namespace Halvorn {

using Platform::Cloud::RecordValue;

std::shared_ptr<Platform::Store::Record> SyncCore::findModel(const QString& type, const QUuid& id,
                                                             Platform::Store::Context& context)
{
    const SyncRecords::Table* table = SyncRecords::table(type);
    if (!table)
        return nullptr;
    const auto idPredicate = Platform::Store::Predicate::compare(*table->entity, table->entity->fieldIndex(u"id"),
                                                                 Platform::Store::Comparison::equal,
                                                                 Platform::Store::Value(id));
    return fetchFirst(*table->entity, idPredicate, context);
}

std::shared_ptr<Platform::Store::Record> SyncCore::fetchFirst(const Platform::Store::EntitySpec& entity,
                                                              const Platform::Store::Predicate& predicate,
                                                              Platform::Store::Context& context)
{
    Platform::Store::FetchRequest request;
    request.predicate = predicate;
    // One match is enough. No sort order is set, so callers should pass a predicate that matches
    // at most one record, or not care which one they get.
    request.limit = 1;
    auto found = context.fetch(entity, request);
    return found.empty() ? nullptr : std::move(found.front());
}

std::optional<Platform::Cloud::RecordID> SyncCore::changedRecordID(const Platform::Store::PersistentIdentifier& model,
                                                                   Platform::Store::Context& context)
{
    const auto record = context.record(model);
    if (!record)
        return std::nullopt;
    const QString& type = record->entity().name();
    const auto path = SyncRecords::keyPath(QStringLiteral("id"), type);
    // The resolved path must belong to this very entity object, compared by address, because its
    // field index is used below to index this record's values.
    if (!path || path->entity != &record->entity())
        return std::nullopt;
    // Yields null when the field holds something other than a UUID, so such a record gets no cloud
    // ID.
    const auto* id = std::get_if<QUuid>(&record->values()[static_cast<std::size_t>(path->field)]);
    if (!id)
        return std::nullopt;
    return SyncRecords::recordID(type, *id);
}

QString SyncCore::insertedTypeName(const Platform::Store::HistoryChange& change)
{
    return change.record.entity;
}

std::optional<QString> SyncCore::attributeFieldName(const QString& attribute, const QString& type)
{
    const SyncRecords::Table* table = SyncRecords::table(type);
    if (!table)
        return std::nullopt;
    const int index = table->entity->fieldIndex(attribute);
    if (index < 0)
        return std::nullopt;
    return SyncRecords::fieldName(SyncRecords::AnyPath{table->entity, index}, type);
}

void SyncCore::sortUnsent(std::vector<UnsentEntry>& entries)
{
    // Only the names are compared, and entries with equal names keep their incoming order.
    // resumeUnsent sorts before it splits entries into saves and deletes, so both lists follow
    // this order.
    std::stable_sort(entries.begin(), entries.end(), [](const UnsentEntry& a, const UnsentEntry& b) {
        return Platform::Store::compareCodePoints(a.first, b.first) < 0;
    });
}

SyncCore::ValueMap SyncCore::recordValues(const Platform::Cloud::Record& record)
{
    ValueMap values;
    const SyncRecords::Table* table = SyncRecords::table(record.recordType());
    if (!table)
        return values;
    for (const auto& field : table->fields) {
        const auto& store = field.encrypted ? record.encryptedValues() : record.values();
        // A field without a value is left out of the map, which differingFields then reads as
        // absent.
        if (auto value = store.value(field.name))
            values.emplace(field.name, std::move(*value));
    }
    return values;
}

bool SyncCore::sameValue(const std::optional<RecordValue>& a, const std::optional<RecordValue>& b)
{
    if (a && b) {
        const auto* dateA = std::get_if<Platform::Date>(&*a);
        const auto* dateB = std::get_if<Platform::Date>(&*b);
        // Dates less than a millisecond apart count as equal: 10.0000 and 10.0004 match, 10.000
        // and 10.002 do not. Other values must match exactly; two absent values are equal, an
        // absent and a present one are not.
        if (dateA && dateB)
            return std::fabs(dateA->secondsSince1970() - dateB->secondsSince1970()) < 0.001;
    }
    return a == b;
}

std::set<QString> SyncCore::differingFields(const std::set<QString>& names, const ValueMap& local,
                                            const ValueMap& server)
{
    auto lookup = [](const ValueMap& map, const QString& name) -> std::optional<RecordValue> {
        const auto found = map.find(name);
        if (found == map.end())
            return std::nullopt;
        return found->second;
    };
    std::set<QString> differing;
    // Only the given names are checked, so a difference in another field goes unreported.
    for (const auto& name : names)
        if (!sameValue(lookup(local, name), lookup(server, name)))
            differing.insert(name);
    return differing;
}

bool SyncCore::saveIfChanged(Platform::Store::Context& context, std::optional<Platform::Store::StoreError>* failure)
{
    // Cleared first, so that an error left from an earlier call is not taken for a failure of this
    // one.
    if (failure)
        failure->reset();
    if (!context.hasChanges())
        return true;
    try {
        context.save();
        return true;
    } catch (const Platform::Store::StoreError& error) {
        Log::write(LogCode::syncFailed, {{QStringLiteral("code"), error.numericCode()}});
        if (failure)
            failure->emplace(error);
        return false;
    }
}

void SyncCore::mergeSystemFields(SystemFieldsMap& target, const SystemFieldsMap& fetched)
{
    // Assignment replaces an archive already held under the name, where emplace would keep the old
    // one. Names missing from the fetched map stay as they are.
    for (const auto& [name, archive] : fetched)
        target[name] = archive;
}

} // namespace Halvorn
