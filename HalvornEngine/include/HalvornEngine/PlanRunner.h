#pragma once

#include "HalvornEngine/EngineSettings.h"
#include "HalvornEngine/Liveness.h"

#include <HalvornJobs/PlanWire.h>
#include <HalvornJobs/WireEnums.h>
#include <HalvornTelemetry/AnalyticsCodes.h>
#include <PlatformCalendar/DateInterval.h>
#include <PlatformDefaults/UserDefaults.h>
#include <PlatformFoundation/Date.h>

#include <QCoro/QCoroFwd>
#include <QDate>
#include <QHash>
#include <QSet>
#include <QString>
#include <QTimeZone>
#include <QUuid>

#include <memory>
#include <optional>
#include <vector>

namespace Platform::Store {
class Context;
}

namespace Halvorn {

class CalendarSource;
class Clock;
class JobClient;
class LocalStore;
class RefMap;
class TaskItem;

// What one plan run did. A skipped run and one whose usage could not be recorded still succeeded.
struct PlanReport {
    // PlanSlot records written for today; 0 when none were.
    int slotCount = 0;
    std::optional<FailureCode> failure;
    // The store carries a newer format: nothing was written.
    bool storeBlocked = false;
    // Reading the tasks or questions, or applying and saving the answer, failed.
    bool storeFailed = false;
    // The usage record could not be written; the run went on.
    bool localStoreFailed = false;
    // A re-plan with no working time left today: nothing was sent.
    bool skipped = false;
    // The plan back-off was in force: nothing was sent.
    bool backedOff = false;

    bool succeeded() const { return !failure && !storeBlocked && !storeFailed && !backedOff; }

    friend bool operator==(const PlanReport&, const PlanReport&) = default;
};

// Runs the backend's plan job for the user's open tasks and turns its answer into task changes, today's
// plan slots and one activity entry. One runner lives as long as the engine; runs never overlap.
class PlanRunner final {
public:
    static constexpr int maxTasks = 60;
    static constexpr const char* failureKey = "plan";
    static constexpr const char* lastPlanCallKey = "lastPlanCallAt";

    // The client, calendar source, context, clock and local store are not owned and must outlive the
    // runner. Without a local store no usage and no back-off is kept; without user defaults the time of
    // the last call is neither written nor read.
    PlanRunner(JobClient& client, const CalendarSource& calendarSource, Platform::Store::Context& context,
               const Clock& clock, EngineSettings settings, LocalStore* store, QTimeZone timeZone,
               std::optional<Platform::UserDefaults> defaults);

    // The engine hands in the current settings before each run.
    void setSettings(EngineSettings settings) { m_settings = std::move(settings); }
    const EngineSettings& settings() const { return m_settings; }
    const QTimeZone& timeZone() const { return m_timeZone; }

    // Never throws: everything the run has to say is in the report. `refine` names the tasks whose
    // questions were answered; it is empty for morning plans and re-plans.
    QCoro::Task<PlanReport> run(PlanMode mode, QSet<QUuid> refine);

    // The end of the plan back-off when it lies after now.
    std::optional<Platform::Date> retryAt() const;
    // When the last plan call was answered.
    std::optional<Platform::Date> lastPlanCallAt() const;
    // Plan failures in a row; 0 when none are known.
    qint64 failureCount() const;
    // "YYYY-MM-DD" of the day on which `date` falls in `zone`; a part that cannot be had counts as 0.
    static QString dayKey(Platform::Date date, const QTimeZone& zone);

    // The active tasks a request carries: the refine set decides only who is among the first
    // maxTasks; they are listed in plan order. Throws the store's error.
    std::vector<std::shared_ptr<TaskItem>> tasksToPlan(const QSet<QUuid>& refine);
    // The non-empty answers of each given task's questions, oldest question first. Throws the store's error.
    QHash<QUuid, std::vector<QString>> answersByTask(const QSet<QUuid>& taskIDs);

    // Turns an answer into task changes, today's slots (only with a window) and one planMade entry in
    // the context, unsaved: the caller saves them, with no turn of the event loop in between. Gives the
    // number of slots written. Throws the store's error; the caller rolls back.
    int applyResponse(const PlanResponse& response, PlanMode mode, const QSet<QUuid>& refine,
                      const RefMap& references, const std::optional<Platform::DateInterval>& window,
                      const QSet<int>& placeable, const std::vector<Platform::DateInterval>& busy,
                      Platform::Date now);

    // Counts one more plan failure in the local store, when there is one, before the run goes on; a
    // failed write is let go.
    QCoro::Task<void> recordPlanFailure();

private:
    struct Prepared;
    Prepared prepare(PlanMode mode, const QSet<QUuid>& refine, const std::optional<Platform::DateInterval>& window,
                     Platform::Date now);

    JobClient& m_client;
    const CalendarSource& m_calendarSource;
    Platform::Store::Context& m_context;
    const Clock& m_clock;
    EngineSettings m_settings;
    LocalStore* m_store;
    QTimeZone m_timeZone;
    std::optional<Platform::UserDefaults> m_defaults;
    Liveness m_liveness;
};

} // namespace Halvorn
