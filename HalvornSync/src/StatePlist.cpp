/*
 * Turns a SyncState into a binary property list and back. For writing, encode estimates the number
 * of objects, then has a Writer append them to one buffer while noting where each begins; a
 * container gets its number first, its members are written, and then it is placed, before the
 * offset table and trailer close the file. For reading, decodeBinary follows the references of a
 * parsed document, with a StringCache for repeated texts, and gives up on the first value of a
 * wrong type. Its mode decides whether the large members are built or only checked.
 */
#include "StatePlist.h"

#include <PlatformDefaults/BinaryPlist.h>

#include <QHash>
#include <QtEndian>
#include <cstring>
#include <limits>
#include <unordered_map>
#include <vector>

namespace Halvorn::StatePlist {

namespace {

// These names are the file format. decodeBinary skips keys it does not know, so a renamed key
// would make the value in existing files vanish without an error.
const QString keyEngine = QStringLiteral("engine");
const QString keyHistoryToken = QStringLiteral("historyToken");
const QString keyUnsent = QStringLiteral("unsent");
const QString keySystemFields = QStringLiteral("systemFields");
const QString keyUnsentWrites = QStringLiteral("unsentWrites");
const QString keyWriter = QStringLiteral("writer");
const QString keyMoved = QStringLiteral("moved");
const QString keySeeded = QStringLiteral("seeded");

// Only the eight characters are written, without the terminating zero. Offsets count from the
// start of the file, so the first object lies at offset 8.
constexpr char magic[] = "bplist00";
constexpr int trailerSize = 32;

// Objects are numbered in the order they are begun or reserved, and containers refer to their
// members by these numbers. Each reserved number must be placed before finish, or its offset stays
// 0 and points at the magic. A writer serves for one file, as finish moves its buffer out.
class Writer {
public:
    // The width of a reference must be settled before the first container is written, when the
    // final number of objects is still unknown; hence the bound. A bound of 200 gives one-byte
    // references, one of 300 two-byte ones. Too low a bound could cut off the high bytes of a
    // reference.
    Writer(quint64 objectBound, qsizetype expectedSize)
        : m_refSize(objectBound < 0x100 ? 1 : objectBound < 0x10000 ? 2 : 4)
    {
        m_out.reserve(expectedSize);
        m_out.append(magic, 8);
    }

    // Gives a container its number before its members exist; the 0 stands in until place() sets
    // the real offset.
    quint32 reserve()
    {
        m_offsets.push_back(0);
        return static_cast<quint32>(m_offsets.size() - 1);
    }

    quint32 boolean(bool value)
    {
        const quint32 index = begin();
        m_out.append(char(value ? 0x09 : 0x08));
        return index;
    }

    quint32 data(const QByteArray& bytes)
    {
        const quint32 index = begin();
        header(0x40, static_cast<quint64>(bytes.size()));
        m_out.append(bytes);
        return index;
    }

    // Equal texts share one object, as Apple's writer does: field names repeat in every entry. Most
    // repeats are copies of one shared string, found by their data without hashing the text.
    quint32 string(const QString& text)
    {
        // The key holds only the address and length, so a text passed in must stay alive and
        // unchanged for as long as the writer is used. Otherwise another text of the same length
        // at the same address would get the wrong object.
        const SharedKey key{text.constData(), text.size()};
        const auto shared = m_shared.find(key);
        if (shared != m_shared.end())
            return shared->second;
        // An equal text in a different buffer misses the first lookup but is found by content in
        // textObject; its address is then remembered too.
        const quint32 index = textObject(text);
        m_shared.emplace(key, index);
        return index;
    }

private:
    // Equality here means the same buffer and length, not the same characters.
    struct SharedKey {
        const QChar* data;
        qsizetype size;
        bool operator==(const SharedKey&) const = default;
    };
    struct SharedKeyHash {
        std::size_t operator()(const SharedKey& key) const noexcept
        {
            return std::hash<const void*>()(key.data) ^ static_cast<std::size_t>(key.size);
        }
    };

    // A single character from 0x80 up turns the whole text into big-endian UTF-16; otherwise it
    // takes one byte per character. For example, "é" is written as 0x61 0x00 0xE9.
    quint32 textObject(const QString& text)
    {
        const auto found = m_strings.constFind(text);
        if (found != m_strings.cend())
            return *found;
        const quint32 index = begin();
        m_strings.insert(text, index);
        bool ascii = true;
        for (QChar c : text)
            if (c.unicode() >= 0x80) {
                ascii = false;
                break;
            }
        if (ascii) {
            header(0x50, static_cast<quint64>(text.size()));
            const qsizetype at = m_out.size();
            m_out.resize(at + text.size());
            char* out = m_out.data() + at;
            for (QChar c : text)
                *out++ = static_cast<char>(c.unicode());
        } else {
            // The count is in UTF-16 units, not bytes, so a character written as a surrogate pair
            // counts as two.
            header(0x60, static_cast<quint64>(text.size()));
            for (QChar c : text) {
                m_out.append(static_cast<char>(c.unicode() >> 8));
                m_out.append(static_cast<char>(c.unicode() & 0xff));
            }
        }
        return index;
    }

public:
    // Writes a container reserved earlier, now that its members are written.
    void array(quint32 index, const std::vector<quint32>& members)
    {
        // The container lands after its members in the file although its number is lower; readers
        // go by the offset table, so the order does not matter.
        place(index);
        header(0xA0, members.size());
        for (quint32 ref : members)
            reference(ref);
    }

    // Both lists must have the same length, because only the number of pairs is stored: first all
    // key references, then all value references in the same order.
    void dictionary(quint32 index, const std::vector<quint32>& keys, const std::vector<quint32>& values)
    {
        place(index);
        header(0xD0, keys.size());
        for (quint32 ref : keys)
            reference(ref);
        for (quint32 ref : values)
            reference(ref);
    }

    QByteArray finish(quint32 top)
    {
        const quint64 tableOffset = static_cast<quint64>(m_out.size());
        // The table starts after the last object, so a width that holds its offset holds that of
        // each object too. With 70,000 bytes written before the table, offsets take four bytes.
        const int offsetSize = tableOffset < 0x100 ? 1 : tableOffset < 0x10000 ? 2 : tableOffset < 0x100000000ULL ? 4 : 8;
        for (quint64 offset : m_offsets)
            bigEndian(offset, offsetSize);
        // Bytes 0 to 5 stay zero, then come the two widths and three big-endian 64-bit numbers:
        // the object count, the top object and the table's offset.
        char trailer[trailerSize] = {};
        trailer[6] = static_cast<char>(offsetSize);
        trailer[7] = static_cast<char>(m_refSize);
        qToBigEndian<quint64>(m_offsets.size(), trailer + 8);
        qToBigEndian<quint64>(top, trailer + 16);
        qToBigEndian<quint64>(tableOffset, trailer + 24);
        m_out.append(trailer, trailerSize);
        // Without the move a member would be copied on return.
        return std::move(m_out);
    }

private:
    // Notes the current end of the buffer as the object's start, so it must be called before the
    // object's header is appended.
    quint32 begin()
    {
        m_offsets.push_back(static_cast<quint64>(m_out.size()));
        return static_cast<quint32>(m_offsets.size() - 1);
    }
    void place(quint32 index) { m_offsets[index] = static_cast<quint64>(m_out.size()); }

    // Counts up to 14 fit into the low half of the marker byte. From 15 on that half is 0x0F and
    // the count follows as an integer object: an array of 20 members begins 0xAF 0x10 0x14, an
    // ASCII text of 300 characters 0x5F 0x11 0x01 0x2C.
    void header(int marker, quint64 count)
    {
        if (count < 15) {
            m_out.append(static_cast<char>(marker | static_cast<int>(count)));
            return;
        }
        m_out.append(static_cast<char>(marker | 0x0F));
        if (count < 0x100) {
            m_out.append(char(0x10));
            bigEndian(count, 1);
        } else if (count < 0x10000) {
            m_out.append(char(0x11));
            bigEndian(count, 2);
        } else if (count < 0x100000000ULL) {
            m_out.append(char(0x12));
            bigEndian(count, 4);
        } else {
            m_out.append(char(0x13));
            bigEndian(count, 8);
        }
    }

    void reference(quint32 ref) { bigEndian(ref, m_refSize); }

    // Writes the lowest `size` bytes, at most eight, highest first: 300 in two bytes is 0x01 0x2C.
    // Higher bytes are dropped silently, so the caller must choose a size that fits.
    void bigEndian(quint64 value, int size)
    {
        char bytes[8];
        for (int i = 0; i < size; ++i)
            bytes[i] = static_cast<char>((value >> ((size - 1 - i) * 8)) & 0xff);
        m_out.append(bytes, size);
    }

    int m_refSize;
    QByteArray m_out;
    // Indexed by object number; written out as the offset table.
    std::vector<quint64> m_offsets;
    QHash<QString, quint32> m_strings;
    std::unordered_map<SharedKey, quint32, SharedKeyHash> m_shared;
};

// The state's strings read once each: field names are shared by every record that lists them.
class StringCache {
public:
    // Keeps a reference to the document, which must outlive the cache. Both vectors have one slot
    // per object, so a reference serves as the index.
    explicit StringCache(const Platform::PropertyList::BinaryDocument& document)
        : m_document(document), m_strings(static_cast<std::size_t>(document.objectCount())),
          m_read(static_cast<std::size_t>(document.objectCount()), false)
    {
    }

    std::optional<QString> operator()(qint64 ref)
    {
        // A negative reference becomes a huge unsigned number here and is refused with the others
        // out of range.
        const auto slot = static_cast<std::size_t>(ref);
        if (slot >= m_read.size())
            return std::nullopt;
        if (m_read[slot])
            return m_strings[slot];
        auto text = m_document.string(ref);
        if (!text)
            return std::nullopt;
        // A separate flag, because an empty string is a valid text and cannot mark an unread slot.
        // A failed read is not remembered.
        m_read[slot] = true;
        m_strings[slot] = *text;
        return text;
    }

private:
    const Platform::PropertyList::BinaryDocument& m_document;
    std::vector<QString> m_strings;
    std::vector<bool> m_read;
};

// The state's own values are each a reference in the file, so its size bounds them; what sharing adds
// is bounded as for every other property list.
Platform::PropertyList::ReadLimits stateLimits()
{
    Platform::PropertyList::ReadLimits limits;
    // Lifts the limit on nodes alone; the other limits keep their defaults.
    limits.maxNodes = std::numeric_limits<qint64>::max();
    return limits;
}

} // namespace

// The engine state comes from the parameter; `state.engine` is not looked at, so a caller that
// wants it in the file must pass it.
QByteArray encode(const SyncState& state, const std::optional<Platform::Cloud::StateSerialization>& engine,
                  bool withSystemFields)
{
    // An empty map with a lifetime of its own, so that the reference below can bind to either map
    // without copying one.
    static const std::map<QString, QByteArray> noSystemFields;
    const auto& writtenFields = withSystemFields ? state.systemFields : noSystemFields;
    // One for the top dictionary and 14 for seven keys with their values; the eighth key is
    // accounted for below. Repeated strings are counted each time. One unsent record with three
    // fields and nothing else gives 15 + 2 + 3 + 1 = 21, so references take one byte.
    quint64 bound = 1 + 14;
    bound += state.unsent.size() * 2 + writtenFields.size() * 2;
    for (const auto& [name, fields] : state.unsent)
        bound += fields.size();
    bound += 1 + state.unsentWrites.size() * 2;
    for (const auto& [name, writes] : state.unsentWrites)
        for (const UnsentWrite& write : writes)
            bound += 2 + write.fields.size();
    // Only a capacity to save reallocations: a bound of 21 reserves 21 * 12 + 256 = 508 bytes
    // before the archives and engine data are added. A poor guess does not affect the result.
    qsizetype expected = static_cast<qsizetype>(bound) * 12 + 256;
    for (const auto& [name, archive] : writtenFields)
        expected += archive.size();
    if (engine)
        expected += engine->data().size();
    Writer writer(bound, expected);

    // Reserved first, so the top dictionary is object 0, though it is placed last, when its keys
    // and values are known.
    const quint32 top = writer.reserve();
    std::vector<quint32> keys, values;
    if (engine) {
        keys.push_back(writer.string(keyEngine));
        values.push_back(writer.data(engine->data()));
    }
    if (state.historyToken) {
        keys.push_back(writer.string(keyHistoryToken));
        values.push_back(writer.data(*state.historyToken));
    }

    keys.push_back(writer.string(keyUnsent));
    const quint32 unsent = writer.reserve();
    values.push_back(unsent);
    {
        std::vector<quint32> names, sets, members;
        names.reserve(state.unsent.size());
        sets.reserve(state.unsent.size());
        for (const auto& [name, fields] : state.unsent) {
            names.push_back(writer.string(name));
            const quint32 set = writer.reserve();
            // One vector serves all records to spare allocations, so it must be emptied at each
            // pass.
            members.clear();
            for (const auto& field : fields)
                members.push_back(writer.string(field));
            writer.array(set, members);
            sets.push_back(set);
        }
        writer.dictionary(unsent, names, sets);
    }

    // Written only when there are any, so that a state without them is the file it always was.
    if (!state.unsentWrites.empty()) {
        keys.push_back(writer.string(keyUnsentWrites));
        const quint32 all = writer.reserve();
        values.push_back(all);
        std::vector<quint32> names, lists, entries, members;
        for (const auto& [name, writes] : state.unsentWrites) {
            names.push_back(writer.string(name));
            const quint32 list = writer.reserve();
            entries.clear();
            for (const UnsentWrite& write : writes) {
                const quint32 entry = writer.reserve();
                members.clear();
                // The id has to come first, since decodeBinary takes the first element as the id
                // and the rest as fields. A save with two fields is thus an array of three
                // strings.
                members.push_back(writer.string(write.id));
                for (const auto& field : write.fields)
                    members.push_back(writer.string(field));
                writer.array(entry, members);
                entries.push_back(entry);
            }
            writer.array(list, entries);
            lists.push_back(list);
        }
        writer.dictionary(all, names, lists);
    }

    // An empty writer is left out, and reading a file without the key leaves the member empty.
    if (!state.writer.isEmpty()) {
        keys.push_back(writer.string(keyWriter));
        values.push_back(writer.string(state.writer));
    }

    // Written as an empty dictionary when the system fields are kept out, so the key is present in
    // either case.
    keys.push_back(writer.string(keySystemFields));
    const quint32 systemFields = writer.reserve();
    values.push_back(systemFields);
    {
        std::vector<quint32> names, archives;
        names.reserve(writtenFields.size());
        archives.reserve(writtenFields.size());
        for (const auto& [name, archive] : writtenFields) {
            names.push_back(writer.string(name));
            archives.push_back(writer.data(archive));
        }
        writer.dictionary(systemFields, names, archives);
    }

    keys.push_back(writer.string(keyMoved));
    values.push_back(writer.boolean(state.moved));
    keys.push_back(writer.string(keySeeded));
    values.push_back(writer.boolean(state.seeded));
    writer.dictionary(top, keys, values);
    return writer.finish(top);
}

// Missing keys leave their members at the defaults. In a mode other than `everything`, the history
// token, unsent fields, unsent writes and system fields are checked but left empty, while the
// engine state, writer and flags are still filled in; such a result must not be taken for the
// whole state.
std::optional<SyncState> decodeBinary(const QByteArray& bytes, DecodeMode mode)
{
    const bool build = mode == DecodeMode::everything;
    Platform::PropertyList::BinaryDocument reader(bytes, stateLimits());
    if (!reader.isValid())
        return std::nullopt;
    StringCache string(reader);
    std::vector<qint64> keys, values;
    if (!reader.dictionary(reader.top(), keys, values))
        return std::nullopt;
    SyncState state;
    std::vector<qint64> innerKeys, innerValues, members;
    for (std::size_t i = 0; i < keys.size(); ++i) {
        const auto key = string(keys[i]);
        if (!key)
            return std::nullopt;
        if (*key == keyEngine) {
            auto engine = reader.data(values[i]);
            if (!engine)
                return std::nullopt;
            state.engine = Platform::Cloud::StateSerialization(std::move(*engine));
        } else if (*key == keyHistoryToken) {
            // The type check alone, without extracting the bytes.
            if (!build) {
                if (!reader.isData(values[i]))
                    return std::nullopt;
                continue;
            }
            auto token = reader.data(values[i]);
            if (!token)
                return std::nullopt;
            state.historyToken = std::move(*token);
        } else if (*key == keyUnsent) {
            if (!reader.dictionary(values[i], innerKeys, innerValues))
                return std::nullopt;
            // Should the key occur twice in the file, the later value replaces the earlier instead
            // of being merged with it.
            state.unsent.clear();
            for (std::size_t j = 0; j < innerKeys.size(); ++j) {
                if (!reader.array(innerValues[j], members))
                    return std::nullopt;
                if (!build) {
                    if (!reader.isString(innerKeys[j]))
                        return std::nullopt;
                    for (qint64 member : members)
                        if (!reader.isString(member))
                            return std::nullopt;
                    continue;
                }
                const auto name = string(innerKeys[j]);
                if (!name)
                    return std::nullopt;
                FieldSet fields;
                fields.reserve(members.size());
                for (qint64 member : members) {
                    auto field = string(member);
                    if (!field)
                        return std::nullopt;
                    fields.insert(*field);
                }
                // encode writes the names in map order, so each new one belongs at the end and the
                // hint avoids a search. Names in another order still end up in the right place; of
                // a repeated name the first entry stays.
                state.unsent.emplace_hint(state.unsent.end(), *name, std::move(fields));
            }
        } else if (*key == keyUnsentWrites) {
            // Each save is an array: its id, then its fields.
            if (!reader.dictionary(values[i], innerKeys, innerValues))
                return std::nullopt;
            state.unsentWrites.clear();
            // A list of its own, because `members` is refilled for each save while this one is
            // still being walked.
            std::vector<qint64> saves;
            for (std::size_t j = 0; j < innerKeys.size(); ++j) {
                const auto name = string(innerKeys[j]);
                if (!name || !reader.array(innerValues[j], saves))
                    return std::nullopt;
                std::vector<UnsentWrite> writes;
                for (qint64 save : saves) {
                    // An empty array has no id, so it makes the whole file invalid.
                    if (!reader.array(save, members) || members.empty())
                        return std::nullopt;
                    UnsentWrite write;
                    for (std::size_t m = 0; m < members.size(); ++m) {
                        auto text = string(members[m]);
                        if (!text)
                            return std::nullopt;
                        if (m == 0)
                            write.id = std::move(*text);
                        else
                            write.fields.insert(*text);
                    }
                    writes.push_back(std::move(write));
                }
                // Here the strings are read in both modes, and only the storing is left out.
                if (build)
                    state.unsentWrites.emplace_hint(state.unsentWrites.end(), *name, std::move(writes));
            }
        } else if (*key == keyWriter) {
            auto text = string(values[i]);
            if (!text)
                return std::nullopt;
            state.writer = std::move(*text);
        } else if (*key == keySystemFields) {
            if (!reader.dictionary(values[i], innerKeys, innerValues))
                return std::nullopt;
            state.systemFields.clear();
            for (std::size_t j = 0; j < innerKeys.size(); ++j) {
                if (!build) {
                    if (!reader.isString(innerKeys[j]) || !reader.isData(innerValues[j]))
                        return std::nullopt;
                    continue;
                }
                const auto name = string(innerKeys[j]);
                // Each archive is taken out separately; one that is not data, or a name that is
                // not a string, rejects the whole state.
                auto archive = reader.data(innerValues[j]);
                if (!name || !archive)
                    return std::nullopt;
                state.systemFields.emplace_hint(state.systemFields.end(), *name, std::move(*archive));
            }
        } else if (*key == keyMoved || *key == keySeeded) {
            const auto flag = reader.boolean(values[i]);
            if (!flag)
                return std::nullopt;
            (*key == keyMoved ? state.moved : state.seeded) = *flag;
        }
    }
    return state;
}

} // namespace Halvorn::StatePlist
