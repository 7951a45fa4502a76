#pragma once

#include <PlatformStore/RecordFields.h>

#include <memory>

namespace Halvorn {

// Marks the format of the data in the store (see StoreFormat).
#define HALVORN_STORE_META_FIELDS(F)                                                           \
    F(id, Id, uuid, {}, identity)                                                              \
    F(formatVersion, FormatVersion, integer, {1}, plain)

class StoreMeta final : public Platform::Store::Record {
    PLATFORM_STORE_RECORD(StoreMeta, HALVORN_STORE_META_FIELDS)

public:
    // A new marker, in no context yet.
    static std::shared_ptr<StoreMeta> make(qint64 formatVersion);
};

} // namespace Halvorn
