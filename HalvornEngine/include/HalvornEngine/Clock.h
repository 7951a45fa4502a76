#pragma once

#include <PlatformFoundation/Date.h>

namespace Halvorn {

// Where every engine part reads the current date, so that tests and demo mode can fix it.
// Implementations must be safe to call from any thread.
class Clock {
public:
    virtual ~Clock() = default;
    virtual Platform::Date now() const = 0;
};

} // namespace Halvorn
