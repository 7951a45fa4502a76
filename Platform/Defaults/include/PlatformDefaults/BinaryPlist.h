#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <optional>
#include <vector>

namespace Platform::PropertyList {

// How far a property list may reach before it is refused rather than read. No settings file,
// Info.plist or sync state of ours comes near these; a hostile file can, cheaply: objects may share
// references, so a few hundred bytes can describe billions of nodes.
struct ReadLimits {
    int maxDepth = 256;
    // Every value walked counts, shared or not: a tree of shared references is as large to whoever
    // walks it (or writes it back) as the tree it spells out.
    qint64 maxNodes = 1'000'000;
    // Values walked again because a container is referenced more than once. Whatever is read is
    // written back spelled out, so sharing may not make a list stand for much more than its own size.
    qint64 maxSharedNodes = 1'000'000;
    qint64 maxSharedNodesPerByte = 8;
};

// The objects of a bplist00 document, checked before they are followed: the trailer, the offset
// table, every offset, length and reference. It builds nothing itself; readers of a known shape walk
// it directly, and the general reader builds PlistValues from it. Each container read counts its
// entries as walked values against the limits, so a shape walked through shared references costs
// what it spells out and is refused beyond the limits.
class BinaryDocument {
public:
    enum class Kind : uint8_t { invalid, boolean, integer, real, date, data, string, array, dictionary, other };

    explicit BinaryDocument(const QByteArray& bytes, const ReadLimits& limits = {});

    // False when the bytes are no bplist00 document or its trailer and offset table do not hold.
    bool isValid() const { return m_valid; }
    qint64 top() const { return m_top; }
    qint64 objectCount() const { return m_count; }
    const ReadLimits& limits() const { return m_limits; }

    // The kind of the object by its marker; `invalid` for an index or offset out of range.
    Kind kind(qint64 index) const;

    std::optional<bool> boolean(qint64 index) const;
    // Below eight bytes an integer is unsigned, at eight it is signed; sixteen bytes carry an unsigned
    // 64-bit value in the low half, kept as its two's complement like the rest.
    std::optional<qint64> integer(qint64 index) const;
    std::optional<double> real(qint64 index) const;
    // Seconds since 2001-01-01, within what a 32-bit count of whole seconds holds.
    std::optional<double> date(qint64 index) const;
    std::optional<QByteArray> data(qint64 index) const;
    std::optional<QString> string(qint64 index) const;
    // Checks as data() and string() do without copying anything.
    bool isData(qint64 index) const;
    bool isString(qint64 index) const;

    // The references of an array's members, or of a dictionary's keys and values, each checked to
    // name an object. False for another kind, a body beyond the object area, or when the entries
    // would take the walk past the limits.
    bool array(qint64 index, std::vector<qint64>& members);
    bool dictionary(qint64 index, std::vector<qint64>& keys, std::vector<qint64>& values);

    // For a reader that keeps what it built: `nodes` values walked again without reading their
    // containers once more. False beyond the limits.
    bool chargeShared(qint64 nodes);
    // Values walked so far, the top one included.
    qint64 walked() const { return m_walked; }

private:
    struct Body {
        qint64 start = 0;
        uint64_t count = 0;
    };
    std::optional<qint64> offsetOf(qint64 index) const;
    std::optional<Body> body(qint64 index, uint8_t kindNibble, uint64_t unitBytes) const;
    bool fits(qint64 at, uint64_t length) const;
    bool charge(qint64 entries, qint64 index);
    bool chargeSharedOnly(qint64 nodes);
    bool named(qint64 ref) const;
    void references(qint64 at, uint64_t count, std::vector<qint64>& out) const;

    const uint8_t* m_data = nullptr;
    qint64 m_size = 0;
    ReadLimits m_limits;
    qint64 m_sharedLimit = 0;
    bool m_valid = false;
    qint64 m_end = 0;
    qint64 m_table = 0;
    qint64 m_count = 0;
    qint64 m_top = 0;
    int m_offsetSize = 0;
    int m_refSize = 0;
    qint64 m_walked = 0;
    qint64 m_shared = 0;
    std::vector<bool> m_containerRead;
};

} // namespace Platform::PropertyList
