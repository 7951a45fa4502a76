#pragma once

#include <HalvornModel/LineState.h>
#include <HalvornModel/RequestSignals.h>
#include <PlatformFoundation/Date.h>

#include <QUuid>
#include <memory>
#include <optional>
#include <span>
#include <vector>

namespace Halvorn {

class PendingAction;

// The rules by which the waiting line tells the user where their requests stand. Pure: they read
// the requests through their observed getters and change nothing.
namespace RequestStages {

// How long a finished request still counts as recent.
inline constexpr double recentWindowSeconds = 86400;
// The Mac re-plans at most once in this many seconds; the engine holds re-plans back by it and the
// waiting line tells the user about it.
inline constexpr double replanCooldownSeconds = 900;

// None when the request is not this device's own; else whether it has been sent.
std::optional<RequestStage> stage(const QUuid& requestID, const RequestSignals& requestSignals);

// The finished requests of the list at most a day old at `now` (also those finished "after" now),
// in the given order.
std::vector<std::shared_ptr<PendingAction>> recentlyProcessed(std::span<const std::shared_ptr<PendingAction>> requests,
                                                              Platform::Date now);

// The line for the open requests and the recent finished ones. Without signals only Today or
// Nothing can result, and the recent list is not looked at.
LineState lineState(std::span<const std::shared_ptr<PendingAction>> open,
                    std::span<const std::shared_ptr<PendingAction>> recent,
                    const std::optional<RequestSignals>& requestSignals);

} // namespace RequestStages

} // namespace Halvorn
