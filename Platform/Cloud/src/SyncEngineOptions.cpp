/*
 * Limits changes to a list of zones; with no list set each zone matches, with an empty list none.
 */
#include "PlatformCloud/SyncEngineOptions.h"

#include <algorithm>

namespace Platform::Cloud {

ChangeScope ChangeScope::zoneIDs(std::vector<ZoneID> zones)
{
    ChangeScope scope;
    scope.m_zones = std::move(zones);
    return scope;
}

bool ChangeScope::contains(const ZoneID& zone) const
{
    return !m_zones || std::find(m_zones->begin(), m_zones->end(), zone) != m_zones->end();
}

} // namespace Platform::Cloud
