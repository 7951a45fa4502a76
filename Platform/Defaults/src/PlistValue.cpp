/*
 * Reads a number as a double, trying the integer form before the real.
 */
#include "PlatformDefaults/PlistValue.h"

namespace Platform {

std::optional<double> PlistValue::toDouble() const
{
    if (const auto integer = toInteger())
        return static_cast<double>(*integer);
    return get<double>();
}

} // namespace Platform
