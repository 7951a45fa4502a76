/*
 * Sends events through a sink that wraps another one and checks both outputs: the inner sink
 * receives every event and the identity unchanged and in order, while the captured log gets a line
 * for the update events alone.
 */
#include <HalvornUpdater/UpdateLogSink.h>

#include <HalvornTelemetry/RecordingSink.h>
#include <PlatformLog/CapturedLog.h>

#include <gtest/gtest.h>

using namespace Halvorn;

namespace {

// Enumerators are logged by number, so "trigger=3", "step=1" and "step=7" change when an
// enumerator is moved or inserted before them.
TEST(UpdateLogSink, PassesEveryEventOnAndLogsTheUpdateEventsByPosition)
{
    const auto base = std::make_shared<RecordingSink>();
    UpdateLogSink sink(base);
    Platform::CapturedLog log;
    const std::vector<AnalyticsEvent> sent{
        AnalyticsEvent::UpdateStaged{QStringLiteral("1.0.1")},
        AnalyticsEvent::UpdateInstalled{QStringLiteral("1.0.0"), QStringLiteral("1.0.1"), UpdateTrigger::required},
        AnalyticsEvent::UpdateFailed{QStringLiteral("1.0.1"), UpdateStep::download},
        AnalyticsEvent::UpdateFailed{QStringLiteral("1.0.1"), UpdateStep::relaunch},
        AnalyticsEvent::UpdateBlocked{UpdateBlockReason::notWritable},
        AnalyticsEvent::PlanRun{4}};
    for (const AnalyticsEvent& event : sent)
        sink.track(event);
    sink.identify(QStringLiteral("someone"));

    // All six events arrive, but the log below has five lines, because PlanRun is no update event.
    EXPECT_EQ(base->events(), sent);
    EXPECT_EQ(base->identified(), QStringList{QStringLiteral("someone")});
    // The log writes the code, a blank, then the fields: a line without fields ends in the blank.
    EXPECT_EQ(log.messages(), (QStringList{QStringLiteral("updateStaged "), QStringLiteral("updateInstalled trigger=3"),
                                           QStringLiteral("updateFailed step=1"), QStringLiteral("updateFailed step=7"),
                                           QStringLiteral("updateBlocked reason=2")}));

    UpdateLogSink alone(nullptr); // no application sink: only the log line
    alone.track(AnalyticsEvent::UpdateStaged{QStringLiteral("1.0.2")});
    // The five lines from before and one from the sink without an inner one.
    EXPECT_EQ(log.messages().size(), 6);
}

} // namespace
