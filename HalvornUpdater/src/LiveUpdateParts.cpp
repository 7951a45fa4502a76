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

#include <PlatformFoundation/TimerTimeout.h>
#include <QCoroTask>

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

const QLatin1String besideBundle("/.halvorn-staging/com.halvorn.mac/Updates");

// What the relaunch script reads for itself; nothing the application or its next version needs.
bool isScriptVariable(const QString& name)
{
    return name == QLatin1String("HALVORN_OPEN") || name == QLatin1String("HALVORN_EXIT_WAIT")
        || name == QLatin1String("HALVORN_MARKER_WAIT");
}

} // namespace

QString liveStagingRoot(const QString& home, const QString& bundle)
{
    QString cache = qEnvironmentVariable("XDG_CACHE_HOME");
    if (cache.isEmpty() || !QDir::isAbsolutePath(cache))
        cache = home + QStringLiteral("/.cache");
    const QString inCache = QDir::cleanPath(cache + QStringLiteral("/com.halvorn.mac/Updates"));
    // The swap is one rename, which cannot cross file systems: with the cache elsewhere (a tmpfs, say)
    // the update is staged beside the bundle instead.
    QString applications = QFileInfo(QDir::cleanPath(bundle)).path();
    // A version started from its staging folder (the rollback copy) finds the root it lies in.
    const qsizetype beside = applications.indexOf(besideBundle + u'/');
    if (beside > 0)
        applications = applications.left(beside);
    if (bundle.isEmpty() || !InstallLocation::isApplicationsFolder(applications, home))
        return inCache;
    const InstallFileSystem fileSystem = InstallFileSystem::live();
    const auto cacheVolume = fileSystem.volumeID(inCache);
    const auto bundleVolume = fileSystem.volumeID(applications);
    if (!cacheVolume || !bundleVolume || *cacheVolume == *bundleVolume)
        return inCache;
    return QDir::cleanPath(applications + besideBundle);
}

QMap<QString, QString> relaunchEnvironment()
{
    QMap<QString, QString> out;
    const QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const QString& name : environment.keys())
        if (!isScriptVariable(name))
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
    Platform::TimerTimeout fired(wake);
    co_await fired.next();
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
    parts.stagingRoot = liveStagingRoot(parts.home, bundle ? bundle->rootPath() : QString());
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
    // The script starts the new version itself, which needs what this process was started with: its
    // session, display, input method, proxies, certificates and the user's PATH.
    parts.launchHelper = [](const UpdateHelper::Arguments& arguments, const QString& versionFolder) {
        UpdateHelper::launch(arguments, versionFolder, relaunchEnvironment());
    };
    parts.otherInstance = [executable, pid = parts.pid] {
        return executable ? OtherInstances::isRunning(*executable, pid) : false;
    };
    parts.terminate = [] {
        // Queued, so that a quit asked before the event loop runs still ends it once it does. exit, not
        // quit: quit first closes the windows, and one that refuses its close would keep this process
        // running from the moved bundle.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(), [] { QCoreApplication::exit(0); }, Qt::QueuedConnection);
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
