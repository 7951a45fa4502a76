/*
 * Tells whether the store's data is in a format this code knows, by comparing every StoreMeta
 * marker with `current`.
 */
#include "HalvornModel/StoreFormat.h"

#include "HalvornModel/StoreMeta.h"

#include <PlatformStore/Context.h>
#include <PlatformStore/StoreError.h>

#include <algorithm>

namespace Halvorn::StoreFormat {

bool isCompatible(Platform::Store::Context& context)
{
    std::vector<std::shared_ptr<StoreMeta>> markers;
    try {
        markers = context.fetch<StoreMeta>();
    } catch (const Platform::Store::StoreError&) {
        return true;
    }
    // One newer marker is enough to refuse; a store without markers is compatible.
    return std::none_of(markers.begin(), markers.end(),
                        [](const auto& marker) { return marker->formatVersion() > current; });
}

} // namespace Halvorn::StoreFormat
