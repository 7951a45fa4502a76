/*
 * Serialises a libplist tree to binary, copying the bytes into a QByteArray that is empty when
 * libplist gives no data.
 */
#include "PlistHandle.h"

namespace Platform::Cloud::detail {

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

} // namespace Platform::Cloud::detail
