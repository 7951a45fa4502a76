#include "PlatformCloud/Record.h"

#include "PlistHandle.h"

#include <PlatformDefaults/PropertyList.h>

#include <cmath>

namespace Platform::Cloud {

namespace {

using Platform::PlistValue;

// Keys of the system-fields archive.
constexpr const char* kRecordType = "recordType";
constexpr const char* kRecordName = "recordName";
constexpr const char* kZoneName = "zoneName";
constexpr const char* kOwnerName = "ownerName";
constexpr const char* kChangeTag = "changeTag";
constexpr const char* kCreationDate = "creationDate";
constexpr const char* kModificationDate = "modificationDate";

void setString(plist_t dict, const char* key, const QString& value)
{
    plist_dict_set_item(dict, key, plist_new_string(value.toUtf8().constData()));
}

// Property-list dates count whole seconds and microseconds from 2001-01-01.
void setDate(plist_t dict, const char* key, Platform::Date date)
{
    const double reference = date.secondsSinceReferenceDate();
    double whole = std::floor(reference);
    double micros = std::round((reference - whole) * 1e6);
    if (micros >= 1e6) {
        whole += 1;
        micros -= 1e6;
    }
    plist_dict_set_item(dict, key, plist_new_date(static_cast<int32_t>(whole), static_cast<int32_t>(micros)));
}

// A missing key is fine (none); a key of another type makes the archive unreadable.
bool readDate(const PlistValue::Dictionary& archive, const QString& key, std::optional<Platform::Date>& out)
{
    const auto found = archive.constFind(key);
    if (found == archive.cend())
        return true;
    out = found->toDate();
    return out.has_value();
}

// A name holding U+0000 or a lone surrogate could not be written again as it was read.
std::optional<QString> readName(const PlistValue::Dictionary& archive, const QString& key)
{
    const auto found = archive.constFind(key);
    if (found == archive.cend())
        return std::nullopt;
    auto text = found->toString();
    if (!text || text->contains(QChar(u'\0')) || !text->isValidUtf16())
        return std::nullopt;
    return text;
}

} // namespace

std::optional<RecordValue> RecordValues::value(const QString& key) const
{
    const auto found = m_values.find(key);
    if (found == m_values.end())
        return std::nullopt;
    return found->second;
}

void RecordValues::setValue(const QString& key, std::optional<RecordValue> value)
{
    if (value)
        m_values.insert_or_assign(key, std::move(*value));
    else
        m_values.erase(key);
    m_changed.insert(key);
}

QStringList RecordValues::keys() const
{
    QStringList keys;
    keys.reserve(static_cast<qsizetype>(m_values.size()));
    for (const auto& entry : m_values)
        keys.append(entry.first);
    return keys;
}

Record::Record(QString recordType, RecordID recordID)
    : m_type(std::move(recordType))
    , m_id(std::move(recordID))
{
}

QByteArray Record::encodeSystemFields() const
{
    const detail::PlistHandle root(plist_new_dict());
    setString(root.get(), kRecordType, m_type);
    setString(root.get(), kRecordName, m_id.recordName);
    setString(root.get(), kZoneName, m_id.zoneID.zoneName);
    setString(root.get(), kOwnerName, m_id.zoneID.ownerName);
    if (m_system.changeTag)
        setString(root.get(), kChangeTag, *m_system.changeTag);
    if (m_system.creationDate)
        setDate(root.get(), kCreationDate, *m_system.creationDate);
    if (m_system.modificationDate)
        setDate(root.get(), kModificationDate, *m_system.modificationDate);
    return detail::toBinaryPlist(root.get());
}

std::optional<Record> Record::fromSystemFields(const QByteArray& archive)
{
    // Only the binary form is ever written; the bounded reader refuses what would balloon or nest.
    if (!archive.startsWith("bplist"))
        return std::nullopt;
    const auto parsed = Platform::PropertyList::parse(archive);
    const PlistValue::Dictionary* root = parsed ? parsed->dictionaryPointer() : nullptr;
    if (!root)
        return std::nullopt;
    const auto type = readName(*root, QString::fromLatin1(kRecordType));
    const auto name = readName(*root, QString::fromLatin1(kRecordName));
    const auto zone = readName(*root, QString::fromLatin1(kZoneName));
    const auto owner = readName(*root, QString::fromLatin1(kOwnerName));
    if (!type || !name || !zone || !owner || type->isEmpty() || name->isEmpty() || zone->isEmpty()
        || owner->isEmpty())
        return std::nullopt;

    RecordSystemFields system;
    if (root->contains(QString::fromLatin1(kChangeTag))) {
        system.changeTag = readName(*root, QString::fromLatin1(kChangeTag));
        if (!system.changeTag)
            return std::nullopt;
    }
    if (!readDate(*root, QString::fromLatin1(kCreationDate), system.creationDate)
        || !readDate(*root, QString::fromLatin1(kModificationDate), system.modificationDate))
        return std::nullopt;

    Record record(*type, RecordID{*name, ZoneID{*zone, *owner}});
    record.setSystemFields(std::move(system));
    return record;
}

} // namespace Platform::Cloud
