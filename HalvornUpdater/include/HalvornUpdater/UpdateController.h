#pragma once

#include "HalvornUpdater/QuietMoment.h"
#include "HalvornUpdater/UpdateParts.h"
#include "HalvornUpdater/UpdatePhase.h"

#include <HalvornModel/VersionCheck.h>

#include <QCoroTask>
#include <QObject>
#include <QSet>
#include <QStringList>

#include <optional>

namespace Halvorn {

// The self-updater's one stateful object, on the main thread: accepts an offered package, downloads
// and verifies it into the staging folder, installs it at a quiet moment by swapping bundles and
// handing over to the relaunch script, and handles the launch arguments of the hand-over (confirmation
// and rollback). Failures are counted per version in the user defaults and reported as update events.
class UpdateController final : public QObject {
    Q_OBJECT

public:
    // Seconds a relaunched version waits before it confirms that it stayed up.
    static constexpr double confirmationDelay = 10;

    explicit UpdateController(UpdateParts parts, QObject* parent = nullptr);

    const UpdatePhase& phase() const { return m_phase; }
    const UpdateParts& parts() const { return m_parts; }
    bool isConfirming() const { return m_confirming; }
    const QSet<QString>& pinned() const { return m_pinned; }

    std::optional<UpdateBlockReason> blockReason() const;
    bool needsManualUpdate() const;
    std::optional<UpdatePackage> acceptablePackage(const std::optional<UpdatePackage>& package) const;
    bool accepts(const std::optional<UpdatePackage>& package) const;

    // Returns after the decision and, when it downloads, after download and verification.
    QCoro::Task<> consider(AppVersionInfo info);

    bool installIfQuiet(const QuietMoment& moment, bool required);
    bool install(const StagedUpdate& update, UpdateTrigger trigger, bool reopen);

    LaunchAction handleLaunch(const QStringList& arguments);
    bool handleRollback(const QString& path);
    void reportPendingFailure();
    void confirmLaunch();
    void reportInstalled();

public Q_SLOTS:
    // An orderly quit decided while confirming (QCoreApplication::aboutToQuit) confirms at once: the
    // version did stay up, it is ending because it was asked to.
    void finishConfirmation();

Q_SIGNALS:
    // Sent only when the phase changes; read phase() for the current one when subscribing.
    void phaseChanged(const Halvorn::UpdatePhase& phase);

private:
    void setPhase(UpdatePhase phase);
    QString versionFolder(const QString& version) const;
    void recordFailure(const QString& version, UpdateStep step, bool permanent);
    void removeVersionFolder(const QString& version);
    void reportBlocked(UpdateBlockReason reason);
    void cleanupStaging();
    void removeStagingFolders(const QSet<QString>& keep);
    void removeWholeStagingRoot();
    QCoro::Task<> download(UpdatePackage package);
    void writeMarkerAndReport();

    UpdatePhase m_phase = UpdatePhase::idle();
    UpdateParts m_parts;
    bool m_confirming = false;
    // Bumped by every confirmation, so that a confirmation finished early is not finished twice.
    quint64 m_confirmation = 0;
    QSet<QString> m_pinned;
};

} // namespace Halvorn
