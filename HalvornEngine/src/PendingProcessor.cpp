/*
 * Settles the stored pending actions that have no processed date yet. run() loads them oldest
 * first, finds the active tasks whose questions were answered, and asks the planner to refine
 * those tasks; without such tasks it asks for a replan if a request for one is due. mark() then
 * writes the outcome and the processed date, which keeps the action out of the next fetch. Actions
 * left unmarked stay in the store and come up again in a later run.
 */
#include "HalvornEngine/PendingProcessor.h"

#include "HalvornEngine/Clock.h"
#include "OwnSave.h"

#include <QCoro/QCoroTask>
#include <HalvornModel/PendingAction.h>
#include <HalvornModel/StoreFormat.h>
#include <HalvornModel/TaskItem.h>
#include <HalvornModel/TaskQuestion.h>
#include <PlatformStore/Context.h>
#include <PlatformStore/StoreError.h>

#include <algorithm>

namespace Halvorn {

using Platform::Date;
using Platform::Store::Predicate;
using Platform::Store::Record;
using Platform::Store::StoreError;

PendingProcessor::PendingProcessor(PlanRunner& planner, Platform::Store::Context& context, const Clock& clock)
    : m_planner(planner)
    , m_context(context)
    , m_clock(clock)
{
}

QCoro::Task<PendingOutcomes> PendingProcessor::run(std::optional<Date> replannedAt)
{
    // The processor may be destroyed while the planner is at work, so the token is checked before
    // any member is touched again.
    const Liveness::Token alive = m_liveness.token();
    m_lastPlan.reset();
    m_deferredUntil.reset();
    m_cooldownUntil.reset();
    if (!StoreFormat::isCompatible(m_context))
        co_return PendingOutcomes{};

    std::vector<PendingItem> items;
    QSet<QUuid> activeTaskIDs;
    try {
        const std::vector<std::shared_ptr<PendingAction>> actions = m_context.fetch<PendingAction>(
            {.predicate = PendingAction::Key::processedAt.isAbsent(), .sortBy = {PendingAction::Key::createdAt}});
        m_syncedByID.clear();
        for (const auto& action : actions) {
            // Of several records with one id the oldest is taken, as the fetch is sorted by
            // creation; the rest stay unprocessed for a later run.
            if (m_syncedByID.contains(action->id()))
                continue;
            m_syncedByID.insert(action->id(), action);
            items.push_back(PendingItem{action->id(), action->kind(), action->questionID(), action->createdAt()});
        }

        QSet<QUuid> questionIDs;
        for (const PendingItem& item : items) {
            if (item.kind == PendingKind::answer && item.questionID)
                questionIDs.insert(*item.questionID);
        }
        std::vector<std::shared_ptr<TaskQuestion>> questions;
        QSet<QUuid> taskIDs;
        if (!questionIDs.isEmpty()) {
            questions = m_context.fetch<TaskQuestion>({.predicate = Predicate::matching([&](const Record& record) {
                return questionIDs.contains(static_cast<const TaskQuestion&>(record).id());
            })});
            for (const auto& question : questions) {
                if (const std::optional<QUuid> taskID = question->taskID())
                    taskIDs.insert(*taskID);
            }
        }
        if (!taskIDs.isEmpty()) {
            const QString active = Platform::rawValue(TaskStatus::active);
            for (const auto& task : m_context.fetch<TaskItem>({.predicate = TaskItem::Key::statusRaw == active})) {
                if (taskIDs.contains(task->id()))
                    activeTaskIDs.insert(task->id());
            }
        }
        // mark() reads this set later: an answer whose task is no longer active, or whose question
        // was not found, is settled as nothingToPlan.
        m_answeredQuestionIDs.clear();
        for (const auto& question : questions) {
            const std::optional<QUuid> taskID = question->taskID();
            if (taskID && activeTaskIDs.contains(*taskID))
                m_answeredQuestionIDs.insert(question->id());
        }
    } catch (const StoreError&) {
        // Nothing of the engine's to give up yet; what else the context holds is someone else's.
        co_return PendingOutcomes{};
    }

    if (items.empty())
        co_return PendingOutcomes{};

    std::vector<PendingItem> dueReplans;
    // A replan request is due only when it is newer than replannedAt. With replannedAt at 10:00, a
    // request from 9:50 is already covered and causes no call, while one from 10:05 is due;
    // without a value every request is due.
    for (const PendingItem& item : items) {
        if (item.kind == PendingKind::replan && (!replannedAt || item.createdAt > *replannedAt))
            dueReplans.push_back(item);
    }
    QSet<QUuid> dueIDs;
    for (const PendingItem& item : dueReplans)
        dueIDs.insert(item.id);

    if (!activeTaskIDs.isEmpty()) {
        // This one pass settles the replan requests as well, so it comes before them and the
        // cooldown is not looked at.
        PlanReport plan = co_await m_planner.run(PlanMode::refine, activeTaskIDs);
        if (!alive)
            co_return PendingOutcomes{};
        m_lastPlan = std::move(plan);
        if (m_lastPlan->succeeded())
            co_return co_await mark(items, RequestOutcome::planned);
        QSet<QUuid> all;
        for (const PendingItem& item : items)
            all.insert(item.id);
        co_return co_await handlePlanFailure(items, all);
    }

    if (dueReplans.empty())
        co_return co_await mark(items, RequestOutcome::planned);

    // If the cooldown were 600 seconds and the last call at 12:00, a run at 12:04 would defer to
    // 12:10; at 12:10 exactly the replan goes ahead. Only due replans wait, since the other items
    // need no new plan.
    const std::optional<Date> lastCall = m_planner.lastPlanCallAt();
    const Date now = m_clock.now();
    // A last call in the future means the clock went back: no cooldown is owed then.
    if (lastCall && *lastCall <= now && now < lastCall->addingSeconds(replanCooldown)) {
        m_deferredUntil = lastCall->addingSeconds(replanCooldown);
        m_cooldownUntil = m_deferredUntil;
        std::vector<PendingItem> rest;
        std::copy_if(items.begin(), items.end(), std::back_inserter(rest),
                     [&](const PendingItem& item) { return !dueIDs.contains(item.id); });
        co_return co_await mark(rest, RequestOutcome::planned);
    }

    PlanReport plan = co_await m_planner.run(PlanMode::replan, {});
    if (!alive)
        co_return PendingOutcomes{};
    m_lastPlan = std::move(plan);
    if (m_lastPlan->succeeded())
        co_return co_await mark(items, m_lastPlan->skipped ? RequestOutcome::nothingToPlan : RequestOutcome::planned);
    // Only the due replans hung on this call; the rest can be settled in spite of the failure.
    co_return co_await handlePlanFailure(items, dueIDs);
}

QCoro::Task<PendingOutcomes> PendingProcessor::handlePlanFailure(std::vector<PendingItem> items, QSet<QUuid> keptBack)
{
    // Without a back-off the failure was not the plan's (an unreachable backend, say): try next run.
    const std::optional<Date> backOffEnd = m_planner.retryAt();
    if (!backOffEnd)
        co_return PendingOutcomes{};
    // At the limit everything is marked gaveUp, the items in keptBack included, so a plan that
    // keeps failing is not asked for forever on their behalf.
    if (m_planner.failureCount() >= giveUpAfterPlanFailures)
        co_return co_await mark(items, RequestOutcome::gaveUp);
    m_deferredUntil = backOffEnd;
    std::vector<PendingItem> rest;
    std::copy_if(items.begin(), items.end(), std::back_inserter(rest),
                 [&](const PendingItem& item) { return !keptBack.contains(item.id); });
    if (rest.empty())
        co_return PendingOutcomes{};
    co_return co_await mark(rest, RequestOutcome::planned);
}

QCoro::Task<PendingOutcomes> PendingProcessor::mark(std::vector<PendingItem> items, RequestOutcome outcome)
{
    // Checked again because the store's format may have changed while the planner was awaited.
    if (!StoreFormat::isCompatible(m_context))
        co_return PendingOutcomes{};
    const Date stamp = m_clock.now();
    PendingOutcomes outcomes;
    // The context outlives the processor.
    Platform::Store::Context& context = m_context;
    Platform::Store::OwnChanges own(context);
    for (const PendingItem& item : items) {
        RequestOutcome chosen = outcome;
        if (item.kind == PendingKind::answer && !(item.questionID && m_answeredQuestionIDs.contains(*item.questionID)))
            chosen = RequestOutcome::nothingToPlan;
        outcomes.insert(item.id, chosen);
        if (const std::shared_ptr<PendingAction> action = m_syncedByID.value(item.id)) {
            action->setProcessedAt(stamp);
            action->setStatusAt(stamp);
            action->setOutcome(chosen);
        }
    }
    // The marks were given up with the failed save, so no outcome is reported and the next run
    // fetches the actions again.
    if (!co_await savedOwnChanges(context, std::move(own)))
        co_return PendingOutcomes{};
    co_return outcomes;
}

} // namespace Halvorn
