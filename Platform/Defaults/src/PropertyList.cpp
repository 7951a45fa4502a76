#include "PlatformDefaults/PropertyList.h"

#include "BinaryPlistReader.h"
#include "BinaryPlistWriter.h"
#include "PlistDateRange.h"
#include "XmlPlistReader.h"

#include <QFile>

#include <algorithm>

namespace Platform::PropertyList {

namespace {

// Deeper nesting than this is no settings file or Info.plist of ours.
constexpr int maxDepth = ReadLimits{}.maxDepth;

bool hasNul(const QString& text)
{
    return text.contains(QChar(u'\0'));
}

// Bounded by maxDepth, so the recursion is too.
bool encodable(const PlistValue& value, int depth)
{
    if (depth > maxDepth)
        return false;
    switch (value.type()) {
    case PlistValue::Type::Date:
        return isStorableDate(value.toDate()->secondsSinceReferenceDate());
    case PlistValue::Type::Array:
        return std::all_of(value.arrayPointer()->cbegin(), value.arrayPointer()->cend(),
                           [depth](const PlistValue& item) { return encodable(item, depth + 1); });
    case PlistValue::Type::Dictionary: {
        const PlistValue::Dictionary& entries = *value.dictionaryPointer();
        for (auto it = entries.cbegin(); it != entries.cend(); ++it) {
            if (hasNul(it.key()) || !encodable(it.value(), depth + 1))
                return false;
        }
        return true;
    }
    case PlistValue::Type::Bool:
    case PlistValue::Type::Integer:
    case PlistValue::Type::String:
    case PlistValue::Type::Real:
    case PlistValue::Type::Data:
        return true;
    }
    return false;
}

} // namespace

bool canEncode(const PlistValue& value)
{
    return encodable(value, 0);
}

std::optional<QByteArray> toBinary(const PlistValue& value)
{
    if (!canEncode(value))
        return std::nullopt;
    return writeBinary(value);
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
