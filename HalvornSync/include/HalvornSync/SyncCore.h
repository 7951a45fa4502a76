#pragma once

#include "HalvornSync/SyncRecords.h"
#include "HalvornSync/SyncState.h"

#include <PlatformCloud/Record.h>
#include <PlatformStore/Context.h>
#include <PlatformStore/History.h>
#include <PlatformStore/Predicate.h>

#include <QByteArray>
#include <QString>
#include <QUuid>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <utility>
#include <vector>

namespace Halvorn {

// Keeps the store and the user's cloud zone in step.
class SyncCore {
public:
    // Field name to record value, for the fields that have one.
    using ValueMap = std::map<QString, Platform::Cloud::RecordValue>;
    // A record name and the names of its fields not yet confirmed by the server.
    using UnsentEntry = std::pair<QString, FieldSet>;
    using SystemFieldsMap = std::map<QString, QByteArray>;

    // The model of that record type with that id; null for an unknown type (without touching the
    // store) or when there is none. Throws StoreError when the fetch fails.
    static std::shared_ptr<Platform::Store::Record> findModel(const QString& type, const QUuid& id,
                                                              Platform::Store::Context& context);
    // The first record of the type that matches, or null. Throws StoreError.
    static std::shared_ptr<Platform::Store::Record> fetchFirst(const Platform::Store::EntitySpec& entity,
                                                               const Platform::Store::Predicate& predicate,
                                                               Platform::Store::Context& context);
    // The record ID of the model a history change names; none when it has gone since, or has no id.
    // Throws StoreError.
    static std::optional<Platform::Cloud::RecordID> changedRecordID(const Platform::Store::PersistentIdentifier& model,
                                                                    Platform::Store::Context& context);
    // The record type of an inserted model.
    static QString insertedTypeName(const Platform::Store::HistoryChange& change);
    // The synced field an updated store attribute maps to, or none.
    static std::optional<QString> attributeFieldName(const QString& attribute, const QString& type);

    // Ascending by record name in code-point order, which groups entries by record type.
    static void sortUnsent(std::vector<UnsentEntry>& entries);
    // Each field of the record's type, read from the store its encrypted flag names.
    static ValueMap recordValues(const Platform::Cloud::Record& record);
    // Dates count as the same when strictly less than a millisecond apart; every other kind exactly.
    static bool sameValue(const std::optional<Platform::Cloud::RecordValue>& a,
                          const std::optional<Platform::Cloud::RecordValue>& b);
    static std::set<QString> differingFields(const std::set<QString>& names, const ValueMap& local,
                                             const ValueMap& server);
    // Saves when there is something to save; a failure writes one syncFailed line with the store
    // error's number and gives false.
    static bool saveIfChanged(Platform::Store::Context& context);
    static void mergeSystemFields(SystemFieldsMap& target, const SystemFieldsMap& fetched);
};

} // namespace Halvorn
