/*
 * Builds activity entries and translates their kind between the enum and the text kept in kindRaw.
 */
#include "HalvornModel/ActivityEntry.h"

namespace Halvorn {

PLATFORM_STORE_DEFINE_ENTITY(ActivityEntry, HALVORN_ACTIVITY_ENTRY_FIELDS)

std::shared_ptr<ActivityEntry> ActivityEntry::make(Platform::Date at, ActivityKind kind, std::optional<QUuid> taskID,
                                                   const QString& detail)
{
    auto entry = std::make_shared<ActivityEntry>();
    entry->setAt(at);
    entry->setKindRaw(Platform::rawValue(kind));
    entry->setTaskID(taskID);
    entry->setDetail(detail);
    // No context is involved here, so the entry is not stored until the caller inserts it into
    // one.
    return entry;
}

ActivityKind ActivityEntry::kind() const
{
    return activityKindFromStored(kindRaw());
}

void ActivityEntry::setKind(ActivityKind kind)
{
    setKindRaw(Platform::rawValue(kind));
}

} // namespace Halvorn
