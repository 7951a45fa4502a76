#pragma once

#include "HalvornTelemetry/AnalyticsSink.h"

#include <PlatformFoundation/Date.h>
#include <PlatformFoundation/RawEnum.h>

#include <QString>
#include <QtGlobal>
#include <functional>
#include <map>
#include <memory>

namespace Halvorn {

// Everything the system ever logs is one of these codes with a few named integers, so a log line
// can never carry message text, names or other user data.
enum class LogCode {
    runStarted,
    runFinished,
    readerFailed,
    jobFailed,
    planFailed,
    syncBlocked,
    onboardingStep,
    syncFetched,
    syncSent,
    syncFailed,
    syncReset,
    updateStaged,
    updateInstalled,
    updateFailed,
    updateBlocked,
    // A user's change to tasks or questions could not be saved; "code" is the store error's number.
    storeFailed
};

// Named integers of one log line. The log itself gives meaning only to "code" (of syncFailed) and
// "reason" (of syncReset).
using LogFields = std::map<QString, qint64>;

// The one diagnostic log of the process, logger "com.halvorn" / "engine". Each write is one line:
// the code's raw value, a space, then the fields as key=value sorted by key and joined by spaces.
// The sync-problem codes are also forwarded to analytics as a syncProblem event, at most once per
// kind and code per hour by the installed clock.
namespace Log {

// Never fails; callable from any thread.
void write(LogCode code, const LogFields& fields = {});

// Replaces the sink that sync problems are forwarded to (none turns forwarding off) and the clock
// that times them (an empty function means the system clock), and forgets every problem forwarded
// so far. The clock is called under the log's lock, so it must not log.
void install(std::shared_ptr<AnalyticsSink> sink, std::function<Platform::Date()> now);

} // namespace Log

} // namespace Halvorn

template <>
struct Platform::RawEnumTraits<Halvorn::LogCode> {
    using E = Halvorn::LogCode;
    static constexpr std::array cases{
        E::runStarted,  E::runFinished, E::readerFailed, E::jobFailed,    E::planFailed,
        E::syncBlocked, E::onboardingStep, E::syncFetched, E::syncSent,   E::syncFailed,
        E::syncReset,   E::updateStaged, E::updateInstalled, E::updateFailed, E::updateBlocked,
        E::storeFailed};
    static constexpr std::array<std::string_view, 16> names{
        "runStarted",  "runFinished",    "readerFailed", "jobFailed",       "planFailed",
        "syncBlocked", "onboardingStep", "syncFetched",  "syncSent",        "syncFailed",
        "syncReset",   "updateStaged",   "updateInstalled", "updateFailed", "updateBlocked",
        "storeFailed"};
};
