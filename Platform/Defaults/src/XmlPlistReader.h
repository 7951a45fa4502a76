#pragma once

#include "PlatformDefaults/BinaryPlist.h"
#include "PlatformDefaults/PlistValue.h"

#include <QByteArray>

#include <optional>

namespace Platform::PropertyList {

// Builds the PlistValue of an XML property list. The text is read by a streaming XML reader and the
// value built without recursion, so no nesting in the file can run the process out of stack: a
// value nested deeper than the limits' depth is refused as soon as its tag opens, and so is a list of
// more values and keys than the limits' count (the most the binary reader walks: what is read here
// must read again once written in binary). Anything that
// is not well-formed XML, a DOCTYPE with an internal subset (and so entity declarations), an
// element a property list does not define, text between elements, a dictionary value without its
// key, a malformed number, date or base64 block, a date beyond what we store, text that its encoding
// does not decode, or a tag with more than a few attributes gives nothing.
std::optional<PlistValue> readXml(const QByteArray& bytes, const ReadLimits& limits = {});

} // namespace Platform::PropertyList
