#pragma once

#include "PlatformDefaults/BinaryPlist.h"
#include "PlatformDefaults/PlistValue.h"

#include <QByteArray>

#include <optional>

namespace Platform::PropertyList {

// Builds the PlistValue of a bplist00 document read through BinaryDocument. A reference cycle,
// nesting beyond maxDepth, a walk beyond the limits, a key that is no string or holds U+0000, a UID,
// a set, a null, or a date beyond what toBinary can write give nothing. Objects referenced twice are
// decoded once and shared.
std::optional<PlistValue> readBinary(const QByteArray& bytes, const ReadLimits& limits = {});

} // namespace Platform::PropertyList
