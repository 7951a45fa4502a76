#include "AccessRequest.h"

#include "HalvornSystem/PermissionProbe.h"

#include <QCoro/QCoroFuture>
#include <QFuture>
#include <QPromise>

#include <atomic>
#include <memory>
#include <optional>

namespace Halvorn {

namespace {

struct Answer {
    std::atomic_bool given{false};
    bool granted = false;
    std::optional<Platform::StoreError> error;
};

// Only the completion holds the promise: when the platform drops it unanswered, the promise goes with it,
// which cancels the future and wakes the caller instead of leaving it suspended for ever.
QFuture<void> start(const std::function<void(Platform::AccessCompletion)>& request, std::shared_ptr<Answer> answer)
{
    auto promise = std::make_shared<QPromise<void>>();
    QFuture<void> answered = promise->future();
    promise->start();
    request([answer = std::move(answer), promise](bool granted, std::optional<Platform::StoreError> error) {
        if (answer->given.exchange(true))
            return;
        answer->granted = granted;
        answer->error = std::move(error);
        // Finishing publishes the fields above to the thread that resumes.
        promise->finish();
    });
    return answered;
}

} // namespace

QCoro::Task<bool> awaitAccessRequest(std::function<void(Platform::AccessCompletion)> request)
{
    auto answer = std::make_shared<Answer>();
    co_await start(request, answer);
    if (!answer->given.load())
        throw PermissionRequestError(QStringLiteral("the access request ended without an answer"));
    if (answer->error)
        throw PermissionRequestError(answer->error->message);
    co_return answer->granted;
}

} // namespace Halvorn
