#include "BinaryPlistReader.h"

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

namespace Platform::PropertyList {

namespace {

constexpr qint64 headerSize = 8;
constexpr qint64 trailerSize = 32;

enum class Visit : uint8_t { unseen, reading, done };

class Reader {
public:
    Reader(const QByteArray& bytes, const ReadLimits& limits)
        : m_data(reinterpret_cast<const uint8_t*>(bytes.constData())), m_size(bytes.size()), m_limits(limits)
    {
    }

    std::optional<PlistValue> read()
    {
        if (m_size < headerSize + 1 + 1 + trailerSize || std::memcmp(m_data, "bplist00", headerSize) != 0)
            return std::nullopt;
        m_end = m_size - trailerSize;
        const uint8_t* trailer = m_data + m_end;
        m_offsetSize = trailer[6];
        m_refSize = trailer[7];
        const uint64_t count = be(trailer + 8, 8);
        const uint64_t top = be(trailer + 16, 8);
        const uint64_t table = be(trailer + 24, 8);
        if (m_offsetSize < 1 || m_offsetSize > 8 || m_refSize < 1 || m_refSize > 8)
            return std::nullopt;
        if (count == 0 || top >= count || table < static_cast<uint64_t>(headerSize)
            || table >= static_cast<uint64_t>(m_end))
            return std::nullopt;
        if (count > (static_cast<uint64_t>(m_end) - table) / static_cast<uint64_t>(m_offsetSize))
            return std::nullopt;
        m_table = static_cast<qint64>(table);
        m_count = static_cast<qint64>(count);
        m_visit.assign(static_cast<size_t>(m_count), Visit::unseen);
        m_values.assign(static_cast<size_t>(m_count), std::nullopt);
        m_nodes.assign(static_cast<size_t>(m_count), 0);
        m_heights.assign(static_cast<size_t>(m_count), 0);
        return object(static_cast<qint64>(top), 0);
    }

private:
    static uint64_t be(const uint8_t* at, int size)
    {
        uint64_t value = 0;
        for (int i = 0; i < size; ++i)
            value = (value << 8) | at[i];
        return value;
    }

    // True when [at, at + length) lies inside the object area; written so that no sum can overflow.
    bool fits(qint64 at, uint64_t length) const
    {
        return at >= headerSize && at <= m_end && length <= static_cast<uint64_t>(m_end - at);
    }

    std::optional<qint64> offsetOf(qint64 index) const
    {
        const uint64_t offset = be(m_data + m_table + index * m_offsetSize, m_offsetSize);
        if (offset < static_cast<uint64_t>(headerSize) || offset >= static_cast<uint64_t>(m_end))
            return std::nullopt;
        return static_cast<qint64>(offset);
    }

    // The element count after a marker whose low nibble is `info`: the nibble itself, or when it is
    // 0xF an integer object that follows. `at` moves past what was read.
    std::optional<uint64_t> length(uint8_t info, qint64& at) const
    {
        if (info != 0x0F)
            return info;
        if (!fits(at, 1))
            return std::nullopt;
        const uint8_t marker = m_data[at];
        if ((marker >> 4) != 0x1 || (marker & 0x0F) > 3)
            return std::nullopt;
        const int size = 1 << (marker & 0x0F);
        if (!fits(at + 1, static_cast<uint64_t>(size)))
            return std::nullopt;
        const uint64_t value = be(m_data + at + 1, size);
        at += 1 + size;
        return value;
    }

    std::optional<qint64> reference(qint64 at) const
    {
        const uint64_t ref = be(m_data + at, m_refSize);
        if (ref >= static_cast<uint64_t>(m_count))
            return std::nullopt;
        return static_cast<qint64>(ref);
    }

    std::optional<PlistValue> object(qint64 index, int depth)
    {
        const auto slot = static_cast<size_t>(index);
        switch (m_visit[slot]) {
        case Visit::reading:
            return std::nullopt; // a container that holds itself
        case Visit::done:
            if (!m_values[slot] || depth + m_heights[slot] > m_limits.maxDepth || !countNodes(m_nodes[slot]))
                return std::nullopt;
            return m_values[slot];
        case Visit::unseen:
            break;
        }
        if (depth > m_limits.maxDepth)
            return std::nullopt;
        m_visit[slot] = Visit::reading;
        const qint64 before = m_total;
        int height = 0;
        std::optional<PlistValue> value = decode(index, depth, height);
        m_visit[slot] = Visit::done;
        if (value) {
            m_nodes[slot] = m_total - before;
            m_heights[slot] = height;
            m_values[slot] = value;
        }
        return value;
    }

    // Every node a caller will walk counts, shared or not: a tree of shared references is as large
    // to whoever walks it as the tree it spells out.
    bool countNodes(qint64 nodes)
    {
        if (nodes > m_limits.maxNodes - m_total)
            return false;
        m_total += nodes;
        return true;
    }

    std::optional<PlistValue> decode(qint64 index, int depth, int& height)
    {
        const auto start = offsetOf(index);
        if (!start || !countNodes(1))
            return std::nullopt;
        qint64 at = *start;
        const uint8_t marker = m_data[at++];
        const uint8_t info = marker & 0x0F;
        switch (marker >> 4) {
        case 0x0:
            if (marker == 0x08 || marker == 0x09)
                return PlistValue(marker == 0x09);
            return std::nullopt; // null and fill have no place in a value
        case 0x1: {
            if (info > 4)
                return std::nullopt;
            const int size = 1 << info;
            if (!fits(at, static_cast<uint64_t>(size)))
                return std::nullopt;
            // Below eight bytes an integer is unsigned, at eight it is signed; sixteen bytes carry an
            // unsigned 64-bit value in the low half, kept as its two's complement like the rest.
            const int used = size > 8 ? 8 : size;
            return PlistValue(static_cast<qint64>(be(m_data + at + (size - used), used)));
        }
        case 0x2: {
            if (info == 2 && fits(at, 4))
                return PlistValue(static_cast<double>(std::bit_cast<float>(static_cast<uint32_t>(be(m_data + at, 4)))));
            if (info == 3 && fits(at, 8))
                return PlistValue(std::bit_cast<double>(be(m_data + at, 8)));
            return std::nullopt;
        }
        case 0x3: {
            if (marker != 0x33 || !fits(at, 8))
                return std::nullopt;
            const double seconds = std::bit_cast<double>(be(m_data + at, 8));
            // The same range toBinary can write, so a date read is a date that can be stored again.
            if (!std::isfinite(seconds) || std::trunc(seconds) <= std::numeric_limits<int32_t>::min()
                || std::trunc(seconds) > std::numeric_limits<int32_t>::max())
                return std::nullopt;
            return PlistValue(Platform::Date::fromReferenceSeconds(seconds));
        }
        case 0x4: {
            const auto size = length(info, at);
            if (!size || !fits(at, *size))
                return std::nullopt;
            return PlistValue(QByteArray(reinterpret_cast<const char*>(m_data + at), static_cast<qsizetype>(*size)));
        }
        case 0x5:
        case 0x6: {
            const auto text = string(marker, info, at);
            if (!text)
                return std::nullopt;
            return PlistValue(*text);
        }
        case 0xA: {
            const auto size = length(info, at);
            if (!size || *size > static_cast<uint64_t>(m_end - at) / m_refSize)
                return std::nullopt;
            PlistValue::Array array;
            array.reserve(static_cast<qsizetype>(*size));
            for (uint64_t i = 0; i < *size; ++i) {
                const auto ref = reference(at + static_cast<qint64>(i) * m_refSize);
                if (!ref)
                    return std::nullopt;
                auto item = object(*ref, depth + 1);
                if (!item)
                    return std::nullopt;
                height = std::max(height, 1 + m_heights[static_cast<size_t>(*ref)]);
                array.append(std::move(*item));
            }
            return PlistValue(std::move(array));
        }
        case 0xD: {
            const auto size = length(info, at);
            if (!size || *size > static_cast<uint64_t>(m_end - at) / m_refSize / 2)
                return std::nullopt;
            const qint64 values = at + static_cast<qint64>(*size) * m_refSize;
            PlistValue::Dictionary dict;
            for (uint64_t i = 0; i < *size; ++i) {
                const auto keyRef = reference(at + static_cast<qint64>(i) * m_refSize);
                const auto valueRef = reference(values + static_cast<qint64>(i) * m_refSize);
                if (!keyRef || !valueRef)
                    return std::nullopt;
                const auto key = keyText(*keyRef);
                if (!key)
                    return std::nullopt;
                auto item = object(*valueRef, depth + 1);
                if (!item)
                    return std::nullopt;
                height = std::max(height, 1 + m_heights[static_cast<size_t>(*valueRef)]);
                dict.insert(*key, std::move(*item));
            }
            return PlistValue(std::move(dict));
        }
        default:
            return std::nullopt; // UIDs, sets and markers the format does not define
        }
    }

    std::optional<QString> string(uint8_t marker, uint8_t info, qint64 at) const
    {
        const auto units = length(info, at);
        if (!units)
            return std::nullopt;
        if ((marker >> 4) == 0x5) {
            if (!fits(at, *units))
                return std::nullopt;
            return QString::fromUtf8(reinterpret_cast<const char*>(m_data + at), static_cast<qsizetype>(*units));
        }
        if (*units > static_cast<uint64_t>(m_end - at) / 2)
            return std::nullopt;
        QString text(static_cast<qsizetype>(*units), Qt::Uninitialized);
        for (uint64_t i = 0; i < *units; ++i)
            text[static_cast<qsizetype>(i)] = QChar(static_cast<char16_t>(be(m_data + at + 2 * static_cast<qint64>(i), 2)));
        return text;
    }

    // A key is read on its own: it is text whatever else the same object is referenced as, and a key
    // holding U+0000 is refused because no writer of ours (nor libplist) can store it again.
    std::optional<QString> keyText(qint64 index)
    {
        const auto start = offsetOf(index);
        if (!start || !countNodes(1))
            return std::nullopt;
        const uint8_t marker = m_data[*start];
        if ((marker >> 4) != 0x5 && (marker >> 4) != 0x6)
            return std::nullopt;
        auto text = string(marker, marker & 0x0F, *start + 1);
        if (!text || text->contains(QChar(u'\0')))
            return std::nullopt;
        return text;
    }

    const uint8_t* m_data;
    qint64 m_size;
    ReadLimits m_limits;
    qint64 m_end = 0;
    qint64 m_table = 0;
    qint64 m_count = 0;
    int m_offsetSize = 0;
    int m_refSize = 0;
    qint64 m_total = 0;
    std::vector<Visit> m_visit;
    std::vector<std::optional<PlistValue>> m_values;
    std::vector<qint64> m_nodes;
    std::vector<int> m_heights;
};

} // namespace

std::optional<PlistValue> readBinary(const QByteArray& bytes, const ReadLimits& limits)
{
    return Reader(bytes, limits).read();
}

} // namespace Platform::PropertyList
