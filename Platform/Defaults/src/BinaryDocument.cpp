/*
 * Reads a bplist00 document in place. The constructor checks the header and trailer, and each
 * accessor then goes from an object index through offsetOf to a marker byte and its payload,
 * giving nothing when the kind or the bounds do not match. Containers hand back the indices of
 * their members, so recursion is left to the caller. Reading them also charges their entries to
 * running budgets, which is why array and dictionary are not const. Only a pointer into the
 * caller's bytes is kept, so these must stay alive and unchanged while the document is used.
 */
#include "PlatformDefaults/BinaryPlist.h"

#include "PlistDateRange.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>

namespace Platform::PropertyList {

namespace {

constexpr qint64 headerSize = 8;
// Six bytes not read here, the offset width, the reference width, then object count, top index and
// table position as 8-byte numbers: 6 + 1 + 1 + 24 = 32.
constexpr qint64 trailerSize = 32;

// The caller vouches for the range and for a size of at most 8, beyond which the first bytes would
// be shifted out. The bytes 01 2C give 300.
uint64_t bigEndian(const uint8_t* at, int size)
{
    uint64_t value = 0;
    for (int i = 0; i < size; ++i)
        value = (value << 8) | at[i];
    return value;
}

} // namespace

BinaryDocument::BinaryDocument(const QByteArray& bytes, const ReadLimits& limits)
    : m_data(reinterpret_cast<const uint8_t*>(bytes.constData())), m_size(bytes.size()), m_limits(limits)
{
    // The smaller of a fixed cap and one that grows with the file: 100 bytes at 4 nodes per byte
    // allow 400. The division tests for overflow before multiplying, and the max with 1 keeps a
    // zero setting from dividing by zero.
    m_sharedLimit = std::min(m_limits.maxSharedNodes,
                             m_size > std::numeric_limits<qint64>::max() / std::max<qint64>(1, m_limits.maxSharedNodesPerByte)
                                 ? std::numeric_limits<qint64>::max()
                                 : m_size * m_limits.maxSharedNodesPerByte);
    // The least possible size is 42 bytes: header, one marker, one table byte, trailer. The size
    // is tested first so that memcmp cannot read past a short buffer.
    if (m_size < headerSize + 1 + 1 + trailerSize || std::memcmp(m_data, "bplist00", headerSize) != 0)
        return;
    m_end = m_size - trailerSize;
    const uint8_t* trailer = m_data + m_end;
    m_offsetSize = trailer[6];
    m_refSize = trailer[7];
    const uint64_t count = bigEndian(trailer + 8, 8);
    const uint64_t top = bigEndian(trailer + 16, 8);
    const uint64_t table = bigEndian(trailer + 24, 8);
    // Widths of 1 to 8 keep bigEndian within 64 bits and the division by m_offsetSize below away
    // from zero.
    if (m_offsetSize < 1 || m_offsetSize > 8 || m_refSize < 1 || m_refSize > 8)
        return;
    // Compared unsigned, before any cast, so huge values cannot turn negative. table < m_end also
    // keeps the next subtraction from wrapping.
    if (count == 0 || top >= count || table < static_cast<uint64_t>(headerSize) || table >= static_cast<uint64_t>(m_end))
        return;
    // Divides because count * m_offsetSize could wrap. With the table at 100, m_end at 110 and
    // two-byte offsets, at most 5 objects pass.
    if (count > (static_cast<uint64_t>(m_end) - table) / static_cast<uint64_t>(m_offsetSize))
        return;
    m_table = static_cast<qint64>(table);
    m_count = static_cast<qint64>(count);
    m_top = static_cast<qint64>(top);
    // One flag per object, set at a container's first read, so that charge can tell a repeated
    // read. The count is already bounded by the file's size.
    m_containerRead.assign(static_cast<size_t>(m_count), false);
    // The top object is counted here because no container's entries account for it.
    m_walked = 1;
    m_valid = m_walked <= m_limits.maxNodes;
}

// True when [at, at + length) lies inside the object area; written so that no sum can overflow.
bool BinaryDocument::fits(qint64 at, uint64_t length) const
{
    return at >= headerSize && at <= m_end && length <= static_cast<uint64_t>(m_end - at);
}

// The gate for every object access: it refuses an invalid document and a bad index. An offset it
// returns lies below m_end, so the marker byte there can be read without another check.
std::optional<qint64> BinaryDocument::offsetOf(qint64 index) const
{
    if (!m_valid || index < 0 || index >= m_count)
        return std::nullopt;
    const uint64_t offset = bigEndian(m_data + m_table + index * m_offsetSize, m_offsetSize);
    if (offset < static_cast<uint64_t>(headerSize) || offset >= static_cast<uint64_t>(m_end))
        return std::nullopt;
    return static_cast<qint64>(offset);
}

// The body of an object whose marker's high nibble is `kindNibble`: where it starts and how many
// `unitBytes`-sized entries it holds, all of them inside the object area. The count is the marker's
// low nibble or, when that is 0xF, an integer object that follows.
std::optional<BinaryDocument::Body> BinaryDocument::body(qint64 index, uint8_t kindNibble, uint64_t unitBytes) const
{
    const auto start = offsetOf(index);
    if (!start)
        return std::nullopt;
    qint64 at = *start;
    const uint8_t marker = m_data[at++];
    if ((marker >> 4) != kindNibble)
        return std::nullopt;
    uint64_t count = marker & 0x0F;
    if (count == 0x0F) {
        if (!fits(at, 1))
            return std::nullopt;
        const uint8_t head = m_data[at];
        // The low nibble is the power of two of the width, so counts of 1, 2, 4 or 8 bytes are
        // taken.
        if ((head >> 4) != 0x1 || (head & 0x0F) > 3)
            return std::nullopt;
        const int size = 1 << (head & 0x0F);
        if (!fits(at + 1, static_cast<uint64_t>(size)))
            return std::nullopt;
        // For 5F 10 14 the count is 0x14 = 20, and the body starts three bytes after the object's
        // own start.
        count = bigEndian(m_data + at + 1, size);
        at += 1 + size;
    }
    // Division avoids overflow in count * unitBytes: with 10 bytes left and 4-byte entries, at
    // most 2 fit.
    if (!fits(at, 0) || count > static_cast<uint64_t>(m_end - at) / unitBytes)
        return std::nullopt;
    return Body{at, count};
}

// Judges by the marker alone. The payload is not checked, so the matching accessor can still give
// nothing.
BinaryDocument::Kind BinaryDocument::kind(qint64 index) const
{
    const auto start = offsetOf(index);
    if (!start)
        return Kind::invalid;
    const uint8_t marker = m_data[*start];
    switch (marker >> 4) {
    case 0x0:
        return marker == 0x08 || marker == 0x09 ? Kind::boolean : Kind::other;
    case 0x1:
        return Kind::integer;
    case 0x2:
        return Kind::real;
    case 0x3:
        return Kind::date;
    case 0x4:
        return Kind::data;
    case 0x5:
    case 0x6:
        return Kind::string;
    case 0xA:
        return Kind::array;
    case 0xD:
        return Kind::dictionary;
    default:
        return Kind::other;
    }
}

std::optional<bool> BinaryDocument::boolean(qint64 index) const
{
    const auto start = offsetOf(index);
    if (!start)
        return std::nullopt;
    const uint8_t marker = m_data[*start];
    if (marker == 0x08 || marker == 0x09)
        return marker == 0x09;
    return std::nullopt;
}

std::optional<qint64> BinaryDocument::integer(qint64 index) const
{
    const auto start = offsetOf(index);
    if (!start)
        return std::nullopt;
    const uint8_t marker = m_data[*start];
    if ((marker >> 4) != 0x1 || (marker & 0x0F) > 4)
        return std::nullopt;
    const int size = 1 << (marker & 0x0F);
    if (!fits(*start + 1, static_cast<uint64_t>(size)))
        return std::nullopt;
    // Of a 16-byte integer the last eight bytes are taken. Shorter ones are zero-extended: a
    // single FF is 255, while eight of them are -1.
    const int used = size > 8 ? 8 : size;
    return static_cast<qint64>(bigEndian(m_data + *start + 1 + (size - used), used));
}

std::optional<double> BinaryDocument::real(qint64 index) const
{
    const auto start = offsetOf(index);
    if (!start)
        return std::nullopt;
    const uint8_t marker = m_data[*start];
    const qint64 at = *start + 1;
    if (marker == 0x22 && fits(at, 4))
        return static_cast<double>(std::bit_cast<float>(static_cast<uint32_t>(bigEndian(m_data + at, 4))));
    if (marker == 0x23 && fits(at, 8))
        return std::bit_cast<double>(bigEndian(m_data + at, 8));
    return std::nullopt;
}

std::optional<double> BinaryDocument::date(qint64 index) const
{
    const auto start = offsetOf(index);
    if (!start || m_data[*start] != 0x33 || !fits(*start + 1, 8))
        return std::nullopt;
    const double seconds = std::bit_cast<double>(bigEndian(m_data + *start + 1, 8));
    if (!isStorableDate(seconds))
        return std::nullopt;
    return seconds;
}

std::optional<QByteArray> BinaryDocument::data(qint64 index) const
{
    const auto found = body(index, 0x4, 1);
    if (!found)
        return std::nullopt;
    return QByteArray(reinterpret_cast<const char*>(m_data + found->start), static_cast<qsizetype>(found->count));
}

// Makes the same checks as data() without copying the bytes.
bool BinaryDocument::isData(qint64 index) const
{
    return body(index, 0x4, 1).has_value();
}

std::optional<QString> BinaryDocument::string(qint64 index) const
{
    if (const auto ascii = body(index, 0x5, 1))
        return QString::fromUtf8(reinterpret_cast<const char*>(m_data + ascii->start), static_cast<qsizetype>(ascii->count));
    // The count is in UTF-16 code units, hence two bytes each; surrogate pairs are copied through
    // as two units.
    const auto utf16 = body(index, 0x6, 2);
    if (!utf16)
        return std::nullopt;
    QString text(static_cast<qsizetype>(utf16->count), Qt::Uninitialized);
    QChar* out = text.data();
    const uint8_t* at = m_data + utf16->start;
    for (uint64_t i = 0; i < utf16->count; ++i, at += 2)
        *out++ = QChar(static_cast<char16_t>((at[0] << 8) | at[1]));
    return text;
}

bool BinaryDocument::isString(qint64 index) const
{
    return body(index, 0x5, 1) || body(index, 0x6, 2);
}

// Each read adds the entries to m_walked, and a repeated read of the same container adds them to
// m_shared too: three members read twice make 6 walked, 3 shared. Comparing with what is left of
// the limit avoids an overflowing sum.
bool BinaryDocument::charge(qint64 entries, qint64 index)
{
    if (entries > m_limits.maxNodes - m_walked)
        return false;
    m_walked += entries;
    if (m_containerRead[static_cast<size_t>(index)])
        return chargeSharedOnly(entries);
    m_containerRead[static_cast<size_t>(index)] = true;
    return true;
}

// For a caller that reuses a decoded subtree without reading it again: its nodes count against
// both limits as if walked.
bool BinaryDocument::chargeShared(qint64 nodes)
{
    if (nodes > m_limits.maxNodes - m_walked)
        return false;
    m_walked += nodes;
    return chargeSharedOnly(nodes);
}

bool BinaryDocument::chargeSharedOnly(qint64 nodes)
{
    if (nodes > m_sharedLimit - m_shared)
        return false;
    m_shared += nodes;
    return true;
}

bool BinaryDocument::named(qint64 ref) const
{
    // The unsigned cast lets one comparison also refuse an eight-byte reference whose top bit made
    // it negative.
    return static_cast<uint64_t>(ref) < static_cast<uint64_t>(m_count);
}

// Does no bounds check: the range must have passed body() first.
void BinaryDocument::references(qint64 at, uint64_t count, std::vector<qint64>& out) const
{
    const uint8_t* from = m_data + at;
    for (uint64_t i = 0; i < count; ++i, from += m_refSize)
        out.push_back(static_cast<qint64>(bigEndian(from, m_refSize)));
}

bool BinaryDocument::array(qint64 index, std::vector<qint64>& members)
{
    members.clear();
    const auto found = body(index, 0xA, static_cast<uint64_t>(m_refSize));
    // Charged before the reserve, so a count over the limits costs no allocation.
    if (!found || !charge(static_cast<qint64>(found->count), index))
        return false;
    members.reserve(static_cast<size_t>(found->count));
    references(found->start, found->count, members);
    return std::all_of(members.begin(), members.end(), [this](qint64 ref) { return named(ref); });
}

// All key references come first, then all value references. With three entries and one-byte
// references, the values start at start + 3. Keys and values are both charged, so an entry costs
// two nodes.
bool BinaryDocument::dictionary(qint64 index, std::vector<qint64>& keys, std::vector<qint64>& values)
{
    keys.clear();
    values.clear();
    const auto found = body(index, 0xD, 2 * static_cast<uint64_t>(m_refSize));
    if (!found || !charge(2 * static_cast<qint64>(found->count), index))
        return false;
    keys.reserve(static_cast<size_t>(found->count));
    values.reserve(static_cast<size_t>(found->count));
    references(found->start, found->count, keys);
    references(found->start + static_cast<qint64>(found->count) * m_refSize, found->count, values);
    const auto inRange = [this](qint64 ref) { return named(ref); };
    return std::all_of(keys.begin(), keys.end(), inRange) && std::all_of(values.begin(), values.end(), inRange);
}

} // namespace Platform::PropertyList
