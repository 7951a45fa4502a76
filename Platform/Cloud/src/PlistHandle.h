#pragma once

#include <QByteArray>
#include <memory>
#include <plist/plist.h>

namespace Platform::Cloud::detail {

struct PlistFree {
    void operator()(void* node) const { plist_free(static_cast<plist_t>(node)); }
};
using PlistHandle = std::unique_ptr<void, PlistFree>;

// The binary form of a tree built here. Reading goes through PropertyList::parse, never libplist.
QByteArray toBinaryPlist(plist_t root);

} // namespace Platform::Cloud::detail
