#pragma once

#include "HalvornEngine/Ingest.h"
#include "HalvornEngine/Liveness.h"
#include "HalvornEngine/PendingProcessor.h"
#include "HalvornEngine/PlanRunner.h"
#include "HalvornEngine/StatusBookkeeping.h"
#include "HalvornEngine/TriageRunner.h"

#include <HalvornTelemetry/AnalyticsCodes.h>
#include <PlatformDefaults/UserDefaults.h>

#include <QCoroTask>
#include <QHash>
#include <QTimeZone>

#include <functional>
#include <map>
#include <memory>
#include <optional>

namespace Platform::Store {
class Context;
}

namespace Halvorn {

class AnalyticsSink;
class CalendarSource;
class Clock;
class ContactsLookup;
class JobClient;
class LocalStore;
class MacStatus;

// One engine run from end to end: status record, store-format guard, identify, ingest, reader health,
// triage, the plan of the day, the phone's requests, then the status record, analytics and log lines.
// Lives on the main thread as long as the engine; its workers never throw, so neither does a run.
//
// A run cannot be cancelled. Its owner ends the engine in this order: stop whatever starts runs (the
// run scheduler's stop), wait until no run is in progress (its waitUntilIdle), then destroy the
// coordinator. A build with checks stops at a coordinator destroyed during a run; without them, such
// an orphaned run ends quietly at its next resume, with nothing more read, written, sent or logged.
class EngineCoordinator final {
public:
    static constexpr int morningHour = 5;
    static constexpr const char* morningPlanDayKey = "lastMorningPlanDay";
    static constexpr const char* appVersionBlockedKey = StatusBookkeeping::appVersionBlockedKey;
    static constexpr int ingestPageSize = 500;

    using SettingsSource = std::function<EngineSettings()>;

    // Everything given by reference must outlive the coordinator.
    EngineCoordinator(LocalStore& store, std::optional<MessagesReader> messages, std::optional<MailReader> mail,
                      const ContactsLookup& contacts, const CalendarSource& calendar, JobClient& client,
                      Platform::Store::Context& context, const Clock& clock, SettingsSource settings,
                      std::shared_ptr<AnalyticsSink> analytics, Platform::UserDefaults defaults, QTimeZone timeZone);
    ~EngineCoordinator();
    EngineCoordinator(const EngineCoordinator&) = delete;
    EngineCoordinator& operator=(const EngineCoordinator&) = delete;

    // One whole run; a call while a run is in progress returns at once. Never throws: an unexpected
    // exception ends the run with a failed runFinished line and leaves the engine ready for the next.
    QCoro::Task<> runOnce();

    // Of the last run, once runOnce has returned.
    const PendingOutcomes& lastOutcomes() const { return m_lastOutcomes; }
    const std::optional<FailureCode>& lastFailure() const { return m_lastFailure; }
    const std::optional<Platform::Date>& deferredUntil() const { return m_deferredUntil; }

    static void noteUpdateRequired(Platform::UserDefaults& defaults)
    {
        StatusBookkeeping::noteUpdateRequired(defaults);
    }
    static void versionCheckPassed(Platform::Store::Context& context, Platform::UserDefaults& defaults)
    {
        StatusBookkeeping::versionCheckPassed(context, defaults);
    }
    static void clearBlocker(Blocker blocker, Platform::Store::Context& context)
    {
        StatusBookkeeping::clearBlocker(blocker, context);
    }

private:
    struct Finish;
    QCoro::Task<> runSteps(Liveness::Token alive);
    // The settings closure is called once for both runners' first settings.
    EngineCoordinator(EngineSettings initial, LocalStore& store, std::optional<MessagesReader> messages,
                      std::optional<MailReader> mail, const ContactsLookup& contacts, const CalendarSource& calendar,
                      JobClient& client, Platform::Store::Context& context, const Clock& clock,
                      SettingsSource settings, std::shared_ptr<AnalyticsSink> analytics,
                      Platform::UserDefaults defaults, QTimeZone timeZone);
    // False when the coordinator went while the account was asked for.
    QCoro::Task<bool> identify(std::shared_ptr<MacStatus> status);
    void reportReaderHealth(const IngestReport& report, MacStatus& status);
    std::optional<PlanMode> choosePlanMode(Platform::Date now, bool addedActiveToday) const;
    // Saves the status record, then sends the run's events and log lines, also when the coordinator
    // goes while the save is written.
    QCoro::Task<> finish(const Finish& finish, std::shared_ptr<MacStatus> status);

    LocalStore& m_store;
    Ingest m_ingest;
    TriageRunner m_triage;
    PlanRunner m_planner;
    PendingProcessor m_pending;
    JobClient& m_client;
    Platform::Store::Context& m_context;
    const Clock& m_clock;
    SettingsSource m_settings;
    std::shared_ptr<AnalyticsSink> m_analytics;
    Platform::UserDefaults m_defaults;
    QTimeZone m_timeZone;
    StatusBookkeeping m_books;
    bool m_identified = false;
    std::map<SourceCode, ReaderHealth> m_reportedHealth;
    bool m_running = false;
    std::optional<Platform::Date> m_deferredUntil;
    std::optional<FailureCode> m_lastFailure;
    PendingOutcomes m_lastOutcomes;
    Liveness m_liveness;
};

} // namespace Halvorn
