/*
 * Reduces a list of intervals to disjoint ones in a single pass over its own sorted copy.
 */
#include "HalvornSystem/BusyIntervals.h"

#include <algorithm>

namespace Halvorn {

QList<DateInterval> mergeBusy(QList<DateInterval> intervals)
{
    std::sort(intervals.begin(), intervals.end(),
              [](const DateInterval& a, const DateInterval& b) { return a.start < b.start; });
    QList<DateInterval> merged;
    // 1–3, 2–5 and 5–6 become 1–6; taking the larger end keeps a contained interval from
    // shortening it.
    for (const DateInterval& interval : intervals) {
        if (!merged.isEmpty() && interval.start <= merged.last().end)
            merged.last().end = std::max(merged.last().end, interval.end);
        else
            merged.append(interval);
    }
    return merged;
}

} // namespace Halvorn
