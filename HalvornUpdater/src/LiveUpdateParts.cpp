#include "HalvornUpdater/UpdateParts.h"

#include "HalvornUpdater/InstallLocation.h"
#include "HalvornUpdater/PackageVerifier.h"
#include "HalvornUpdater/URLSessionDownloader.h"

#include <HalvornEngine/SystemClock.h>
#include <HalvornModel/AppFolders.h>
#include <PlatformBundle/Bundle.h>
#include <PlatformDesktop/BootTimeScheduler.h>
#include <PlatformDesktop/NewInstance.h>

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QProcessEnvironment>
#include <QTimer>

#include <QCoroSignal>

#include <list>
#include <unistd.h>

namespace Halvorn {

namespace {

// The sleeps now waiting, each with the function that ends it early. Main thread only.
std::list<std::function<void()>>& waitingSleeps()
{
    static std::list<std::function<void()>> sleeps;
    return sleeps;
}

bool isSessionVariable(const QString& name)
{
    static const QStringList exact{QStringLiteral("HOME"),        QStringLiteral("USER"),
                                   QStringLiteral("LOGNAME"),     QStringLiteral("LANG"),
                                   QStringLiteral("LANGUAGE"),    QStringLiteral("TZ"),
                                   QStringLiteral("DISPLAY"),     QStringLiteral("WAYLAND_DISPLAY"),
                                   QStringLiteral("XAUTHORITY"),  QStringLiteral("DBUS_SESSION_BUS_ADDRESS")};
    return exact.contains(name) || name.startsWith(QLatin1String("LC_")) || name.startsWith(QLatin1String("XDG_"));
}

} // namespace

QString liveStagingRoot(const QString& home)
{
    QString cache = qEnvironmentVariable("XDG_CACHE_HOME");
    if (cache.isEmpty() || !QDir::isAbsolutePath(cache))
        cache = home + QStringLiteral("/.cache");
    return QDir::cleanPath(cache + QStringLiteral("/com.halvorn.mac/Updates"));
}

QMap<QString, QString> sessionEnvironment()
{
    QMap<QString, QString> out;
    const QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const QString& name : environment.keys())
        if (isSessionVariable(name))
            out.insert(name, environment.value(name));
    return out;
}

QCoro::Task<> continuousSleep(double seconds)
{
    QTimer wake;
    wake.setSingleShot(true);
    const std::shared_ptr<Platform::Desktop::BootTimeScheduler> scheduler = Platform::Desktop::BootTimeScheduler::shared();
    const Platform::Scheduler::Token token = scheduler->schedule(seconds, [&wake] { wake.start(0); });
    auto& sleeps = waitingSleeps();
    const auto entry = sleeps.insert(sleeps.end(), [&wake] { wake.start(0); });
    co_await qCoro(&wake, &QTimer::timeout);
    sleeps.erase(entry);
    scheduler->cancel(token);
}

void cancelAllSleeps()
{
    for (const auto& cancel : waitingSleeps())
        cancel();
}

UpdateParts UpdateParts::live(std::shared_ptr<AnalyticsSink> analytics)
{
    const std::optional<Platform::Bundle> bundle = Platform::Bundle::main();
    UpdateParts parts;
    parts.bundleURL = bundle ? bundle->rootPath() : QCoreApplication::applicationDirPath();
    const std::optional<QString> executable = bundle ? bundle->executablePath() : std::nullopt;
    parts.home = QDir::homePath();
    parts.stagingRoot = liveStagingRoot(parts.home);
    parts.pid = static_cast<qint32>(::getpid());
    parts.runningVersion = bundle ? bundle->infoString(QStringLiteral("CFBundleShortVersionString")).value_or(QString())
                                  : QString();
    parts.downloader = std::make_shared<URLSessionDownloader>();
    parts.signature = std::make_shared<DeveloperIDSignature>(
        bundle ? DeveloperIDSignature::trustedBy(*bundle) : DeveloperIDSignature(QByteArray()));
    parts.origin = UpdateOrigin{QStringLiteral("https"),
                                bundle ? bundle->infoString(QStringLiteral("HalvornUpdateHost")).value_or(QString())
                                       : QString(),
                                std::nullopt};
    // Where the bundle lies now: /proc/self/exe follows a move of the running application.
    parts.block = [bundleURL = parts.bundleURL, stagingRoot = parts.stagingRoot, home = parts.home] {
        const auto current = Platform::Bundle::main();
        return InstallLocation::blockReason(current ? current->rootPath() : bundleURL, stagingRoot, home,
                                            InstallFileSystem::live());
    };
    parts.swap = &BundleSwap::swap;
    // The script starts the new version itself, which needs the session to find its home and display.
    parts.launchHelper = [](const UpdateHelper::Arguments& arguments, const QString& versionFolder) {
        UpdateHelper::launch(arguments, versionFolder, sessionEnvironment());
    };
    parts.otherInstance = [executable, pid = parts.pid] {
        return executable ? OtherInstances::isRunning(*executable, pid) : false;
    };
    parts.terminate = [] {
        // Queued, so that a quit asked before the event loop runs still ends it once it does.
        QMetaObject::invokeMethod(QCoreApplication::instance(), &QCoreApplication::quit, Qt::QueuedConnection);
    };
    parts.relaunchInstalled = [](const QString& installed) {
        const auto target = Platform::Bundle(installed).executablePath();
        Platform::Desktop::startNewInstance(target.value_or(installed + QStringLiteral("/Contents/MacOS/Halvorn")), {});
    };
    parts.defaults = Platform::UserDefaults::standard(appFolders());
    parts.analytics = std::move(analytics);
    parts.now = [] { return SystemClock().now(); };
    parts.sleep = &continuousSleep;
    if (QCoreApplication::instance()) {
        static bool hooked = false;
        if (!hooked) {
            hooked = true;
            QObject::connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, &cancelAllSleeps);
        }
    }
    return parts;
}

} // namespace Halvorn
