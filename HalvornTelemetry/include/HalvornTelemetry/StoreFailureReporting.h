#pragma once

#include "HalvornTelemetry/AnalyticsSink.h"

#include <memory>

namespace Halvorn {

// Makes every failed save of a user's change to tasks or questions visible: one storeFailed log line
// with the store error's code, and a runFailed event with code storeFailed on `sink` (none: the line
// only). Replaces whatever reporter TaskActions had; the application installs it once at start.
void installStoreFailureReporting(std::shared_ptr<AnalyticsSink> sink);

} // namespace Halvorn
