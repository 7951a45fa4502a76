#pragma once

#include "PlatformDefaults/PlistValue.h"

#include <QByteArray>

#include <optional>

namespace Platform::PropertyList {

// How far a property list may reach before it is refused rather than read. No settings file,
// Info.plist or sync state of ours comes near these; a hostile file can, cheaply: objects may share
// references, so a few hundred bytes can describe billions of nodes.
struct ReadLimits {
    int maxDepth = 256;
    qint64 maxNodes = 1'000'000;
};

// Reads a bplist00 document without libplist, checking the trailer, the offset table and every
// reference before following it. A reference cycle, nesting beyond maxDepth, a tree that would
// expand to more than maxNodes values, a key that is no string or holds U+0000, a UID, a set, a
// null, or a date beyond what toBinary can write give nothing. Objects referenced twice are decoded
// once and shared.
std::optional<PlistValue> readBinary(const QByteArray& bytes, const ReadLimits& limits = {});

} // namespace Platform::PropertyList
