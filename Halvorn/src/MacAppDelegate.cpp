#include "HalvornShell/MacAppDelegate.h"

#include <HalvornMacUI/QuitGuard.h>
#include <PlatformDesktop/LifeCycle.h>
#include <PlatformDesktop/SingleInstance.h>
#include <PlatformLog/Logger.h>

#include <QCoreApplication>
#include <QTimer>

namespace Halvorn {

void MacAppDelegate::install(Platform::Desktop::LifeCycle& lifeCycle, Platform::Desktop::SingleInstance& instance)
{
    lifeCycle.setShouldTerminate([](std::optional<Platform::Desktop::SystemQuit> reason) {
        const bool ask = onShouldTerminate ? onShouldTerminate() : false;
        return QuitGuard::shouldTerminate(ask, reason);
    });
    QObject::connect(&instance, &Platform::Desktop::SingleInstance::reopenRequested, &lifeCycle,
                     [] { applicationShouldHandleReopen(true); });
    QTimer::singleShot(0, &lifeCycle, &MacAppDelegate::applicationDidFinishLaunching);
}

void MacAppDelegate::applicationDidFinishLaunching()
{
    if (reopensWindow) {
        // After launching has completed, on a later turn of the event loop.
        QTimer::singleShot(0, QCoreApplication::instance(), [] {
            if (onReopen)
                onReopen();
        });
    }
    // Remote notifications have no counterpart here: the push hook listens on the cloud database.
}

bool MacAppDelegate::applicationShouldHandleReopen(bool)
{
    Platform::Logger(QStringLiteral("com.halvorn"), QStringLiteral("app")).log(QStringLiteral("reopen requested"));
    if (onReopen)
        onReopen();
    return false;
}

} // namespace Halvorn
