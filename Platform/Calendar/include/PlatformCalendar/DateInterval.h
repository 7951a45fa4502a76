#pragma once

#include "PlatformFoundation/Date.h"

namespace Platform {

// A span of time from start to end; holders keep end at or after start.
struct DateInterval {
    Date start;
    Date end;

    constexpr double duration() const { return end.secondsSince(start); }

    friend constexpr bool operator==(const DateInterval&, const DateInterval&) = default;
};

} // namespace Platform
