#pragma once

#include <HalvornModel/ModelEnums.h>
#include <HalvornTelemetry/AnalyticsCodes.h>
#include <PlatformDefaults/UserDefaults.h>
#include <PlatformFoundation/Date.h>

#include <memory>
#include <optional>

namespace Platform::Store {
class Context;
}

namespace Halvorn {

class LocalStore;
class MacStatus;

// The engine's writes to the Mac's status record: finding it, marking a run that met a newer store,
// and turning a run's failure into the failed-runs count and the blocker. The static operations are
// for the application's version check and its screens, outside any run.
class StatusBookkeeping final {
public:
    static constexpr qint64 failedRunsForBlocker = 3;
    static constexpr const char* appVersionBlockedKey = "appVersionBlocked";

    // The context and local store are not owned and must outlive this.
    StatusBookkeeping(Platform::Store::Context& context, Platform::UserDefaults defaults, LocalStore& store);

    // The newest record, or a new one inserted (unsaved) for `now` when there is none or the fetch fails.
    std::shared_ptr<MacStatus> statusRecord(Platform::Date now);
    // The store holds a newer format: blocker updateRequired, no planned re-plan, saved; logs
    // syncBlocked. A record this run made is dropped instead: a newer store gets nothing inserted.
    void markStoreBlocked(MacStatus& status, Platform::Date now);
    // Moves the count and the blocker as the run's failure says; writes only the record.
    void updateBlocker(std::optional<FailureCode> failure, MacStatus& status);

    // This version was refused: an updateRequired blocker outlives runs without that failure.
    static void noteUpdateRequired(Platform::UserDefaults& defaults);
    // This version is allowed again: the flag goes, and with a writable store the updateRequired blocker.
    static void versionCheckPassed(Platform::Store::Context& context, Platform::UserDefaults& defaults);
    // Clears the newest record's blocker only when it is `blocker`.
    static void clearBlocker(Blocker blocker, Platform::Store::Context& context);

private:
    Platform::Store::Context& m_context;
    Platform::UserDefaults m_defaults;
    LocalStore& m_store;
};

} // namespace Halvorn
