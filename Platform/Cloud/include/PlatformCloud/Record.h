#pragma once

#include "PlatformCloud/CloudIdentifiers.h"
#include "PlatformFoundation/Date.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <map>
#include <optional>
#include <set>
#include <variant>

namespace Platform::Cloud {

// The value kinds a record field can hold.
using RecordValue = std::variant<QString, qint64, Platform::Date>;

// One of a record's two key-value stores (plain or encrypted). Keys that were set since the record
// was made or came from the server are remembered: a save sends only those, so a record rebuilt from
// archived system fields changes nothing it does not name.
class RecordValues {
public:
    std::optional<RecordValue> value(const QString& key) const;
    // No value removes the key; either way the key counts as changed.
    void setValue(const QString& key, std::optional<RecordValue> value);

    QStringList keys() const;
    const std::map<QString, RecordValue>& all() const { return m_values; }
    bool isEmpty() const { return m_values.empty(); }

    const std::set<QString>& changedKeys() const { return m_changed; }
    void clearChangedKeys() { m_changed.clear(); }

    friend bool operator==(const RecordValues& a, const RecordValues& b) { return a.m_values == b.m_values; }

private:
    std::map<QString, RecordValue> m_values;
    std::set<QString> m_changed;
};

// What the server keeps about a record besides its fields.
struct RecordSystemFields {
    std::optional<QString> changeTag;
    std::optional<Platform::Date> creationDate;
    std::optional<Platform::Date> modificationDate;

    friend bool operator==(const RecordSystemFields&, const RecordSystemFields&) = default;
};

class Record {
public:
    Record(QString recordType, RecordID recordID);

    const QString& recordType() const { return m_type; }
    const RecordID& recordID() const { return m_id; }

    const RecordSystemFields& systemFields() const { return m_system; }
    void setSystemFields(RecordSystemFields fields) { m_system = std::move(fields); }
    const std::optional<QString>& recordChangeTag() const { return m_system.changeTag; }

    // The id a save of this record carries, so that its sender can tell later whether the server took
    // it: `<writer>.<save>`, the writer naming the device. The server keeps, of every writer, the id of
    // its last save of the record (recentWriteIDs, oldest first) and carries them over to every later
    // version, so that no number of other devices' saves pushes a device's id out; neither is part of
    // the system-fields archive.
    const std::optional<QString>& writeID() const { return m_writeID; }
    void setWriteID(std::optional<QString> id) { m_writeID = std::move(id); }
    const QStringList& recentWriteIDs() const { return m_recentWriteIDs; }
    void setRecentWriteIDs(QStringList ids) { m_recentWriteIDs = std::move(ids); }
    // How many ids of the older form, which names no writer, a stored record keeps.
    static constexpr qsizetype keptWriteIDs = 8;

    RecordValues& values() { return m_plain; }
    const RecordValues& values() const { return m_plain; }
    RecordValues& encryptedValues() { return m_encrypted; }
    const RecordValues& encryptedValues() const { return m_encrypted; }

    // The record's names, type, change tag and dates (never a field value) as a small binary
    // property list, to rebuild the record later as the base of its next save.
    QByteArray encodeSystemFields() const;
    // A record without field values from an archive made by encodeSystemFields; nothing for bytes
    // that are not such an archive.
    static std::optional<Record> fromSystemFields(const QByteArray& archive);

    friend bool operator==(const Record&, const Record&) = default;

private:
    QString m_type;
    RecordID m_id;
    RecordSystemFields m_system;
    RecordValues m_plain;
    RecordValues m_encrypted;
    std::optional<QString> m_writeID;
    QStringList m_recentWriteIDs;
};

// The ids a stored record keeps after a save carrying `id` (none: those given, each writer's ids
// and the last few of the older form), oldest first.
QStringList keptWriteIDsAfter(QStringList recent, const std::optional<QString>& id);

} // namespace Platform::Cloud
