/*
 * Sums up the requests that are still waiting and finds out whether a question has an answer under
 * way. A request is open as long as it has no processing time. Its kind is judged by the raw text
 * alone: "replan" is a replan, and any other text, known or not, is handled as an answer.
 */
#include "HalvornModel/WaitingSummary.h"

#include "HalvornModel/PendingAction.h"
#include "HalvornModel/TaskQuestion.h"

#include <algorithm>

namespace Halvorn {

namespace {

bool isReplan(const PendingAction& request)
{
    return request.kindRaw() == QLatin1String("replan");
}

} // namespace

namespace Waiting {

WaitingSummary summary(std::span<const std::shared_ptr<PendingAction>> requests)
{
    WaitingSummary result;
    for (const std::shared_ptr<PendingAction>& request : requests) {
        if (request->processedAt())
            continue;
        // Replans collapse into one flag while answers are counted: two replans and one answer
        // give replan true and answers 1.
        if (isReplan(*request))
            result.replan = true;
        else
            ++result.answers;
    }
    return result;
}

bool isOpenAnswer(const PendingAction& request, const TaskQuestion& question)
{
    if (isReplan(request))
        return false;
    const auto questionID = request.questionID();
    // A request without a question ID matches no question.
    return questionID && *questionID == question.id() && !request.processedAt();
}

bool hasOpenAnswer(const TaskQuestion& question, std::span<const std::shared_ptr<PendingAction>> requests)
{
    return std::any_of(requests.begin(), requests.end(),
                       [&question](const auto& request) { return isOpenAnswer(*request, question); });
}

} // namespace Waiting

} // namespace Halvorn
