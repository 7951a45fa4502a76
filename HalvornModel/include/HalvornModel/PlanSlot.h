#pragma once

#include <PlatformFoundation/Date.h>
#include <PlatformStore/RecordFields.h>

#include <QString>
#include <QUuid>
#include <memory>
#include <optional>

namespace Halvorn {

// One block of a day's plan: time given to one task, or travel. `day` is the day key "YYYY-MM-DD".
#define HALVORN_PLAN_SLOT_FIELDS(F)                                                            \
    F(id, Id, uuid, {}, identity)                                                              \
    F(day, Day, string, {}, plain)                                                             \
    F(taskID, TaskID, optionalUuid, {}, plain)                                                 \
    F(label, Label, string, {}, plain)                                                         \
    F(start, Start, date, {}, plain)                                                           \
    F(end, End, date, {}, plain)                                                               \
    F(isTravel, IsTravel, boolean, {}, plain)

class PlanSlot final : public Platform::Store::Record {
    PLATFORM_STORE_RECORD(PlanSlot, HALVORN_PLAN_SLOT_FIELDS)

public:
    // A new slot, in no context yet, holding exactly the given values.
    static std::shared_ptr<PlanSlot> make(const QString& day, std::optional<QUuid> taskID, const QString& label,
                                          Platform::Date start, Platform::Date end, bool isTravel);
};

} // namespace Halvorn
