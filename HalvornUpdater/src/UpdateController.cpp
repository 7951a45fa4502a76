/*
 * Carries an update from an offered package through download, verification and staging to the
 * exchange of the installed bundle, and then confirms or undoes it at the next launch. The current
 * phase decides which calls may act: consider() does nothing during a download or install, and
 * installIfQuiet() needs a staged update. Stored preferences carry failure counts, bans and the
 * origin of an install from one process to the next. After an install the old version stays in the
 * new version's staging folder as the rollback copy, so cleanup spares that folder until a marker
 * file has reached a set age.
 */
#include "HalvornUpdater/UpdateController.h"

#include "HalvornUpdater/InstallLocation.h"
#include "HalvornUpdater/StagingFolder.h"

#include <HalvornModel/AppVersion.h>
#include <PlatformFoundation/RawEnum.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QtConcurrent/QtConcurrentRun>

#include <QCoroFuture>

#include <sys/stat.h>

namespace Halvorn {

namespace {

const QString failuresKey = QStringLiteral("updateFailures");
const QString bannedKey = QStringLiteral("updateBannedVersions");
const QString blockedSentKey = QStringLiteral("updateBlockedSentAt");
// Both this key and the next are written by install() in the old version's process and read by
// reportInstalled() in the new one, so two versions must agree on the names.
const QString fromKey = QStringLiteral("updateFrom");
const QString triggerKey = QStringLiteral("updateTrigger");
const QString pendingKey = QStringLiteral("updatePendingFailure");
const QString markerName = QStringLiteral("launched");
const QString archiveName = QStringLiteral("update.zip");

constexpr double blockedEventInterval = 86400;
constexpr double markerAgeBeforeCleanup = 120;
// Stored counts of 1 and 2 still allow another try; at 3 consider() gives the version up.
constexpr int failuresBeforeGivingUp = 3;

// A stored dictionary with any value that is not an integer counts as empty.
QMap<QString, qint64> readFailures(const Platform::UserDefaults& defaults)
{
    QMap<QString, qint64> out;
    const auto stored = defaults.dictionary(failuresKey);
    if (!stored)
        return out;
    for (auto it = stored->cbegin(); it != stored->cend(); ++it) {
        const auto count = it.value().toInteger();
        if (!count)
            return {};
        out.insert(it.key(), *count);
    }
    return out;
}

void storeFailures(Platform::UserDefaults& defaults, const QMap<QString, qint64>& failures)
{
    Platform::PlistValue::Dictionary dictionary;
    for (auto it = failures.cbegin(); it != failures.cend(); ++it)
        dictionary.insert(it.key(), it.value());
    defaults.set(failuresKey, dictionary);
}

// One entry that is not text empties the whole list, as with the failure counts, and the next
// rollback then stores a list holding only its own version.
QStringList readBanned(const Platform::UserDefaults& defaults)
{
    QStringList out;
    const auto stored = defaults.array(bannedKey);
    if (!stored)
        return out;
    for (const auto& value : *stored) {
        const auto text = value.toString();
        if (!text)
            return {};
        out << *text;
    }
    return out;
}

// Built outside the coroutine: the job's captures must not be temporaries of a co_await expression.
QFuture<PackageVerifier::Result> verifyElsewhere(QString archive, UpdatePackage package, QString running,
                                                 QString folder, std::shared_ptr<const SignatureChecking> signature)
{
    // Everything is captured by value, so the worker never touches the controller, which may be
    // destroyed while the job runs.
    return QtConcurrent::run([archive, package, running, folder, signature] {
        // Without a checker nothing can be verified, so the package is refused as a signature
        // failure and its folder is removed.
        if (!signature) {
            StagingFolder::remove(folder);
            return PackageVerifier::Result(UpdateStep::signature);
        }
        return PackageVerifier::verify(archive, package, running, folder, *signature);
    });
}

// The path is cleaned first because a trailing slash would make path() return the bundle itself
// instead of the folder that holds it.
bool parentIsApplications(const QString& bundle, const QString& home)
{
    return InstallLocation::isApplicationsFolder(QFileInfo(QDir::cleanPath(bundle)).path(), home);
}

} // namespace

// A version becomes a folder name below the staging root, so only digits and dots pass; a slash or
// a suffix such as "-beta" is refused even if the parser would accept it.
bool isPlainVersion(const QString& version)
{
    if (!AppVersion::parse(version))
        return false;
    for (const QChar c : version)
        if (c != u'.' && (c < u'0' || c > u'9'))
            return false;
    return true;
}

UpdateController::UpdateController(UpdateParts parts, QObject* parent)
    : QObject(parent)
    , m_parts(std::move(parts))
{
    // When the running bundle itself lies in a version folder, that folder is pinned so that no
    // cleanup deletes the application from under the process.
    if (const auto name = versionFolderName(m_parts.bundleURL, m_parts.stagingRoot))
        m_pinned.insert(*name);
    // Quitting before the confirmation delay has passed counts as a successful launch, so the
    // marker is still written.
    if (QCoreApplication::instance())
        connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, this,
                &UpdateController::finishConfirmation);
}

void UpdateController::setPhase(UpdatePhase phase)
{
    if (phase == m_phase)
        return;
    m_phase = std::move(phase);
    Q_EMIT phaseChanged(m_phase);
}

QString UpdateController::versionFolder(const QString& version) const
{
    return m_parts.stagingRoot + u'/' + version;
}

std::optional<UpdateBlockReason> UpdateController::blockReason() const
{
    return m_parts.block ? m_parts.block() : std::nullopt;
}

// True when the version was given up, or when the block has one of the two reasons below; any
// other block reason gives false.
bool UpdateController::needsManualUpdate() const
{
    if (m_phase.kind() == UpdatePhase::Kind::gaveUp)
        return true;
    return m_phase.kind() == UpdatePhase::Kind::blocked
        && (m_phase.blockReason() == UpdateBlockReason::notWritable
            || m_phase.blockReason() == UpdateBlockReason::otherVolume);
}

// Passes the package through only if its version is plain and strictly newer than the running one
// and its URL matches the configured origin exactly. A running 1.4 therefore refuses an offered
// 1.4 as well as 1.3. An origin with an empty scheme or host refuses everything.
std::optional<UpdatePackage> UpdateController::acceptablePackage(const std::optional<UpdatePackage>& package) const
{
    if (!package || !isPlainVersion(package->version))
        return std::nullopt;
    const auto running = AppVersion::parse(m_parts.runningVersion);
    const auto offered = AppVersion::parse(package->version);
    if (!running || !(*offered > *running))
        return std::nullopt;
    const QUrl& url = package->url;
    const UpdateOrigin& origin = m_parts.origin;
    if (url.scheme() != origin.scheme || origin.scheme.isEmpty())
        return std::nullopt;
    if (origin.host.isEmpty() || url.host(QUrl::FullyEncoded) != origin.host)
        return std::nullopt;
    // QUrl::port() is -1 when the URL names no port, so an origin without a port matches only URLs
    // that leave it out, even where the named port is the scheme's default.
    if (url.port() != origin.port.value_or(-1))
        return std::nullopt;
    if (!url.userName(QUrl::FullyEncoded).isEmpty() || !url.password(QUrl::FullyEncoded).isEmpty())
        return std::nullopt;
    return package;
}

bool UpdateController::accepts(const std::optional<UpdatePackage>& package) const
{
    return acceptablePackage(package).has_value();
}

// The order of the checks matters: work in progress first, then a block, then cleanup, and only
// then the reasons not to download. An offer that fails acceptablePackage() is treated like no
// offer.
QCoro::Task<> UpdateController::consider(AppVersionInfo info)
{
    // A second offer must not start a parallel download, nor let the cleanup below delete the
    // folder that the first one is filling.
    if (m_phase.kind() == UpdatePhase::Kind::downloading || m_phase.kind() == UpdatePhase::Kind::installing)
        co_return;
    // Until the new version has confirmed itself, its rollback copy may still be needed, so
    // neither cleanup nor a download starts.
    if (m_confirming)
        co_return;
    const auto offer = acceptablePackage(info.package);
    if (const auto reason = blockReason()) {
        if (!offer) {
            setPhase(UpdatePhase::idle());
        } else {
            setPhase(UpdatePhase::blocked(*reason));
            reportBlocked(*reason);
        }
        co_return;
    }
    cleanupStaging();
    if (!offer) {
        // cleanupStaging() spares the staged version, so an update that is no longer offered has
        // to be removed here.
        if (m_phase.kind() == UpdatePhase::Kind::staged)
            removeVersionFolder(m_phase.version());
        setPhase(UpdatePhase::idle());
        co_return;
    }
    const QString version = offer->version;
    if (readBanned(m_parts.defaults).contains(version)) {
        setPhase(UpdatePhase::gaveUp(version));
        co_return;
    }
    if (readFailures(m_parts.defaults).value(version, 0) >= failuresBeforeGivingUp) {
        setPhase(UpdatePhase::gaveUp(version));
        co_return;
    }
    if (m_phase.kind() == UpdatePhase::Kind::staged && m_phase.version() == version)
        co_return;
    // The pinned folder holds a bundle that must survive, so the same version cannot be downloaded
    // into it again.
    if (m_pinned.contains(version)) {
        setPhase(UpdatePhase::gaveUp(version));
        co_return;
    }
    co_await download(*offer);
}

// Sends the event at most once per interval. With the last one at second 1000, a call at 50000
// stays silent and one at 87400 sends, because the difference is then no longer below 86400.
void UpdateController::reportBlocked(UpdateBlockReason reason)
{
    const auto last = m_parts.defaults.date(blockedSentKey);
    const Platform::Date now = m_parts.now();
    // A date in the future (the clock was set back) does not silence the event.
    if (last && now >= *last && now.secondsSince(*last) < blockedEventInterval)
        return;
    m_parts.defaults.set(blockedSentKey, now);
    if (m_parts.analytics)
        m_parts.analytics->track(AnalyticsEvent::UpdateBlocked{reason});
}

// Chooses what to delete by the age of the running version's marker. If it is missing or younger
// than 120 seconds, the running version's folder is kept with its rollback copy; from 120 seconds
// on that folder goes too. A staged update is kept in both cases.
void UpdateController::cleanupStaging()
{
    const bool staged = m_phase.kind() == UpdatePhase::Kind::staged;
    if (isPlainVersion(m_parts.runningVersion)) {
        const QString marker = versionFolder(m_parts.runningVersion) + u'/' + markerName;
        struct stat st {};
        if (::stat(QFile::encodeName(marker).constData(), &st) == 0) {
            const Platform::Date modified(static_cast<double>(st.st_mtim.tv_sec) + st.st_mtim.tv_nsec / 1e9);
            if (m_parts.now().secondsSince(modified) >= markerAgeBeforeCleanup) {
                // The running version has confirmed itself long enough ago: its rollback copy goes.
                if (staged)
                    removeStagingFolders({m_phase.version()});
                else if (!m_pinned.isEmpty())
                    removeStagingFolders({});
                else
                    removeWholeStagingRoot();
                return;
            }
        }
    }
    QSet<QString> keep{m_parts.runningVersion};
    if (staged)
        keep.insert(m_phase.version());
    removeStagingFolders(keep);
}

// Hidden and system entries are listed as well, so stray files in the root go along with old
// version folders. Pinned names survive whatever the caller passes.
void UpdateController::removeStagingFolders(const QSet<QString>& keep)
{
    const QStringList names = QDir(m_parts.stagingRoot)
                                  .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QString& name : names)
        if (!keep.contains(name) && !m_pinned.contains(name))
            StagingFolder::remove(m_parts.stagingRoot + u'/' + name);
}

void UpdateController::removeWholeStagingRoot()
{
    if (!StagingFolder::isStagingRoot(m_parts.stagingRoot))
        return;
    removeStagingFolders({});
    // rmdir() removes only an empty folder, so the root stays if any entry could not be deleted.
    QDir().rmdir(m_parts.stagingRoot);
}

void UpdateController::removeVersionFolder(const QString& version)
{
    if (!m_pinned.contains(version))
        StagingFolder::remove(versionFolder(version));
}

// The package is taken by value because the coroutine outlives the caller's argument. The
// controller may be destroyed during either co_await, so the weak pointer is tested after each
// before any member is used.
QCoro::Task<> UpdateController::download(UpdatePackage package)
{
    QPointer<UpdateController> self(this);
    const QString version = package.version;
    // Set before the first suspension, so that a consider() call arriving during the download
    // returns at its first check.
    setPhase(UpdatePhase::downloading(version));
    // Clears an older staged update and any remains of an earlier try at this version, but keeps
    // the running version's folder, which may hold its rollback copy.
    removeStagingFolders({m_parts.runningVersion});
    const QString folder = versionFolder(version);
    const QString archive = folder + u'/' + archiveName;
    if (!QDir().mkpath(folder)) {
        recordFailure(version, UpdateStep::download, false);
        co_return;
    }
    const auto downloader = m_parts.downloader;
    bool downloaded = false;
    // A missing downloader leaves the flag false and is recorded as a failed download.
    if (downloader)
        downloaded = co_await downloader->download(package.url, archive);
    if (!self)
        co_return;
    if (!downloaded) {
        recordFailure(version, UpdateStep::download, false);
        co_return;
    }
    // Hashing, extraction and the signature check of a whole bundle stay off the main thread.
    QFuture<PackageVerifier::Result> verification =
        verifyElsewhere(archive, package, m_parts.runningVersion, folder, m_parts.signature);
    const PackageVerifier::Result result = co_await verification;
    if (!self)
        co_return;
    // The result holds either the step that failed or the staged update, so std::get below cannot
    // throw once this branch is passed.
    if (const auto* step = std::get_if<UpdateStep>(&result)) {
        recordFailure(version, *step, false);
        co_return;
    }
    QFile::remove(archive);
    setPhase(UpdatePhase::staged(std::get<StagedUpdate>(result)));
    if (m_parts.analytics)
        m_parts.analytics->track(AnalyticsEvent::UpdateStaged{version});
}

// Deletes the version's folder, raises its stored count and sets the phase that follows. A first
// failure stores 1 and returns to idle, so a later offer may try again; a permanent one stores
// max(1, 3) = 3 and gives up at once. A folder that must survive has to be pinned before this
// call.
void UpdateController::recordFailure(const QString& version, UpdateStep step, bool permanent)
{
    removeVersionFolder(version);
    QMap<QString, qint64> failures = readFailures(m_parts.defaults);
    qint64 count = failures.value(version, 0) + 1;
    if (permanent)
        count = std::max<qint64>(count, failuresBeforeGivingUp);
    failures.insert(version, count);
    storeFailures(m_parts.defaults, failures);
    if (m_parts.analytics)
        m_parts.analytics->track(AnalyticsEvent::UpdateFailed{version, step});
    setPhase(count < failuresBeforeGivingUp ? UpdatePhase::idle() : UpdatePhase::gaveUp(version));
}

bool UpdateController::installIfQuiet(const QuietMoment& moment, bool required)
{
    if (m_confirming || m_phase.kind() != UpdatePhase::Kind::staged)
        return false;
    // A copy, because install() changes the phase while it still uses the update.
    const StagedUpdate update = *m_phase.stagedUpdate();
    QuietMoment asked = moment;
    // The process table is read only when its answer can change the outcome.
    if (!required && !moment.otherInstance)
        asked.otherInstance = m_parts.otherInstance && m_parts.otherInstance();
    const auto trigger = asked.trigger(required);
    if (!trigger)
        return false;
    return install(update, *trigger, moment.windowVisible);
}

// Returns true only when the bundles are exchanged, the helper is running and termination has been
// requested. Signature, identifier and version are checked again here because the files may have
// lain on disk for a long time since staging.
bool UpdateController::install(const StagedUpdate& update, UpdateTrigger trigger, bool reopen)
{
    const QString& version = update.version;
    if (!m_parts.signature || !m_parts.signature->isValid(update.appURL)) {
        recordFailure(version, UpdateStep::signature, false);
        return false;
    }
    const auto info = bundleInfo(update.appURL);
    if (!info || info->first != QLatin1String(bundleIdentifier) || info->second != version) {
        recordFailure(version, UpdateStep::version, false);
        return false;
    }
    const QString folder = versionFolder(version);
    // A marker left from before would look old enough to cleanupStaging() in the new version,
    // which would then delete its rollback copy at once.
    QFile::remove(folder + u'/' + markerName);
    setPhase(UpdatePhase::installing());
    // The swap exchanges the two bundles: afterwards the new version is at the installed path and
    // the old one at update.appURL, which is why that path goes to the helper as the rollback
    // copy.
    const qint32 swapped = m_parts.swap(update.appURL, m_parts.bundleURL);
    if (swapped != 0) {
        // Refused, across file systems, or a file system that cannot exchange two names: no later try
        // of this version would fare better.
        recordFailure(version, UpdateStep::swap, swapped == EPERM || swapped == EXDEV || swapped == EINVAL);
        return false;
    }
    m_parts.defaults.set(fromKey, m_parts.runningVersion);
    m_parts.defaults.set(triggerKey, Platform::rawValue(trigger));
    const UpdateHelper::Arguments arguments{m_parts.pid, m_parts.bundleURL, update.appURL, folder + u'/' + markerName,
                                            reopen};
    // The new version reads these from the file, in a process of its own, while this one may die.
    m_parts.defaults.synchronize();
    try {
        m_parts.launchHelper(arguments, folder);
    } catch (const UpdateHelper::LaunchError&) {
        // Without this a later confirmation would report an install that was undone.
        m_parts.defaults.remove(fromKey);
        m_parts.defaults.remove(triggerKey);
        // The same call with the same arguments undoes the first exchange.
        const qint32 back = m_parts.swap(update.appURL, m_parts.bundleURL);
        // The new version stays installed and ours lies in the version folder: that folder must live.
        if (back != 0)
            m_pinned.insert(version);
        // Comes after the pinning above, so the folder is spared when the swap back failed; in
        // that case the failure is also permanent.
        recordFailure(version, UpdateStep::swap, back != 0);
        return false;
    }
    m_parts.terminate();
    return true;
}

// A rollback is tried first, and if it is refused or fails the launch goes on as usual.
// "--rollback" as the last argument has no path and is ignored. "--reopen-window" has an effect
// only together with "--after-update".
LaunchAction UpdateController::handleLaunch(const QStringList& arguments)
{
    const qsizetype rollback = arguments.indexOf(QStringLiteral("--rollback"));
    if (rollback >= 0 && rollback + 1 < arguments.size() && handleRollback(arguments[rollback + 1]))
        return LaunchAction::rolledBack;
    reportPendingFailure();
    if (!arguments.contains(QStringLiteral("--after-update")))
        return LaunchAction::normal;
    confirmLaunch();
    return arguments.contains(QStringLiteral("--reopen-window")) ? LaunchAction::reopenWindow : LaunchAction::normal;
}

bool UpdateController::handleRollback(const QString& path)
{
    if (!path.startsWith(u'/'))
        return false;
    // Only a copy running from a version folder below the staging root may roll back; a normally
    // installed one stops here.
    if (!versionFolderName(m_parts.bundleURL, m_parts.stagingRoot))
        return false;
    // The path comes from the command line: it must name this application in an Applications folder
    // before anything is swapped or written.
    const QString installed = QDir::cleanPath(path);
    if (!parentIsApplications(installed, m_parts.home))
        return false;
    // Read before the swap, while the path still holds the version that is to be banned;
    // afterwards it holds the restored one.
    const auto info = bundleInfo(installed);
    if (!info || info->first != QLatin1String(bundleIdentifier) || !isPlainVersion(info->second))
        return false;
    const QString version = info->second;

    // The result is examined only after the ban is stored, so the version is banned even if the
    // exchange fails.
    const qint32 swapped = m_parts.swap(m_parts.bundleURL, installed);

    QStringList banned = readBanned(m_parts.defaults);
    if (!banned.contains(version))
        banned << version;
    Platform::PlistValue::Array array;
    for (const QString& v : banned)
        array << v;
    m_parts.defaults.set(bannedKey, array);
    QMap<QString, qint64> failures = readFailures(m_parts.defaults);
    failures.insert(version, failuresBeforeGivingUp);
    storeFailures(m_parts.defaults, failures);
    // Read by reportPendingFailure() as two words, for example "1.5 relaunch". If the swap failed,
    // this same process reports it as the launch continues.
    m_parts.defaults.set(pendingKey, version + QStringLiteral(" relaunch"));
    m_parts.defaults.remove(fromKey);
    m_parts.defaults.remove(triggerKey);

    // The restored version reads what happened from the file, in a process of its own.
    m_parts.defaults.synchronize();
    if (swapped != 0)
        return false;
    m_parts.relaunchInstalled(installed);
    m_parts.terminate();
    return true;
}

void UpdateController::reportPendingFailure()
{
    const auto text = m_parts.defaults.string(pendingKey);
    if (!text)
        return;
    // Removed before it is parsed, so a malformed entry is dropped and a valid one is reported
    // once.
    m_parts.defaults.remove(pendingKey);
    const QStringList pieces = text->split(u' ', Qt::SkipEmptyParts);
    if (pieces.size() != 2 || !isPlainVersion(pieces[0]))
        return;
    const auto step = Platform::fromRaw<UpdateStep>(pieces[1]);
    if (!step)
        return;
    if (m_parts.analytics)
        m_parts.analytics->track(AnalyticsEvent::UpdateFailed{pieces[0], *step});
}

// Confirms the launch after a delay unless finishConfirmation() does so earlier. Until then
// m_confirming holds back consider() and installIfQuiet().
void UpdateController::confirmLaunch()
{
    m_confirming = true;
    const quint64 confirmation = ++m_confirmation;
    QPointer<UpdateController> self(this);
    // Passed as a parameter like the other two values, since parameters are copied into the
    // coroutine's frame, while captures would die with the temporary lambda.
    auto sleep = m_parts.sleep;
    // Started at once and left to run; it holds the controller weakly.
    [](QPointer<UpdateController> self, std::function<QCoro::Task<>(double)> sleep, quint64 confirmation) -> QCoro::Task<> {
        // Without a sleep function the confirmation happens at once.
        if (sleep)
            co_await sleep(confirmationDelay);
        // Skips the work if quitting already confirmed, or if a later confirmLaunch() raised the
        // number and this wait is out of date.
        if (self && self->m_confirming && self->m_confirmation == confirmation)
            self->writeMarkerAndReport();
    }(self, sleep, confirmation);
}

void UpdateController::finishConfirmation()
{
    if (m_confirming)
        writeMarkerAndReport();
}

// The marker's modification time starts the waiting period in cleanupStaging(). If it cannot be
// written, the launch still counts as confirmed and is reported, but the rollback copy is kept.
void UpdateController::writeMarkerAndReport()
{
    if (isPlainVersion(m_parts.runningVersion)) {
        // No folder is made for it: a missing version folder means there is nothing to confirm.
        QFile marker(versionFolder(m_parts.runningVersion) + u'/' + markerName);
        if (marker.open(QIODevice::WriteOnly | QIODevice::Truncate))
            marker.close();
    }
    m_confirming = false;
    reportInstalled();
}

// Both keys are removed even when nothing valid was found, so an install is reported no more than
// once.
void UpdateController::reportInstalled()
{
    const auto from = m_parts.defaults.string(fromKey);
    const auto triggerText = m_parts.defaults.string(triggerKey);
    const auto trigger = triggerText ? Platform::fromRaw<UpdateTrigger>(*triggerText) : std::nullopt;
    if (from && isPlainVersion(*from) && trigger && isPlainVersion(m_parts.runningVersion) && m_parts.analytics)
        m_parts.analytics->track(AnalyticsEvent::UpdateInstalled{*from, m_parts.runningVersion, *trigger});
    m_parts.defaults.remove(fromKey);
    m_parts.defaults.remove(triggerKey);
}

} // namespace Halvorn
