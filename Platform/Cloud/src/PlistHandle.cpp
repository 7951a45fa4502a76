#include "PlistHandle.h"

#include <PlatformDefaults/PropertyList.h>

#include <cstdlib>
#include <limits>

namespace Platform::Cloud::detail {

PlistHandle parseBinaryPlist(const QByteArray& bytes)
{
    if (bytes.isEmpty() || bytes.size() > std::numeric_limits<int32_t>::max()
        || !plist_is_binary(bytes.constData(), static_cast<uint32_t>(bytes.size())))
        return {};
    // libplist aborts or expands without limit on some small hostile lists; only what the bounded
    // reader accepts reaches it.
    if (!Platform::PropertyList::parse(bytes))
        return {};
    plist_t root = nullptr;
    plist_from_bin(bytes.constData(), static_cast<uint32_t>(bytes.size()), &root);
    return PlistHandle(root);
}

QByteArray toBinaryPlist(plist_t root)
{
    char* data = nullptr;
    uint32_t length = 0;
    plist_to_bin(root, &data, &length);
    const std::unique_ptr<char, void (*)(char*)> owned(data, plist_to_bin_free);
    if (!data)
        return {};
    return QByteArray(data, static_cast<qsizetype>(length));
}

std::optional<QString> plistString(plist_t dict, const char* key)
{
    plist_t node = plist_dict_get_item(dict, key);
    if (!node || plist_get_node_type(node) != PLIST_STRING)
        return std::nullopt;
    uint64_t length = 0;
    const char* text = plist_get_string_ptr(node, &length);
    if (!text)
        return std::nullopt;
    return QString::fromUtf8(text, static_cast<qsizetype>(length));
}

} // namespace Platform::Cloud::detail
