/*
 * Passes analytics events and the user's identity on to an optional base sink, and writes four
 * kinds of update event to the log as well; other events reach the base alone.
 */
#include "HalvornUpdater/UpdateLogSink.h"

#include <HalvornTelemetry/Log.h>
#include <PlatformFoundation/RawEnum.h>

#include <algorithm>

namespace Halvorn {

namespace {

template <class E>
qint64 position(E value)
{
    const auto& cases = Platform::RawEnumTraits<E>::cases;
    // Positions count from one in the order of cases: the first gives 1, the third 3. A value not
    // in the list would give its size plus one, since find then answers end().
    return std::find(cases.begin(), cases.end(), value) - cases.begin() + 1;
}

} // namespace

void UpdateLogSink::track(const AnalyticsEvent& event)
{
    if (m_base)
        m_base->track(event);
    const auto& c = event.eventCase();
    if (std::holds_alternative<AnalyticsEvent::UpdateStaged>(c))
        Log::write(LogCode::updateStaged);
    else if (const auto* installed = std::get_if<AnalyticsEvent::UpdateInstalled>(&c))
        Log::write(LogCode::updateInstalled, {{QStringLiteral("trigger"), position(installed->trigger)}});
    else if (const auto* failed = std::get_if<AnalyticsEvent::UpdateFailed>(&c))
        Log::write(LogCode::updateFailed, {{QStringLiteral("step"), position(failed->step)}});
    else if (const auto* blocked = std::get_if<AnalyticsEvent::UpdateBlocked>(&c))
        Log::write(LogCode::updateBlocked, {{QStringLiteral("reason"), position(blocked->reason)}});
}

void UpdateLogSink::identify(const QString& distinctId)
{
    if (m_base)
        m_base->identify(distinctId);
}

} // namespace Halvorn
