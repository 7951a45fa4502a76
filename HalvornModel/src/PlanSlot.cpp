/*
 * Creates one stored slot of a day's plan, with an optional link to a task.
 */
#include "HalvornModel/PlanSlot.h"

namespace Halvorn {

PLATFORM_STORE_DEFINE_ENTITY(PlanSlot, HALVORN_PLAN_SLOT_FIELDS)

std::shared_ptr<PlanSlot> PlanSlot::make(const QString& day, std::optional<QUuid> taskID, const QString& label,
                                         Platform::Date start, Platform::Date end, bool isTravel)
{
    auto slot = std::make_shared<PlanSlot>();
    // A text key rather than an instant; DemoData passes its yyyy-mm-dd day key.
    slot->setDay(day);
    slot->setTaskID(taskID);
    slot->setLabel(label);
    slot->setStart(start);
    slot->setEnd(end);
    slot->setIsTravel(isTravel);
    return slot;
}

} // namespace Halvorn
