#pragma once

#include "HalvornEngine/Clock.h"

namespace Halvorn {

// The system's own date.
class SystemClock final : public Clock {
public:
    Platform::Date now() const override;
};

} // namespace Halvorn
