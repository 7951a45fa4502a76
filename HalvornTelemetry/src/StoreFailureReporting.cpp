/*
 * Turns each save failure that TaskActions reports into a storeFailed log line and, if a sink was
 * given, a RunFailed event; the stored callback shares ownership of the sink.
 */
#include "HalvornTelemetry/StoreFailureReporting.h"

#include "HalvornTelemetry/Log.h"

#include <HalvornModel/TaskActions.h>
#include <PlatformStore/StoreError.h>

namespace Halvorn {

void installStoreFailureReporting(std::shared_ptr<AnalyticsSink> sink)
{
    TaskActions::setSaveFailureReporter([sink = std::move(sink)](const Platform::Store::StoreError& error) {
        Log::write(LogCode::storeFailed, {{QStringLiteral("code"), error.numericCode()}});
        if (sink)
            sink->track(AnalyticsEvent::RunFailed{FailureCode::storeFailed});
    });
}

} // namespace Halvorn
