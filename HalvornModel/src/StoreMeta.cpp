/*
 * Defines the stored StoreMeta entity and makes a marker for a format version, which the caller
 * must insert.
 */
#include "HalvornModel/StoreMeta.h"

namespace Halvorn {

PLATFORM_STORE_DEFINE_ENTITY(StoreMeta, HALVORN_STORE_META_FIELDS)

std::shared_ptr<StoreMeta> StoreMeta::make(qint64 formatVersion)
{
    auto meta = std::make_shared<StoreMeta>();
    meta->setFormatVersion(formatVersion);
    return meta;
}

} // namespace Halvorn
