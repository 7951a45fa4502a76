#pragma once

#include "PlatformDefaults/PlistValue.h"

#include <QByteArray>

namespace Platform::PropertyList {

// The bplist00 form of `value`, in time and memory linear in what it holds, every value written out
// once where it stands. The caller has checked that the value can be written (canEncode).
QByteArray writeBinary(const PlistValue& value);

} // namespace Platform::PropertyList
