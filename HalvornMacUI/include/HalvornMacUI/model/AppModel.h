#pragma once

#include "HalvornMacUI/model/AppTypes.h"
#include "HalvornMacUI/model/Connection.h"
#include "HalvornMacUI/model/LiveParts.h"
#include "HalvornMacUI/setup/OnboardingStep.h"
#include "HalvornMacUI/model/StartupProblem.h"

#include <HalvornEngine/EngineSettings.h>
#include <HalvornLocalStore/ConversationLabel.h>
#include <HalvornSystem/CalendarInfo.h>
#include <HalvornModel/ModelEnums.h>
#include <HalvornModel/SiteLinks.h>
#include <HalvornModel/VersionCheck.h>
#include <HalvornReaders/MailDownloadProgress.h>
#include <HalvornReaders/MailReader.h>
#include <HalvornReaders/MessagesReader.h>
#include <HalvornTelemetry/AnalyticsCodes.h>
#include <HalvornTelemetry/AnalyticsSink.h>
#include <HalvornUpdater/QuietMoment.h>
#include <HalvornUpdater/UpdatePhase.h>
#include <PlatformDefaults/UserDefaults.h>
#include <PlatformFoundation/Date.h>
#include <PlatformFoundation/Scheduler.h>

#include <QCoroTask>

#include <QFuture>
#include <QHash>
#include <QList>
#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QUrl>
#include <QUuid>

#include <coroutine>
#include <functional>
#include <memory>
#include <optional>
#include <variant>
#include <vector>

namespace Platform::Desktop {
class LifeCycle;
class WakeSignal;
class WindowRegistry;
}
namespace Platform::Store {
class Container;
}

namespace Halvorn {

class AppModel;
class CalendarSource;
class Clock;
class ContactsLookup;
class EngineCoordinator;
class JobClient;
class LocalStore;
class MacStatus;
class OnboardingProbe;
class PendingAction;
class RunScheduler;
class SettingsStore;
class SyncCoordinator;
class TokenStore;
class UpdateController;
class VersionSource;
struct DemoEnvironment;

// A sink that drops everything: the live start without an analytics key.
class NoAnalytics final : public AnalyticsSink {
public:
    void track(const AnalyticsEvent&) override {}
    void identify(const QString&) override {}
};

// The model's weak link for the relay; it never keeps the model alive. Read on the main thread only.
struct PendingRelay {
    QPointer<AppModel> model;
};

// Passes every event on and, for an answered question, asks the engine's scheduler for a run once the
// pending delay has passed. Called from any thread: the model is only touched on the main thread.
class ForwardingSink final : public AnalyticsSink {
public:
    ForwardingSink(std::shared_ptr<AnalyticsSink> base, std::shared_ptr<PendingRelay> relay)
        : m_base(std::move(base)), m_relay(std::move(relay))
    {
    }

    void track(const AnalyticsEvent& event) override;
    void identify(const QString& distinctId) override;

    const std::shared_ptr<AnalyticsSink>& base() const { return m_base; }

private:
    std::shared_ptr<AnalyticsSink> m_base;
    std::shared_ptr<PendingRelay> m_relay;
};

// The world the program entry starts in: live, with the bundle's settings, or demo.
struct LiveEnvironment {
    QUrl baseURL;
    std::optional<SiteLinks> siteLinks;
    std::optional<QUrl> appStoreURL;
    std::optional<LaunchedUpdater> updater;
};
struct DemoEnvironmentChoice {};
using AppEnvironment = std::variant<LiveEnvironment, DemoEnvironmentChoice>;

// What a caller of the model may fix besides the setup; all optional.
struct AppModelOptions {
    std::shared_ptr<Clock> clock;            // none: the system clock
    std::optional<Platform::Date> startDate; // none: the current system date
    // Every wait of the model and of sync; none: the live parts' scheduler, else a boot-time one.
    std::shared_ptr<Platform::Scheduler> scheduler;
    // Tells the model when the application becomes active; none: nothing does.
    Platform::Desktop::LifeCycle* lifeCycle = nullptr;
    // Where the demo writes its sample folder; empty: the system's temporary folder.
    QString demoTemporaryFolder;
    // Tells the model that the machine woke from sleep (a fetch, a due run, one more version check);
    // none: nothing does. Must outlive the model. Whether a window other than the panel shows; none: any visible top-level window.
    // Seconds since the user's last input to this application; none: the model's own idle source.
    Platform::Desktop::WakeSignal* wake = nullptr;
    std::function<bool()> windowVisible;
    std::function<double()> idleSeconds;
};

// The one main-thread object that builds and owns every long-lived service of the application,
// decides between setup and engine start and publishes the state every window shows. Published
// values announce a change only when the value differs.
class AppModel final : public QObject {
    Q_OBJECT
    Q_PROPERTY(std::optional<Platform::Date> lastRunStartedAt READ lastRunStartedAt WRITE setLastRunStartedAt NOTIFY lastRunStartedAtChanged)
    Q_PROPERTY(bool replanWaiting READ replanWaiting WRITE setReplanWaiting NOTIFY replanWaitingChanged)
    Q_PROPERTY(Halvorn::EngineSettings settings READ settings WRITE setSettings NOTIFY settingsChanged)
    Q_PROPERTY(std::optional<Halvorn::OnboardingStep> onboardingStep READ onboardingStep WRITE setOnboardingStep NOTIFY onboardingStepChanged)
    Q_PROPERTY(bool acknowledgedPrivacy READ acknowledgedPrivacy WRITE setAcknowledgedPrivacy NOTIFY acknowledgedPrivacyChanged)
    Q_PROPERTY(std::optional<Halvorn::MailDownloadProgress> mailDownload READ mailDownload WRITE setMailDownload NOTIFY mailDownloadChanged)
    Q_PROPERTY(std::vector<Halvorn::Connection> connections READ connections NOTIFY connectionsChanged)
    Q_PROPERTY(std::optional<Halvorn::SidebarItem> requestedSidebarItem READ requestedSidebarItem WRITE setRequestedSidebarItem NOTIFY requestedSidebarItemChanged)
    Q_PROPERTY(std::optional<QUuid> requestedTaskID READ requestedTaskID WRITE setRequestedTaskID NOTIFY requestedTaskIDChanged)
    Q_PROPERTY(bool isRunning READ isRunning WRITE setIsRunning NOTIFY isRunningChanged)
    Q_PROPERTY(bool soundOn READ soundOn WRITE setSoundOn NOTIFY soundOnChanged)
    Q_PROPERTY(std::optional<Halvorn::ReaderHealth> onboardingMailHealth READ onboardingMailHealth WRITE setOnboardingMailHealth NOTIFY onboardingMailHealthChanged)
    Q_PROPERTY(std::optional<Halvorn::StartupProblem> problem READ problem CONSTANT)
    Q_PROPERTY(int windowRequests READ windowRequests NOTIFY windowRequestsChanged)
    Q_PROPERTY(Halvorn::VersionVerdict versionVerdict READ versionVerdict WRITE setVersionVerdict NOTIFY versionVerdictChanged)
    Q_PROPERTY(bool showsUpdateAvailable READ showsUpdateAvailable NOTIFY showsUpdateAvailableChanged)
    Q_PROPERTY(Halvorn::UpdatePhase updatePhase READ updatePhase WRITE setUpdatePhase NOTIFY updatePhaseChanged)
    Q_PROPERTY(std::optional<Halvorn::UpdateBlockReason> installBlock READ installBlock WRITE setInstallBlock NOTIFY installBlockChanged)

public:
    static inline const QString cloudKitContainerID = QStringLiteral("iCloud.com.halvorn.app");
    static inline const QString demoLaunchKey = QStringLiteral("HalvornDemo");
    static constexpr double runCooldown = 300;
    // The demo's own defaults suite, emptied at every demo start.
    static inline const QString demoSuiteName = QStringLiteral("com.halvorn.mac.demo");

    struct DemoSetup {};
    using Setup = std::variant<LiveParts, DemoSetup>;

    using Options = AppModelOptions;

    // Stops the program (std::abort after the message on stderr) when not even an in-memory store
    // can be made.
    AppModel(AppEnvironment environment, std::shared_ptr<AnalyticsSink> analytics, Options options = {});
    AppModel(Setup setup, std::shared_ptr<AnalyticsSink> analytics, Options options = {});
    ~AppModel() override;

    // The updater of a live launch, or none when this launch has just rolled a failed update back and
    // the process must exit. `terminate` is how the updater's own quit ends the process.
    static std::optional<LaunchedUpdater> makeUpdater(std::shared_ptr<AnalyticsSink> sink, const QStringList& arguments,
                                                      std::function<void()> terminate);

    // Services and configuration.
    bool isDemo() const { return m_isDemo; }
    const std::shared_ptr<Platform::Store::Container>& container() const { return m_container; }
    const std::shared_ptr<AnalyticsSink>& analytics() const { return m_analytics; }
    const std::shared_ptr<JobClient>& jobClient() const { return m_jobClient; }
    const std::shared_ptr<VersionSource>& versions() const { return m_versions; }
    const std::shared_ptr<UpdateController>& updater() const { return m_updater; }
    const QUrl& baseURL() const { return m_baseURL; }
    const std::optional<SiteLinks>& siteLinks() const { return m_siteLinks; }
    const std::optional<QUrl>& appStoreURL() const { return m_appStoreURL; }
    const QString& appVersion() const { return m_appVersion; }
    const std::function<std::shared_ptr<ContactsLookup>()>& makeContacts() const { return m_makeContacts; }
    const std::function<void()>& registerLoginItem() const { return m_registerLoginItem; }
    const std::shared_ptr<TokenStore>& tokens() const { return m_tokens; }
    const Platform::UserDefaults& defaults() const { return m_defaults; }
    SettingsStore& settingsStore() const { return *m_settingsStore; }
    const std::shared_ptr<LocalStore>& localStore() const { return m_localStore; }
    const std::shared_ptr<CalendarSource>& calendarSource() const { return m_calendarSource; }
    const std::shared_ptr<OnboardingProbe>& probe() const { return m_probe; }
    const Clock& clock() const { return *m_clock; }
    const std::optional<MessagesReader>& messages() const { return m_messages; }
    const std::optional<MailReader>& mail() const { return m_mail; }
    const DemoEnvironment* demo() const { return m_demo.get(); }
    const std::shared_ptr<SyncCoordinator>& sync() const { return m_sync; }
    double syncWait() const { return m_syncWait; }
    double pendingDelay() const { return m_pendingDelay; }
    const std::shared_ptr<Platform::Scheduler>& waits() const { return m_waits; }
    // The cloud database connection the sync transport talks to, kept for the push hook.
    const std::shared_ptr<Platform::Cloud::CloudDatabase>& cloudDatabase() const { return m_cloudDatabase; }
    // The connection signs in to the account the settings name by now: before every sync, and when
    // the user signed in or out in the cloud guide.
    void followCloudAccount();

    // Published values.
    const std::optional<Platform::Date>& lastRunStartedAt() const { return m_lastRunStartedAt; }
    bool replanWaiting() const { return m_replanWaiting; }
    const EngineSettings& settings() const { return m_settings; }
    const std::optional<OnboardingStep>& onboardingStep() const { return m_onboardingStep; }
    bool acknowledgedPrivacy() const { return m_acknowledgedPrivacy; }
    const std::optional<MailDownloadProgress>& mailDownload() const { return m_mailDownload; }
    const std::vector<Connection>& connections() const { return m_connections; }
    const std::optional<SidebarItem>& requestedSidebarItem() const { return m_requestedSidebarItem; }
    const std::optional<QUuid>& requestedTaskID() const { return m_requestedTaskID; }
    bool isRunning() const { return m_isRunning; }
    bool soundOn() const { return m_soundOn; }
    const std::optional<ReaderHealth>& onboardingMailHealth() const { return m_onboardingMailHealth; }
    const std::optional<StartupProblem>& problem() const { return m_problem; }
    int windowRequests() const { return m_windowRequests; }
    const VersionVerdict& versionVerdict() const { return m_versionVerdict; }
    bool showsUpdateAvailable() const { return m_showsUpdateAvailable; }
    const UpdatePhase& updatePhase() const { return m_updatePhase; }
    const std::optional<UpdateBlockReason>& installBlock() const { return m_installBlock; }

    void setLastRunStartedAt(const std::optional<Platform::Date>& value);
    void setReplanWaiting(bool value);
    void setSettings(const EngineSettings& value);
    // A change (a step versus none counts) restarts the mail-download poll.
    void setOnboardingStep(const std::optional<OnboardingStep>& value);
    void setAcknowledgedPrivacy(bool value);
    // A change (none versus a value, or other counts) refreshes the connection lines.
    void setMailDownload(const std::optional<MailDownloadProgress>& value);
    void setRequestedSidebarItem(const std::optional<SidebarItem>& value);
    void setRequestedTaskID(const std::optional<QUuid>& value);
    void setIsRunning(bool value);
    // A change is written as a Bool under "sound.taskDone".
    void setSoundOn(bool value);
    void setOnboardingMailHealth(const std::optional<ReaderHealth>& value);
    void setVersionVerdict(const VersionVerdict& value);
    void setUpdatePhase(const UpdatePhase& value);
    void setInstallBlock(const std::optional<UpdateBlockReason>& value);

    // Bookkeeping the engine start and the run wrapper own.
    int runCount() const { return m_runCount; }
    EngineCoordinator* engine() const { return m_engine.get(); }
    RunScheduler* scheduler() const { return m_scheduler.get(); }
    // Installs the engine's run scheduler; the relay and the pending-run action go to it from now on.
    void setScheduler(std::unique_ptr<RunScheduler> scheduler);
    const QHash<QUuid, Platform::Date>& ownPending() const { return m_ownPending; }

    bool isSettingUp() const { return m_onboardingStep.has_value(); }
    // "main", or "onboarding" while a setup step is pending.
    QString windowToOpen() const;
    // Asks the window layer to bring the application's window forward.
    void requestWindow();
    // The newest status record by updatedAt; none when there is none or the fetch fails.
    std::shared_ptr<MacStatus> latestMacStatus() const;

    void refreshConnections();
    void refreshReplanWaiting();
    // The ids of the unprocessed pending actions, fetched in a context of their own; none on failure.
    QSet<QUuid> pendingActionIDs() const;
    void schedulePendingRun();
    // Phone request intake: new open requests after each fetch round, the requests made on this Mac
    // ("ownPendingIDs") and the report of the phone's requests a run has handled.
    void checkNewPendingActions();
    void recordOwnPending(const QUuid& id, Platform::Date createdAt);
    void reportPhoneRequestsHandled(const QHash<QUuid, RequestOutcome>& outcomes);
    // The run wrapper calls this after a run: requests seen while it was in progress get one pending run.
    void scheduleRequestsArrivedInRun();

    // Engine start and the end of setup.
    void startEngine(std::shared_ptr<ContactsLookup> contacts);
    // Callers keep the task in the start handle; a new start replaces it without ending the old one.
    QCoro::Task<> startWhenReady();
    void finishOnboarding();
    // Engine runs and sync wiring.
    // The scheduler's run: one engine run with a bounded sync fetch before and send after it.
    QCoro::Task<> performRun();
    void observeWake();
    QCoro::Task<> startSync();
    // Returns when the operation has finished or the sync wait has passed, whichever is first; the
    // operation goes on either way.
    QCoro::Task<> waitForSync(std::function<QCoro::Task<>()> operation);
    void fetchOnPush();
    bool remoteChangedRecently() const;
    static QHash<QUuid, Platform::Date> loadOwnPending(const Platform::UserDefaults& defaults, Platform::Date now);
    void startMailDownloadPoll();
    void hookUpdater();
    void startVersionChecks();
    void refreshShowsUpdateAvailable();

    // What the windows call. Run-now and replan.
    std::optional<Platform::Date> runAvailableAt() const;
    std::optional<Platform::Date> replanAvailableAt() const;
    QString runNowHint() const;
    QString replanHint() const;
    QString replanButtonTitle() const;
    void runEngineNow();
    void replanNow();
    void rememberOwnPendingAction(const PendingAction& action);
    // Routes: publish the place (and task) the main window is to show and answer the window to open,
    // "onboarding" while setup has a step left.
    QString routeToSidebarItem(SidebarItem item);
    QString routeToSettings();
    QString routeToReview();
    QString routeToTask(const QUuid& id);
    // Settings and the lists the settings screen offers.
    void updateSettings(const EngineSettings& settings);
    std::vector<ConversationLabel> recentConversations() const;
    QList<CalendarInfo> calendars() const;
    void stopEngine();
    // Version gate and update offer.
    std::optional<MacGate> gate() const;
    void dismissUpdate();
    bool updaterHandlesLatest() const;
    // Setup progress.
    void refreshOnboardingStep();
    void acknowledgePrivacy();
    QCoro::Task<> requestContactsAndCalendar();
    // Whether a mail-download poll of the newest start runs, and whether a reading of the Mail data is
    // in flight.
    bool mailDownloadPollIsRunning() const { return m_mailDownloadLoopIsRunning; }
    bool mailDownloadReadingInFlight() const { return m_mailDownloadWalk != nullptr; }

    // Version checks and the updater's side of the model.
    static constexpr double versionCheckInterval = 21600;
    static constexpr double versionRetryInterval = 900;
    static constexpr double installRetryInterval = 60;
    // One check; true when the version source answered.
    QCoro::Task<bool> checkVersion();
    QCoro::Task<> checkVersionOnce();
    // After a run the backend refused for this version, whatever the version endpoint says.
    QCoro::Task<> enterUpdateRequired();
    void applyRequiredUpdate(const std::optional<QUrl>& url);
    void recordBlocker(Blocker blocker);
    void applyUpdatePhase(const UpdatePhase& phase);
    // Offers the answer to the updater once every earlier answer has been considered.
    void considerUpdate(const AppVersionInfo& info);
    QuietMoment quietMoment() const;
    // Whether an install began (the process then ends).
    bool installIfQuiet();
    void startInstallLoop();
    bool installLoopRunning() const { return m_updateTimer != 0; }
    bool isOutsideApplications() const;
    bool isInstallingRequiredUpdate() const;
    // Shows the application's bundle in the file manager.
    void revealAppInFinder() const;
    static bool anyWindowVisible(const Platform::Desktop::WindowRegistry& registry);
    // Replaces the visible-window test; the windows install theirs once they exist.
    void setWindowVisibleTest(std::function<bool()> test) { m_windowVisible = std::move(test); }

signals:
    void lastRunStartedAtChanged();
    void replanWaitingChanged();
    void settingsChanged();
    void onboardingStepChanged();
    void acknowledgedPrivacyChanged();
    void mailDownloadChanged();
    void connectionsChanged();
    void requestedSidebarItemChanged();
    void requestedTaskIDChanged();
    void isRunningChanged();
    void soundOnChanged();
    void onboardingMailHealthChanged();
    void windowRequestsChanged();
    void versionVerdictChanged();
    void showsUpdateAvailableChanged();
    void updatePhaseChanged();
    void installBlockChanged();

private:
    void setUpDemo(Platform::Date now, const Options& options);
    void setUpLive(LiveParts& parts, const std::shared_ptr<AnalyticsSink>& analytics);
    std::shared_ptr<Platform::Store::Container> inMemoryContainerOrStop();

    // Setup progress and the mail-download poll. Dropping a poll's task stops the poll: a sleep in
    // progress ends at once and the poll touches nothing after it.
    struct MailPollSwitch;
    class MailPollTask {
    public:
        MailPollTask(std::shared_ptr<MailPollSwitch> pollSwitch, QCoro::Task<> task);
        ~MailPollTask();
        MailPollTask(const MailPollTask&) = delete;
        MailPollTask& operator=(const MailPollTask&) = delete;

    private:
        std::shared_ptr<MailPollSwitch> m_switch;
        QCoro::Task<> m_task;
    };
    using MailDownloadReading = QFuture<std::optional<MailDownloadProgress>>;
    void reportOnboardingStep(int number, bool passed);
    static QCoro::Task<> mailDownloadPoll(QPointer<AppModel> model, int generation,
                                          std::shared_ptr<MailPollSwitch> pollSwitch);
    static QCoro::Task<> refreshMailDownload(QPointer<AppModel> model);
    // Seconds until the next reading; none ends the poll.
    std::optional<double> nextMailDownloadPoll() const;

    // Services and configuration.
    bool m_isDemo = false;
    std::shared_ptr<Platform::Store::Container> m_container;
    std::shared_ptr<AnalyticsSink> m_analytics;
    std::shared_ptr<JobClient> m_jobClient;
    std::shared_ptr<VersionSource> m_versions;
    std::shared_ptr<UpdateController> m_updater;
    QUrl m_baseURL;
    std::optional<SiteLinks> m_siteLinks;
    std::optional<QUrl> m_appStoreURL;
    QString m_appVersion;
    std::function<std::shared_ptr<ContactsLookup>()> m_makeContacts;
    std::function<void()> m_registerLoginItem;
    std::shared_ptr<TokenStore> m_tokens;
    Platform::UserDefaults m_defaults = Platform::UserDefaults::inMemory();
    std::unique_ptr<SettingsStore> m_settingsStore;
    std::shared_ptr<LocalStore> m_localStore;
    std::shared_ptr<CalendarSource> m_calendarSource;
    std::shared_ptr<OnboardingProbe> m_probe;
    std::shared_ptr<Clock> m_clock;
    std::optional<MessagesReader> m_messages;
    std::optional<MailReader> m_mail;
    std::unique_ptr<DemoEnvironment> m_demo;
    std::shared_ptr<SyncCoordinator> m_sync;
    double m_syncWait = 30;
    double m_pendingDelay = 10;
    std::shared_ptr<Platform::Scheduler> m_waits;
    std::shared_ptr<Platform::Cloud::CloudDatabase> m_cloudDatabase;
    std::function<void(Platform::Cloud::CloudDatabase&)> m_followCloudAccount;
    // The cloud database file that did not open at launch; the cloud line tells it while the
    // connection stays signed out.
    std::optional<QString> m_unopenedCloudFile;

    // Published.
    std::optional<Platform::Date> m_lastRunStartedAt;
    bool m_replanWaiting = false;
    EngineSettings m_settings;
    std::optional<OnboardingStep> m_onboardingStep;
    bool m_acknowledgedPrivacy = false;
    std::optional<MailDownloadProgress> m_mailDownload;
    std::vector<Connection> m_connections;
    std::optional<SidebarItem> m_requestedSidebarItem;
    std::optional<QUuid> m_requestedTaskID;
    bool m_isRunning = false;
    bool m_soundOn = true;
    std::optional<ReaderHealth> m_onboardingMailHealth;
    std::optional<StartupProblem> m_problem;
    int m_windowRequests = 0;
    VersionVerdict m_versionVerdict = VersionVerdict::current();
    bool m_showsUpdateAvailable = false;
    UpdatePhase m_updatePhase = UpdatePhase::idle();
    std::optional<UpdateBlockReason> m_installBlock;

    // Bookkeeping.
    int m_runCount = 0;
    // Shares ownership with the services the engine refers to, so a run keeps them until it returns.
    std::shared_ptr<EngineCoordinator> m_engine;
    std::unique_ptr<RunScheduler> m_scheduler;
    QList<QMetaObject::Connection> m_observers;
    QSet<QUuid> m_knownPending;
    bool m_arrivedInRun = false;
    QHash<QUuid, Platform::Date> m_ownPending;
    // The model's tasks, owned here so that they end with it.
    std::optional<QCoro::Task<>> m_startTask;
    std::optional<QCoro::Task<>> m_versionTask;
    std::optional<MailPollTask> m_mailDownloadTask;
    std::shared_ptr<const MailDownloadReading> m_mailDownloadWalk;
    int m_mailDownloadLoopGeneration = 0;
    bool m_mailDownloadLoopIsRunning = false;
    std::optional<QString> m_latestVersion;
    std::optional<UpdatePackage> m_latestPackage;
    std::optional<QCoro::Task<>> m_updateTask;
    Platform::Scheduler::Token m_updateTimer = 0;
    QMetaObject::Connection m_updatePhaseSubscription;
    QList<QMetaObject::Connection> m_appObservers;
    std::function<bool()> m_windowVisible;
    std::function<double()> m_idleSeconds;
    QMetaObject::Connection m_activeObserver;

    // Engine start and runs: what keeps the engine's services alive, the count of engine starts that
    // tells a stop and restart during the first sync wait, and the wake source.
    struct EngineHold;
    // A stop lets the run in progress go on with its engine; a new engine waits for it to end, so that
    // two runs never read and write the same stores at once and the old run's end is not taken for the
    // new one's. Waiters go on in a turn of the event loop of their own, never inside a run's end.
    struct RunsInFlight {
        int count = 0;
        std::vector<std::coroutine_handle<>> waiters;
        void resumeWaiters();

        // Held by a run for its whole length.
        struct Run {
            explicit Run(std::shared_ptr<RunsInFlight> held);
            Run(const Run&) = delete;
            Run& operator=(const Run&) = delete;
            ~Run();
            std::shared_ptr<RunsInFlight> runs;
        };
        struct Ended {
            std::shared_ptr<RunsInFlight> runs;
            bool await_ready() const noexcept { return runs->count == 0; }
            void await_suspend(std::coroutine_handle<> waiter) { runs->waiters.push_back(waiter); }
            void await_resume() const noexcept {}
        };
    };
    std::shared_ptr<RunsInFlight> m_runsInFlight = std::make_shared<RunsInFlight>();
    quint64 m_engineStarts = 0;
    QPointer<Platform::Desktop::WakeSignal> m_wake;

    // Version checks and the updater wiring: the loop's sleep, and what ends both loops when the model
    // goes (declared last, so it runs before any other member is gone).
    struct VersionSleep;
    struct LoopStopper {
        std::function<void()> stop;
        ~LoopStopper()
        {
            if (stop)
                stop();
        }
    };
    void takeUpdateOptions(const Options& options);
    void stopUpdateLoops();
    void installRound();
    std::shared_ptr<VersionSleep> m_versionSleep;
    LoopStopper m_updateLoopsStopper{[this] { stopUpdateLoops(); }};
};

} // namespace Halvorn
