#include "HalvornShell/MacAppDelegate.h"

#include <HalvornMacUI/model/AppModel.h>
#include <HalvornMacUI/app/QuitGuard.h>
#include <PlatformCloud/CloudDatabase.h>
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
    // The cloud database's change notice stands in for a remote notification, so pushes arrive from
    // now on; the connection ends with the model.
    if (model && model->cloudDatabase()) {
        QObject::connect(model->cloudDatabase().get(), &Platform::Cloud::CloudDatabase::changeNoticed, model,
                         [] { applicationDidReceiveRemoteNotification(); });
    }
}

void MacAppDelegate::applicationDidReceiveRemoteNotification()
{
    if (model)
        model->fetchOnPush();
}

bool MacAppDelegate::applicationShouldHandleReopen(bool)
{
    Platform::Logger(QStringLiteral("com.halvorn"), QStringLiteral("app")).log(QStringLiteral("reopen requested"));
    if (onReopen)
        onReopen();
    return false;
}

} // namespace Halvorn
