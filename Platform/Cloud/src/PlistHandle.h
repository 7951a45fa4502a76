#pragma once

#include <QByteArray>
#include <QString>
#include <memory>
#include <optional>
#include <plist/plist.h>

namespace Platform::Cloud::detail {

struct PlistFree {
    void operator()(void* node) const { plist_free(static_cast<plist_t>(node)); }
};
using PlistHandle = std::unique_ptr<void, PlistFree>;

// Reads a binary property list; none for bytes that are not one.
PlistHandle parseBinaryPlist(const QByteArray& bytes);
QByteArray toBinaryPlist(plist_t root);

std::optional<QString> plistString(plist_t dict, const char* key);

} // namespace Platform::Cloud::detail
