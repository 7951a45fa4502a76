/*
 * Takes an app update from a version answer to its installation at a moment that doesn't disturb
 * the user. considerUpdate hands the answers to the updater one after another, and the updater's
 * phase changes come back through applyUpdatePhase, which keeps the model's phase and install
 * block and runs a retry timer while the phase is staged. Tries to install come from that timer,
 * from a closing window and from a finished version answer; each passes a fresh quietMoment to the
 * updater.
 */
#include "HalvornMacUI/model/AppModel.h"

#include <HalvornSync/SyncCoordinator.h>
#include <HalvornUpdater/UpdateController.h>
#include <PlatformBundle/Bundle.h>
#include <PlatformDesktop/DesktopEffects.h>
#include <PlatformDesktop/IdleSource.h>
#include <PlatformDesktop/WakeSignal.h>
#include <PlatformDesktop/Windows.h>

#include <QApplication>
#include <QCoreApplication>
#include <QMetaObject>
#include <QWidget>

#include <algorithm>

namespace Halvorn {

namespace {

// The setup and version code read the same stored key under names of their own, so the three
// spellings have to stay equal.
const QString updaterSetupFinishedKey = QStringLiteral("onboardingFinished");

bool anyTopLevelWindowVisible()
{
    const QList<QWidget*> windows = QApplication::topLevelWidgets();
    return std::any_of(windows.begin(), windows.end(), [](const QWidget* window) { return window->isVisible(); });
}

// Answers arrive one after another: each waits for the one before it, whatever became of it.
QCoro::Task<> considerAfter(QPointer<AppModel> model, std::shared_ptr<UpdateController> updater, AppVersionInfo info,
                            std::optional<QCoro::Task<>> previous)
{
    if (previous) {
        try {
            co_await std::move(*previous);
        } catch (...) {
            // An earlier answer's failure is the updater's to report; this answer still goes.
        }
    }
    // The coroutine holds the updater strongly and the model weakly: the updater outlives this
    // wait even if the model goes away, and the model is looked at again before it is used.
    co_await updater->consider(std::move(info));
    if (model)
        model->installIfQuiet();
}

} // namespace

void AppModel::takeUpdateOptions(const Options& options)
{
    m_wake = options.wake;
    m_windowVisible = options.windowVisible ? options.windowVisible : std::function<bool()>(anyTopLevelWindowVisible);
    // A reading passed in the options wins over the system's. Without either, m_idleSeconds isn't
    // set here, and an empty one makes quietMoment report 0 seconds idle.
    if (options.idleSeconds) {
        m_idleSeconds = options.idleSeconds;
    } else if (QCoreApplication::instance()) {
        // The model is the parent and deletes the source, so the raw pointer in the lambda is
        // valid as long as the model is.
        auto* idle = new Platform::Desktop::IdleSource(this);
        m_idleSeconds = [idle] { return idle->idleSeconds(); };
    }
}

void AppModel::hookUpdater()
{
    if (!m_updater)
        return;
    // The signal tells only of later changes, so the state the updater already has is applied by
    // hand first. An update that is already staged starts the install loop here.
    setInstallBlock(m_updater->blockReason());
    applyUpdatePhase(m_updater->phase());
    m_updatePhaseSubscription = connect(m_updater.get(), &UpdateController::phaseChanged, this,
                                        [this](const UpdatePhase& phase) { applyUpdatePhase(phase); });
    // Queued: the try comes once the close has finished and the window is gone from the visible ones.
    m_appObservers.append(connect(&Platform::Desktop::WindowEvents::instance(),
                                  &Platform::Desktop::WindowEvents::windowAboutToClose, this, [this] {
                                      QMetaObject::invokeMethod(this, [this] { installIfQuiet(); }, Qt::QueuedConnection);
                                  }));
}

void AppModel::applyUpdatePhase(const UpdatePhase& phase)
{
    setUpdatePhase(phase);
    switch (phase.kind()) {
    case UpdatePhase::Kind::blocked:
        // A blocked phase without a reason keeps the block recorded before.
        if (phase.blockReason())
            setInstallBlock(phase.blockReason());
        break;
    case UpdatePhase::Kind::downloading:
    case UpdatePhase::Kind::staged:
    case UpdatePhase::Kind::installing:
        // An update that is on its way shows that the earlier block no longer holds. The gaveUp
        // and idle phases show no such thing and leave it in place.
        setInstallBlock(std::nullopt);
        break;
    case UpdatePhase::Kind::gaveUp:
    case UpdatePhase::Kind::idle:
        break;
    }
    refreshShowsUpdateAvailable();
    if (phase.kind() == UpdatePhase::Kind::staged) {
        // A second staged signal doesn't add a second timer, because startInstallLoop returns
        // while one is pending. Any other phase cancels the pending one.
        startInstallLoop();
    } else if (m_updateTimer != 0) {
        m_waits->cancel(m_updateTimer);
        m_updateTimer = 0;
    }
}

void AppModel::considerUpdate(const AppVersionInfo& info)
{
    if (!m_updater)
        return;
    // The earlier task moves into the new coroutine, which awaits it. Replacing m_updateTask would
    // otherwise destroy an answer that is still being worked on.
    std::optional<QCoro::Task<>> previous = std::move(m_updateTask);
    m_updateTask.emplace(considerAfter(QPointer<AppModel>(this), m_updater, info, std::move(previous)));
}

QuietMoment AppModel::quietMoment() const
{
    QuietMoment moment;
    moment.runInProgress = m_isRunning;
    moment.syncWriting = m_sync && m_sync->isBusy();
    // Both are needed: no setup step is showing, and the stored flag says that setup was finished
    // once. A missing flag counts as not finished.
    moment.setUp = !m_onboardingStep && m_defaults.boolValue(updaterSetupFinishedKey).value_or(false);
    moment.windowVisible = m_windowVisible && m_windowVisible();
    moment.idleSeconds = m_idleSeconds ? m_idleSeconds() : 0;
    moment.otherInstance = false;
    return moment;
}

// False without an updater or outside the staged phase; otherwise the updater's own answer for the
// present moment.
bool AppModel::installIfQuiet()
{
    if (!m_updater || m_updatePhase.kind() != UpdatePhase::Kind::staged)
        return false;
    return m_updater->installIfQuiet(quietMoment(), m_versionVerdict.kind() == VersionVerdict::Kind::updateRequired);
}

void AppModel::startInstallLoop()
{
    if (m_updateTimer != 0)
        return;
    // The timer fires once. installRound arms the next one for as long as the phase stays staged.
    m_updateTimer = m_waits->after(installRetryInterval, this, [this] { installRound(); });
}

void AppModel::installRound()
{
    // The fired timer's token is cleared first. If it stayed set, startInstallLoop would take it
    // for a pending timer and the loop would end after one round.
    m_updateTimer = 0;
    if (!m_updater || m_updatePhase.kind() != UpdatePhase::Kind::staged)
        return;
    m_updater->installIfQuiet(quietMoment(), m_versionVerdict.kind() == VersionVerdict::Kind::updateRequired);
    // The try may have moved the phase on, which ends the loop; a phase that stays staged goes round.
    if (m_updatePhase.kind() == UpdatePhase::Kind::staged)
        startInstallLoop();
}

bool AppModel::isOutsideApplications() const
{
    return m_installBlock == UpdateBlockReason::outsideApplications;
}

bool AppModel::isInstallingRequiredUpdate() const
{
    if (m_versionVerdict.kind() != VersionVerdict::Kind::updateRequired)
        return false;
    switch (m_updatePhase.kind()) {
    case UpdatePhase::Kind::downloading:
    case UpdatePhase::Kind::staged:
    case UpdatePhase::Kind::installing:
        return true;
    case UpdatePhase::Kind::blocked:
    case UpdatePhase::Kind::gaveUp:
    case UpdatePhase::Kind::idle:
        break;
    }
    return false;
}

void AppModel::revealAppInFinder() const
{
    // Nothing moves a bundle aside here before it runs, so the bundle is always where it was started.
    QString root;
    // The updater's bundle path comes first and the running bundle's own path is the fallback.
    // With neither, nothing is revealed.
    if (m_updater)
        root = m_updater->parts().bundleURL;
    if (root.isEmpty()) {
        if (const std::optional<Platform::Bundle> bundle = Platform::Bundle::main())
            root = bundle->rootPath();
    }
    if (root.isEmpty())
        return;
    Platform::Desktop::SystemDesktopEffects(QStringLiteral("halvorn"), QStringLiteral("Halvorn")).revealFile(root);
}

bool AppModel::anyWindowVisible(const Platform::Desktop::WindowRegistry& registry)
{
    return !registry.visibleWindowsOtherThanPanel().isEmpty();
}

} // namespace Halvorn
