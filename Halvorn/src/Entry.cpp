#include "HalvornShell/Entry.h"

#include "HalvornShell/DemoFolders.h"
#include "HalvornShell/HalvornApp.h"
#include "HalvornShell/MacAppDelegate.h"
#include "HalvornShell/PlatformChoice.h"
#include "HalvornShell/WindowSnapshots.h"
#include "HalvornShell/Windows.h"

#include <HalvornMacUI/model/AppModel.h>
#include <HalvornMacUI/app/DesktopLook.h>
#include <HalvornModel/AppFolders.h>
#include <HalvornTelemetry/Log.h>
#include <PlatformDefaults/UserDefaults.h>
#include <PlatformDesktop/DesktopAppearance.h>
#include <PlatformDesktop/LifeCycle.h>
#include <PlatformDesktop/SingleInstance.h>
#include <PlatformDesktop/Windows.h>
#include <PlatformFoundation/SerialThread.h>
#include <PlatformFoundation/Turns.h>
#include <PlatformView/Symbols.h>

#include <QApplication>
#include <QDir>
#include <QPointer>

#include <cstdio>
#include <memory>

namespace Halvorn {

namespace {
const QString snapshotFolderKey = QStringLiteral("HalvornDemoSnapshotDir");
}

int runApplication(int& argc, char** argv)
{
    choosePlatformPlugin();
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Halvorn"));
    Platform::UserDefaults::setArguments(QApplication::arguments());
    const Platform::UserDefaults standard = Platform::UserDefaults::standard(appFolders());
    const bool demo = standard.boolValue(AppModel::demoLaunchKey).value_or(false);

    Platform::Desktop::LifeCycle lifeCycle(application);
    // The demo is an instance of its own: it runs beside the live application.
    Platform::Desktop::SingleInstance instance(demo ? QStringLiteral("halvorn-demo") : QStringLiteral("halvorn"));
    switch (instance.start()) {
    case Platform::Desktop::SingleInstance::Outcome::primary:
        break;
    case Platform::Desktop::SingleInstance::Outcome::handedOff:
        // Without this a start from a terminal would seem to do nothing at all.
        std::printf("%s\n", demo ? "The Halvorn demo is already running; brought its window forward."
                                  : "Halvorn is already running; brought its window forward.");
        return 0;
    case Platform::Desktop::SingleInstance::Outcome::failed:
        std::fprintf(stderr, "%s\n", qPrintable(instance.error()));
        return 1;
    }

    if (demo)
        DemoFolders::removeStale(QDir::tempPath(), Platform::Date::wallNow());

    std::unique_ptr<HalvornApp> app = std::make_unique<HalvornApp>(demo, lifeCycle, QApplication::arguments());
    if (app->exitStatus())
        return *app->exitStatus();

    std::unique_ptr<WindowSnapshots> snapshots;
    if (demo) {
        if (const std::optional<QString> folder = standard.string(snapshotFolderKey); folder && !folder->isEmpty())
            snapshots = std::make_unique<WindowSnapshots>(*folder);
    }

    Platform::View::Symbols::installIconTheme();
    // Asked without waiting: the windows open in the defaults and follow the desktop once it answers.
    Platform::Desktop::DesktopAppearance appearance;
    const DesktopLook look(appearance);
    MacAppDelegate::install(lifeCycle, instance);
    Platform::Desktop::WindowRegistry registry;
    const QPointer<QObject> scenes = installWindows(lifeCycle, registry, *app->model());

    const int status = QApplication::exec();
    // The status item goes first: its tray icon's window is Qt's own top-level widget, which the tray
    // icon deletes itself; deleted with the windows below, it would be deleted twice.
    delete scenes.data();
    // Windows go before the model they show. A window takes its own top-level children (menus,
    // popups) with it, so only those still alive are deleted.
    QList<QPointer<QWidget>> windows;
    for (QWidget* window : QApplication::topLevelWidgets())
        windows.push_back(window);
    for (const QPointer<QWidget>& window : windows)
        delete window.data();
    snapshots.reset();
    app.reset();
    // Work waiting for a turn of the loop that has ended (a sync operation, those waiting for its end)
    // would stay suspended for ever with all it holds: it goes on now, with the model gone, and stops
    // where it looks at the end; what it queued for a writer goes with the drain below.
    Platform::Turns::endAll();
    // A save handed to a writer by a coroutine still suspended when the event loop ended (an engine
    // save in flight at logout) has no owner left to end its writer: every writer finishes its work
    // here, before the process ends under it.
    Platform::SerialThread::drainAll();
    Log::install(nullptr, [] { return Platform::Date::wallNow(); });
    return status;
}

} // namespace Halvorn
