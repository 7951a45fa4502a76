#pragma once

#include "HalvornSync/SyncState.h"

#include <QByteArray>
#include <optional>

namespace Halvorn::StatePlist {

// The state file's binary property list, written straight from the state: going through a generic
// node tree made saves of large states take most of a second.
// Without `withSystemFields` that member is written empty.
QByteArray encode(const SyncState& state, const std::optional<Platform::Cloud::StateSerialization>& engine,
                  bool withSystemFields = true);

// Reads a binary property list of exactly the shape encode() writes (any object order, sizes and
// shared objects). None for anything else, including a wrong-typed key: the caller then reads the
// bytes the generic way, which also decides whether they are damaged.
// engineOnly checks every member's type but builds only `engine`, for a saver that replaces the rest.
enum class DecodeMode { everything, engineOnly };
std::optional<SyncState> decodeBinary(const QByteArray& bytes, DecodeMode mode = DecodeMode::everything);

} // namespace Halvorn::StatePlist
