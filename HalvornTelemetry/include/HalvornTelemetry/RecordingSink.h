#pragma once

#include "HalvornTelemetry/AnalyticsSink.h"

#include <QStringList>
#include <mutex>
#include <vector>

namespace Halvorn {

// Keeps every event and id in memory, in the order the calls took its lock; sends nothing anywhere.
// Demo mode uses it in place of the live sink, and tests read back what was reported.
class RecordingSink final : public AnalyticsSink {
public:
    void track(const AnalyticsEvent& event) override;
    void identify(const QString& distinctId) override;

    std::vector<AnalyticsEvent> events() const;
    QStringList identified() const;

private:
    mutable std::mutex m_lock;
    std::vector<AnalyticsEvent> m_events;
    QStringList m_identified;
};

} // namespace Halvorn
