/*
 * Asks the version source whether this version of the app may go on running, and carries the
 * verdict to the engine, the connection lines and the update notice. The loop from
 * startVersionChecks calls checkVersion, sleeps, and repeats until stopUpdateLoops ends it, while
 * wake signals add single checks beside it. A required update goes through applyRequiredUpdate,
 * which stops the engine; a later milder verdict lifts that gate and may queue a start. The
 * coroutines hold the model weakly, because it can go away while they wait for an answer.
 */
#include "HalvornMacUI/model/AppModel.h"

#include <HalvornEngine/EngineCoordinator.h>
#include <HalvornEngine/Clock.h>
#include <HalvornModel/MacStatus.h>
#include <HalvornUpdater/UpdateController.h>
#include <PlatformDesktop/WakeSignal.h>
#include <PlatformStore/Container.h>
#include <PlatformStore/Context.h>

#include <QMetaObject>

#include <coroutine>
#include <utility>

namespace Halvorn {

namespace {

const QString dismissedVersionKey = QStringLiteral("dismissedLatestVersion");
const QString gateSetupFinishedKey = QStringLiteral("onboardingFinished");

} // namespace

// The version loop's wait between checks. Stopping it resumes the waiting loop at once, which then
// sees that it was stopped and ends without looking at the model again.
struct AppModel::VersionSleep {
    std::shared_ptr<Platform::Scheduler> waits;
    // 0 while no wait is scheduled.
    Platform::Scheduler::Token token = 0;
    std::coroutine_handle<> waiter;
    bool stopped = false;

    struct Awaiter {
        std::shared_ptr<VersionSleep> sleep;
        double seconds;

        // After a stop the loop doesn't suspend at all, and the await gives false at once.
        bool await_ready() const noexcept { return sleep->stopped; }
        void await_suspend(std::coroutine_handle<> handle)
        {
            // The handle is stored before the timer is scheduled, so that a wake finds something
            // to resume. The timer itself holds the sleep weakly and does nothing once the sleep
            // is gone.
            sleep->waiter = handle;
            sleep->token = sleep->waits->schedule(seconds, [weak = std::weak_ptr<VersionSleep>(sleep)] {
                if (const auto alive = weak.lock())
                    alive->wake();
            });
        }
        // False when the sleep was stopped.
        bool await_resume() const noexcept { return !sleep->stopped; }
    };

    static Awaiter wait(std::shared_ptr<VersionSleep> sleep, double seconds) { return Awaiter{std::move(sleep), seconds}; }

    // Token and handle are cleared before the resume, because the resumed loop may run on to its
    // next sleep and store new ones inside this call. Clearing them afterwards would wipe those,
    // and the loop would never wake.
    void wake()
    {
        token = 0;
        if (const std::coroutine_handle<> handle = std::exchange(waiter, {}))
            handle.resume();
    }

    void stop()
    {
        // Set before the wake, so that the resumed loop reads false from await_resume. If the loop
        // is waiting for an answer instead, there is no handle to resume, and it sees the flag
        // when the answer comes.
        stopped = true;
        if (token != 0)
            waits->cancel(token);
        wake();
    }
};

void AppModel::startVersionChecks()
{
    // A set m_versionSleep marks the loop as started, so a second call adds neither another loop
    // nor another wake connection.
    if (!m_versions || m_versionSleep)
        return;
    auto sleep = std::make_shared<VersionSleep>();
    sleep->waits = m_waits;
    m_versionSleep = sleep;
    // The loop holds the model weakly and its own sleep strongly: once stopped it touches neither again.
    auto loop = [](QPointer<AppModel> model, std::shared_ptr<VersionSleep> sleep) -> QCoro::Task<> {
        while (true) {
            if (sleep->stopped || !model)
                co_return;
            // The model may be gone or the loop stopped by the time the answer is there, which is
            // why both are checked again below.
            const bool answered = co_await model->checkVersion();
            if (sleep->stopped || !model)
                co_return;
            // The length of the sleep depends on whether an answer came, not on what the verdict
            // was.
            if (!co_await VersionSleep::wait(sleep, answered ? versionCheckInterval : versionRetryInterval))
                co_return;
        }
    };
    // Both values go in as parameters, which a coroutine copies into its own frame. Captures would
    // stay in the lambda object, and that is gone when this function returns.
    m_versionTask.emplace(loop(QPointer<AppModel>(this), sleep));
    if (m_wake) {
        // Each wake is one check of its own, beside the loop's timer.
        m_appObservers.append(connect(m_wake, &Platform::Desktop::WakeSignal::woke, this, [this] { checkVersionOnce(); }));
    }
}

// Ends the version loop and cancels the install retry. A loop that is asleep is resumed and runs
// to its end inside this call.
void AppModel::stopUpdateLoops()
{
    if (m_versionSleep)
        m_versionSleep->stop();
    if (m_updateTimer != 0 && m_waits)
        m_waits->cancel(m_updateTimer);
    m_updateTimer = 0;
}

// Gives true when an answer came, whatever its verdict, and false when there is no source, no
// answer or no model left. The inner coroutine takes a weak pointer instead of using this, since
// the model can be destroyed during the fetch.
QCoro::Task<bool> AppModel::checkVersion()
{
    return [](QPointer<AppModel> model, std::shared_ptr<VersionSource> versions) -> QCoro::Task<bool> {
        if (!versions)
            co_return false;
        const std::optional<VersionResponse> response = co_await versions->fetch();
        if (!response || !model)
            co_return false;
        const AppVersionInfo& mac = response->mac;
        model->m_latestPackage = mac.package;
        model->considerUpdate(mac);
        const VersionVerdict verdict = mac.verdict(model->m_appVersion);
        if (verdict.kind() == VersionVerdict::Kind::updateRequired) {
            model->applyRequiredUpdate(verdict.url());
            co_return true;
        }
        // Read before the new verdict overwrites the old one: only a change away from a required
        // update may start the engine below.
        const bool wasRequired = model->m_versionVerdict.kind() == VersionVerdict::Kind::updateRequired;
        model->setVersionVerdict(verdict);
        model->m_latestVersion = mac.latest;
        // Comes after the verdict, the package and the latest version are set, because it compares
        // all three.
        model->refreshShowsUpdateAvailable();
        EngineCoordinator::versionCheckPassed(model->m_container->mainContext(), model->m_defaults);
        model->refreshConnections();
        // Starts only when the gate was just lifted, no engine exists and setup was finished. The
        // start is queued, so it runs from the event loop after this check, and the model is
        // tested again there.
        if (wasRequired && !model->m_engine && model->m_defaults.boolValue(gateSetupFinishedKey).value_or(false)) {
            QMetaObject::invokeMethod(
                model.data(),
                [model] {
                    if (model)
                        model->startWhenReady();
                },
                Qt::QueuedConnection);
        }
        co_return true;
    }(QPointer<AppModel>(this), m_versions);
}

QCoro::Task<> AppModel::checkVersionOnce()
{
    return [](QPointer<AppModel> model) -> QCoro::Task<> {
        if (model)
            co_await model->checkVersion();
    }(QPointer<AppModel>(this));
}

// Applies the required state even if the fetch fails or its verdict is milder; the answer can only
// supply a newer link. The link comes from the answer if that also requires an update, else from
// the verdict already held, else there is none.
QCoro::Task<> AppModel::enterUpdateRequired()
{
    return [](QPointer<AppModel> model) -> QCoro::Task<> {
        if (!model)
            co_return;
        std::optional<QUrl> url;
        if (model->m_versionVerdict.kind() == VersionVerdict::Kind::updateRequired)
            url = model->m_versionVerdict.url();
        const std::shared_ptr<VersionSource> versions = model->m_versions;
        if (!versions) {
            model->applyRequiredUpdate(url);
            co_return;
        }
        const std::optional<VersionResponse> response = co_await versions->fetch();
        if (!model)
            co_return;
        if (response) {
            model->m_latestPackage = response->mac.package;
            model->considerUpdate(response->mac);
            const VersionVerdict verdict = response->mac.verdict(model->m_appVersion);
            if (verdict.kind() == VersionVerdict::Kind::updateRequired)
                url = verdict.url();
        }
        model->applyRequiredUpdate(url);
    }(QPointer<AppModel>(this));
}

// The verdict is set first because the update notice is worked out from it.
void AppModel::applyRequiredUpdate(const std::optional<QUrl>& url)
{
    setVersionVerdict(VersionVerdict::updateRequired(url));
    refreshShowsUpdateAvailable();
    EngineCoordinator::noteUpdateRequired(m_defaults);
    stopEngine();
    recordBlocker(Blocker::updateRequired);
    refreshConnections();
}

// Writes the blocker to the latest status record, or to a new one if there is none. A record that
// already names this blocker is left alone, so repeated answers neither save again nor move its
// updatedAt.
void AppModel::recordBlocker(Blocker blocker)
{
    if (m_isDemo || m_problem)
        return;
    Platform::Store::Context& context = m_container->mainContext();
    std::shared_ptr<MacStatus> status = latestMacStatus();
    if (status && status->blocker() == blocker)
        return;
    // The main context may hold a user's edit whose save is still on its way: a failed save gives up
    // the blocker's record and fields, and leaves that edit for its own save.
    Platform::Store::OwnChanges own(context);
    if (!status) {
        status = MacStatus::make(QString(), m_clock->now());
        context.insert(status);
    }
    status->setBlocker(blocker);
    status->setUpdatedAt(m_clock->now());
    try {
        context.save(std::move(own));
    } catch (const std::exception&) {
        // The next required answer tries again.
    }
}

std::optional<MacGate> AppModel::gate() const
{
    if (m_versionVerdict.kind() != VersionVerdict::Kind::updateRequired)
        return std::nullopt;
    return MacGate::updateRequired(m_versionVerdict.url());
}

// The notice shows for an available update that the updater doesn't handle itself and the user
// hasn't dismissed. If 2.4 was dismissed, it stays hidden while 2.4 is the latest and may show
// again with 2.5. The signal goes out only when the value changes.
void AppModel::refreshShowsUpdateAvailable()
{
    const bool value = m_versionVerdict.kind() == VersionVerdict::Kind::updateAvailable && !updaterHandlesLatest()
        && m_defaults.string(dismissedVersionKey) != m_latestVersion;
    if (value == m_showsUpdateAvailable)
        return;
    m_showsUpdateAvailable = value;
    emit showsUpdateAvailableChanged();
}

bool AppModel::updaterHandlesLatest() const
{
    if (!m_updater)
        return false;
    switch (m_updatePhase.kind()) {
    case UpdatePhase::Kind::downloading:
    case UpdatePhase::Kind::staged:
    case UpdatePhase::Kind::installing:
        return true;
    case UpdatePhase::Kind::blocked:
    case UpdatePhase::Kind::gaveUp:
        return false;
    case UpdatePhase::Kind::idle:
        break;
    }
    const std::optional<QString> packageVersion =
        m_latestPackage ? std::optional<QString>(m_latestPackage->version) : std::nullopt;
    // While idle, the updater counts as handling the latest version only if the offered package is
    // that very version and the updater accepts it. A package older than the latest leaves the
    // notice to the user.
    return packageVersion == m_latestVersion && m_updater->accepts(m_latestPackage);
}

void AppModel::dismissUpdate()
{
    // Stores the version and not a plain flag, so that the dismissal covers this one release. With
    // no latest version known, nothing is stored.
    if (m_latestVersion)
        m_defaults.set(dismissedVersionKey, Platform::PlistValue(*m_latestVersion));
    refreshShowsUpdateAvailable();
}

} // namespace Halvorn
