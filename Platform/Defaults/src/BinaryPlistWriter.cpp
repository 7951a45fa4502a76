#include "BinaryPlistWriter.h"

#include "PlistDateRange.h"

#include <algorithm>
#include <bit>
#include <vector>

namespace Platform::PropertyList {

namespace {

int bytesFor(quint64 value)
{
    return value < 0x100 ? 1 : value < 0x10000 ? 2 : value < 0x100000000ULL ? 4 : 8;
}

// Objects are numbered in the order they are written: a container's members get their numbers when
// the container is written and are written after it, breadth first, so every reference is known
// before its object is laid out and nothing is visited twice. Nothing is shared: looking equal texts
// up cost more than writing them again, and what a reader walks is then exactly what is written.
class BinaryWriter {
public:
    explicit BinaryWriter(const PlistValue& root)
    {
        const Size size = measure(root);
        m_refSize = bytesFor(size.objects);
        m_pending.reserve(size.objects);
        m_offsets.reserve(size.objects);
        m_out.reserve(qsizetype(size.bytes + size.objects * (2 * quint64(m_refSize) + 8) + 64));
        m_pending.push_back({&root, nullptr});
    }

    QByteArray finish()
    {
        m_out.append("bplist00", 8);
        for (size_t next = 0; next < m_pending.size(); ++next) {
            m_offsets.push_back(quint64(m_out.size()));
            const Pending item = m_pending[next];
            if (item.key)
                text(*item.key);
            else
                object(*item.value);
        }
        const quint64 tableAt = quint64(m_out.size());
        const int offsetSize = bytesFor(tableAt);
        for (const quint64 offset : m_offsets)
            bigEndian(offset, offsetSize);
        m_out.append(6, '\0');
        m_out.append(char(offsetSize));
        m_out.append(char(m_refSize));
        bigEndian(m_offsets.size(), 8);
        bigEndian(0, 8);
        bigEndian(tableAt, 8);
        return std::move(m_out);
    }

private:
    struct Pending {
        const PlistValue* value; // a value, or
        const QString* key;      // a dictionary's key
    };

    struct Size {
        quint64 objects = 0;
        quint64 bytes = 0; // of texts and data, the most a body can take beyond its header
    };

    // Every value and key counted as if none were shared: enough to size the references and the
    // buffers up front, so the writing itself never copies what it has written.
    static Size measure(const PlistValue& root)
    {
        Size size;
        std::vector<const PlistValue*> open{&root};
        while (!open.empty()) {
            const PlistValue* value = open.back();
            open.pop_back();
            ++size.objects;
            if (const auto* array = value->arrayPointer()) {
                for (const PlistValue& item : *array)
                    open.push_back(&item);
            } else if (const auto* dictionary = value->dictionaryPointer()) {
                size.objects += quint64(dictionary->size());
                for (auto it = dictionary->cbegin(); it != dictionary->cend(); ++it) {
                    size.bytes += 2 * quint64(it.key().size());
                    open.push_back(&it.value());
                }
            } else if (const QString* text = value->stringPointer()) {
                size.bytes += 2 * quint64(text->size());
            } else if (const QByteArray* data = value->dataPointer()) {
                size.bytes += quint64(data->size());
            }
        }
        return size;
    }

    void bigEndian(quint64 value, int bytes)
    {
        char buffer[8];
        for (int i = bytes - 1; i >= 0; --i, value >>= 8)
            buffer[i] = char(value & 0xFF);
        m_out.append(buffer, bytes);
    }

    // A kind's marker with its count in the low nibble, or 0xF and an integer object after it.
    void header(int kind, quint64 count)
    {
        if (count < 0xF) {
            m_out.append(char(kind << 4 | int(count)));
            return;
        }
        m_out.append(char(kind << 4 | 0xF));
        const int size = bytesFor(count);
        m_out.append(char(0x10 | std::countr_zero(unsigned(size))));
        bigEndian(count, size);
    }

    void reference(quint64 index) { bigEndian(index, m_refSize); }

    quint64 enqueue(const PlistValue* value, const QString* key)
    {
        m_pending.push_back({value, key});
        return m_pending.size() - 1;
    }

    void object(const PlistValue& value)
    {
        switch (value.type()) {
        case PlistValue::Type::Bool:
            m_out.append(char(*value.toBool() ? 0x09 : 0x08));
            return;
        case PlistValue::Type::Integer: {
            const qint64 number = *value.toInteger();
            // Below eight bytes the format's integers are unsigned; a negative one takes all eight.
            const int size = number < 0 ? 8 : bytesFor(quint64(number));
            m_out.append(char(0x10 | std::countr_zero(unsigned(size))));
            bigEndian(quint64(number), size);
            return;
        }
        case PlistValue::Type::Real:
            m_out.append(char(0x23));
            bigEndian(std::bit_cast<quint64>(*value.toDouble()), 8);
            return;
        case PlistValue::Type::Date: {
            m_out.append(char(0x33));
            bigEndian(std::bit_cast<quint64>(writtenDateSeconds(value.toDate()->secondsSinceReferenceDate())), 8);
            return;
        }
        case PlistValue::Type::Data: {
            const QByteArray* bytes = value.dataPointer();
            header(0x4, quint64(bytes->size()));
            m_out.append(*bytes);
            return;
        }
        case PlistValue::Type::String:
            text(*value.stringPointer());
            return;
        case PlistValue::Type::Array: {
            const PlistValue::Array& array = *value.arrayPointer();
            header(0xA, quint64(array.size()));
            for (const PlistValue& item : array)
                reference(enqueue(&item, nullptr));
            return;
        }
        case PlistValue::Type::Dictionary: {
            const PlistValue::Dictionary& dictionary = *value.dictionaryPointer();
            header(0xD, quint64(dictionary.size()));
            for (auto it = dictionary.cbegin(); it != dictionary.cend(); ++it)
                reference(enqueue(nullptr, &it.key()));
            for (const PlistValue& item : dictionary)
                reference(enqueue(&item, nullptr));
            return;
        }
        }
    }

    // ASCII as bytes (U+0000 included), anything else as UTF-16 big-endian, as the format has it.
    void text(const QString& value)
    {
        const bool ascii = std::all_of(value.cbegin(), value.cend(), [](QChar c) { return c.unicode() < 0x80; });
        header(ascii ? 0x5 : 0x6, quint64(value.size()));
        const qsizetype at = m_out.size();
        m_out.resize(at + (ascii ? 1 : 2) * value.size());
        char* out = m_out.data() + at;
        for (const QChar c : value) {
            if (!ascii)
                *out++ = char(c.unicode() >> 8);
            *out++ = char(c.unicode() & 0xFF);
        }
    }

    int m_refSize = 1;
    QByteArray m_out;
    std::vector<Pending> m_pending;
    std::vector<quint64> m_offsets;
};

} // namespace

QByteArray writeBinary(const PlistValue& value)
{
    return BinaryWriter(value).finish();
}

} // namespace Platform::PropertyList
