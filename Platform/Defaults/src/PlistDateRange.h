#pragma once

#include <cmath>
#include <cstdint>
#include <limits>

namespace Platform::PropertyList {

// The dates a property list of ours holds: whole seconds since 2001-01-01 that fit 32 signed bits
// (1932-12-13 to 2069-01-19), as every reader and writer of our files has always kept them. A date
// outside it is refused on reading rather than pinned to an end, and never written.
// Dates are written to the whole microsecond, as our files always held them.
inline double writtenDateSeconds(double secondsSinceReference)
{
    return std::round(secondsSinceReference * 1e6) / 1e6;
}

inline bool isStorableDate(double secondsSinceReference)
{
    return std::isfinite(secondsSinceReference)
        && std::trunc(secondsSinceReference) > std::numeric_limits<int32_t>::min()
        && std::trunc(secondsSinceReference) <= std::numeric_limits<int32_t>::max();
}

} // namespace Platform::PropertyList
