/*
 * Works out the one line to show about the user's requests, from the open ones, the recently
 * processed ones and what this device knows of its own. lineState tries three sources in order:
 * own requests still open, then open requests of any origin, and last the newest outcome reported
 * for an own request. stage answers for a single ID and is the test lineState uses to tell own
 * requests from others. The functions keep no state and change no record.
 */
#include "HalvornModel/RequestStages.h"

#include "HalvornModel/PendingAction.h"

namespace Halvorn::RequestStages {

using Platform::Date;

namespace {

// The newest outcome the Mac reported for one of this device's requests since its status record
// last changed, skipping "nothing to plan", which tells the user nothing.
struct Outcome {
    Date at;
    RequestOutcome outcome;
    PendingKind kind;
};

std::optional<Outcome> latestOwnOutcome(std::span<const std::shared_ptr<PendingAction>> recent,
                                        const RequestSignals& requestSignals)
{
    // Without this date no outcome is dropped for its age. With it, an outcome at exactly that
    // time is dropped too, because the test below asks for strictly later.
    const std::optional<Date> since = requestSignals.macStatusUpdatedAt;
    std::optional<Outcome> latest;
    for (const std::shared_ptr<PendingAction>& request : recent) {
        if (!requestSignals.ownIDs.contains(request->id()))
            continue;
        const auto at = request->statusAt();
        if (!at)
            continue;
        const auto outcomeRaw = request->outcomeRaw();
        const auto outcome = outcomeRaw ? Platform::fromRaw<RequestOutcome>(*outcomeRaw) : std::nullopt;
        if (!outcome)
            continue;
        const PendingKind kind = pendingKindFromStored(request->kindRaw());
        if ((since && !(*at > *since)) || *outcome == RequestOutcome::nothingToPlan)
            continue;
        // Strictly later, so that of several at the same time the first in the list wins.
        if (!latest || *at > latest->at)
            latest = Outcome{*at, *outcome, kind};
    }
    return latest;
}

} // namespace

std::optional<RequestStage> stage(const QUuid& requestID, const RequestSignals& requestSignals)
{
    // Ownership is tested first, so an ID found only among the sent ones still has no stage.
    if (!requestSignals.ownIDs.contains(requestID))
        return std::nullopt;
    return requestSignals.sentIDs.contains(requestID) ? RequestStage::sent : RequestStage::notSent;
}

std::vector<std::shared_ptr<PendingAction>> recentlyProcessed(std::span<const std::shared_ptr<PendingAction>> requests,
                                                              Date now)
{
    std::vector<std::shared_ptr<PendingAction>> recent;
    for (const std::shared_ptr<PendingAction>& request : requests) {
        const auto processedAt = request->processedAt();
        // The window includes its far edge, and a request without a processing time is left out.
        if (processedAt && now.secondsSince(*processedAt) <= recentWindowSeconds)
            recent.push_back(request);
    }
    return recent;
}

LineState lineState(std::span<const std::shared_ptr<PendingAction>> open,
                    std::span<const std::shared_ptr<PendingAction>> recent,
                    const std::optional<RequestSignals>& requestSignals)
{
    const WaitingSummary summary = Waiting::summary(open);
    // Without signals own requests cannot be told from others, so only the summary is shown and
    // `recent` is not looked at.
    if (!requestSignals)
        return summary.isEmpty() ? LineState(LineState::Nothing{}) : LineState(LineState::Today{summary});

    bool anyOwn = false;
    // One unsent own request turns this false for good: sent, notSent, sent gives notSent. The
    // starting value counts only once anyOwn is set.
    bool allSent = true;
    for (const std::shared_ptr<PendingAction>& request : open) {
        const auto own = stage(request->id(), *requestSignals);
        if (!own)
            continue;
        anyOwn = true;
        allSent = allSent && *own == RequestStage::sent;
    }
    if (anyOwn)
        return LineState::Stage{summary, allSent ? RequestStage::sent : RequestStage::notSent};
    if (!summary.isEmpty())
        return LineState::Today{summary};

    // Reached only when no own request is open and the summary is empty, so an old outcome does
    // not cover something still waiting.
    const std::optional<Outcome> latest = latestOwnOutcome(recent, *requestSignals);
    if (!latest)
        return LineState::Nothing{};
    switch (latest->outcome) {
    case RequestOutcome::planned:
        return LineState::Updating{latest->at};
    case RequestOutcome::gaveUp:
        return LineState::CouldNotPlan{latest->kind};
    // latestOwnOutcome already drops this outcome; the case keeps the switch complete for the enum
    // values it names.
    case RequestOutcome::nothingToPlan:
        break;
    }
    return LineState::Nothing{};
}

} // namespace Halvorn::RequestStages
