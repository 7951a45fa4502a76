#include "StatePlist.h"

#include <QHash>
#include <QtEndian>
#include <cstring>
#include <unordered_map>
#include <vector>

namespace Halvorn::StatePlist {

namespace {

const QString keyEngine = QStringLiteral("engine");
const QString keyHistoryToken = QStringLiteral("historyToken");
const QString keyUnsent = QStringLiteral("unsent");
const QString keySystemFields = QStringLiteral("systemFields");
const QString keyMoved = QStringLiteral("moved");
const QString keySeeded = QStringLiteral("seeded");

constexpr char magic[] = "bplist00";
constexpr int trailerSize = 32;

class Writer {
public:
    Writer(quint64 objectBound, qsizetype expectedSize)
        : m_refSize(objectBound < 0x100 ? 1 : objectBound < 0x10000 ? 2 : 4)
    {
        m_out.reserve(expectedSize);
        m_out.append(magic, 8);
    }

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
        const SharedKey key{text.constData(), text.size()};
        const auto shared = m_shared.find(key);
        if (shared != m_shared.end())
            return shared->second;
        const quint32 index = textObject(text);
        m_shared.emplace(key, index);
        return index;
    }

private:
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
        place(index);
        header(0xA0, members.size());
        for (quint32 ref : members)
            reference(ref);
    }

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
        const int offsetSize = tableOffset < 0x100 ? 1 : tableOffset < 0x10000 ? 2 : tableOffset < 0x100000000ULL ? 4 : 8;
        for (quint64 offset : m_offsets)
            bigEndian(offset, offsetSize);
        char trailer[trailerSize] = {};
        trailer[6] = static_cast<char>(offsetSize);
        trailer[7] = static_cast<char>(m_refSize);
        qToBigEndian<quint64>(m_offsets.size(), trailer + 8);
        qToBigEndian<quint64>(top, trailer + 16);
        qToBigEndian<quint64>(tableOffset, trailer + 24);
        m_out.append(trailer, trailerSize);
        return std::move(m_out);
    }

private:
    quint32 begin()
    {
        m_offsets.push_back(static_cast<quint64>(m_out.size()));
        return static_cast<quint32>(m_offsets.size() - 1);
    }
    void place(quint32 index) { m_offsets[index] = static_cast<quint64>(m_out.size()); }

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

    void bigEndian(quint64 value, int size)
    {
        char bytes[8];
        for (int i = 0; i < size; ++i)
            bytes[i] = static_cast<char>((value >> ((size - 1 - i) * 8)) & 0xff);
        m_out.append(bytes, size);
    }

    int m_refSize;
    QByteArray m_out;
    std::vector<quint64> m_offsets;
    QHash<QString, quint32> m_strings;
    std::unordered_map<SharedKey, quint32, SharedKeyHash> m_shared;
};

class Reader {
public:
    explicit Reader(const QByteArray& bytes) : m_data(reinterpret_cast<const uchar*>(bytes.constData())), m_size(bytes.size()) {}

    bool open()
    {
        if (m_size < 8 + trailerSize || std::memcmp(m_data, magic, 8) != 0)
            return false;
        const uchar* trailer = m_data + m_size - trailerSize;
        m_offsetSize = trailer[6];
        m_refSize = trailer[7];
        const quint64 count = qFromBigEndian<quint64>(trailer + 8);
        m_top = qFromBigEndian<quint64>(trailer + 16);
        const quint64 tableOffset = qFromBigEndian<quint64>(trailer + 24);
        if (m_offsetSize < 1 || m_offsetSize > 8 || m_refSize < 1 || m_refSize > 8 || count == 0 || m_top >= count)
            return false;
        const quint64 end = static_cast<quint64>(m_size) - trailerSize;
        if (tableOffset < 8 || tableOffset > end || (end - tableOffset) / m_offsetSize < count)
            return false;
        m_table = m_data + tableOffset;
        m_count = count;
        m_objectsEnd = tableOffset;
        m_strings.assign(static_cast<std::size_t>(count), QString());
        m_stringRead.assign(static_cast<std::size_t>(count), false);
        return true;
    }

    quint64 top() const { return m_top; }

    std::optional<bool> boolean(quint64 ref)
    {
        const auto at = offset(ref);
        if (!at)
            return std::nullopt;
        if (m_data[*at] == 0x08)
            return false;
        if (m_data[*at] == 0x09)
            return true;
        return std::nullopt;
    }

    std::optional<QByteArray> data(quint64 ref)
    {
        std::size_t start = 0, length = 0;
        if (!body(ref, 0x40, 1, start, length))
            return std::nullopt;
        return QByteArray(reinterpret_cast<const char*>(m_data + start), static_cast<qsizetype>(length));
    }

    bool isString(quint64 ref) const
    {
        std::size_t start = 0, length = 0;
        return body(ref, 0x50, 1, start, length) || body(ref, 0x60, 2, start, length);
    }

    bool isData(quint64 ref) const
    {
        std::size_t start = 0, length = 0;
        return body(ref, 0x40, 1, start, length);
    }

    // A string object read once and shared by every reference to it.
    std::optional<QString> string(quint64 ref)
    {
        if (ref >= m_count)
            return std::nullopt;
        if (m_stringRead[ref])
            return m_strings[ref];
        std::size_t start = 0, length = 0;
        QString text;
        if (body(ref, 0x50, 1, start, length)) {
            text = QString::fromLatin1(reinterpret_cast<const char*>(m_data + start), static_cast<qsizetype>(length));
        } else if (body(ref, 0x60, 2, start, length)) {
            text.resize(static_cast<qsizetype>(length / 2));
            QChar* out = text.data();
            for (std::size_t i = 0; i < length; i += 2)
                *out++ = QChar(static_cast<char16_t>((m_data[start + i] << 8) | m_data[start + i + 1]));
        } else {
            return std::nullopt;
        }
        m_stringRead[ref] = true;
        m_strings[ref] = text;
        return text;
    }

    // The member references of an array (keys empty) or a dictionary.
    bool container(quint64 ref, int marker, std::vector<quint64>& keys, std::vector<quint64>& values)
    {
        std::size_t start = 0, length = 0;
        const std::size_t perEntry = static_cast<std::size_t>(m_refSize) * (marker == 0xD0 ? 2 : 1);
        if (!body(ref, marker, perEntry, start, length))
            return false;
        const std::size_t entries = length / perEntry;
        keys.clear();
        values.clear();
        const uchar* at = m_data + start;
        if (marker == 0xD0) {
            keys.reserve(entries);
            for (std::size_t i = 0; i < entries; ++i, at += m_refSize)
                keys.push_back(readSized(at, m_refSize));
        }
        values.reserve(entries);
        for (std::size_t i = 0; i < entries; ++i, at += m_refSize)
            values.push_back(readSized(at, m_refSize));
        return true;
    }

private:
    static quint64 readSized(const uchar* at, int size)
    {
        quint64 value = 0;
        for (int i = 0; i < size; ++i)
            value = (value << 8) | at[i];
        return value;
    }

    std::optional<std::size_t> offset(quint64 ref) const
    {
        if (ref >= m_count)
            return std::nullopt;
        const quint64 at = readSized(m_table + ref * m_offsetSize, m_offsetSize);
        if (at < 8 || at >= m_objectsEnd)
            return std::nullopt;
        return static_cast<std::size_t>(at);
    }

    // The byte range of an object of the given marker whose count counts `unit`-byte entries.
    bool body(quint64 ref, int marker, std::size_t unit, std::size_t& start, std::size_t& length) const
    {
        const auto at = offset(ref);
        if (!at)
            return false;
        std::size_t pos = *at;
        const uchar head = m_data[pos++];
        if ((head & 0xF0) != marker)
            return false;
        quint64 count = head & 0x0F;
        if (count == 0x0F) {
            if (pos >= m_objectsEnd)
                return false;
            const uchar intHead = m_data[pos++];
            if ((intHead & 0xF0) != 0x10 || (intHead & 0x0F) > 3)
                return false;
            const std::size_t size = std::size_t(1) << (intHead & 0x0F);
            if (pos + size > m_objectsEnd)
                return false;
            count = readSized(m_data + pos, static_cast<int>(size));
            pos += size;
        }
        if (count > (m_objectsEnd - pos) / unit)
            return false;
        start = pos;
        length = static_cast<std::size_t>(count) * unit;
        return true;
    }

    const uchar* m_data;
    std::size_t m_size;
    const uchar* m_table = nullptr;
    quint64 m_count = 0;
    quint64 m_top = 0;
    std::size_t m_objectsEnd = 0;
    int m_offsetSize = 0;
    int m_refSize = 0;
    std::vector<QString> m_strings;
    std::vector<bool> m_stringRead;
};

} // namespace

QByteArray encode(const SyncState& state, const std::optional<Platform::Cloud::StateSerialization>& engine,
                  bool withSystemFields)
{
    static const std::map<QString, QByteArray> noSystemFields;
    const auto& writtenFields = withSystemFields ? state.systemFields : noSystemFields;
    quint64 bound = 1 + 12;
    bound += state.unsent.size() * 2 + writtenFields.size() * 2;
    for (const auto& [name, fields] : state.unsent)
        bound += fields.size();
    qsizetype expected = static_cast<qsizetype>(bound) * 12 + 256;
    for (const auto& [name, archive] : writtenFields)
        expected += archive.size();
    if (engine)
        expected += engine->data().size();
    Writer writer(bound, expected);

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
            members.clear();
            for (const auto& field : fields)
                members.push_back(writer.string(field));
            writer.array(set, members);
            sets.push_back(set);
        }
        writer.dictionary(unsent, names, sets);
    }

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

std::optional<SyncState> decodeBinary(const QByteArray& bytes, DecodeMode mode)
{
    const bool build = mode == DecodeMode::everything;
    Reader reader(bytes);
    if (!reader.open())
        return std::nullopt;
    std::vector<quint64> keys, values;
    if (!reader.container(reader.top(), 0xD0, keys, values))
        return std::nullopt;
    SyncState state;
    std::vector<quint64> innerKeys, innerValues, members, unused;
    for (std::size_t i = 0; i < keys.size(); ++i) {
        const auto key = reader.string(keys[i]);
        if (!key)
            return std::nullopt;
        if (*key == keyEngine) {
            auto engine = reader.data(values[i]);
            if (!engine)
                return std::nullopt;
            state.engine = Platform::Cloud::StateSerialization(std::move(*engine));
        } else if (*key == keyHistoryToken) {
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
            if (!reader.container(values[i], 0xD0, innerKeys, innerValues))
                return std::nullopt;
            state.unsent.clear();
            for (std::size_t j = 0; j < innerKeys.size(); ++j) {
                if (!reader.container(innerValues[j], 0xA0, unused, members))
                    return std::nullopt;
                if (!build) {
                    if (!reader.isString(innerKeys[j]))
                        return std::nullopt;
                    for (quint64 member : members)
                        if (!reader.isString(member))
                            return std::nullopt;
                    continue;
                }
                const auto name = reader.string(innerKeys[j]);
                if (!name)
                    return std::nullopt;
                FieldSet fields;
                fields.reserve(members.size());
                for (quint64 member : members) {
                    auto field = reader.string(member);
                    if (!field)
                        return std::nullopt;
                    fields.insert(*field);
                }
                state.unsent.emplace_hint(state.unsent.end(), *name, std::move(fields));
            }
        } else if (*key == keySystemFields) {
            if (!reader.container(values[i], 0xD0, innerKeys, innerValues))
                return std::nullopt;
            state.systemFields.clear();
            for (std::size_t j = 0; j < innerKeys.size(); ++j) {
                if (!build) {
                    if (!reader.isString(innerKeys[j]) || !reader.isData(innerValues[j]))
                        return std::nullopt;
                    continue;
                }
                const auto name = reader.string(innerKeys[j]);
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
