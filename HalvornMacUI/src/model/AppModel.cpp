/*
 * Holds the app's central state and builds the services behind it from a demo or a live setup. The
 * constructor runs one setup method first, because the later steps read the defaults, store and
 * probe it assigns; it then joins sync, wraps analytics and chooses between starting the engine
 * and onboarding. After that, setters and refresh methods store new values and signal the ones
 * that changed. ForwardingSink closes a loop: an answered question that is tracked comes back to
 * the model through a shared relay and becomes a pending run.
 */
#include "HalvornMacUI/model/AppModel.h"

#include "HalvornMacUI/model/ConnectionInputs.h"
#include "HalvornMacUI/model/DemoEnvironment.h"
#include "HalvornMacUI/setup/DemoProbe.h"
#include "HalvornMacUI/setup/OnboardingFlow.h"
#include "HalvornMacUI/setup/OnboardingProbe.h"

#include <HalvornEngine/EngineCoordinator.h>
#include <HalvornEngine/RunScheduler.h>
#include <HalvornEngine/SettingsStore.h>
#include <HalvornEngine/SystemClock.h>
#include <HalvornFixtures/FakeCalendar.h>
#include <HalvornFixtures/FakeContacts.h>
#include <HalvornFixtures/FakeJobClient.h>
#include <HalvornJobs/MemoryTokenStore.h>
#include <HalvornLocalStore/LocalStore.h>
#include <HalvornModel/AppFolders.h>
#include <HalvornModel/CalendarDay.h>
#include <HalvornModel/DemoData.h>
#include <HalvornModel/HalvornStore.h>
#include <HalvornModel/MacStatus.h>
#include <HalvornModel/PendingAction.h>
#include <HalvornSync/SyncCore.h>
#include <HalvornSync/SyncTransport.h>
#include <HalvornTelemetry/RecordingSink.h>
#include <HalvornUpdater/UpdateController.h>
#include <HalvornUpdater/UpdateLogSink.h>
#include <HalvornUpdater/UpdateParts.h>
#include <PlatformCloud/CloudDatabase.h>
#include <PlatformDesktop/BootTimeScheduler.h>
#include <PlatformDesktop/LifeCycle.h>
#include <PlatformDesktop/WakeSignal.h>
#include <PlatformStore/Container.h>
#include <PlatformStore/Context.h>

#include <QCoreApplication>
#include <QLocale>

#include <algorithm>

#include <cstdio>
#include <cstdlib>

namespace Halvorn {

namespace {

const QString soundKey = QStringLiteral("sound.taskDone");
const QString privacyKey = QStringLiteral("onboardingPrivacyAcknowledged");
const QString finishedKey = QStringLiteral("onboardingFinished");

// Ends the process through _Exit, which runs no destructors or atexit handlers and need not flush
// stdio, hence the explicit flush before it.
[[noreturn]] void stopWithMessage(const char* message)
{
    std::fputs(message, stderr);
    std::fputc('\n', stderr);
    std::fflush(stderr);
    std::_Exit(EXIT_FAILURE);
}

AppModel::Setup setupFor(AppEnvironment environment)
{
    if (std::holds_alternative<DemoEnvironmentChoice>(environment))
        return AppModel::DemoSetup{};
    LiveEnvironment& live = std::get<LiveEnvironment>(environment);
    LiveParts parts = LiveParts::live(live.baseURL);
    // The parts are built from the base URL alone, so the values that came with this launch are
    // laid over them afterwards.
    parts.siteLinks = live.siteLinks;
    parts.appStoreURL = live.appStoreURL;
    parts.updater = live.updater ? live.updater->controller : nullptr;
    return parts;
}

} // namespace

// Passes the event on first, whatever it is, and then reacts only to an answered question by
// asking the model for a pending run.
void ForwardingSink::track(const AnalyticsEvent& event)
{
    if (m_base)
        m_base->track(event);
    const auto* action = std::get_if<AnalyticsEvent::UserAction>(&event.eventCase());
    if (!action || action->action != UserAction::questionAnswered)
        return;
    // The application object is the target of the queued call, so without one there is no main
    // thread loop to deliver it.
    QCoreApplication* application = QCoreApplication::instance();
    if (!application)
        return;
    // May be called from any thread: the model is looked at only once on the main thread.
    QMetaObject::invokeMethod(
        application,
        [relay = m_relay] {
            // The lambda owns a share of the relay, not of the model. The relay therefore stays
            // valid after the model is gone, and its model pointer then reads null.
            AppModel* model = relay ? relay->model.data() : nullptr;
            if (model && model->scheduler())
                model->schedulePendingRun();
        },
        Qt::QueuedConnection);
}

void ForwardingSink::identify(const QString& distinctId)
{
    if (m_base)
        m_base->identify(distinctId);
}

AppModel::AppModel(AppEnvironment environment, std::shared_ptr<AnalyticsSink> analytics, Options options)
    : AppModel(setupFor(std::move(environment)), std::move(analytics), std::move(options))
{
}

// Order matters throughout: setup assigns the store, defaults and probe, the clock comes before
// sync and the pending list, and the refreshes at the end read what was built before them.
AppModel::AppModel(Setup setup, std::shared_ptr<AnalyticsSink> analytics, Options options)
{
    const Platform::Date now = options.startDate.value_or(Platform::Date::wallNow());
    std::shared_ptr<AnalyticsSink> baseSink;
    LiveParts* parts = std::get_if<LiveParts>(&setup);
    if (!parts) {
        setUpDemo(now, options);
        baseSink = std::make_shared<RecordingSink>();
    } else {
        setUpLive(*parts, analytics);
        baseSink = analytics ? analytics : std::make_shared<NoAnalytics>();
    }
    // A scheduler from the options wins, then one from the live parts, then the shared one. The
    // demo has no parts, so it goes straight from the first to the last.
    m_waits = options.scheduler ? options.scheduler
                                : (parts && parts->scheduler ? parts->scheduler : Platform::Desktop::BootTimeScheduler::shared());

    m_clock = options.clock ? options.clock : std::make_shared<SystemClock>();
    m_wake = options.wake;
    m_settingsStore = std::make_unique<SettingsStore>(m_defaults);
    m_settings = m_settingsStore->load();
    // Missing keys read as not acknowledged for privacy and as on for sound, so a first launch
    // asks for the former and plays the latter.
    m_acknowledgedPrivacy = m_defaults.boolValue(privacyKey).value_or(false);
    m_soundOn = m_defaults.boolValue(soundKey).value_or(true);

    // Sync is set up only when setup recorded no problem. This keeps it away from the in-memory
    // container that stands in for a synced store that failed to open.
    if (parts && !m_problem && parts->sync) {
        SyncParts made = parts->sync(m_container);
        m_cloudDatabase = made.database;
        if (m_cloudDatabase) {
            connect(m_cloudDatabase.get(), &Platform::Cloud::CloudDatabase::serverProblemChanged, this,
                    [this] { refreshConnections(); });
            connect(m_cloudDatabase.get(), &Platform::Cloud::CloudDatabase::accountChanged, this, [this] {
                // Once open, the file that did not open at launch is past.
                if (m_cloudDatabase->location())
                    m_unopenedCloudFile.reset();
                refreshConnections();
            });
        }
        m_followCloudAccount = std::move(made.followAccount);
        m_unopenedCloudFile = std::move(made.unopenedFile);
        // The clock is copied into a local so that the time function shares ownership of it and
        // does not capture the model.
        const std::shared_ptr<Clock> clock = m_clock;
        SyncCoordinator::Sleep sleep = parts->syncSleep ? parts->syncSleep : SyncCoordinator::sleepOn(m_waits);
        m_sync = SyncCoordinator::make(made.core, made.transport, std::move(sleep), [clock] { return clock->now(); });
        m_syncWait = parts->syncWaitLimit;
    }

    // Needs m_clock, which is why it comes after the clock is chosen and not inside the setup
    // methods.
    m_ownPending = loadOwnPending(m_defaults, m_clock->now());

    // The sink needs the relay at construction and the relay needs the model, so the relay is made
    // empty, given to the sink and pointed at this model last.
    auto relay = std::make_shared<PendingRelay>();
    m_analytics = std::make_shared<ForwardingSink>(baseSink, relay);
    relay->model = this;

    // Three ways to start: the demo skips onboarding and starts the engine at once, a finished
    // onboarding starts it when ready, and otherwise the probe decides which step comes first.
    if (m_isDemo) {
        m_onboardingStep.reset();
        // m_demo is null when building the demo environment threw, and plain fake contacts take
        // its place.
        startEngine(m_demo ? std::shared_ptr<ContactsLookup>(m_demo->contacts) : std::make_shared<FakeContacts>());
    } else if (m_defaults.boolValue(finishedKey).value_or(false)) {
        m_onboardingStep.reset();
        m_startTask = startWhenReady();
    } else {
        m_onboardingStep = OnboardingFlow{m_acknowledgedPrivacy}.firstUnsatisfiedStep(*m_probe);
        // No unsatisfied step means there is nothing to ask, so onboarding is finished right here
        // without showing it.
        if (!m_onboardingStep)
            finishOnboarding();
    }

    takeUpdateOptions(options);
    startMailDownloadPoll();
    hookUpdater();
    startVersionChecks();
    // Nothing has filled the connection list or the replan flag yet, so both are computed once
    // here; later updates come from signals and setters.
    refreshConnections();
    refreshReplanWaiting();

    // Permissions can be changed in System Settings while the app is in the background, so the
    // list is rebuilt when the app becomes active.
    if (options.lifeCycle) {
        m_activeObserver = connect(options.lifeCycle, &Platform::Desktop::LifeCycle::applicationBecameActive, this,
                                   [this] { refreshConnections(); }, Qt::QueuedConnection);
    }
}

AppModel::~AppModel()
{
    // An engine start waiting for a run to end finds the model gone.
    m_runsInFlight->resumeWaiters();
    // The install timer ends with the model; every task it started finds the model gone.
    if (m_updateTimer && m_waits)
        m_waits->cancel(m_updateTimer);
    for (const QMetaObject::Connection& connection : std::as_const(m_observers))
        disconnect(connection);
    if (m_sync)
        m_sync->stopTimer();
    for (const QMetaObject::Connection& connection : std::as_const(m_appObservers))
        disconnect(connection);
    // Left alone, this connection would last until ~QObject, which runs only after the model's own
    // members are destroyed.
    disconnect(m_activeObserver);
}

// Returns a container or ends the process, so callers go on without handling a failure. The catch
// branch needs no return value because stopWithMessage is noreturn.
std::shared_ptr<Platform::Store::Container> AppModel::inMemoryContainerOrStop()
{
    try {
        return HalvornStore::makeContainer(true);
    } catch (const std::exception&) {
        stopWithMessage("Halvorn could not create an in-memory store");
    }
}

void AppModel::setUpDemo(Platform::Date now, const Options& options)
{
    m_isDemo = true;
    m_baseURL = QUrl(QStringLiteral("https://demo.invalid/"));
    if (!m_baseURL.isValid())
        m_baseURL = QUrl::fromLocalFile(QStringLiteral("/"));
    m_appVersion = QStringLiteral("0.0.0");
    m_makeContacts = [] { return std::make_shared<FakeContacts>(); };
    m_registerLoginItem = [] {};
    const std::optional<Platform::UserDefaults> suite = Platform::UserDefaults::suite(appFolders(), demoSuiteName);
    m_defaults = suite ? *suite : Platform::UserDefaults::standard(appFolders());
    m_defaults.removePersistentDomain();
    m_tokens = std::make_shared<MemoryTokenStore>(QStringLiteral("demo-device-token"));
    m_container = inMemoryContainerOrStop();
    // The sample data is laid out from the passed time, so a fixed startDate in the options gives
    // the demo a fixed starting point.
    DemoData::seed(m_container->mainContext(), now);
    try {
        m_container->mainContext().save();
    } catch (const std::exception&) {
        // The demo shows what it has; a failed save changes nothing it depends on.
    }
    // Unlike in the live setup, a local store that cannot be opened is not recorded as a startup
    // problem here; the pointer just stays null.
    try {
        m_localStore = std::make_shared<LocalStore>(QStringLiteral(":memory:"));
    } catch (const std::exception&) {
        m_localStore = nullptr;
    }
    try {
        m_demo = std::make_unique<DemoEnvironment>(
            DemoEnvironment::build(now, CalendarDay::userTimeZone(), options.demoTemporaryFolder));
    } catch (const std::exception&) {
        m_demo = nullptr;
    }
    // The demo environment supplies clients that belong together. Without it, an empty calendar
    // and a fake job client fill in, and no message or mail reader is assigned.
    if (m_demo) {
        m_jobClient = m_demo->client;
        m_calendarSource = m_demo->calendar;
        m_messages = m_demo->messages;
        m_mail = m_demo->mail;
    } else {
        m_jobClient = std::make_shared<FakeJobClient>();
        m_calendarSource = std::make_shared<FakeCalendar>(QList<CalendarInfo>{}, QList<FakeEvent>{});
    }
    m_probe = std::make_shared<DemoProbe>();
    m_pendingDelay = RunScheduler::defaultPendingDelay;
}

// Takes over the live parts and then opens the two stores, turning a failure into m_problem
// instead of stopping the launch.
void AppModel::setUpLive(LiveParts& parts, const std::shared_ptr<AnalyticsSink>&)
{
    m_isDemo = false;
    m_versions = parts.versions;
    m_updater = parts.updater;
    m_baseURL = parts.baseURL;
    m_siteLinks = parts.siteLinks;
    m_appStoreURL = parts.appStoreURL;
    m_appVersion = parts.appVersion;
    m_makeContacts = parts.contacts;
    m_registerLoginItem = parts.registerLoginItem;
    m_defaults = parts.defaults;
    m_tokens = parts.tokens;
    m_jobClient = parts.jobClient;
    m_calendarSource = parts.calendar;
    m_messages = parts.messages;
    m_mail = parts.mail;
    m_probe = parts.probe;
    m_pendingDelay = parts.pendingDelay;

    try {
        m_container = parts.container ? parts.container() : nullptr;
    } catch (const std::exception&) {
        m_container = nullptr;
    }
    // Both a factory that threw and one that gave null end up here. The in-memory container lets
    // the rest of the model use m_container without null checks, while m_problem records that the
    // synced data is not open.
    if (!m_container) {
        m_container = inMemoryContainerOrStop();
        m_problem = StartupProblem::syncedStoreUnavailable;
    }
    m_localStore = parts.localStore ? parts.localStore() : nullptr;
    // An earlier problem is kept, so when both stores fail the synced store is the one reported.
    if (!m_localStore && !m_problem)
        m_problem = StartupProblem::localStoreUnavailable;
}

// Builds the update controller and lets it look at the launch arguments before a model exists. The
// flag in the result tells whether the window should be reopened, and an empty result means the
// launch was rolled back.
std::optional<LaunchedUpdater> AppModel::makeUpdater(std::shared_ptr<AnalyticsSink> sink, const QStringList& arguments,
                                                     std::function<void()> terminate)
{
    // A null sink is replaced by one that does nothing, so the log sink is given an object in
    // either case.
    auto logSink = std::make_shared<UpdateLogSink>(sink ? std::move(sink) : std::make_shared<NoAnalytics>());
    UpdateParts parts = UpdateParts::live(logSink);
    parts.terminate = std::move(terminate);
    auto controller = std::make_shared<UpdateController>(std::move(parts));
    switch (controller->handleLaunch(arguments)) {
    case LaunchAction::normal:
        return LaunchedUpdater{controller, false};
    case LaunchAction::reopenWindow:
        return LaunchedUpdater{controller, true};
    // Leaves the switch for the empty result below, so the caller gets no controller for this
    // launch.
    case LaunchAction::rolledBack:
        break;
    }
    return std::nullopt;
}

// Equality-gated setters: a value equal to the current one announces nothing.
#define HALVORN_MODEL_SETTER(Type, name, member, signal)                                                              \
    void AppModel::name(Type value)                                                                                  \
    {                                                                                                                \
        if (member == value)                                                                                         \
            return;                                                                                                  \
        member = value;                                                                                              \
        emit signal();                                                                                               \
    }

// Only plain assign-and-announce setters are generated here. The onboarding step, mail download
// and sound setters are written out below because they have further work to do. The constructor
// assigns the members directly, so starting values emit nothing.
HALVORN_MODEL_SETTER(const std::optional<Platform::Date>&, setLastRunStartedAt, m_lastRunStartedAt, lastRunStartedAtChanged)
HALVORN_MODEL_SETTER(bool, setReplanWaiting, m_replanWaiting, replanWaitingChanged)
HALVORN_MODEL_SETTER(const EngineSettings&, setSettings, m_settings, settingsChanged)
HALVORN_MODEL_SETTER(bool, setAcknowledgedPrivacy, m_acknowledgedPrivacy, acknowledgedPrivacyChanged)
HALVORN_MODEL_SETTER(const std::optional<SidebarItem>&, setRequestedSidebarItem, m_requestedSidebarItem, requestedSidebarItemChanged)
HALVORN_MODEL_SETTER(const std::optional<QUuid>&, setRequestedTaskID, m_requestedTaskID, requestedTaskIDChanged)
HALVORN_MODEL_SETTER(bool, setIsRunning, m_isRunning, isRunningChanged)
HALVORN_MODEL_SETTER(const std::optional<ReaderHealth>&, setOnboardingMailHealth, m_onboardingMailHealth, onboardingMailHealthChanged)
HALVORN_MODEL_SETTER(const VersionVerdict&, setVersionVerdict, m_versionVerdict, versionVerdictChanged)
HALVORN_MODEL_SETTER(const UpdatePhase&, setUpdatePhase, m_updatePhase, updatePhaseChanged)
HALVORN_MODEL_SETTER(const std::optional<UpdateBlockReason>&, setInstallBlock, m_installBlock, installBlockChanged)

#undef HALVORN_MODEL_SETTER

void AppModel::setOnboardingStep(const std::optional<OnboardingStep>& value)
{
    if (m_onboardingStep == value)
        return;
    m_onboardingStep = value;
    emit onboardingStepChanged();
    // Runs only on a real change of step and after the new step is stored, so the poll sees the
    // current value.
    startMailDownloadPoll();
}

void AppModel::setMailDownload(const std::optional<MailDownloadProgress>& value)
{
    if (m_mailDownload == value)
        return;
    m_mailDownload = value;
    emit mailDownloadChanged();
    // The download progress is one of the inputs to the connection list. The rebuild emits its own
    // signal only if the list comes out different.
    refreshConnections();
}

void AppModel::setSoundOn(bool value)
{
    if (m_soundOn == value)
        return;
    m_soundOn = value;
    // Written under the same key the constructor reads, so the choice survives a restart.
    m_defaults.set(soundKey, Platform::PlistValue(value));
    emit soundOnChanged();
}

void AppModel::setScheduler(std::unique_ptr<RunScheduler> scheduler)
{
    // Destroys the scheduler held before. Queued pending runs look up m_scheduler again when they
    // are delivered, so they reach the new one and not the old.
    m_scheduler = std::move(scheduler);
}

QString AppModel::windowToOpen() const
{
    return m_onboardingStep ? QStringLiteral("onboarding") : QStringLiteral("main");
}

void AppModel::requestWindow()
{
    // A counter and not a flag, so two requests in a row are two changes and both are announced.
    ++m_windowRequests;
    emit windowRequestsChanged();
}

// Reads the newest stored status. A failed fetch gives null, which refreshConnections treats the
// same as having no status.
std::shared_ptr<MacStatus> AppModel::latestMacStatus() const
{
    try {
        return MacStatus::newest(m_container->mainContext());
    } catch (const std::exception&) {
        return nullptr;
    }
}

// Rebuilds the whole connection list from current inputs instead of patching it, so callers need
// not say what changed. It reads the container, probe and clock without null checks and must run
// after they are set.
void AppModel::refreshConnections()
{
    const std::shared_ptr<MacStatus> status = latestMacStatus();
    ConnectionInputs inputs;
    // With no status, the health, blocker and run fields keep the defaults of ConnectionInputs.
    if (status) {
        inputs.messagesHealth = status->messagesHealth();
        inputs.mailHealth = status->mailHealth();
        inputs.blocker = status->blocker();
        inputs.lastRunAt = status->lastRunAt();
        inputs.failedRunsInARow = status->failedRunsInARow();
    }
    inputs.mailDownload = m_mailDownload;
    inputs.sourceRefusal = m_probe->sourceRefusal();
    inputs.contacts = m_probe->permissions().contacts();
    inputs.calendar = m_probe->permissions().calendar();
    // An unset selection leaves calendarsOn untouched, whereas a selection that is present but
    // empty sets it to 0.
    if (m_settings.calendarIDs)
        inputs.calendarsOn = static_cast<int>(m_settings.calendarIDs->size());
    inputs.iCloudAvailable = m_probe->hasICloud();
    if (m_cloudDatabase) {
        inputs.syncServerProblem = m_cloudDatabase->serverProblem();
        // The unopened file is reported only while the database has no location; once one is open,
        // the launch failure no longer applies.
        if (!m_cloudDatabase->location())
            inputs.unopenedSyncFile = m_unopenedCloudFile;
    }
    std::vector<Connection> list = inputs.connections(m_clock->now(), CalendarDay::userTimeZone(), QLocale());
    // This runs on cloud changes, on activation and during mail downloads, often with nothing new,
    // so an equal list is dropped without a signal.
    if (list == m_connections)
        return;
    m_connections = std::move(list);
    emit connectionsChanged();
}

void AppModel::refreshReplanWaiting()
{
    bool value = false;
    try {
        // The fetch filters only on a missing processedAt; the kind is checked afterwards on the
        // loaded actions. One open replan is enough to set the flag, and a failed fetch clears it.
        const auto open = m_container->mainContext().fetch<PendingAction>(
            Platform::Store::FetchRequest{PendingAction::Key::processedAt.isAbsent(), {}, std::nullopt});
        value = std::any_of(open.begin(), open.end(),
                            [](const std::shared_ptr<PendingAction>& action) { return action->kind() == PendingKind::replan; });
    } catch (const std::exception&) {
        value = false;
    }
    setReplanWaiting(value);
}

QSet<QUuid> AppModel::pendingActionIDs() const
{
    QSet<QUuid> ids;
    try {
        // Uses a context of its own, so this const read leaves the main context alone.
        const std::unique_ptr<Platform::Store::Context> context = m_container->makeContext();
        for (const auto& action : context->fetch<PendingAction>(
                 Platform::Store::FetchRequest{PendingAction::Key::processedAt.isAbsent(), {}, std::nullopt}))
            ids.insert(action->id());
    } catch (const std::exception&) {
        // Drops ids gathered before the failure. The caller gets an empty set, the same as when
        // nothing is pending.
        return {};
    }
    return ids;
}

void AppModel::schedulePendingRun()
{
    if (!m_scheduler)
        return;
    // Queued even when called on the main thread, so pendingChanged runs after the current call
    // has returned. With the model as context object, Qt discards the call if the model is
    // destroyed first.
    QMetaObject::invokeMethod(
        this,
        [this] {
            // Checked again because setScheduler may have replaced or cleared the scheduler
            // between queuing and delivery.
            if (m_scheduler)
                m_scheduler->pendingChanged();
        },
        Qt::QueuedConnection);
}

} // namespace Halvorn
