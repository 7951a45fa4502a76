#pragma once

#include <HalvornModel/ModelEnums.h>
#include <PlatformFoundation/Date.h>
#include <PlatformFoundation/RawEnum.h>
#include <PlatformStore/RecordFields.h>

#include <QString>
#include <QUuid>
#include <memory>
#include <optional>

namespace Halvorn {

// One line of the activity log: something done on the user's behalf at a given time.
#define HALVORN_ACTIVITY_ENTRY_FIELDS(F)                                                       \
    F(id, Id, uuid, {}, identity)                                                              \
    F(at, At, date, {}, plain)                                                                 \
    F(kindRaw, KindRaw, string, {Platform::rawValue(ActivityKind::taskAdded)}, plain)          \
    F(taskID, TaskID, optionalUuid, {}, plain)                                                 \
    F(detail, Detail, string, {}, plain)

class ActivityEntry final : public Platform::Store::Record {
    PLATFORM_STORE_RECORD(ActivityEntry, HALVORN_ACTIVITY_ENTRY_FIELDS)

public:
    // A new entry, in no context yet, holding exactly the given values.
    static std::shared_ptr<ActivityEntry> make(Platform::Date at, ActivityKind kind, std::optional<QUuid> taskID,
                                               const QString& detail);

    ActivityKind kind() const;
    void setKind(ActivityKind kind);
};

} // namespace Halvorn
