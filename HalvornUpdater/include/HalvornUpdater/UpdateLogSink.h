#pragma once

#include <HalvornTelemetry/AnalyticsSink.h>

#include <memory>

namespace Halvorn {

// Passes every event on to `base` unchanged and, for the update events, also writes one log line with
// the case's position in its enum plus 1 (updateInstalled "trigger", updateFailed "step",
// updateBlocked "reason"; updateStaged has no field).
class UpdateLogSink final : public AnalyticsSink {
public:
    explicit UpdateLogSink(std::shared_ptr<AnalyticsSink> base) : m_base(std::move(base)) {}

    void track(const AnalyticsEvent& event) override;
    void identify(const QString& distinctId) override;

private:
    std::shared_ptr<AnalyticsSink> m_base; // none: events go nowhere else
};

} // namespace Halvorn
