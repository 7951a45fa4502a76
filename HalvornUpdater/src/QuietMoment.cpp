#include "HalvornUpdater/QuietMoment.h"

namespace Halvorn {

std::optional<UpdateTrigger> QuietMoment::trigger(bool required) const
{
    const bool calm = !required && !runInProgress && !syncWriting && setUp && !otherInstance;
    if (calm) {
        if (!windowVisible)
            return UpdateTrigger::quiet;
        // A NaN fails the comparison and so never counts as idle.
        if (idleSeconds >= idleThreshold)
            return UpdateTrigger::idle;
        return std::nullopt;
    }
    if (required && !runInProgress)
        return UpdateTrigger::required;
    return std::nullopt;
}

} // namespace Halvorn
