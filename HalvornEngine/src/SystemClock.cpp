/*
 * Answers now() from the wall clock, which can jump backwards.
 */
#include "HalvornEngine/SystemClock.h"

namespace Halvorn {

Platform::Date SystemClock::now() const
{
    return Platform::Date::wallNow();
}

} // namespace Halvorn
