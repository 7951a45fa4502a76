#pragma once

#include <QtGlobal>
#include <memory>
#include <span>

namespace Halvorn {

class PendingAction;
class TaskQuestion;

// What of the user's requests (answers and re-plans) the Mac has not handled yet.
struct WaitingSummary {
    // Open requests that are not re-plan requests.
    qint64 answers = 0;
    // At least one re-plan request is open.
    bool replan = false;

    bool isEmpty() const { return answers == 0 && !replan; }

    friend bool operator==(const WaitingSummary&, const WaitingSummary&) = default;
};

// Rules over the requests as stored. A request is a re-plan only when its kindRaw is exactly
// "replan"; every other text is an answer, as PendingAction::kind reads it.
namespace Waiting {

// The open (unprocessed) requests of the list, counted.
WaitingSummary summary(std::span<const std::shared_ptr<PendingAction>> requests);

// Whether `request` is an open answer to `question`.
bool isOpenAnswer(const PendingAction& request, const TaskQuestion& question);
bool hasOpenAnswer(const TaskQuestion& question, std::span<const std::shared_ptr<PendingAction>> requests);

} // namespace Waiting

} // namespace Halvorn
