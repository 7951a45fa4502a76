#pragma once

#include <HalvornEngine/Clock.h>
#include <HalvornEngineTesting/JobBackend.h>
#include <HalvornFixtures/ChatDBBuilder.h>
#include <HalvornFixtures/MailTreeBuilder.h>
#include <HalvornJobs/KeychainTokenStore.h>
#include <HalvornMacUI/model/AppModel.h>
#include <HalvornMacUI/app/DesktopLook.h>
#include <HalvornMacUI/app/HalvornScenes.h>
#include <HalvornMacUI/model/LiveParts.h>
#include <HalvornMacUI/setup/OnboardingView.h>
#include <HalvornMacUI/setup/SetupPages.h>
#include <HalvornMacUI/setup/SystemOnboardingProbe.h>
#include <HalvornMacUITesting/OurWindows.h>
#include <HalvornSystem/SystemPermissions.h>
#include <HalvornModel/AppFolders.h>
#include <HalvornModel/CalendarDay.h>
#include <HalvornModel/VersionCheck.h>
#include <HalvornShell/HttpAnalyticsSink.h>
#include <HalvornShell/MacAppDelegate.h>
#include <HalvornShell/Windows.h>
#include <HalvornSync/CloudKitSync.h>
#include <HalvornUI/components/AXID.h>
#include <HalvornSync/SyncCore.h>
#include <HalvornSync/SyncState.h>
#include <HalvornSyncTesting/CloudWorld.h>
#include <PlatformCloud/CloudAccount.h>
#include <PlatformCloud/CloudDatabase.h>
#include <PlatformCloud/KeySource.h>
#include <PlatformDefaults/UserDefaults.h>
#include <PlatformDesktop/DesktopAppearance.h>
#include <PlatformDesktop/LifeCycle.h>
#include <PlatformDesktop/StatusItem.h>
#include <PlatformDesktop/Windows.h>
#include <PlatformStore/Container.h>
#include <PlatformViewTesting/Harness.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QLocale>
#include <QPointer>
#include <QTimeZone>

#include <functional>
#include <memory>
#include <time.h>

// The live application in one process on one virtual clock: the bundle's real services over a home of
// its own (Messages, Mail, vCards, an iCalendar file, the test keyring), the model and its windows as
// the entry makes them, a loopback backend with the analytics sink posting to it, and a phone that
// syncs through the same cloud file.
namespace Halvorn::Acceptance {

// The title of the page the setup window shows; empty while it shows none. The window is the setup
// view itself.
inline QString setupPageTitle(QWidget* window)
{
    auto* view = dynamic_cast<OnboardingView*>(window);
    return view && view->page() ? view->page()->titleText() : QString();
}

inline const QTimeZone liveWorldZone("Europe/Berlin");
// A Saturday in March, before the clocks change: not a working day until the user makes it one.
inline const QDate liveWorldDay(2026, 3, 21);

inline Platform::Date liveWorldAt(int hour, int minute, int second = 0)
{
    return CalendarDay::wallTime(liveWorldDay, hour, minute, liveWorldZone)->addingSeconds(second);
}

inline const QString liveWorldSender = QStringLiteral("+4915112345678");
// Where the cloud key of the fields is kept, as the live sync keeps it.
inline const QString liveWorldKeyService = QStringLiteral("com.halvorn.cloud-key");
inline const QString liveWorldKeyAccount = QStringLiteral("fields");

class LiveWorldClock final : public Clock {
public:
    explicit LiveWorldClock(const Platform::VirtualScheduler& scheduler) : m_scheduler(scheduler) {}
    Platform::Date now() const override { return m_scheduler.now(); }

private:
    const Platform::VirtualScheduler& m_scheduler;
};

// The home and its folders, the environment pointing at them, Berlin and British English.
class LiveWorldHome {
public:
    explicit LiveWorldHome(const QString& root) : m_root(root)
    {
        m_oldHome = qgetenv("HOME");
        set("HOME", QStringLiteral("home"));
        set("XDG_DATA_HOME", QStringLiteral("home/.local/share"));
        set("XDG_CONFIG_HOME", QStringLiteral("home/.config"));
        set("XDG_CACHE_HOME", QStringLiteral("home/.cache"));
        set("XDG_STATE_HOME", QStringLiteral("home/.local/state"));
        qputenv("TZ", "Europe/Berlin");
        tzset();
        QLocale::setDefault(QLocale(QStringLiteral("en_GB")));
    }
    ~LiveWorldHome()
    {
        qputenv("HOME", m_oldHome);
        qunsetenv("TZ");
        tzset();
        QLocale::setDefault(QLocale::c());
    }

    QString path(const QString& relative) const { return QDir(m_root).filePath(relative); }
    QString home() const { return path(QStringLiteral("home")); }
    // The folder whose Library holds Messages and Mail: the home, or a copy of another computer's home
    // beside it.
    QString libraryHome() const { return m_libraryHome.isEmpty() ? home() : m_libraryHome; }
    void setLibraryHome(const QString& folder) { m_libraryHome = folder; }
    QString messagesFolder() const { return QDir(libraryHome()).filePath(QStringLiteral("Library/Messages")); }
    QString cloudFile() const { return QDir(home()).filePath(QStringLiteral("Cloud/cloud.sqlite")); }

    // Messages' database as a file of the right name that is no database.
    void writeGarbageChats() const
    {
        QDir().mkpath(messagesFolder());
        QFile garbage(QDir(messagesFolder()).filePath(QStringLiteral("chat.db")));
        if (garbage.open(QIODevice::WriteOnly))
            garbage.write(QByteArray(4096, 'x'));
    }

    // A conversation with a task and a question, the newest message left in the write-ahead log; with
    // `later`, a third message that came at that time.
    std::shared_ptr<ChatDBFixture> writeChats(std::optional<Platform::Date> later = std::nullopt) const
    {
        QFile::remove(QDir(messagesFolder()).filePath(QStringLiteral("chat.db")));
        QDir().mkpath(messagesFolder());
        ChatDBBuilder builder;
        const qint64 chat = builder.addChat(QStringLiteral("iMessage;-;") + liveWorldSender, std::nullopt, {liveWorldSender});
        builder.addMessage(chat, {}, liveWorldSender, QStringLiteral("Task: Send the report"), std::nullopt, false,
                           QStringLiteral("iMessage"), liveWorldAt(8, 40), 0, 0);
        builder.addMessage(chat, {}, liveWorldSender, QStringLiteral("Ask: Book the venue"), std::nullopt, false,
                           QStringLiteral("iMessage"), liveWorldAt(8, 45), 0, 0);
        if (later)
            builder.addMessage(chat, {}, liveWorldSender, QStringLiteral("Task: Call the caterer"), std::nullopt, false,
                               QStringLiteral("iMessage"), *later, 0, 0);
        return builder.write(messagesFolder(), 1);
    }

    // A mailbox with one mail that asks for something.
    void writeMail() const
    {
        MailTreeBuilder mail(10);
        const qint64 inbox = mail.addMailbox(QStringLiteral("imap://me%40example.org/INBOX"));
        mail.addMessage(1, inbox, QStringLiteral("Bob <bob@example.org>"), QStringLiteral("Slides"), liveWorldAt(8, 0),
                        QStringLiteral("Task: Review the slides"), std::nullopt, std::nullopt,
                        MailFile::whole(QStringLiteral("Task: Review the slides")));
        mail.write(libraryHome());
    }

    // The address book's card for the sender and a work calendar busy from 10:00 to 11:00 today, where
    // the desktop keeps them.
    void writeContactsAndCalendar() const
    {
        const QString contacts = appFolders().dataPath(QStringLiteral("contacts"));
        const QString calendars = appFolders().dataPath(QStringLiteral("calendars"));
        QDir().mkpath(contacts);
        QDir().mkpath(calendars);
        QFile card(QDir(contacts).filePath(QStringLiteral("anna.vcf")));
        if (card.open(QIODevice::WriteOnly))
            card.write("BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Anna Berg\r\nN:Berg;Anna;;;\r\nTEL;TYPE=CELL:+4915112345678\r\n"
                       "END:VCARD\r\n");
        // 10:00 to 11:00 in Berlin is 09:00 to 10:00 UTC before the clocks change.
        QFile calendar(QDir(calendars).filePath(QStringLiteral("work.ics")));
        if (calendar.open(QIODevice::WriteOnly))
            calendar.write("BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Acceptance//EN\r\nX-WR-CALNAME:Work\r\n"
                           "BEGIN:VEVENT\r\nUID:meeting-1@acceptance\r\nDTSTAMP:20260301T000000Z\r\n"
                           "DTSTART:20260321T090000Z\r\nDTEND:20260321T100000Z\r\nSUMMARY:Planning\r\n"
                           "END:VEVENT\r\nEND:VCALENDAR\r\n");
    }

private:
    void set(const char* name, const QString& relative)
    {
        const QString folder = path(relative);
        QDir().mkpath(folder);
        qputenv(name, folder.toUtf8());
    }

    QString m_root;
    QString m_libraryHome;
    QByteArray m_oldHome;
};

// The backend's version document: the running build (0.0.0 outside a bundle) is current, or below the
// minimum with a download page.
inline QByteArray liveWorldVersionAnswer(bool required)
{
    VersionResponse response;
    response.mac = AppVersionInfo{required ? QStringLiteral("2.0.0") : QStringLiteral("0.0.0"), QStringLiteral("0.0.0"),
                                  required ? std::optional(QUrl(QStringLiteral("https://halvorn.example/download")))
                                           : std::nullopt,
                                  std::nullopt};
    response.iphone = AppVersionInfo{QStringLiteral("1.0.0"), QStringLiteral("1.0.0"), std::nullopt, std::nullopt};
    return response.encode();
}

// The cloud as the phone sees it: the same file and key, the world's clock.
inline SyncTest::CloudFixture liveWorldCloud(const QString& file, const std::shared_ptr<Platform::VirtualScheduler>& scheduler)
{
    SyncTest::CloudFixture cloud;
    cloud.scheduler = scheduler;
    cloud.location = Platform::Cloud::CloudLocation::file(file);
    auto key = std::make_shared<Platform::Cloud::MemoryKeySource>(
        Platform::Cloud::KeychainKeySource(liveWorldKeyService, liveWorldKeyAccount).key());
    cloud.keySource = key;
    return cloud;
}

// The live model as the entry builds it, with the world's clock and its backend, and its windows.
class LiveWorldApp {
public:
    LiveWorldApp(Platform::View::Testing::Harness& harness, const QUrl& backend,
                 const std::shared_ptr<AnalyticsSink>& sink)
        : m_lifeCycle(*qobject_cast<QApplication*>(QCoreApplication::instance()))
    {
        const std::shared_ptr<Platform::VirtualScheduler> scheduler(std::shared_ptr<void>(), &harness.scheduler());
        LiveParts parts = LiveParts::live(backend);
        parts.scheduler = scheduler;
        parts.syncSleep = SyncCoordinator::sleepOn(scheduler);
        // The probe of the entry's parts, reading the home on the world's clock.
        const Platform::UserDefaults defaults = parts.defaults;
        parts.probe = std::make_shared<SystemOnboardingProbe>(
            LiveParts::sourceHome(defaults), std::make_shared<SystemPermissions>(),
            [defaults] { return Platform::Cloud::CloudAccount::isSignedIn(defaults, appFolders()); },
            [scheduler] { return scheduler->now(); });
        parts.sync = [scheduler](const std::shared_ptr<Platform::Store::Container>& container) {
            return LiveParts::syncFactory(container, scheduler, [scheduler] { return scheduler->now(); });
        };
        AppModel::Options options;
        options.clock = std::make_shared<LiveWorldClock>(harness.scheduler());
        options.startDate = harness.scheduler().now();
        options.scheduler = scheduler;
        options.lifeCycle = &m_lifeCycle;
        model = std::make_unique<AppModel>(std::move(parts), sink, options);
        MacAppDelegate::model = model.get();
        MacAppDelegate::applicationDidFinishLaunching();
        // The look the program applies at its start: the desktop's scheme and text size on every window
        // and the application palette of that scheme, so that pictures show what a user sees.
        m_look = std::make_unique<DesktopLook>(m_appearance);
        m_scenes = installWindows(m_lifeCycle, registry, *model);
    }

    ~LiveWorldApp()
    {
        MacAppDelegate::model = nullptr;
        delete m_scenes.data();
        Testing::deleteOurWindows();
        model.reset();
        m_look.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    const Platform::Desktop::DesktopAppearance& appearance() const { return m_appearance; }

    // A click on the status item's icon: the panel opens, or closes when it is open.
    void clickStatusItem()
    {
        auto* scenes = dynamic_cast<HalvornScenes*>(m_scenes.data());
        if (scenes && scenes->statusItem())
            scenes->statusItem()->click();
    }
    QWidget* panel() const
    {
        auto* scenes = dynamic_cast<HalvornScenes*>(m_scenes.data());
        return scenes && scenes->statusItem() ? scenes->statusItem()->panel() : nullptr;
    }

    // Coming back to the application from elsewhere.
    void activate() { emit m_lifeCycle.applicationBecameActive(); }

    QStringList openWindows() const
    {
        QStringList ids;
        for (QWidget* window : registry.visibleWindowsOtherThanPanel())
            ids.push_back(Platform::Desktop::windowId(window));
        ids.sort();
        return ids;
    }

    Platform::Desktop::WindowRegistry registry;
    std::unique_ptr<AppModel> model;

private:
    Platform::Desktop::LifeCycle m_lifeCycle;
    Platform::Desktop::DesktopAppearance m_appearance;
    std::unique_ptr<DesktopLook> m_look;
    QPointer<QObject> m_scenes;
};

// The engine reads and triages on worker threads and the backend answers on the event loop: the loop
// turns, in real time, until `done` holds (at most two minutes, for a loaded machine), delivering what
// falls due now on the virtual clock after every turn.
inline bool liveWorldSettleUntil(Platform::View::Testing::Harness& harness, const std::function<bool()>& done)
{
    QElapsedTimer waited;
    waited.start();
    while (!done()) {
        if (waited.elapsed() > 120'000)
            return false;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
        harness.settle();
    }
    return true;
}

// The panel's tick of the task row with that title, in the row or at its place in the list.
inline QWidget* liveWorldPanelTick(const Platform::View::Testing::Harness& harness, const QString& title)
{
    const std::vector<QWidget*> rows = harness.findAll(QString::fromLatin1(UI::AXID::menuTaskRow));
    const std::vector<QWidget*> ticks = harness.findAll(QString::fromLatin1(UI::AXID::menuTaskTick));
    for (size_t i = 0; i < rows.size(); ++i) {
        if (!rows[i]->accessibleName().contains(title))
            continue;
        for (QWidget* tick : ticks)
            if (rows[i]->isAncestorOf(tick))
                return tick;
        return rows.size() == ticks.size() ? ticks[i] : nullptr;
    }
    return nullptr;
}

} // namespace Halvorn::Acceptance
