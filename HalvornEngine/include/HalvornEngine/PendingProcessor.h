#pragma once

#include "HalvornEngine/Liveness.h"
#include "HalvornEngine/PlanRunner.h"

#include <HalvornModel/ModelEnums.h>
#include <HalvornModel/RequestStages.h>
#include <PlatformFoundation/Date.h>

#include <QCoro/QCoroFwd>
#include <QHash>
#include <QSet>
#include <QUuid>

#include <memory>
#include <optional>
#include <vector>

namespace Platform::Store {
class Context;
}

namespace Halvorn {

class Clock;
class PendingAction;

// A snapshot of one open request, taken before the plan call so that decisions do not rest on records
// that sync may change while the call is out.
struct PendingItem {
    QUuid id;
    PendingKind kind = PendingKind::answer;
    std::optional<QUuid> questionID;
    Platform::Date createdAt;

    friend bool operator==(const PendingItem&, const PendingItem&) = default;
};

using PendingOutcomes = QHash<QUuid, RequestOutcome>;

// Settles the phone's requests (answered questions, re-plans) once per engine run: at most one plan
// call, re-plans held back for a cooldown after the last plan call, and every settled request stamped
// with its outcome. Requests it cannot settle yet stay open for a later run.
class PendingProcessor final {
public:
    static constexpr double replanCooldown = RequestStages::replanCooldownSeconds;
    static constexpr qint64 giveUpAfterPlanFailures = 2;

    // The planner, context and clock are not owned and must outlive the processor.
    PendingProcessor(PlanRunner& planner, Platform::Store::Context& context, const Clock& clock);

    // `replannedAt` is when this engine run's own plan call began, given only when that plan succeeded
    // and was not skipped; re-plan requests made at or before it are covered by that plan. Never throws.
    QCoro::Task<PendingOutcomes> run(std::optional<Platform::Date> replannedAt);

    // Of the last run: its plan call's report, when it made one.
    const std::optional<PlanReport>& lastPlan() const { return m_lastPlan; }
    // When the requests the last run left open should be looked at again.
    const std::optional<Platform::Date>& deferredUntil() const { return m_deferredUntil; }
    // Until when the last run held re-plans back after the last plan call.
    const std::optional<Platform::Date>& cooldownUntil() const { return m_cooldownUntil; }

private:
    QCoro::Task<PendingOutcomes> handlePlanFailure(std::vector<PendingItem> items, QSet<QUuid> keptBack);
    // Stamps the requests with their outcome and saves; empty when the save failed (rolled back).
    QCoro::Task<PendingOutcomes> mark(std::vector<PendingItem> items, RequestOutcome outcome);

    PlanRunner& m_planner;
    Platform::Store::Context& m_context;
    const Clock& m_clock;
    std::optional<PlanReport> m_lastPlan;
    std::optional<Platform::Date> m_deferredUntil;
    std::optional<Platform::Date> m_cooldownUntil;
    QHash<QUuid, std::shared_ptr<PendingAction>> m_syncedByID;
    // The questions of the last run whose task is active: their answers are the ones a plan can use.
    QSet<QUuid> m_answeredQuestionIDs;
    Liveness m_liveness;
};

} // namespace Halvorn
