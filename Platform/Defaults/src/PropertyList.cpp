#include "PlatformDefaults/PropertyList.h"

#include "BinaryPlistReader.h"
#include "XmlPlistReader.h"

#include <QFile>

#include <plist/plist.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>

namespace Platform::PropertyList {

namespace {

struct PlistFree {
    void operator()(plist_t node) const { plist_free(node); }
};
using PlistPtr = std::unique_ptr<void, PlistFree>;

// Deeper nesting than this is no settings file or Info.plist of ours; refusing it keeps a hostile
// file from running the recursion below (and libplist's own) out of stack.
constexpr int maxDepth = ReadLimits{}.maxDepth;

constexpr double microsecondsPerSecond = 1000000.0;

struct PlistDate {
    int32_t seconds = 0;
    int32_t microseconds = 0;
};

std::optional<PlistDate> plistDate(Platform::Date date)
{
    const double sinceReference = date.secondsSinceReferenceDate();
    if (!std::isfinite(sinceReference))
        return std::nullopt;
    double seconds = std::floor(sinceReference);
    double microseconds = std::round((sinceReference - seconds) * microsecondsPerSecond);
    if (microseconds >= microsecondsPerSecond) {
        seconds += 1;
        microseconds = 0;
    }
    // The lowest value is what the reader gives for a date it could not hold (below), so it is
    // not written either.
    if (seconds <= std::numeric_limits<int32_t>::min() || seconds > std::numeric_limits<int32_t>::max())
        return std::nullopt;
    // libplist writes seconds + microseconds / 10^6, so a date before 2001 keeps its floor here.
    return PlistDate{static_cast<int32_t>(seconds), static_cast<int32_t>(microseconds)};
}

bool hasNul(const QString& text)
{
    return text.contains(QChar(u'\0'));
}

PlistPtr encode(const PlistValue& value, int depth)
{
    if (depth > maxDepth)
        return nullptr;
    switch (value.type()) {
    case PlistValue::Type::Bool:
        return PlistPtr(plist_new_bool(*value.toBool() ? 1 : 0));
    case PlistValue::Type::Integer:
        // libplist keeps every integer as 64 unsigned bits and writes them as the signed 8-byte
        // integers of the binary format, so a negative value survives the cast.
        return PlistPtr(plist_new_uint(static_cast<uint64_t>(*value.toInteger())));
    case PlistValue::Type::Real:
        return PlistPtr(plist_new_real(*value.toDouble()));
    case PlistValue::Type::String: {
        const QString text = *value.toString();
        if (hasNul(text))
            return nullptr;
        return PlistPtr(plist_new_string(text.toUtf8().constData()));
    }
    case PlistValue::Type::Data: {
        const QByteArray bytes = *value.toData();
        return PlistPtr(plist_new_data(bytes.constData(), static_cast<uint64_t>(bytes.size())));
    }
    case PlistValue::Type::Date: {
        const auto date = plistDate(*value.toDate());
        if (!date)
            return nullptr;
        return PlistPtr(plist_new_date(date->seconds, date->microseconds));
    }
    case PlistValue::Type::Array: {
        PlistPtr array(plist_new_array());
        for (const PlistValue& item : *value.arrayPointer()) {
            PlistPtr node = encode(item, depth + 1);
            if (!node)
                return nullptr;
            plist_array_append_item(array.get(), node.release());
        }
        return array;
    }
    case PlistValue::Type::Dictionary: {
        PlistPtr dict(plist_new_dict());
        const PlistValue::Dictionary& entries = *value.dictionaryPointer();
        for (auto it = entries.cbegin(); it != entries.cend(); ++it) {
            if (hasNul(it.key()))
                return nullptr;
            PlistPtr node = encode(it.value(), depth + 1);
            if (!node)
                return nullptr;
            plist_dict_set_item(dict.get(), it.key().toUtf8().constData(), node.release());
        }
        return dict;
    }
    }
    return nullptr;
}

} // namespace

bool canEncode(const PlistValue& value)
{
    return encode(value, 0) != nullptr;
}

std::optional<QByteArray> toBinary(const PlistValue& value)
{
    const PlistPtr root = encode(value, 0);
    if (!root)
        return std::nullopt;
    char* raw = nullptr;
    uint32_t length = 0;
    plist_to_bin(root.get(), &raw, &length);
    if (!raw)
        return std::nullopt;
    QByteArray bytes(raw, static_cast<qsizetype>(length));
    plist_to_bin_free(raw);
    return bytes;
}

std::optional<PlistValue> parse(const QByteArray& bytes)
{
    if (bytes.startsWith("bplist"))
        return readBinary(bytes);
    return readXml(bytes, maxDepth);
}

std::optional<PlistValue> readFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    return parse(file.readAll());
}

} // namespace Platform::PropertyList
