#pragma once

#include <HalvornTelemetry/AnalyticsCodes.h>

#include <QString>

#include <functional>
#include <optional>

namespace Halvorn {

struct InstallFileSystem {
    std::function<bool(const QString&)> isWritable;
    // The identity of the volume holding the path: st_dev of the path, or of its nearest existing
    // ancestor when it does not exist yet.
    std::function<std::optional<quint64>(const QString&)> volumeID;

    static InstallFileSystem live();
};

namespace InstallLocation {
// Whether `folder` is exactly /Applications or <home>/Applications (paths compared with links resolved
// where they exist, else after cleaning).
bool isApplicationsFolder(const QString& folder, const QString& home);
// Why the bundle cannot be replaced where it lies: it must sit directly in /Applications or
// <home>/Applications, be writable with its parent, and share a volume with the staging root.
std::optional<UpdateBlockReason> blockReason(const QString& bundle, const QString& stagingRoot, const QString& home,
                                             const InstallFileSystem& fileSystem);
} // namespace InstallLocation

namespace BundleSwap {
// Exchanges the two items in one step (renameat2 with RENAME_EXCHANGE), after flushing `first` to
// disk, then flushes both parent folders. 0 on success, else the errno of the failure.
qint32 swap(const QString& first, const QString& second);
} // namespace BundleSwap

namespace OtherInstances {
// Whether a process other than `skip` runs `executable`, by /proc/<pid>/exe (never by name).
bool isRunning(const QString& executable, qint64 skip);
} // namespace OtherInstances

// There is no App Translocation here: always none.
std::optional<QString> translocatedOriginalURL(const QString& bundle);

} // namespace Halvorn
