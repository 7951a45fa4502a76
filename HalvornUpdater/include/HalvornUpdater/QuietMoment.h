#pragma once

#include <HalvornTelemetry/AnalyticsCodes.h>

#include <optional>

namespace Halvorn {

// The state of the application that decides whether a staged update may be installed now.
struct QuietMoment {
    static constexpr double idleThreshold = 600;

    bool runInProgress = false;
    bool syncWriting = false;
    bool setUp = false;
    bool windowVisible = false;
    double idleSeconds = 0;
    bool otherInstance = false;

    // None when the update must wait. A required update waits only for an engine run.
    std::optional<UpdateTrigger> trigger(bool required) const;

    // idleSeconds compares as a number: a NaN moment equals no moment.
    friend bool operator==(const QuietMoment&, const QuietMoment&) = default;
};

} // namespace Halvorn
