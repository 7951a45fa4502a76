#pragma once

namespace Halvorn {

// One day's working time, in minutes after midnight.
struct DayHours {
    int start = 0;
    int end = 0;

    friend bool operator==(const DayHours&, const DayHours&) = default;
};

} // namespace Halvorn
