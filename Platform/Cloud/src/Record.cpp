#include "PlatformCloud/Record.h"

#include <PlatformDefaults/PropertyList.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <vector>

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

// The archive is a binary property list of one flat dictionary of names and dates, written here
// directly: built through a general node tree it cost a move of the whole store as much as a tenth of
// its saves.
class ArchiveWriter {
public:
    void name(const char* key, const QString& value)
    {
        m_entries.push_back({key, value, std::nullopt});
    }
    // Property-list dates count seconds from 2001-01-01; kept to whole microseconds.
    void date(const char* key, Platform::Date when)
    {
        const double reference = when.secondsSinceReferenceDate();
        double whole = std::floor(reference);
        double micros = std::round((reference - whole) * 1e6);
        if (micros >= 1e6) {
            whole += 1;
            micros -= 1e6;
        }
        const double seconds = double(static_cast<int32_t>(whole)) + double(static_cast<int32_t>(micros)) / 1000000;
        m_entries.push_back({key, {}, seconds});
    }

    QByteArray finish()
    {
        // Objects: the dictionary, its keys, then its values; at most 15, so references take a byte.
        const std::size_t count = m_entries.size();
        std::vector<quint64> offsets;
        m_out.append("bplist00", 8);
        offsets.push_back(quint64(m_out.size()));
        m_out.append(char(0xD0 | count));
        for (std::size_t index = 0; index < 2 * count; ++index)
            m_out.append(char(1 + index));
        for (const Entry& entry : m_entries) {
            offsets.push_back(quint64(m_out.size()));
            text(QString::fromLatin1(entry.key));
        }
        for (const Entry& entry : m_entries) {
            offsets.push_back(quint64(m_out.size()));
            if (entry.seconds) {
                m_out.append(char(0x33));
                bigEndian(std::bit_cast<quint64>(*entry.seconds), 8);
            } else {
                text(entry.text);
            }
        }
        const quint64 tableAt = quint64(m_out.size());
        const int offsetSize = tableAt < 0x100 ? 1 : tableAt < 0x10000 ? 2 : 4;
        for (const quint64 offset : offsets)
            bigEndian(offset, offsetSize);
        m_out.append(6, char(0));
        m_out.append(char(offsetSize));
        m_out.append(char(1));
        bigEndian(offsets.size(), 8);
        bigEndian(0, 8);
        bigEndian(tableAt, 8);
        return m_out;
    }

private:
    struct Entry {
        const char* key;
        QString text;
        std::optional<double> seconds;
    };

    void bigEndian(quint64 value, int bytes)
    {
        for (int shift = (bytes - 1) * 8; shift >= 0; shift -= 8)
            m_out.append(char((value >> shift) & 0xFF));
    }
    void header(int kind, quint64 length)
    {
        if (length < 15) {
            m_out.append(char(kind << 4 | int(length)));
            return;
        }
        m_out.append(char(kind << 4 | 0xF));
        const int power = length < 0x100 ? 0 : length < 0x10000 ? 1 : length < 0x100000000ULL ? 2 : 3;
        m_out.append(char(0x10 | power));
        bigEndian(length, 1 << power);
    }
    // ASCII as bytes, anything else as UTF-16 big-endian, as the format has it.
    void text(const QString& value)
    {
        const bool ascii = std::all_of(value.begin(), value.end(), [](QChar c) { return c.unicode() < 0x80; });
        header(ascii ? 0x5 : 0x6, quint64(value.size()));
        for (const QChar c : value) {
            if (ascii) {
                m_out.append(char(c.unicode()));
            } else {
                m_out.append(char(c.unicode() >> 8));
                m_out.append(char(c.unicode() & 0xFF));
            }
        }
    }

    std::vector<Entry> m_entries;
    QByteArray m_out;
};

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
    ArchiveWriter archive;
    archive.name(kRecordType, m_type);
    archive.name(kRecordName, m_id.recordName);
    archive.name(kZoneName, m_id.zoneID.zoneName);
    archive.name(kOwnerName, m_id.zoneID.ownerName);
    if (m_system.changeTag)
        archive.name(kChangeTag, *m_system.changeTag);
    if (m_system.creationDate)
        archive.date(kCreationDate, *m_system.creationDate);
    if (m_system.modificationDate)
        archive.date(kModificationDate, *m_system.modificationDate);
    return archive.finish();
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

namespace {

// The device part of a save id; empty for an id of the older form, which names none.
QStringView writerOf(const QString& id)
{
    const qsizetype dot = id.lastIndexOf(QLatin1Char('.'));
    return dot <= 0 ? QStringView() : QStringView(id).left(dot);
}

} // namespace

QStringList keptWriteIDsAfter(QStringList recent, const std::optional<QString>& id)
{
    if (id && !id->isEmpty() && !recent.contains(*id)) {
        // A writer's newer save settles every older one of its own.
        if (const QStringView writer = writerOf(*id); !writer.isEmpty())
            recent.removeIf([writer](const QString& kept) { return writerOf(kept) == writer; });
        recent.append(*id);
    }
    recent.removeDuplicates();
    qsizetype older = std::count_if(recent.begin(), recent.end(), [](const QString& kept) { return writerOf(kept).isEmpty(); });
    for (auto kept = recent.begin(); older > Record::keptWriteIDs;) {
        if (writerOf(*kept).isEmpty()) {
            kept = recent.erase(kept);
            --older;
        } else {
            ++kept;
        }
    }
    return recent;
}

} // namespace Platform::Cloud
