#pragma once

#include "HalvornUpdater/UpdateHelper.h"

#include <HalvornTelemetry/AnalyticsCodes.h>
#include <HalvornTelemetry/AnalyticsSink.h>
#include <PlatformDefaults/UserDefaults.h>
#include <PlatformFoundation/Date.h>

#include <QCoroTask>
#include <QString>
#include <QMap>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>

namespace Halvorn {

// Fetches an update archive. Every failure is false; true only when the complete body lies at `to`.
class UpdateDownloading {
public:
    virtual ~UpdateDownloading() = default;
    virtual QCoro::Task<bool> download(QUrl from, QString to) = 0;
};

// The code-signature verdict on a bundle folder. Called from the staging worker thread and from the
// main thread, so implementations keep no mutable state.
class SignatureChecking {
public:
    virtual ~SignatureChecking() = default;
    virtual bool isValid(const QString& bundlePath) const = 0;
};

// Where update archives may come from: an exact scheme and host, and a port only when one is given.
struct UpdateOrigin {
    QString scheme;
    QString host; // percent-encoded form; empty accepts nothing
    std::optional<int> port;
};

// Everything through which the update controller reaches the system. Paths are absolute file paths
// (the fields keep the names of the URLs they stand for). Every closure may be called from any thread
// except `terminate` and `relaunchInstalled`, which belong to the main thread.
struct UpdateParts {
    QString bundleURL;
    QString runningVersion;
    QString stagingRoot;
    std::shared_ptr<UpdateDownloading> downloader;
    std::shared_ptr<const SignatureChecking> signature;
    std::function<std::optional<UpdateBlockReason>()> block;
    // 0 when the two items exchanged places, else the errno of the failure.
    std::function<qint32(const QString&, const QString&)> swap;
    // Throws UpdateHelper::LaunchError.
    std::function<void(const UpdateHelper::Arguments&, const QString& versionFolder)> launchHelper;
    std::function<bool()> otherInstance;
    std::function<void()> terminate;
    std::function<void(const QString& bundle)> relaunchInstalled;
    Platform::UserDefaults defaults = Platform::UserDefaults::inMemory();
    std::shared_ptr<AnalyticsSink> analytics;
    qint32 pid = 0;
    std::function<Platform::Date()> now;
    // Returns normally, early, when the awaiting task is cancelled.
    std::function<QCoro::Task<>(double seconds)> sleep;
    UpdateOrigin origin;
    QString home;

    // The real parts for the running bundle (see LiveUpdateParts.cpp). Never fails: without a bundle
    // version nothing is accepted, without an executable no other instance is seen.
    static UpdateParts live(std::shared_ptr<AnalyticsSink> analytics);
};

// The staging root of the live parts: $XDG_CACHE_HOME/com.halvorn.mac/Updates, or ~/.cache/... when
// XDG_CACHE_HOME is unset, empty or relative. When that lies on another file system than the
// Applications folder holding `bundle`, <that folder>/.halvorn-staging/com.halvorn.mac/Updates instead.
QString liveStagingRoot(const QString& home, const QString& bundle);

// This process's environment without the relaunch script's own variables (HALVORN_OPEN,
// HALVORN_EXIT_WAIT, HALVORN_MARKER_WAIT): the script passes it on to the version it starts, and uses a
// default PATH only when none is set.
QMap<QString, QString> relaunchEnvironment();

// A sleep on the boot-time clock, which keeps counting while the machine is suspended. It returns
// normally, early, when cancelAllSleeps() is called or the application is about to quit.
QCoro::Task<> continuousSleep(double seconds);
void cancelAllSleeps();

// The name of the folder directly below `stagingRoot` that holds `bundle` somewhere deeper, after
// links are resolved in both; none when the bundle does not lie at least two levels below the root.
std::optional<QString> versionFolderName(const QString& bundle, const QString& stagingRoot);

} // namespace Halvorn
