#pragma once

#include <PlatformPrivacy/Authorization.h>

#include <QCoro/QCoroTask>

#include <functional>

namespace Halvorn {

// Starts a platform access request and suspends until it answers. The platform may call the completion
// on any thread and more than once: only the first call counts, and the caller resumes once, on its own
// thread. Throws PermissionRequestError when the platform reports an error or drops the request unanswered.
QCoro::Task<bool> awaitAccessRequest(std::function<void(Platform::AccessCompletion)> start);

} // namespace Halvorn
