#pragma once

#include <QtGlobal>

namespace Platform::Store {
class Context;
}

namespace Halvorn::StoreFormat {

// The data format this version writes and understands. Independent of the container's schema version.
inline constexpr qint64 current = 2;

// Whether this version may write to the context's store: false once any StoreMeta holds a newer
// format than `current`. Never fails: a failed fetch counts as finding no StoreMeta.
bool isCompatible(Platform::Store::Context& context);

} // namespace Halvorn::StoreFormat
