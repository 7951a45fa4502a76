/*
 * Builds a throwaway home with an installed 1.0.0 and a zipped 1.0.1, and hands the controller
 * parts that record calls and play back scripted outcomes. Paths and the running version are
 * copied when parts() runs, so a test sets them first. The callbacks read the fixture at each
 * call, so flags such as launchFails can change later. They hold a bare pointer to it, so it must
 * outlive their use.
 */
#include <HalvornUpdaterTesting/ControllerFixture.h>

#include <HalvornUpdater/InstallLocation.h>

#include <TestSupport/Oracle.h>

#include <PlatformFoundation/TimerTimeout.h>
#include <QCoroTask>
#include <QDir>
#include <QFile>
#include <QTest>

namespace UpdaterTest {

using namespace Halvorn;

QCoro::Task<bool> CopyingDownloader::download(QUrl from, QString to)
{
    // Noted before the outcome is known, so failed attempts count as requests too.
    requested << from;
    if (!succeeds)
        co_return false;
    // QFile::copy refuses to overwrite, so a file left at the target would make the copy fail.
    QFile::remove(to);
    co_return QFile::copy(archive, to);
}

ControllerFixture::ControllerFixture()
{
    home = dir.filePath(QStringLiteral("home"));
    root = home + QStringLiteral("/.cache/com.halvorn.mac/Updates");
    installed = makeBundle(home + QStringLiteral("/Applications"), QStringLiteral("1.0.0"));
    bundleURL = installed;
    prepareArchive(QStringLiteral("1.0.1"));
    sleepGate.setSingleShot(true);
}

ControllerFixture::~ControllerFixture()
{
    // The waiter resumes from a queued call on the gate, delivered here while the gate still exists;
    // the controller it would report to is gone by now and is held only weakly.
    QMetaObject::invokeMethod(&sleepGate, "timeout", Qt::DirectConnection);
    QCoreApplication::processEvents();
}

void ControllerFixture::prepareArchive(const QString& version)
{
    // Source folder and zip carry the version in their names, so preparing 1.0.2 leaves the files
    // of 1.0.1 alone.
    const QString source = dir.filePath(QStringLiteral("source-") + version);
    const QString bundle = makeBundle(source, version);
    const QString zip = dir.filePath(QStringLiteral("update-") + version + QStringLiteral(".zip"));
    zipTree(bundle, zip);
    downloader->archive = zip;
    // sha256sum prints 64 hex digits and then the file name; only the digits are kept.
    archiveSha = QString::fromLatin1(TestSupport::run(QStringLiteral("sha256sum"), {zip}).out.left(64));
}

UpdatePackage ControllerFixture::offer(const QString& version) const
{
    // The digest is that of the archive prepared last, whatever version is asked for.
    return UpdatePackage{version, QUrl(QStringLiteral("https://downloads.halvorn.app/Halvorn-") + version + ".zip"),
                         archiveSha};
}

AppVersionInfo ControllerFixture::info(const std::optional<UpdatePackage>& package) const
{
    AppVersionInfo result;
    result.minimum = QStringLiteral("1.0.0");
    result.latest = package ? package->version : QStringLiteral("1.0.0");
    result.package = package;
    return result;
}

void ControllerFixture::releaseSleep()
{
    // A zero timeout fires on the next pass of the event loop, which qWait runs; the second pass
    // delivers a resumption queued by it.
    sleepGate.start(0);
    QTest::qWait(1);
    QCoreApplication::processEvents();
}

UpdateParts ControllerFixture::parts()
{
    UpdateParts parts;
    parts.bundleURL = bundleURL;
    parts.runningVersion = runningVersion;
    parts.stagingRoot = root;
    parts.downloader = downloader;
    parts.signature = signature;
    parts.block = [this] { return blockReason; };
    parts.swap = [this](const QString& a, const QString& b) -> qint32 {
        swaps.append({a, b});
        // An empty entry means a real exchange: {nullopt, EIO} swaps the folders at the first call
        // and fails at the second.
        std::optional<qint32> scripted;
        if (!swapResults.empty()) {
            scripted = swapResults.front();
            swapResults.pop_front();
        }
        return scripted ? *scripted : BundleSwap::swap(a, b);
    };
    parts.launchHelper = [this](const UpdateHelper::Arguments& arguments, const QString&) {
        launches << arguments;
        if (launchFails)
            throw UpdateHelper::LaunchError{UpdateHelper::LaunchError::Kind::spawn};
    };
    parts.otherInstance = [this] {
        ++otherInstanceAsked;
        return otherInstance;
    };
    parts.terminate = [this] { ++terminated; };
    parts.relaunchInstalled = [this](const QString& bundle) { relaunched << bundle; };
    parts.defaults = defaults;
    parts.analytics = sink;
    parts.pid = 4242;
    parts.now = [this] { return now; };
    parts.sleep = [this](double seconds) -> QCoro::Task<> {
        sleeps << seconds;
        Platform::TimerTimeout opened(sleepGate);
        co_await opened.next();
    };
    parts.origin = UpdateOrigin{QStringLiteral("https"), QStringLiteral("downloads.halvorn.app"), std::nullopt};
    parts.home = home;
    return parts;
}

} // namespace UpdaterTest
