/*
 * Stores an action as a raw kind, an optional question id and a creation time, with an outcome
 * that may be absent. The typed accessors convert the raw texts on each call.
 */
#include "HalvornModel/PendingAction.h"

namespace Halvorn {

PLATFORM_STORE_DEFINE_ENTITY(PendingAction, HALVORN_PENDING_ACTION_FIELDS)

std::shared_ptr<PendingAction> PendingAction::make(PendingKind kind, std::optional<QUuid> questionID,
                                                   Platform::Date now)
{
    auto action = std::make_shared<PendingAction>();
    action->setKindRaw(Platform::rawValue(kind));
    // Empty when the action belongs to no question.
    action->setQuestionID(questionID);
    action->setCreatedAt(now);
    return action;
}

PendingKind PendingAction::kind() const
{
    // Unknown text reads as answer.
    return pendingKindFromStored(kindRaw());
}

void PendingAction::setKind(PendingKind kind)
{
    setKindRaw(Platform::rawValue(kind));
}

std::optional<RequestOutcome> PendingAction::outcome() const
{
    return requestOutcomeFromStored(outcomeRaw());
}

void PendingAction::setOutcome(std::optional<RequestOutcome> outcome)
{
    // An empty outcome clears the stored text, and outcome() then returns empty again.
    setOutcomeRaw(outcome ? std::optional<QString>(Platform::rawValue(*outcome)) : std::nullopt);
}

} // namespace Halvorn
