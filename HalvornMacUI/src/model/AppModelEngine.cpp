#include "HalvornMacUI/model/AppModel.h"

#include <HalvornEngine/Clock.h>
#include <HalvornEngine/EngineCoordinator.h>
#include <HalvornEngine/RunScheduler.h>
#include <HalvornEngine/SettingsStore.h>
#include <HalvornFixtures/FakeContacts.h>
#include <HalvornLocalStore/LocalStore.h>
#include <HalvornModel/CalendarDay.h>
#include <HalvornModel/MacStatus.h>
#include <HalvornTelemetry/Log.h>
#include <PlatformDesktop/WakeSignal.h>
#include <PlatformFoundation/Turns.h>
#include <PlatformStore/Container.h>
#include <PlatformStore/Context.h>

#include <QCoreApplication>
#include <QCoroFuture>
#include <QFileInfo>
#include <QtConcurrent/QtConcurrentRun>

#include <coroutine>
#include <exception>
#include <utility>

namespace Halvorn {

namespace {

const QString engineFinishedKey = QStringLiteral("onboardingFinished");
constexpr double engineRunInterval = 3600;
constexpr double engineSyncTimerInterval = 120;
constexpr double engineRecentChangeWindow = 86400;
// What a sync step that outlived the wait is logged with.
constexpr qint64 engineSyncTimeoutCode = -1002;

QCoro::Task<> engineNothingToDo()
{
    co_return;
}

// The first of the two racers of a sync wait wakes the waiter; the later one changes nothing. The
// waiter goes on in a turn of the event loop of its own, never inside the racer that finished: a sync
// step ends deep in the store's and the transport's work, where an engine run must not begin.
struct EngineSyncRace {
    std::optional<bool> finishedFirst;
    std::coroutine_handle<> waiter;

    void finish(bool operationFinished)
    {
        if (finishedFirst)
            return;
        finishedFirst = operationFinished;
        if (const std::coroutine_handle<> resumed = std::exchange(waiter, {}))
            Platform::Turns::post([resumed] { resumed.resume(); });
    }
};

struct EngineSyncRaceAwaiter {
    std::shared_ptr<EngineSyncRace> race;
    bool await_ready() const noexcept { return race->finishedFirst.has_value(); }
    void await_suspend(std::coroutine_handle<> waiter) { race->waiter = waiter; }
    bool await_resume() const { return *race->finishedFirst; }
};

// Runs the operation to its end whatever the waiter does meanwhile; sync reports its own errors.
QCoro::Task<> engineSyncOperation(std::function<QCoro::Task<>()> operation, std::shared_ptr<EngineSyncRace> race)
{
    try {
        co_await operation();
    } catch (...) {
    }
    race->finish(true);
}

std::shared_ptr<ContactsLookup> engineContactsFrom(const std::function<std::shared_ptr<ContactsLookup>()>& factory)
{
    try {
        if (factory)
            return factory();
    } catch (...) {
    }
    return nullptr;
}

} // namespace

void AppModel::RunsInFlight::resumeWaiters()
{
    const auto woken = std::exchange(waiters, {});
    if (!QCoreApplication::instance())
        return;
    for (const std::coroutine_handle<> waiter : woken)
        Platform::Turns::post([waiter] { waiter.resume(); });
}

AppModel::RunsInFlight::Run::Run(std::shared_ptr<RunsInFlight> held)
    : runs(std::move(held))
{
    ++runs->count;
}

AppModel::RunsInFlight::Run::~Run()
{
    if (--runs->count == 0)
        runs->resumeWaiters();
}

// Everything the engine refers to, kept alive as long as anyone holds the engine: a run in progress
// holds it through a stop, a restart or the end of the model. The engine is destroyed first.
struct AppModel::EngineHold {
    std::shared_ptr<LocalStore> store;
    std::shared_ptr<ContactsLookup> contacts;
    std::shared_ptr<CalendarSource> calendar;
    std::shared_ptr<JobClient> client;
    std::shared_ptr<Platform::Store::Container> container;
    std::shared_ptr<Clock> clock;
    std::optional<EngineCoordinator> engine;
};

void AppModel::startEngine(std::shared_ptr<ContactsLookup> contacts)
{
    if (!m_localStore)
        return;
    auto hold = std::make_shared<EngineHold>();
    hold->store = m_localStore;
    hold->contacts = contacts ? std::move(contacts) : std::make_shared<FakeContacts>();
    hold->calendar = m_calendarSource;
    hold->client = m_jobClient;
    hold->container = m_container;
    hold->clock = m_clock;

    // Read at every run, so a change in the settings screen counts from the next run on. The demo
    // plans around no working hours, so its runs plan whenever they are asked for.
    EngineCoordinator::SettingsSource settings = [defaults = m_defaults, demo = m_isDemo] {
        EngineSettings loaded = SettingsStore(defaults).load();
        if (demo)
            loaded.workingHours.clear();
        return loaded;
    };
    // Without the Messages database there is nothing to read and nothing to lack access to: the
    // source stays not set up instead of failing every run. Looked at again at every start.
    std::optional<MessagesReader> messages = m_messages;
    if (messages && !QFileInfo::exists(messages->dbPath))
        messages.reset();

    hold->engine.emplace(*hold->store, std::move(messages), m_mail, *hold->contacts, *hold->calendar, *hold->client,
                         hold->container->mainContext(), *hold->clock, std::move(settings), m_analytics, m_defaults,
                         CalendarDay::userTimeZone());
    m_engine = std::shared_ptr<EngineCoordinator>(hold, &*hold->engine);
    ++m_engineStarts;

    std::optional<Platform::Date> lastRun;
    if (const std::shared_ptr<MacStatus> status = latestMacStatus())
        lastRun = status->lastRunAt();
    setLastRunStartedAt(lastRun);

    // Not a coroutine: the scheduler may go while the run it started goes on, and the run must not
    // depend on anything the closure holds.
    RunScheduler::Run run = [self = QPointer<AppModel>(this)]() -> QCoro::Task<> {
        if (!self)
            return engineNothingToDo();
        return self->performRun();
    };
    m_scheduler = std::make_unique<RunScheduler>(*m_clock, engineRunInterval, lastRun, m_pendingDelay, m_waits,
                                                 std::move(run));
}

QCoro::Task<> AppModel::startWhenReady()
{
    const QPointer<AppModel> self(this);
    if (m_engine || m_isDemo || m_problem)
        co_return;
    if (m_versionVerdict.kind() == VersionVerdict::Kind::updateRequired)
        co_return;

    // Reading the address book can take long: off the main thread, which goes on meanwhile.
    QFuture<std::shared_ptr<ContactsLookup>> reading =
        QtConcurrent::run([factory = m_makeContacts] { return engineContactsFrom(factory); });
    const std::shared_ptr<ContactsLookup> contacts = co_await reading;
    if (!self)
        co_return;
    // Named: a temporary awaiter holding the count would be destroyed twice by this compiler.
    RunsInFlight::Ended runsEnded{m_runsInFlight};
    co_await runsEnded;
    if (!self)
        co_return;
    if (m_engine || m_problem || m_versionVerdict.kind() == VersionVerdict::Kind::updateRequired)
        co_return;

    startEngine(contacts);
    if (!m_scheduler)
        co_return;
    const quint64 thisStart = m_engineStarts;
    observeWake();
    m_knownPending = pendingActionIDs();
    if (m_sync) {
        // Named, not a temporary of the await: the compiler must not destroy it twice.
        std::function<QCoro::Task<>()> startSyncStep = [self]() -> QCoro::Task<> {
            if (!self)
                return engineNothingToDo();
            return self->startSync();
        };
        co_await waitForSync(std::move(startSyncStep));
        if (!self)
            co_return;
    }
    // A stop, or a stop and a new start, during the wait: the newer start owns the timer and the runs.
    if (!m_scheduler || m_engineStarts != thisStart)
        co_return;
    if (m_sync)
        m_sync->startTimer(engineSyncTimerInterval, SyncReason::timer,
                           [self] { return self && self->remoteChangedRecently(); });
    m_scheduler->start();
}

void AppModel::finishOnboarding()
{
    m_defaults.set(engineFinishedKey, Platform::PlistValue(true));
    try {
        if (m_registerLoginItem)
            m_registerLoginItem();
    } catch (...) {
        // Setup is finished either way; the user can add the login item by hand.
    }
    m_startTask = startWhenReady();
}

void AppModel::stopEngine()
{
    m_mailDownloadTask.reset();
    ++m_mailDownloadLoopGeneration;
    m_mailDownloadLoopIsRunning = false;
    if (m_sync)
        m_sync->stopTimer();
    if (m_scheduler) {
        // A run in progress keeps its engine and ends by itself; the scheduler only stops asking.
        std::unique_ptr<RunScheduler> stopped = std::move(m_scheduler);
        stopped->stop();
    }
    m_engine.reset();
    for (const QMetaObject::Connection& connection : std::as_const(m_observers))
        disconnect(connection);
    m_observers.clear();
}

QCoro::Task<> AppModel::performRun()
{
    // The run keeps its own engine: a stop, a restart or the end of the model meanwhile leaves it
    // whole until it returns, and after each wait the model is looked at again.
    const std::shared_ptr<EngineCoordinator> engine = m_engine;
    if (!engine)
        co_return;
    const QPointer<AppModel> self(this);
    const RunsInFlight::Run inFlight(m_runsInFlight);
    setLastRunStartedAt(m_clock->now());
    ++m_runCount;
    setIsRunning(true);

    if (m_sync) {
        // Named, not temporaries of the awaits: the compiler must not destroy them twice.
        std::function<QCoro::Task<>()> fetchStep = [sync = m_sync] { return sync->fetch(SyncReason::run); };
        co_await waitForSync(std::move(fetchStep));
        if (!self)
            co_return;
    }
    m_arrivedInRun = false;
    co_await engine->runOnce();
    if (!self)
        co_return;
    reportPhoneRequestsHandled(engine->lastOutcomes());
    if (m_sync) {
        std::function<QCoro::Task<>()> sendStep = [sync = m_sync] { return sync->send(); };
        co_await waitForSync(std::move(sendStep));
        if (!self)
            co_return;
    }
    setIsRunning(false);
    installIfQuiet();

    if (engine->lastFailure() == FailureCode::updateRequired) {
        co_await enterUpdateRequired();
        co_return;
    }
    if (m_arrivedInRun) {
        m_arrivedInRun = false;
        schedulePendingRun();
    }
    if (engine->deferredUntil() && m_scheduler)
        m_scheduler->runAt(*engine->deferredUntil());
    refreshReplanWaiting();
    refreshConnections();
    startMailDownloadPoll();
}

void AppModel::observeWake()
{
    if (!m_scheduler || !m_wake)
        return;
    const QPointer<RunScheduler> scheduler(m_scheduler.get());
    m_observers.append(connect(m_wake.data(), &Platform::Desktop::WakeSignal::woke, this, [this, scheduler] {
        if (m_sync)
            m_sync->fetch(SyncReason::wake);
        if (scheduler)
            scheduler->wake();
    }));
}

QString AppModel::routeToSidebarItem(SidebarItem item)
{
    if (m_onboardingStep)
        return QStringLiteral("onboarding");
    setRequestedSidebarItem(item);
    return QStringLiteral("main");
}

QString AppModel::routeToSettings()
{
    return routeToSidebarItem(SidebarItem::settings);
}

QString AppModel::routeToReview()
{
    return routeToSidebarItem(SidebarItem::review);
}

QString AppModel::routeToTask(const QUuid& id)
{
    if (m_onboardingStep)
        return QStringLiteral("onboarding");
    setRequestedSidebarItem(SidebarItem::now);
    setRequestedTaskID(id);
    return QStringLiteral("main");
}

QCoro::Task<> AppModel::startSync()
{
    if (!m_sync)
        co_return;
    const QPointer<AppModel> self(this);
    m_sync->onFetched = [self] {
        if (self)
            self->checkNewPendingActions();
    };
    // The account the settings name is followed before every sync step, not only at the engine's runs:
    // a file whose folder is mounted after the launch is opened by the next send or timer fetch.
    m_sync->beforeStep = [self] {
        if (self)
            self->followCloudAccount();
    };
    // Only what the engine and the screens save is sent from here; the sync context's own saves are
    // what came from the cloud.
    Platform::Store::Context* mainContext = &m_container->mainContext();
    m_observers.append(connect(m_container.get(), &Platform::Store::Container::didSave, this,
                               [this, mainContext](Platform::Store::Context* saved, const Platform::Store::SaveResult&) {
                                   if (saved != mainContext)
                                       return;
                                   QMetaObject::invokeMethod(
                                       this,
                                       [this] {
                                           if (m_sync)
                                               m_sync->localSaved();
                                       },
                                       Qt::QueuedConnection);
                               }));
    followCloudAccount();
    const std::shared_ptr<SyncCoordinator> sync = m_sync;
    co_await sync->start();
}

void AppModel::followCloudAccount()
{
    if (m_cloudDatabase && m_followCloudAccount)
        m_followCloudAccount(*m_cloudDatabase);
}

QCoro::Task<> AppModel::waitForSync(std::function<QCoro::Task<>()> operation)
{
    auto race = std::make_shared<EngineSyncRace>();
    engineSyncOperation(std::move(operation), race);
    if (!race->finishedFirst)
        m_waits->schedule(m_syncWait, [race] { race->finish(false); });
    // Named: a temporary awaiter holding the race would be destroyed twice by this compiler.
    EngineSyncRaceAwaiter firstToFinish{race};
    const bool finished = co_await firstToFinish;
    if (!finished)
        Log::write(LogCode::syncFailed, {{QStringLiteral("code"), engineSyncTimeoutCode}});
}

void AppModel::fetchOnPush()
{
    if (m_sync)
        m_sync->fetch(SyncReason::push);
}

bool AppModel::remoteChangedRecently() const
{
    if (!m_sync)
        return false;
    const std::optional<Platform::Date> changed = m_sync->core()->lastRemoteChangeAt();
    if (!changed)
        return false;
    return m_clock->now().secondsSince(*changed) < engineRecentChangeWindow;
}

} // namespace Halvorn
