/*
 * Starts a new instance of the application and asks the running one to quit, with the quit
 * question switched off beforehand.
 */
#include "HalvornMacUI/app/Relaunch.h"

#include "HalvornMacUI/app/QuitGuard.h"

#include <PlatformBundle/Bundle.h>
#include <PlatformDesktop/NewInstance.h>
#include <PlatformLog/Logger.h>

#include <QFile>
#include <QMetaObject>
#include <QPointer>

namespace Halvorn::Relaunch {

// Prefers the bundle's executable; without one, it follows the Linux link to the binary of the
// running process.
QString executablePath()
{
    if (const auto bundle = Platform::Bundle::main()) {
        if (const auto executable = bundle->executablePath())
            return *executable;
    }
    return QFile::symLinkTarget(QStringLiteral("/proc/self/exe"));
}

void perform(Platform::Desktop::LifeCycle& lifeCycle)
{
    // Must come before the quit request, or QuitGuard could stop the relaunch with its question.
    QuitGuard::setQuitWithoutAsking();
    const Platform::Desktop::NewInstance started = Platform::Desktop::startNewInstance(executablePath());
    if (!started.pid)
        Platform::Logger(QStringLiteral("com.halvorn"), QStringLiteral("app")).log(QStringLiteral("relaunch failed: ") + started.error);
    QPointer<Platform::Desktop::LifeCycle> target(&lifeCycle);
    // Queued, so the caller finishes before the quit begins. The guarded pointer is checked again
    // when the call runs.
    QMetaObject::invokeMethod(
        &lifeCycle,
        [target] {
            if (target)
                target->requestQuit();
        },
        Qt::QueuedConnection);
}

} // namespace Halvorn::Relaunch
