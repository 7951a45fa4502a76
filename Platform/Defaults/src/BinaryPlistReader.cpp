/*
 * Turns a bplist00 document into a PlistValue tree, depth first from the top object. object()
 * guards each reference against cycles, depth and the node budgets, and decode() builds the value,
 * calling back into object() for members. decode() runs at most once per index; later references
 * reuse the stored result. A failure at any level makes the whole read give nothing.
 */
#include "BinaryPlistReader.h"

#include <algorithm>
#include <cstdint>
#include <vector>

namespace Platform::PropertyList {

namespace {

// done also covers an object that failed to decode; its slot in m_values then stays empty.
enum class Visit : uint8_t { unseen, reading, done };

class ValueBuilder {
public:
    ValueBuilder(const QByteArray& bytes, const ReadLimits& limits) : m_document(bytes, limits) {}

    // The tables are sized by the object count, so they can only be set up once the document is
    // known to be valid.
    std::optional<PlistValue> read()
    {
        if (!m_document.isValid())
            return std::nullopt;
        const auto count = static_cast<size_t>(m_document.objectCount());
        m_visit.assign(count, Visit::unseen);
        m_values.assign(count, std::nullopt);
        m_nodes.assign(count, 0);
        m_heights.assign(count, 0);
        return object(m_document.top(), 0);
    }

private:
    // The index must be below the object count, as no check is made here: the document's
    // constructor ensures it for top(), and array() and dictionary() for the references they
    // return.
    std::optional<PlistValue> object(qint64 index, int depth)
    {
        const auto slot = static_cast<size_t>(index);
        switch (m_visit[slot]) {
        case Visit::reading:
            return std::nullopt; // a container that holds itself
        case Visit::done:
            // A reused subtree must fit at its new place as well: one of height 3, first met at
            // depth 2, reaches depth 8 when referenced at depth 5. Its nodes are charged again; a
            // scalar has none, its own entry being charged by the container that names it.
            if (!m_values[slot] || depth + m_heights[slot] > m_document.limits().maxDepth
                || (m_nodes[slot] > 0 && !m_document.chargeShared(m_nodes[slot])))
                return std::nullopt;
            return m_values[slot];
        case Visit::unseen:
            break;
        }
        if (depth > m_document.limits().maxDepth)
            return std::nullopt;
        // Marked before decoding, so that a reference back to this object from inside it is
        // recognised as a cycle.
        m_visit[slot] = Visit::reading;
        const qint64 before = m_document.walked();
        int height = 0;
        std::optional<PlistValue> value = decode(index, depth, height);
        m_visit[slot] = Visit::done;
        if (value) {
            // The entries charged while decoding, reused subtrees included but not the object
            // itself: an array of two numbers gives 2.
            m_nodes[slot] = m_document.walked() - before;
            m_heights[slot] = height;
            m_values[slot] = value;
        }
        return value;
    }

    // height stays 0 for scalars and empty containers, and otherwise ends one above the tallest
    // member: 2 for an array holding an array of one number.
    std::optional<PlistValue> decode(qint64 index, int depth, int& height)
    {
        using Kind = BinaryDocument::Kind;
        switch (m_document.kind(index)) {
        case Kind::boolean:
            if (const auto flag = m_document.boolean(index))
                return PlistValue(*flag);
            return std::nullopt;
        case Kind::integer:
            if (const auto number = m_document.integer(index))
                return PlistValue(*number);
            return std::nullopt;
        case Kind::real:
            if (const auto number = m_document.real(index))
                return PlistValue(*number);
            return std::nullopt;
        case Kind::date:
            if (const auto seconds = m_document.date(index))
                return PlistValue(Platform::Date::fromReferenceSeconds(*seconds));
            return std::nullopt;
        case Kind::data:
            if (auto bytes = m_document.data(index))
                return PlistValue(std::move(*bytes));
            return std::nullopt;
        case Kind::string:
            if (auto text = m_document.string(index))
                return PlistValue(std::move(*text));
            return std::nullopt;
        case Kind::array: {
            std::vector<qint64> members;
            if (!m_document.array(index, members))
                return std::nullopt;
            PlistValue::Array array;
            array.reserve(static_cast<qsizetype>(members.size()));
            for (const qint64 ref : members) {
                auto item = object(ref, depth + 1);
                if (!item)
                    return std::nullopt;
                // The member's height is final here, since object() stores it before returning a
                // value.
                height = std::max(height, 1 + m_heights[static_cast<size_t>(ref)]);
                array.append(std::move(*item));
            }
            return PlistValue(std::move(array));
        }
        case Kind::dictionary: {
            std::vector<qint64> keys;
            std::vector<qint64> values;
            if (!m_document.dictionary(index, keys, values))
                return std::nullopt;
            PlistValue::Dictionary dict;
            for (size_t i = 0; i < keys.size(); ++i) {
                // A key is read on its own: it is text whatever else the same object is referenced
                // as. A key holding U+0000 is refused: no key of ours has one, and to anything that
                // reads keys as C strings "Name\0hidden" would pass for "Name".
                const auto key = m_document.string(keys[i]);
                // Reading the key through string() bypasses m_visit and the stored values.
                if (!key || key->contains(QChar(u'\0')))
                    return std::nullopt;
                auto item = object(values[i], depth + 1);
                if (!item)
                    return std::nullopt;
                height = std::max(height, 1 + m_heights[static_cast<size_t>(values[i])]);
                dict.insert(*key, std::move(*item));
            }
            return PlistValue(std::move(dict));
        }
        case Kind::invalid:
        case Kind::other:
            break;
        }
        return std::nullopt; // UIDs, sets, null, fill and markers the format does not define
    }

    // Not const, because reading containers and reusing subtrees spend its budgets.
    BinaryDocument m_document;
    std::vector<Visit> m_visit;
    std::vector<std::optional<PlistValue>> m_values;
    std::vector<qint64> m_nodes;
    std::vector<int> m_heights;
};

} // namespace

// Each call has its own builder, so budgets and stored values do not carry over between documents.
std::optional<PlistValue> readBinary(const QByteArray& bytes, const ReadLimits& limits)
{
    return ValueBuilder(bytes, limits).read();
}

} // namespace Platform::PropertyList
