#pragma once

#include "HalvornTelemetry/AnalyticsEvent.h"

#include <QString>

namespace Halvorn {

// Where analytics events leave the process. Sinks are shared (std::shared_ptr) and called from any
// thread, including whichever thread wrote a forwarded log line. Callers never wait for delivery and
// get no failure back, so implementations must not throw.
class AnalyticsSink {
public:
    virtual ~AnalyticsSink() = default;

    virtual void track(const AnalyticsEvent& event) = 0;
    // The distinct id under which later events are counted.
    virtual void identify(const QString& distinctId) = 0;
};

} // namespace Halvorn
