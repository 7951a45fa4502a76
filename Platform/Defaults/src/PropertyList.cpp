#include "PlatformDefaults/PropertyList.h"

#include "BinaryPlistReader.h"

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

struct CFree {
    void operator()(void* memory) const { std::free(memory); }
};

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

std::optional<PlistValue> decode(plist_t node, int depth)
{
    if (!node || depth > maxDepth)
        return std::nullopt;
    switch (plist_get_node_type(node)) {
    case PLIST_BOOLEAN: {
        uint8_t flag = 0;
        plist_get_bool_val(node, &flag);
        return PlistValue(flag != 0);
    }
    case PLIST_UINT: {
        uint64_t bits = 0;
        plist_get_uint_val(node, &bits);
        return PlistValue(static_cast<qint64>(bits));
    }
    case PLIST_REAL: {
        double real = 0;
        plist_get_real_val(node, &real);
        return PlistValue(real);
    }
    case PLIST_STRING:
    case PLIST_KEY: {
        uint64_t length = 0;
        const char* text = plist_get_string_ptr(node, &length);
        if (!text)
            return std::nullopt;
        return PlistValue(QString::fromUtf8(text, static_cast<qsizetype>(length)));
    }
    case PLIST_DATA: {
        uint64_t length = 0;
        const char* bytes = plist_get_data_ptr(node, &length);
        return PlistValue(QByteArray(bytes, static_cast<qsizetype>(length)));
    }
    case PLIST_DATE: {
        int32_t seconds = 0;
        int32_t microseconds = 0;
        plist_get_date_val(node, &seconds, &microseconds);
        // A binary date beyond what 32 bits of seconds hold comes back pinned at the minimum;
        // reading it as 1932 would be a silent lie.
        if (seconds == std::numeric_limits<int32_t>::min())
            return std::nullopt;
        // libplist's binary reader truncates toward zero and keeps the fraction unsigned, so a
        // date before 2001 reads as seconds - microseconds. (Within the last second before 2001
        // the sign is lost altogether; nothing of ours stores such a date.)
        const double fraction = microseconds / microsecondsPerSecond;
        const double sinceReference = seconds < 0 ? seconds - fraction : seconds + fraction;
        return PlistValue(Platform::Date::fromReferenceSeconds(sinceReference));
    }
    case PLIST_ARRAY: {
        PlistValue::Array array;
        const uint32_t count = plist_array_get_size(node);
        array.reserve(count);
        for (uint32_t i = 0; i < count; ++i) {
            auto item = decode(plist_array_get_item(node, i), depth + 1);
            if (!item)
                return std::nullopt;
            array.append(std::move(*item));
        }
        return PlistValue(std::move(array));
    }
    case PLIST_DICT: {
        PlistValue::Dictionary dict;
        plist_dict_iter rawIter = nullptr;
        plist_dict_new_iter(node, &rawIter);
        std::unique_ptr<void, CFree> iter(rawIter);
        while (true) {
            char* rawKey = nullptr;
            plist_t item = nullptr;
            plist_dict_next_item(node, iter.get(), &rawKey, &item);
            std::unique_ptr<char, CFree> key(rawKey);
            if (!item)
                break;
            if (!key)
                return std::nullopt;
            auto value = decode(item, depth + 1);
            if (!value)
                return std::nullopt;
            dict.insert(QString::fromUtf8(key.get()), std::move(*value));
        }
        return PlistValue(std::move(dict));
    }
    default:
        return std::nullopt;
    }
}

// Whether the declaration starting at `at` carries an internal subset ("<!DOCTYPE plist [ ... ]>"):
// a '[' before the '>' that ends it, outside quoted literals. No property list of ours or Apple's
// has one, and libplist skips it in a way of its own.
bool hasInternalSubset(const QByteArray& text, qsizetype at)
{
    char quote = 0;
    for (qsizetype i = at; i < text.size(); ++i) {
        const char c = text.at(i);
        if (quote) {
            if (c == quote)
                quote = 0;
        } else if (c == '"' || c == '\'') {
            quote = c;
        } else if (c == '[') {
            return true;
        } else if (c == '>') {
            return false;
        }
    }
    return false;
}

// libplist builds the whole tree before we see it, recursing once per level, so the nesting is
// measured on the text first. An XML plist has no shared references, so its size bounds its nodes.
// Comments, CDATA and declarations do not nest; an element that is not closed still counts, and a
// closing tag with nothing open counts for nothing, both of which err towards refusing.
bool xmlNestingWithin(const QByteArray& text, int limit)
{
    int depth = 0;
    qsizetype at = 0;
    const auto skipPast = [&](const char* end) {
        const qsizetype found = text.indexOf(end, at);
        at = found < 0 ? text.size() : found + qsizetype(std::strlen(end));
    };
    while ((at = text.indexOf('<', at)) >= 0) {
        const QByteArrayView rest = QByteArrayView(text).sliced(at);
        if (rest.startsWith("<!--")) {
            skipPast("-->");
        } else if (rest.startsWith("<![CDATA[")) {
            skipPast("]]>");
        } else if (rest.size() >= 9 && qstrnicmp(rest.data(), "<!DOCTYPE", 9) == 0 && hasInternalSubset(text, at)) {
            return false;
        } else if (rest.startsWith("<!") || rest.startsWith("<?")) {
            skipPast(">");
        } else if (rest.startsWith("</")) {
            depth = std::max(0, depth - 1);
            skipPast(">");
        } else {
            const qsizetype close = text.indexOf('>', at);
            if (close < 0)
                return true; // libplist refuses what never closes
            if (text.at(close - 1) != '/' && ++depth > limit)
                return false;
            at = close + 1;
        }
    }
    return true;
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
    if (bytes.isEmpty() || static_cast<quint64>(bytes.size()) > std::numeric_limits<uint32_t>::max()
        || !xmlNestingWithin(bytes, maxDepth + 1))
        return std::nullopt;
    plist_t raw = nullptr;
    plist_from_xml(bytes.constData(), static_cast<uint32_t>(bytes.size()), &raw);
    const PlistPtr root(raw);
    return decode(root.get(), 0);
}

std::optional<PlistValue> readFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    return parse(file.readAll());
}

} // namespace Platform::PropertyList
