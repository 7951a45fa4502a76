#pragma once

#include <PlatformFoundation/Date.h>
#include <PlatformStore/Value.h>

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QUuid>
#include <compare>
#include <cstddef>
#include <map>
#include <optional>
#include <vector>

namespace Platform::Store {

// Names one stored row: the store it lives in, its record type and its primary key. Keys are never
// reused, so an identifier taken from old history never names a newer record.
struct PersistentIdentifier {
    QUuid store;
    QString entity;
    qint64 primaryKey = 0;

    friend bool operator==(const PersistentIdentifier&, const PersistentIdentifier&) = default;
};

// A position in a store's change history: the transaction a save wrote. Tokens of one store are
// ordered; tokens of different stores are unordered.
struct HistoryToken {
    QUuid store;
    qint64 transaction = 0;

    friend bool operator==(const HistoryToken&, const HistoryToken&) = default;
    friend std::partial_ordering operator<=>(const HistoryToken& a, const HistoryToken& b)
    {
        if (a.store != b.store)
            return std::partial_ordering::unordered;
        return a.transaction <=> b.transaction;
    }

    // A compact JSON object, for keeping the token outside the store (the sync state file).
    QByteArray toJson() const;
    // None when the bytes are not a token written by toJson.
    static std::optional<HistoryToken> fromJson(const QByteArray& json);
};

struct HistoryChange {
    enum class Kind { inserted, updated, deleted };

    Kind kind = Kind::inserted;
    PersistentIdentifier record;
    // updated: the names of the fields whose values the save changed.
    QStringList updatedFields;
    // deleted: the values of the record's identity fields at the time of the deletion.
    std::map<QString, Value> tombstone;

    // Absent when the tombstone holds no such field.
    Value tombstoneValue(const QString& field) const;
};

struct HistoryTransaction {
    HistoryToken token;
    // The author of the context that saved; empty for a context without one.
    QString author;
    Platform::Date timestamp;
    std::vector<HistoryChange> changes;
};

// What one save wrote, as the context's and container's didSave signals report it.
struct SaveResult {
    HistoryToken token;
    QString author;
    std::vector<PersistentIdentifier> inserted;
    std::vector<std::pair<PersistentIdentifier, QStringList>> updated;
    std::vector<PersistentIdentifier> deleted;
};

} // namespace Platform::Store

template <>
struct std::hash<Platform::Store::PersistentIdentifier> {
    std::size_t operator()(const Platform::Store::PersistentIdentifier& id) const noexcept;
};
