/*
 * Drives the settings screen through a test harness and checks what it shows, what it stores and
 * what it asks other parts to open. The fixture builds a live AppModel on temporary folders, a
 * local store and calendar files; a test fills these, opens the view, clicks or types, lets the
 * harness settle, and then reads the suite file back through a separate program. Smaller tests
 * build a single row or switch and measure its height or its pixels. The last test renders the
 * form, its rows and the guides as pictures. Since views refer to the model, a view has to go
 * before its model does.
 */
#include <HalvornEngine/SettingsStore.h>
#include <HalvornFixtures/FakeContacts.h>
#include <HalvornFixtures/FakeJobClient.h>
#include <HalvornFixtures/FixedClock.h>
#include <HalvornJobs/MemoryTokenStore.h>
#include <HalvornLocalStore/LocalStore.h>
#include <HalvornMacUI/model/AppModel.h>
#include <HalvornMacUI/setup/DemoProbe.h>
#include <HalvornSystem/PermissionProbe.h>
#include <HalvornMacUI/guides/GuideOpener.h>
#include <HalvornMacUI/setup/OnboardingProbe.h>
#include <HalvornMacUI/settings/SettingsChoices.h>
#include <HalvornMacUI/settings/SettingsView.h>
#include <HalvornMacUI/model/StatusStamp.h>
#include <HalvornModel/CalendarDay.h>
#include <HalvornModel/AppFolders.h>
#include <HalvornModel/Caps.h>
#include <HalvornModel/HalvornStore.h>
#include <HalvornSystem/SystemCalendar.h>
#include <HalvornSystem/SystemPermissions.h>
#include <HalvornUI/components/AXID.h>
#include <HalvornUI/components/Palette.h>
#include <HalvornUI/components/UIEnvironment.h>
#include <PlatformCalendar/EventStore.h>
#include <PlatformCloud/CloudAccount.h>
#include <PlatformDefaults/DefaultsNotifier.h>
#include <PlatformDefaults/UserDefaults.h>
#include <PlatformPrivacy/Authorization.h>
#include <PlatformView/Environment.h>
#include <PlatformView/Identity.h>
#include <PlatformView/TextView.h>
#include <PlatformView/Typography.h>
#include <PlatformViewTesting/Harness.h>

#include <QCoroTask>

#include <QAbstractButton>
#include <QLineEdit>
#include <QTimeEdit>
#include <algorithm>
#include <functional>
#include <map>
#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMouseEvent>
#include <QImage>
#include <QPainter>
#include <QPlainTextEdit>
#include <QProcess>
#include <QProgressBar>
#include <QTemporaryDir>
#include <QScreen>
#include <QShowEvent>
#include <QTest>
#include <QVBoxLayout>
#include <QtTest/qtestspontaneevent.h>
#include <PlatformView/Drawing.h>
#include <QAccessible>
#include <gtest/gtest.h>

#include <time.h>
#include <HalvornModel/PlatformWords.h>

using namespace Halvorn;
using Platform::Date;
using Platform::View::TextView;
using Platform::View::Testing::Harness;

namespace {

// Seconds since 1970, as the picker tests below build a Date. The moment is noon UTC, 13:00 in the
// fixture's Berlin time, so offsets of a minute or an hour stay within the same day.
const Date settingsStart(1'774'440'000.0);

// Contacts and calendars refused, as after a setup whose folders were missing.
class SettingsRefusedPermissions final : public PermissionProbe {
public:
    PermissionState contacts() const override { return PermissionState::denied; }
    PermissionState calendar() const override { return PermissionState::denied; }
    QCoro::Task<bool> requestContactsAccess() const override { co_return false; }
    QCoro::Task<bool> requestCalendarAccess() const override { co_return false; }
};

// Every source readable; permissions granted unless refused.
class SettingsGrantedProbe final : public OnboardingProbe {
public:
    bool hasFullDiskAccess() const override { return true; }
    ReaderHealth mailHealth() const override { return ReaderHealth::ok; }
    std::optional<MailDownloadProgress> mailDownload() const override { return std::nullopt; }
    const PermissionProbe& permissions() const override
    {
        // The two members have different types, so the conditional needs one branch cast to the
        // common base before it can yield a reference. The flag is looked at on each call: a test
        // may flip refused after the probe has been handed over, and the next question gets the
        // new answer. Both objects live as long as the probe, so the returned reference does too.
        return refused ? static_cast<const PermissionProbe&>(m_refused) : m_granted;
    }
    bool hasICloud() const override { return iCloud; }

    bool refused = false;
    bool iCloud = true;

private:
    DemoProbe::Granted m_granted;
    SettingsRefusedPermissions m_refused;
};

// Berlin time and British English (24-hour times) for what the screen formats, put back afterwards.
struct SettingsLocale {
    // Both old values are read by the member initialisers, which run before the constructor body
    // changes the environment and the default locale. Because each object restores what it found,
    // a test may put a second one inside the fixture's, and the scopes unwind in reverse order.
    QByteArray oldTZ = qgetenv("TZ");
    QLocale oldLocale;
    explicit SettingsLocale(const char* zone = "Europe/Berlin", const QString& locale = QStringLiteral("en_GB"))
    {
        qputenv("TZ", zone);
        // The C library keeps the zone it has read; without this call a changed TZ might not reach
        // its local time functions.
        tzset();
        QLocale::setDefault(QLocale(locale));
    }
    ~SettingsLocale()
    {
        // A null array means the variable was not set, which differs from being set to an empty
        // text, so it is removed again instead of being written back empty.
        if (oldTZ.isNull())
            qunsetenv("TZ");
        else
            qputenv("TZ", oldTZ);
        tzset();
        QLocale::setDefault(oldLocale);
    }
};

// The settings as the suite file holds them, read by python's plistlib and json: the JSON object, or
// none when nothing is stored.
std::optional<QJsonObject> storedSettings(const QString& suiteFile)
{
    // The suite is a property list whose engineSettings entry is itself JSON text, so the script
    // undoes two layers. It prints null when the entry is missing; that is no JSON object, and the
    // function then returns none. A separate process sees just what has reached the disk, not what
    // the application still holds in memory.
    QProcess python;
    python.start(QStringLiteral("/usr/bin/python3"),
                 {QStringLiteral("-c"),
                  QStringLiteral("import json, plistlib, sys\n"
                                 "with open(sys.argv[1], 'rb') as f:\n"
                                 "    suite = plistlib.load(f)\n"
                                 "value = suite.get('engineSettings')\n"
                                 "print(json.dumps(json.loads(value) if value is not None else None))\n"),
                  suiteFile});
    // Waits up to 30 seconds. These are non-fatal checks, as the function returns a value; after a
    // failure it goes on with whatever output there is, and the error text of the script is part
    // of the message.
    EXPECT_TRUE(python.waitForFinished(30000));
    EXPECT_EQ(python.exitCode(), 0) << python.readAllStandardError().toStdString();
    const QJsonDocument document = QJsonDocument::fromJson(python.readAllStandardOutput());
    if (!document.isObject())
        return std::nullopt;
    return document.object();
}

// A live model whose settings live in the standard suite file of a private config home, whose
// conversations come from a local store file and whose calendars are iCalendar files in a folder the
// user let it read. Every change of the stored settings is counted as it reaches the suite.
class SettingsFlow : public ::testing::Test {
protected:
    SettingsFlow() : harness(settingsStart, QSize(900, 2400)) {}

    // Only prepares the parts; the model itself is made by start() or by the first open(). A test
    // can therefore still change a part, such as the site links or the probe's flags, before
    // anything reads it.
    void SetUp() override
    {
        ASSERT_TRUE(dataHome.isValid() && configHome.isValid() && calendarRoot.isValid());
        // The private homes must be in the environment before appFolders() is called for the
        // defaults further down, or the tests would work on the settings of whoever runs them.
        qputenv("XDG_DATA_HOME", dataHome.path().toUtf8());
        qputenv("XDG_CONFIG_HOME", configHome.path().toUtf8());
        ASSERT_TRUE(QDir().mkpath(calendarFolder()));
        const Platform::EventStore::Configuration calendarPlaces{
            {calendarFolder()}, calendarRoot.filePath(QStringLiteral("calendar-access.json")), QStringLiteral("Europe/Berlin")};
        // setStatus hands back an error if there was one, so no value means success. The
        // permission is on file before the event store is made, which makes the calendars readable
        // from the model's first look.
        ASSERT_FALSE(Platform::AuthorizationStore(calendarPlaces.authorizationFile)
                         .setStatus(Platform::AuthorizationStatus::authorized)
                         .has_value());
        local = std::make_shared<LocalStore>(dataHome.filePath(QStringLiteral("local.sqlite")));
        parts.baseURL = QUrl(QStringLiteral("https://api.example.test/"));
        parts.appVersion = QStringLiteral("1.2.3");
        parts.tokens = std::make_shared<MemoryTokenStore>();
        parts.jobClient = std::make_shared<FakeJobClient>();
        parts.container = [] { return HalvornStore::makeContainer(true); };
        // The model gets the very store the fixture writes to. That is how receive() can add a
        // message behind the model's back, even while a view is open.
        parts.localStore = [this] { return local; };
        parts.probe = probe;
        parts.defaults = Platform::UserDefaults::standard(appFolders());
        parts.calendar = std::make_shared<SystemCalendar>(Platform::EventStore(calendarPlaces));
        parts.contacts = [] { return std::make_shared<FakeContacts>(); };
        parts.scheduler = timers;
    }
    // An empty widget takes the view's place first, because the view and its rows hold references
    // to the model. Resetting the model before that would leave them pointing at a destroyed
    // object while events are still handled.
    void TearDown() override
    {
        harness.setContent(new QWidget);
        harness.settle();
        model.reset();
    }

    // Builds the model from the parts as they stand at this moment, so later changes to the parts
    // have no effect until the model is made again. Clock, scheduler and start date all begin at
    // the same instant.
    AppModel& start()
    {
        AppModel::Options options;
        options.clock = clock;
        options.startDate = settingsStart;
        options.scheduler = timers;
        model = std::make_unique<AppModel>(parts, nullptr, options);
        // Connected after the model is built, so anything stored during construction is not
        // counted. The model is the context object, which ends the connection with it; the counter
        // itself goes on across a second model. Changes of other keys are ignored.
        QObject::connect(model->settingsStore().defaults().notifier(), &Platform::DefaultsNotifier::changed, model.get(),
                         [this](const QString& key) {
                             if (key == QLatin1String(SettingsStore::key))
                                 ++writes;
                         });
        return *model;
    }

    QString calendarFolder() const { return calendarRoot.filePath(QStringLiteral("calendars")); }

    // One message or mail of a conversation, stored as the readers store them.
    void receive(SourceKind source, const QString& convID, const QString& label, Date at,
                 std::optional<QString> sender = std::nullopt, bool fromMe = false)
    {
        StoredItem item;
        item.senderKey = sender;
        item.fromMe = fromMe;
        item.source = source;
        // The running number makes the identifier unique, so a second message of chat-1 is a new
        // item and not a repeat of the first. The count runs over all conversations of the test.
        item.extID = convID + QStringLiteral("-") + QString::number(++received);
        item.convID = convID;
        item.convLabel = label;
        item.participants = 2;
        item.at = at;
        item.text = QStringLiteral("Are we still on for Thursday?");
        // One inserted item proves that the store took it as new. A failed ASSERT here leaves this
        // helper only; the test itself goes on and will then fail on its own expectations.
        ASSERT_EQ(local->insertItems({item}, at), 1);
    }

    // Makes the calendar folder hold exactly these calendars, one file each.
    void keepCalendars(const QList<CalendarInfo>& calendars) const
    {
        // Old files go first, so a calendar missing from the list is really gone. Passing an empty
        // list is how tests take every calendar away.
        QDir folder(calendarFolder());
        for (const QString& name : folder.entryList({QStringLiteral("*.ics")}, QDir::Files))
            ASSERT_TRUE(folder.remove(name));
        for (const CalendarInfo& calendar : calendars) {
            QFile file(folder.filePath(calendar.id + QStringLiteral(".ics")));
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            // The id is written both as the file name and in the calendar's own header, next to
            // its title. The calendar holds no events, since these tests deal with the list of
            // calendars and not with what is in them. The line ends are the CRLF that iCalendar
            // asks for.
            file.write("BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Halvorn tests//EN\r\nX-WR-CALNAME:"
                       + calendar.title.toUtf8() + "\r\nX-WR-RELCALID:" + calendar.id.toUtf8() + "\r\nEND:VCALENDAR\r\n");
        }
    }

    // Starts the model if the test has not done so yet, then puts a fresh view into the harness
    // and lets it settle. Calling it again replaces the earlier view while keeping the model, so
    // pointers into the old view must not be used afterwards.
    SettingsView* open()
    {
        if (!model)
            start();
        auto* view = new SettingsView(*model);
        harness.setContent(view);
        harness.settle();
        return view;
    }

    // Flushes the defaults before reading, as a pending change would otherwise be missing from the
    // file. It needs a running model and starts a Python process on each call, so tests that only
    // ask whether something was stored look at the writes counter instead.
    std::optional<QJsonObject> stored() const
    {
        model->settingsStore().defaults().synchronize();
        return storedSettings(*model->settingsStore().defaults().filePath());
    }
    // Gives an empty object both when nothing has been stored and when the hours are missing, so a
    // lookup of a day simply finds nothing. The keys are the weekday numbers as text: "2" is
    // Monday.
    QJsonObject storedHours() const
    {
        const auto json = stored();
        return json ? json->value(QStringLiteral("workingHours")).toObject() : QJsonObject();
    }
    QString calendarLine() const
    {
        for (const Connection& connection : model->connections())
            if (connection.kind == ConnectionKind::calendar)
                return connection.line;
        return {};
    }
    // Visibility is asked relative to the harness root. A widget hidden itself, or inside a hidden
    // parent below the root, is left out, whether or not the root is on a screen. The order is
    // that of the object tree and need not match what is seen from top to bottom.
    template <class T>
    std::vector<T*> all(const QWidget* view) const
    {
        std::vector<T*> found;
        for (T* widget : view->findChildren<T*>())
            if (widget->isVisibleTo(harness.root()))
                found.push_back(widget);
        return found;
    }
    // The visible switch with that title.
    SettingsSwitch* switchTitled(const QWidget* view, const QString& title) const
    {
        // The first match wins, which matters for titles that occur more than once, such as
        // "Unnamed conversation". Without a match the failure is recorded and null is returned, so
        // a caller that goes on to use the switch needs one to exist.
        for (SettingsSwitch* toggle : all<SettingsSwitch>(view))
            if (toggle->text() == title)
                return toggle;
        ADD_FAILURE() << "no switch " << title.toStdString();
        return nullptr;
    }
    // The texts shown below the view, in reading order.
    QStringList shownTexts(const QWidget* view) const
    {
        std::vector<QWidget*> texts;
        for (TextView* text : all<TextView>(view))
            texts.push_back(text);
        // Heights are compared in root coordinates, since y() alone is relative to the parent and
        // the texts sit in different cards. Texts at the same height come in no fixed order; tests
        // therefore look for a text in the list or take the last one.
        std::sort(texts.begin(), texts.end(), [this](QWidget* a, QWidget* b) {
            return a->mapTo(harness.root(), QPoint()).y() < b->mapTo(harness.root(), QPoint()).y();
        });
        QStringList result;
        for (QWidget* text : texts)
            result.push_back(static_cast<TextView*>(text)->text());
        return result;
    }
    // The same top-to-bottom order as shownTexts, limited to texts marked as headings, which gives
    // the sequence of the sections.
    QStringList headers(const QWidget* view) const
    {
        QStringList result;
        std::vector<TextView*> found;
        for (TextView* text : all<TextView>(view))
            if (text->isHeading())
                found.push_back(text);
        std::sort(found.begin(), found.end(), [this](TextView* a, TextView* b) {
            return a->mapTo(harness.root(), QPoint()).y() < b->mapTo(harness.root(), QPoint()).y();
        });
        for (TextView* text : found)
            result.push_back(text->text());
        return result;
    }

    // Declared first so that zone and language are in place before the other members are built,
    // and are put back after those have been destroyed. Moving it down would let members made
    // earlier see the zone of the machine.
    SettingsLocale locale;
    QTemporaryDir dataHome;
    QTemporaryDir configHome;
    std::shared_ptr<Platform::VirtualScheduler> timers = std::make_shared<Platform::VirtualScheduler>(settingsStart);
    QTemporaryDir calendarRoot;
    std::shared_ptr<FixedClock> clock = std::make_shared<FixedClock>(settingsStart);
    LiveParts parts;
    Harness harness;
    std::shared_ptr<LocalStore> local;
    std::unique_ptr<AppModel> model;
    int received = 0;
    // Changes of the stored settings.
    int writes = 0;
    std::shared_ptr<SettingsGrantedProbe> probe = std::make_shared<SettingsGrantedProbe>();
};

// ---- Layout ---------------------------------------------------------------------------------------------

TEST_F(SettingsFlow, SectionsInOrderAndAboutOnlyWithSiteLinks)
{
    SettingsView* plain = open();
    EXPECT_EQ(headers(plain), (QStringList{QStringLiteral("Connections"), QStringLiteral("About me"),
                                           QStringLiteral("Working hours"), QStringLiteral("Sounds"),
                                           QStringLiteral("Hidden conversations"), QStringLiteral("Calendars")}));
    EXPECT_FALSE(harness.exists(QString::fromLatin1(UI::AXID::settingsAboutPrivacy)));

    // Site links are taken from the parts when a model is made, so the model has to be built anew.
    // The view leaves first because it refers to the old model; the next open() starts the new
    // one.
    harness.setContent(new QWidget);
    model.reset();
    parts.siteLinks = SiteLinks::fromString(QStringLiteral("https://halvorn.example"));
    std::vector<QUrl> opened;
    // Puts a recorder in place of the action that opens addresses, so the clicks below are
    // collected here and start no browser.
    harness.setEnvironment<UI::OpenURLAction>(UI::openURL, [&opened](const QUrl& url) { opened.push_back(url); });
    SettingsView* linked = open();
    EXPECT_EQ(headers(linked).back(), QStringLiteral("About"));
    for (const char* id : {UI::AXID::settingsAboutPrivacy, UI::AXID::settingsAboutTerms, UI::AXID::settingsAboutSupport,
                           UI::AXID::settingsAboutHelp})
        harness.click(QString::fromLatin1(id));
    EXPECT_EQ(opened, (std::vector<QUrl>{QUrl(QStringLiteral("https://halvorn.example/privacy")),
                                         QUrl(QStringLiteral("https://halvorn.example/terms")),
                                         QUrl(QStringLiteral("https://halvorn.example/support")),
                                         QUrl(QStringLiteral("https://halvorn.example/help"))}));
}

TEST_F(SettingsFlow, TheColumnIsAtMostSevenHundredTwentyWideAndCentred)
{
    // The root is 900 wide, more than the column may take, so the limit and the centring both come
    // into play. The card is measured as the parent of the About me field, and its centre may be
    // off by 12 pixels.
    SettingsView* view = open();
    auto* aboutMe = view->findChild<AboutMeField*>();
    ASSERT_NE(aboutMe, nullptr);
    QWidget* card = aboutMe->parentWidget();
    const QRect inRoot(card->mapTo(harness.root(), QPoint()), card->size());
    EXPECT_LE(inRoot.width(), SettingsView::columnWidth);
    EXPECT_NEAR(inRoot.center().x(), harness.root()->width() / 2, 12);
}

TEST_F(SettingsFlow, AFreshInstallShowsWeekdaysNineToFiveAndTheWeekendOff)
{
    SettingsView* view = open();
    const auto days = view->findChildren<WorkingDayRow*>();
    ASSERT_EQ(days.size(), 7);
    QStringList titles;
    for (const WorkingDayRow* day : days) {
        titles.push_back(day->daySwitch()->text());
        // Days are numbered with Monday as 2, so 2 to 6 are the working week. Saturday is 7 and
        // falls outside, as Sunday does. On a day off the "Not working" text stands in for the two
        // time fields.
        const bool weekday = day->weekday() >= 2 && day->weekday() <= 6;
        EXPECT_EQ(day->daySwitch()->isChecked(), weekday);
        EXPECT_EQ(day->notWorking()->isVisibleTo(view), !weekday);
        if (weekday) {
            EXPECT_EQ(day->startEdit()->text(), QStringLiteral("09:00"));
            EXPECT_EQ(day->endEdit()->text(), QStringLiteral("17:00"));
            EXPECT_EQ(day->startEdit()->accessibleName(), QStringLiteral("Start on ") + day->daySwitch()->text());
            EXPECT_EQ(day->endEdit()->accessibleName(), QStringLiteral("End on ") + day->daySwitch()->text());
        }
    }
    EXPECT_EQ(titles, (QStringList{QStringLiteral("Monday"), QStringLiteral("Tuesday"), QStringLiteral("Wednesday"),
                                   QStringLiteral("Thursday"), QStringLiteral("Friday"), QStringLiteral("Saturday"),
                                   QStringLiteral("Sunday")}));
    EXPECT_TRUE(shownTexts(view).contains(QStringLiteral("Halvorn plans your day inside these hours.")));
}

TEST(SettingsDayNames, FollowTheLanguageWhileMondayStaysFirst)
{
    // The locale has to be set before the rows are made, as they take their names from it. The
    // order comes from weekdayOrder and not from the locale. No fixture is involved here, so the
    // test supplies its own config home and a temporary folder for the demo model.
    SettingsLocale german("Europe/Berlin", QStringLiteral("de_DE"));
    QTemporaryDir configHome;
    qputenv("XDG_CONFIG_HOME", configHome.path().toUtf8());
    AppModel::Options options;
    options.startDate = settingsStart;
    options.scheduler = std::make_shared<Platform::VirtualScheduler>(settingsStart);
    QTemporaryDir temp;
    options.demoTemporaryFolder = temp.path();
    AppModel model(AppModel::DemoSetup{}, nullptr, options);
    QStringList names;
    // The row is a temporary that lives until the end of the statement; its title is kept as a
    // string, so nothing refers to the row afterwards.
    for (int weekday : SettingsChoices::weekdayOrder)
        names.push_back(WorkingDayRow(weekday, model).daySwitch()->text());
    EXPECT_EQ(names, (QStringList{QStringLiteral("Montag"), QStringLiteral("Dienstag"), QStringLiteral("Mittwoch"),
                                  QStringLiteral("Donnerstag"), QStringLiteral("Freitag"), QStringLiteral("Samstag"),
                                  QStringLiteral("Sonntag")}));
}

// ---- Working hours over the suite file ----------------------------------------------------------------------

TEST_F(SettingsFlow, DaySwitchesAndTimesAreStoredAndARefusedStartShowsTheOldOne)
{
    SettingsView* view = open();
    const auto days = view->findChildren<WorkingDayRow*>();
    // Rows follow the order on screen while the stored keys follow weekday numbers: index 0 is
    // Monday with key "2", index 1 Tuesday with key "3", index 5 Saturday with key "7".
    WorkingDayRow* monday = days[0];
    WorkingDayRow* saturday = days[5];

    // A day turned on has no earlier hours to return to and gets the default pair, 540 to 1020.
    harness.click(saturday->daySwitch());
    EXPECT_EQ(storedHours().value(QStringLiteral("7")).toObject(),
              (QJsonObject{{QStringLiteral("start"), 540}, {QStringLiteral("end"), 1020}}));
    EXPECT_TRUE(saturday->startEdit()->isVisibleTo(view));

    // As an end, 0:00 is stored as 1440, the end of the day. The field still reads 00:00, since a
    // clock time has no 24:00.
    monday->endEdit()->setTime(QTime(0, 0));
    harness.settle();
    EXPECT_EQ(storedHours().value(QStringLiteral("2")).toObject().value(QStringLiteral("end")).toInt(), 1440);
    EXPECT_EQ(monday->endEdit()->text(), QStringLiteral("00:00"));

    const int before = writes;
    // Allowed because the end is already 1440; with an end stored as 0, a start of 0 would meet it
    // and be refused. Setting the end again changes nothing that is shown or stored.
    monday->startEdit()->setTime(QTime(0, 0));
    harness.settle();
    monday->endEdit()->setTime(QTime(0, 0));
    harness.settle();
    EXPECT_EQ(storedHours().value(QStringLiteral("2")).toObject(),
              (QJsonObject{{QStringLiteral("start"), 0}, {QStringLiteral("end"), 1440}}))
        << "midnight to midnight is the whole day";

    WorkingDayRow* tuesday = days[1];
    const int afterWholeDay = writes;
    // 17:00 is 1020, the stored end of Tuesday, so the day would have no length. The counter shows
    // that nothing was written, and the field has to go back to 09:00 by itself instead of keeping
    // a time that was not stored.
    tuesday->startEdit()->setTime(QTime(17, 0));
    harness.settle();
    EXPECT_EQ(writes, afterWholeDay) << "a start at the end is not stored";
    EXPECT_EQ(tuesday->startEdit()->text(), QStringLiteral("09:00"));
    EXPECT_EQ(storedHours().value(QStringLiteral("3")).toObject().value(QStringLiteral("start")).toInt(), 540);
    EXPECT_GT(afterWholeDay, before);

    // Turning the day off removes its key instead of storing an empty range. Turning it on again
    // creates a new entry with the default hours.
    harness.click(tuesday->daySwitch());
    EXPECT_FALSE(storedHours().contains(QStringLiteral("3")));
    EXPECT_TRUE(tuesday->notWorking()->isVisibleTo(view));
    harness.click(tuesday->daySwitch());
    EXPECT_EQ(storedHours().value(QStringLiteral("3")).toObject(),
              (QJsonObject{{QStringLiteral("start"), 540}, {QStringLiteral("end"), 1020}}));
}

TEST_F(SettingsFlow, TypedHoursWaitUntilTheirDigitsAreMeant)
{
    SettingsView* view = open();
    WorkingDayRow* monday = view->findChildren<WorkingDayRow*>()[0];
    WorkingTimeEdit* end = monday->endEdit();
    // Focus and section are set by hand so that the typed digits land in the hours. The selected
    // section is replaced by the first digit instead of being added to.
    end->setFocus();
    end->setCurrentSection(QDateTimeEdit::HourSection);
    end->setSelectedSection(QDateTimeEdit::HourSection);
    const int before = writes;
    // The hour could still become 10 to 19, so nothing may be stored yet. Storing 1:00 at this
    // point would also be refused, as it lies before the start at 9:00, and the field would be
    // reset under the user's fingers.
    QTest::keyClicks(end, QStringLiteral("1"));
    harness.settle();
    EXPECT_EQ(writes, before) << "a lone 1 may still become 1x";
    QTest::keyClicks(end, QStringLiteral("6"));
    harness.settle();
    // Exactly one write for two keystrokes: 16:00, or 960 minutes, is stored and the passing 1:00
    // is not.
    EXPECT_EQ(writes, before + 1);
    EXPECT_EQ(storedHours().value(QStringLiteral("2")).toObject().value(QStringLiteral("end")).toInt(), 16 * 60);
    EXPECT_EQ(end->text(), QStringLiteral("16:00"));

    // A digit that cannot go on is meant at once.
    end->setCurrentSection(QDateTimeEdit::MinuteSection);
    end->setSelectedSection(QDateTimeEdit::MinuteSection);
    // No minute starts with 7 and has a second digit, as 70 is past 59. The digit therefore stands
    // for 07 and is stored without waiting, giving 16 * 60 + 7 = 967.
    QTest::keyClicks(end, QStringLiteral("7"));
    harness.settle();
    EXPECT_EQ(storedHours().value(QStringLiteral("2")).toObject().value(QStringLiteral("end")).toInt(), 16 * 60 + 7);
}

// A digit still waiting for a second one is what the user sees; closing the window means it.
TEST_F(SettingsFlow, ADigitStillHeldIsStoredWhenTheWindowCloses)
{
    SettingsView* view = open();
    WorkingTimeEdit* start = view->findChildren<WorkingDayRow*>()[0]->startEdit();
    start->setFocus();
    start->setCurrentSection(QDateTimeEdit::HourSection);
    start->setSelectedSection(QDateTimeEdit::HourSection);
    const int before = writes;
    // Unlike the end in the test above, a start at 1:00 is a valid choice before 17:00, so the
    // held digit has something to store once it is taken as meant.
    QTest::keyClicks(start, QStringLiteral("1"));
    harness.settle();
    ASSERT_EQ(writes, before) << "a lone 1 may still become 1x";
    ASSERT_EQ(start->text(), QStringLiteral("1:00")) << "what the user sees";
    // Closing the window has to finish the pending input. It is stored once, as 60 minutes;
    // dropping it would lose a time the user could see in the field.
    harness.root()->close();
    harness.settle();
    EXPECT_EQ(writes, before + 1);
    EXPECT_EQ(storedHours().value(QStringLiteral("2")).toObject().value(QStringLiteral("start")).toInt(), 60);
}

// The C locale's short time holds seconds; working hours are hours and minutes whatever the locale.
TEST_F(SettingsFlow, UnderTheCLocaleTheHoursShowNoSeconds)
{
    // Laid over the fixture's British locale and made before the view opens, because the fields
    // take their format from the locale at hand. It is the first to be undone at the end of the
    // test.
    SettingsLocale plain("Europe/Berlin", QStringLiteral("C"));
    SettingsView* view = open();
    const auto rows = view->findChildren<WorkingDayRow*>();
    ASSERT_FALSE(rows.isEmpty());
    for (WorkingTimeEdit* edit : {rows[0]->startEdit(), rows[0]->endEdit()}) {
        EXPECT_FALSE(edit->displayFormat().contains(u's')) << edit->displayFormat().toStdString();
        // One colon means hours and minutes only. Counting it in the text catches seconds that
        // reach the display even if the format looks right.
        EXPECT_EQ(edit->text().count(u':'), 1) << edit->text().toStdString();
    }
    EXPECT_EQ(rows[0]->endEdit()->text(), QStringLiteral("17:00"));
}

TEST_F(SettingsFlow, TwelveHourDigitsWaitUntilTheHourIsWhole)
{
    // Must come before open() so that the fields are built with twelve-hour times.
    SettingsLocale american("Europe/Berlin", QStringLiteral("en_US"));
    SettingsView* view = open();
    WorkingTimeEdit* end = view->findChildren<WorkingDayRow*>()[0]->endEdit();
    // Only the two ends of the text are checked, which leaves open what kind of space the locale
    // puts before PM.
    EXPECT_TRUE(end->text().startsWith(QStringLiteral("5:00"))) << end->text().toStdString();
    EXPECT_TRUE(end->text().endsWith(QStringLiteral("PM"))) << end->text().toStdString();
    end->setFocus();
    end->setCurrentSection(QDateTimeEdit::HourSection);
    end->setSelectedSection(QDateTimeEdit::HourSection);
    const int before = writes;
    QTest::keyClicks(end, QStringLiteral("1"));
    harness.settle();
    EXPECT_EQ(writes, before) << "a lone 1 may still become 10, 11 or 12";
    // The second 1 makes the hour 11. The PM part was not touched and still applies, so the stored
    // end is 23 * 60 = 1380 and not 660.
    QTest::keyClicks(end, QStringLiteral("1"));
    harness.settle();
    EXPECT_EQ(writes, before + 1);
    EXPECT_EQ(storedHours().value(QStringLiteral("2")).toObject().value(QStringLiteral("end")).toInt(), 23 * 60);
}

// ---- Pickers on days the clocks change -----------------------------------------------------------------------

struct PickerDay {
    const char* name;
    const char* zone;
    QDate day;
};

class SettingsPickerDays : public ::testing::TestWithParam<PickerDay> {};

// The stored value has to be plain arithmetic on the clock face, 2 * 60 + 30 = 150, whatever the
// day. On the Berlin spring day 2:30 does not exist, on the autumn day it occurs twice, and in São
// Paulo the day itself starts at 1:00. A row that went through a real date and time could shift
// the value or reject it on such days.
TEST_P(SettingsPickerDays, ShowHoursAndStoreHoursTimesSixtyPlusMinutes)
{
    SettingsLocale zone(GetParam().zone);
    QTemporaryDir configHome;
    qputenv("XDG_CONFIG_HOME", configHome.path().toUtf8());
    // Noon exists once on each of these days, so the start moment itself is free of doubt. It is
    // worked out in the zone set just above, which is why the zone comes first.
    const QDateTime noon(GetParam().day, QTime(12, 0));
    const Date start(static_cast<double>(noon.toSecsSinceEpoch()));
    AppModel::Options options;
    options.startDate = start;
    options.scheduler = std::make_shared<Platform::VirtualScheduler>(start);
    QTemporaryDir temp;
    options.demoTemporaryFolder = temp.path();
    AppModel model(AppModel::DemoSetup{}, nullptr, options);
    Harness harness(start, QSize(700, 200));
    auto* row = new WorkingDayRow(2, model);
    harness.setContent(row);
    harness.settle();
    EXPECT_EQ(row->startEdit()->text(), QStringLiteral("09:00"));
    EXPECT_EQ(row->endEdit()->text(), QStringLiteral("17:00"));
    row->startEdit()->setTime(QTime(2, 30));
    harness.settle();
    model.settingsStore().defaults().synchronize();
    // The file and the model are checked separately: the first shows what was written, the second
    // what the running application goes on with.
    const std::optional<QJsonObject> written = storedSettings(*model.settingsStore().defaults().filePath());
    ASSERT_TRUE(written.has_value());
    EXPECT_EQ(written->value(QStringLiteral("workingHours")).toObject().value(QStringLiteral("2")).toObject(),
              (QJsonObject{{QStringLiteral("start"), 150}, {QStringLiteral("end"), 1020}}));
    EXPECT_EQ(model.settings().workingHours.value(2), (DayHours{150, 1020}));
    EXPECT_EQ(row->startEdit()->text(), QStringLiteral("02:30"));
    // Takes the row, which refers to the model, out of the harness while the model is still alive.
    harness.setContent(new QWidget);
}

INSTANTIATE_TEST_SUITE_P(ClockChanges, SettingsPickerDays,
                         ::testing::Values(PickerDay{"BerlinSpring", "Europe/Berlin", QDate(2026, 3, 29)},
                                           PickerDay{"BerlinAutumn", "Europe/Berlin", QDate(2026, 10, 25)},
                                           PickerDay{"SaoPauloSpring", "America/Sao_Paulo", QDate(2018, 11, 4)}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- About me -------------------------------------------------------------------------------------------

// A switch remembers its last height; a larger type size, a longer title or a symbol must still
// change it.
TEST(SettingsSwitchHeight, FollowsTheTypeSizeTheTitleAndTheSymbol)
{
    QWidget host;
    auto* toggle = new SettingsSwitch(QStringLiteral("Play a sound when you finish a task"), &host);
    // Wide enough that every word of the title fits beside the track at the larger size too.
    const int width = 300;
    // Asked twice at the same width, so that the second answer can come from the remembered
    // height. It has to be the same one.
    const int plain = toggle->heightForWidth(width);
    EXPECT_EQ(toggle->heightForWidth(width), plain);

    // The size is set on the parent, not on the switch. The switch must notice an inherited change
    // as well and drop the height it remembers.
    Platform::View::Environment::set(&host, Platform::View::typeSize, Platform::View::TypeSize::accessibility3);
    const int larger = toggle->heightForWidth(width);
    EXPECT_GT(larger, plain);

    toggle->setText(toggle->text() + QStringLiteral(" and when the day is cleared, twice over, loudly"));
    const int longer = toggle->heightForWidth(width);
    EXPECT_GT(longer, larger);

    // The symbol takes room from the title: at a width where the title just fits on its lines, a
    // symbol pushes it onto one more.
    int fitting = width;
    // Narrows the switch pixel by pixel until its height changes. The width before that, fitting +
    // 1, is the narrowest that still gives the same height, so the slightest loss of room for the
    // title needs another line.
    while (fitting > 1 && toggle->heightForWidth(fitting) == longer)
        --fitting;
    const int edge = fitting + 1;
    toggle->setSymbol(QStringLiteral("bell"));
    EXPECT_GT(toggle->heightForWidth(edge), longer);
}

// A switch's track grows with the text beside it, as the ticks and fields do: drawn on, its accent
// fill is as wide and as tall as the default track times the type size's scale.
class SettingsSwitchTrackSize : public ::testing::TestWithParam<Platform::View::TypeSize> {};

TEST_P(SettingsSwitchTrackSize, FollowsTheTypeSize)
{
    // The factor for the default size serves as the unit: the expected track is 36 by 20 pixels
    // multiplied by it.
    const double scale = Platform::View::scaleFactor(GetParam());
    QWidget host;
    Platform::View::Environment::set(&host, Platform::View::typeSize, GetParam());
    auto* toggle = new SettingsSwitch(QStringLiteral("Monday"), &host);
    toggle->setChecked(true);
    // The width goes 40 pixels past the hint, so the title stays on one line. The height is asked
    // for that same width, as it depends on it.
    toggle->resize(toggle->sizeHint().width() + 40, toggle->heightForWidth(toggle->sizeHint().width() + 40));
    QImage image(toggle->size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    toggle->render(&image);
    const QColor accent = UI::Palette::accent().resolved(Platform::View::ColorScheme::light);
    const auto isAccent = [&](int x, int y) {
        const QColor c = image.pixelColor(x, y);
        // Takes opaque pixels whose three channels together differ from the accent by less than
        // 12. The blended pixels along the rounded edge fall out, which is one reason for the
        // tolerance of two pixels in the sizes below.
        return c.alpha() == 255 && std::abs(c.red() - accent.red()) + std::abs(c.green() - accent.green()) + std::abs(c.blue() - accent.blue()) < 12;
    };
    // Starts as an inside-out box: the first accent pixel sets all four sides and later ones widen
    // it. If right is still -1 afterwards, no pixel matched, and the check below stops the test
    // before it measures nothing.
    int left = image.width(), right = -1, top = image.height(), bottom = -1;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (isAccent(x, y)) {
                left = std::min(left, x);
                right = std::max(right, x);
                top = std::min(top, y);
                bottom = std::max(bottom, y);
            }
    ASSERT_GE(right, 0) << "no track drawn";
    EXPECT_NEAR(right - left + 1, 36 * scale, 2.0);
    EXPECT_NEAR(bottom - top + 1, 20 * scale, 2.0);
    EXPECT_LE(bottom - top + 1, toggle->height()) << "the row is as tall as its track";
    // The preferred width must hold the title on one line plus the scaled track, or the title
    // would wrap at the very size the switch asks for.
    EXPECT_GE(toggle->sizeHint().width(), std::ceil(QFontMetricsF(Platform::View::font(toggle, Platform::View::TextStyle::body)).horizontalAdvance(toggle->text()) + 36 * scale));
}

// The symbol a listed switch shows before its title, and the state dot of a connection, grow with the
// text beside them as the track does: drawn on, each is as large as at the default size times the
// type size's scale.
QRect inkOf(QWidget* widget, const std::function<bool(const QColor&)>& isInk, const QRect& within)
{
    QImage image(widget->size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    // Without the window's background: what is left is what the widget draws.
    widget->render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    QRect ink;
    // Cut to the image, so callers may pass an area that reaches past the widget; switchSymbolInk
    // does so by two pixels at the bottom.
    const QRect area = within & image.rect();
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            if (image.pixelColor(x, y).alpha() > 128 && isInk(image.pixelColor(x, y)))
                ink |= QRect(x, y, 1, 1);
    // The smallest rectangle around the matching pixels, grown one pixel at a time from an empty
    // one. It stays empty if nothing matched, which callers check before they compare sizes.
    return ink;
}

QRect switchSymbolInk(Platform::View::TypeSize size)
{
    QWidget host;
    Platform::View::Environment::set(&host, Platform::View::typeSize, size);
    // A title of a space only: what is drawn before the track, under the list's hairline, is the symbol.
    auto* toggle = new SettingsSwitch(QStringLiteral(" "), &host);
    toggle->setSymbol(QStringLiteral("message"));
    toggle->resize(toggle->sizeHint().width() + 40, toggle->heightForWidth(toggle->sizeHint().width() + 40));
    // The track sits at the right and is 36 wide times the scale. Rounding its width up moves this
    // limit to the left, so that no column of the track is counted as part of the symbol.
    const int trackLeft = toggle->width() - static_cast<int>(std::ceil(36 * Platform::View::scaleFactor(size)));
    return inkOf(toggle, [](const QColor&) { return true; }, QRect(0, 2, trackLeft, toggle->height()));
}

// Uses a connection in the ok state, whose dot is drawn in the done colour; the dot is then found
// by that colour alone. The wider tolerance of 30 takes in some of the blended pixels of such a
// small round shape.
QRect connectionDotInk(Platform::View::TypeSize size)
{
    QWidget host;
    Platform::View::Environment::set(&host, Platform::View::typeSize, size);
    auto* row = new ConnectionRow({ConnectionKind::contacts, ConnectionState::ok, QStringLiteral("Allowed"), std::nullopt, std::nullopt},
                                  std::nullopt, [] {}, &host);
    const int width = row->sizeHint().width() + 40;
    // The larger of the two heights is used, because heightForWidth gives -1 for a widget whose
    // height does not depend on its width.
    row->resize(width, std::max(row->sizeHint().height(), row->heightForWidth(width)));
    // The host is not shown, so nothing would place the children on its own; the layout has to be
    // run by hand before drawing.
    row->layout()->activate();
    const QColor done = UI::Palette::done().resolved(Platform::View::ColorScheme::light);
    return inkOf(row, [&](const QColor& c) {
        return std::abs(c.red() - done.red()) + std::abs(c.green() - done.green()) + std::abs(c.blue() - done.blue()) < 30;
    }, row->rect());
}

TEST_P(SettingsSwitchTrackSize, TheRowSymbolsGrowWithIt)
{
    const double scale = Platform::View::scaleFactor(GetParam());
    const QRect symbol = switchSymbolInk(GetParam());
    const QRect symbolBase = switchSymbolInk(Platform::View::TypeSize::large);
    ASSERT_FALSE(symbolBase.isEmpty());
    // Compared with the ink at the default size instead of fixed pixels, since a glyph does not
    // fill its box. A tenth is allowed for rounding: at twice the scale, a symbol 15 high has to
    // reach 27.
    EXPECT_GE(symbol.height(), 0.9 * scale * symbolBase.height()) << "the symbol " << symbolBase.height() << " high at the default size";
    const QRect dot = connectionDotInk(GetParam());
    const QRect dotBase = connectionDotInk(Platform::View::TypeSize::large);
    ASSERT_FALSE(dotBase.isEmpty());
    EXPECT_GE(dot.height(), 0.9 * scale * dotBase.height()) << "the dot " << dotBase.height() << " high at the default size";
}

// These sizes run through both parameterised tests of the class, the track and the row symbols. At
// large the symbols are compared with themselves, which checks little more than that something is
// drawn.
INSTANTIATE_TEST_SUITE_P(TypeSizes, SettingsSwitchTrackSize,
                         ::testing::Values(Platform::View::TypeSize::large, Platform::View::TypeSize::xxxLarge,
                                           Platform::View::TypeSize::accessibility1, Platform::View::TypeSize::accessibility3,
                                           Platform::View::TypeSize::accessibility5));

// Whatever shortcut the switch takes, its height at a width is that of its title wrapped into the
// room beside the track, at every width from the narrowest to well past its own, in both list forms,
// for titles in other scripts, with emoji, breaks and spaces at the end.
TEST(SettingsSwitchHeight, IsTheTitleWrappedIntoTheRoomAtEveryWidth)
{
    const QStringList titles{QStringLiteral("Gym"),
                             QStringLiteral("Weekly newsletter of the tenants\u2019 association"),
                             QStringLiteral("\u5BB6\u65CF\u306E\u30B0\u30EB\u30FC\u30D7"),
                             QStringLiteral("Family \U0001F468\u200D\U0001F469\u200D\U0001F467 and friends"),
                             QStringLiteral("Trailing space "),
                             QStringLiteral("Two\nlines"),
                             QStringLiteral("Soft\u00ADhyphen\u00ADated\u00ADtitle"),
                             // Drawn from a taller fallback font than the title's own.
                             QStringLiteral("Work \u2329draft\u232A")};
    for (const Platform::View::TypeSize size : {Platform::View::TypeSize::large, Platform::View::TypeSize::accessibility3})
        for (const QString& title : titles)
            for (const int listRow : {-1, 0, 1}) {
                // A new host and switch for each combination, so no height remembered for one
                // title or size can answer for another.
                QWidget host;
                Platform::View::Environment::set(&host, Platform::View::typeSize, size);
                auto* toggle = new SettingsSwitch(title, &host);
                // The value -1 leaves the switch outside a list, 0 passes true to setListRow and 1
                // passes false. The margins that come with each form are read from the switch and
                // added to the expected height.
                if (listRow >= 0)
                    toggle->setListRow(listRow == 0);
                const QMargins margins = toggle->contentsMargins();
                const QFontMetricsF metrics(Platform::View::font(toggle, Platform::View::TextStyle::body));
                const int around = margins.top() + margins.bottom();
                // The track, 36 by 20 at the default size, grows with the text.
                const double scale = Platform::View::scaleFactor(size);
                for (int width = 60; width <= toggle->sizeHint().width() + 40; ++width) {
                    // Room for the title is the width less 10 for the gap and 36, scaled, for the
                    // track. At scale 1 a switch 200 wide has 154 left. At large sizes and narrow
                    // widths this would fall below zero, so it is held at 1 or more.
                    const double room = std::max(1.0, width - 10.0 - 36.0 * scale);
                    const double text = metrics.boundingRect(QRectF(0, 0, room, 100000), Qt::TextWordWrap, title).height();
                    EXPECT_EQ(toggle->heightForWidth(width), static_cast<int>(std::ceil(std::max(text, 20.0 * scale) + 4)) + around)
                        << title.toStdString() << " at " << width;
                }
                // Far beyond the preferred width the rule still has to hold. Here only the break
                // inside "Two\nlines" is left to make a title taller than one line.
                EXPECT_EQ(toggle->heightForWidth(2000),
                          static_cast<int>(std::ceil(std::max(metrics.boundingRect(QRectF(0, 0, 2000 - 10.0 - 36.0 * scale, 100000),
                                                                                   Qt::TextWordWrap, title).height(), 20.0 * scale) + 4)) + around)
                    << title.toStdString();
            }
}

TEST_F(SettingsFlow, APasteOverTheLimitKeepsThreeHundredAndStoresThemTrimmedOnce)
{
    SettingsView* view = open();
    QPlainTextEdit* editor = view->findChild<AboutMeField*>()->editor();
    EXPECT_EQ(editor->accessibleName(), QStringLiteral("About me"));
    // Two spaces, 296 accented letters (two code points each), three spaces, then 49 letters: 350
    // characters whose first 300 end in two spaces.
    QString text = QStringLiteral("  ");
    for (int i = 0; i < 296; ++i)
        text += QStringLiteral("e\u0301");
    text += QStringLiteral("   ") + QString(49, QLatin1Char('x'));
    ASSERT_EQ(Caps::characterCount(text), 350);
    editor->setFocus();
    QApplication::clipboard()->setText(text);
    const int before = writes;
    // A real paste from the clipboard, so the text arrives in one piece and the limit has to cut
    // it afterwards.
    editor->paste();
    harness.settle();
    EXPECT_EQ(Caps::characterCount(editor->toPlainText()), 300);
    EXPECT_EQ(editor->toPlainText(), Caps::prefix(text, 300));
    // The position counts UTF-16 units, not characters: 2 spaces, 296 letters of two units and 2
    // spaces make 596 units for 300 characters. Replacing the text when it is cut could easily
    // send the cursor back to the start.
    EXPECT_EQ(editor->textCursor().position(), editor->toPlainText().size()) << "the cursor stays after the paste";
    EXPECT_EQ(view->findChild<AboutMeField*>()->counterText(), QStringLiteral("300/300"));
    // The cut changes the editor's text a second time, yet only one version may reach the store.
    EXPECT_EQ(writes, before + 1);
    // The expected text is the 296 letters alone; the two spaces kept at either end are trimmed
    // before storing but stay in the editor.
    QString stored300;
    for (int i = 0; i < 296; ++i)
        stored300 += QStringLiteral("e\u0301");
    EXPECT_EQ(stored()->value(QStringLiteral("aboutMe")).toString(), stored300) << "the 300 kept, trimmed";
}

TEST_F(SettingsFlow, TypingStoresEveryKeystrokeTrimmedWhileTheEditorKeepsWhatWasTyped)
{
    SettingsView* view = open();
    AboutMeField* field = view->findChild<AboutMeField*>();
    QPlainTextEdit* editor = field->editor();
    editor->setFocus();
    QTest::keyClicks(editor, QStringLiteral("Anna "));
    harness.settle();
    // The trailing space stays in the editor although the stored text lacks it. Writing the
    // trimmed text back would make it impossible to type a second word.
    EXPECT_EQ(editor->toPlainText(), QStringLiteral("Anna "));
    EXPECT_EQ(field->counterText(), QStringLiteral("5/300"));
    EXPECT_EQ(stored()->value(QStringLiteral("aboutMe")).toString(), QStringLiteral("Anna"));
    // One change a letter; the space stores "Anna" again, which leaves the suite as it was.
    EXPECT_EQ(writes, 4);

    // One family emoji made of three people and two joiners. It counts as a single character, from
    // 5 to 6, though it takes eight UTF-16 units; a counter based on the string's length would
    // show 13.
    editor->insertPlainText(QStringLiteral("\U0001F468\u200D\U0001F469\u200D\U0001F467"));
    harness.settle();
    EXPECT_EQ(field->counterText(), QStringLiteral("6/300"));

    editor->selectAll();
    QTest::keyClick(editor, Qt::Key_Backspace);
    harness.settle();
    EXPECT_EQ(field->counterText(), QStringLiteral("0/300"));
    // An emptied field is stored as an empty text under its key; the key does not disappear.
    EXPECT_EQ(stored()->value(QStringLiteral("aboutMe")).toString(), QString());
    EXPECT_TRUE(stored()->contains(QStringLiteral("aboutMe")));
}

// Counts the paint events reaching the working-hours rows.
class DayRowPaints final : public QObject {
public:
    // Installed on the application, the filter sees the events of all its objects, so rows and
    // fields need not be known beforehand. The destructor takes it off again, which ends the
    // counting with the scope.
    DayRowPaints() { qApp->installEventFilter(this); }
    ~DayRowPaints() override { qApp->removeEventFilter(this); }
    int count = 0;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // Paint events go to the fields and labels inside a row as well, so the search climbs from
        // the painted object to its parents. Stopping at the first row counts an event once.
        if (event->type() == QEvent::Paint)
            for (QObject* at = watched; at; at = at->parent())
                if (qobject_cast<WorkingDayRow*>(at)) {
                    ++count;
                    break;
                }
        // Events are only watched; returning true would swallow them and the widgets would not be
        // drawn.
        return false;
    }
};

// Typing about oneself changes no working hours: their rows must not be drawn again at every
// keystroke, which made each one cost many times the save it makes.
TEST_F(SettingsFlow, TypingAboutOneselfLeavesTheWorkingHoursRowsAlone)
{
    SettingsView* view = open();
    QPlainTextEdit* editor = view->findChild<AboutMeField*>()->editor();
    editor->setFocus();
    // Opening the view and moving the focus cause painting of their own. That has to be over
    // before the counter is created.
    harness.settle();
    DayRowPaints paints;
    QTest::keyClicks(editor, QStringLiteral("Anna"));
    harness.settle();
    // Four letters, four writes: the settings did change, so the zero below is not due to nothing
    // having happened.
    EXPECT_EQ(writes, 4);
    EXPECT_EQ(paints.count, 0);
}

// The rows show working hours changed by someone else (another window, a sync), each row its own day,
// and a day turned off elsewhere shows "Not working".
TEST_F(SettingsFlow, WorkingHoursChangedElsewhereShowInTheirRows)
{
    SettingsView* view = open();
    const auto days = view->findChildren<WorkingDayRow*>();
    EngineSettings settings = model->settings();
    // Monday becomes 10:00 to 16:00, Tuesday goes, and Saturday gets 8:00 to 12:00 although it was
    // off. Wednesday is left alone and must still read 09:00 at the end, which shows that a row
    // does not take over another day's hours.
    settings.workingHours.insert(2, DayHours{600, 960});
    settings.workingHours.remove(3);
    settings.workingHours.insert(7, DayHours{480, 720});
    model->updateSettings(settings);
    harness.settle();
    EXPECT_EQ(days[0]->startEdit()->text(), QStringLiteral("10:00"));
    EXPECT_EQ(days[0]->endEdit()->text(), QStringLiteral("16:00"));
    EXPECT_TRUE(days[1]->notWorking()->isVisibleTo(view));
    EXPECT_FALSE(days[1]->daySwitch()->isChecked());
    EXPECT_TRUE(days[5]->daySwitch()->isChecked());
    EXPECT_EQ(days[5]->startEdit()->text(), QStringLiteral("08:00"));
    EXPECT_EQ(days[5]->endEdit()->text(), QStringLiteral("12:00"));
    EXPECT_EQ(days[2]->startEdit()->text(), QStringLiteral("09:00"));

    // An edit the store refuses shows the stored time again, though the hours did not change.
    days[0]->startEdit()->setTime(QTime(16, 30));
    harness.settle();
    // 16:30 is 990 minutes, past the end at 960. Since the stored hours stay the same, no change
    // of them can trigger a refresh; the row has to restore its text itself after the refusal.
    EXPECT_EQ(days[0]->startEdit()->text(), QStringLiteral("10:00"));
    EXPECT_EQ(storedHours().value(QStringLiteral("2")).toObject(),
              (QJsonObject{{QStringLiteral("start"), 600}, {QStringLiteral("end"), 960}}));
}

// A keystroke redraws the text, the counter and what lies under them (the card, the editor's frame,
// the card's shadow): drawn in part, they give the pixels they give drawn whole, in both appearances
// and at both pixel ratios; so does a part over the card's rounded corner.
TEST_F(SettingsFlow, DrawingPartOfTheAboutCardGivesThePixelsOfTheWhole)
{
    for (const Platform::View::ColorScheme scheme : {Platform::View::ColorScheme::light, Platform::View::ColorScheme::dark}) {
        harness.setEnvironment(Platform::View::colorScheme, scheme);
        SettingsView* view = open();
        auto* field = view->findChild<AboutMeField*>();
        field->editor()->setPlainText(QStringLiteral("Anna, \u201CAnni\u201D at work"));
        harness.settle();
        QWidget* root = harness.root();
        QWidget* counter = nullptr;
        // The counter is found through its accessible name, which is the text it shows. The check
        // below guards against the name and the text drifting apart.
        for (QWidget* child : field->findChildren<QWidget*>())
            if (child->accessibleName() == field->counterText())
                counter = child;
        ASSERT_NE(counter, nullptr);
        const auto inRoot = [root](const QWidget* widget) { return QRect(widget->mapTo(root, QPoint()), widget->size()); };
        const QRect card = inRoot(field->parentWidget());
        QWidget* frame = field->editor()->parentWidget();
        // The frame's inside as its own drawing takes it: a repaint there must not reach the border.
        const QRegion insideFrame =
            Platform::View::roundedInterior(QRect(QPoint(), frame->size()), 6, 1).translated(inRoot(frame).topLeft());
        // Five regions: the editor, the counter, the frame, a 30-pixel square that starts 6 pixels
        // outside the card's corner and so covers shadow and rounding, and the inside of the
        // frame, which is not a plain rectangle.
        const std::vector<QRegion> parts{inRoot(field->editor()), inRoot(counter), inRoot(frame),
                                         QRect(card.topLeft() - QPoint(6, 6), QSize(30, 30)), insideFrame};
        for (const double ratio : {1.0, 2.0}) {
            QImage whole((QSizeF(root->size()) * ratio).toSize(), QImage::Format_ARGB32_Premultiplied);
            // With the ratio set, painting uses logical coordinates while the image has more
            // pixels. The regions can therefore stay the same at both ratios.
            whole.setDevicePixelRatio(ratio);
            whole.fill(Qt::transparent);
            root->render(&whole);
            for (const QRegion& part : parts) {
                QImage partly = whole.copy();
                {
                    // The region is painted over in a loud colour first. Any pixel the partial
                    // drawing leaves out stays magenta, and a translucent layer put on without its
                    // background shows a tint.
                    QPainter spoil(&partly);
                    for (const QRect& piece : part)
                        spoil.fillRect(piece, Qt::magenta);
                }
                const QRect bounds = part.boundingRect();
                // render() puts the top left of the region at the given offset, so its own
                // position has to be passed to draw it back in place. The images are then compared
                // as a whole, which also catches drawing outside the region.
                root->render(&partly, bounds.topLeft(), part);
                EXPECT_TRUE(partly == whole) << "ratio " << ratio << " part " << bounds.x() << "," << bounds.y() << " "
                                             << bounds.width() << "x" << bounds.height();
            }
        }
    }
}

// The counter draws again only the digits a keystroke changed: what a window shows after each
// keystroke (from 9 to 10 and 99 to 100 too, and back by deleting) is what drawing it whole shows.
TEST_F(SettingsFlow, TheCounterShowsAfterEveryKeystrokeWhatItShowsDrawnWhole)
{
    // Uses a window of its own that is really shown, as the pixels a window displays after partial
    // updates can only be read from a screen.
    start();
    QWidget window;
    window.resize(420, 200);
    (new QVBoxLayout(&window))->addWidget(new AboutMeField(*model));
    window.show();
    QApplication::processEvents();
    auto* field = window.findChild<AboutMeField*>();
    QPlainTextEdit* editor = field->editor();
    editor->setFocus();
    QWidget* counter = nullptr;
    // Compares what is on the screen with the same area drawn afresh. A digit that was not
    // repainted, or a leftover of the old one, shows up as a difference. The counter is looked up
    // again on each call because its accessible name changes with the text; without a match the
    // answer is false.
    const auto shownAgainWhole = [&] {
        QApplication::processEvents();
        counter = nullptr;
        for (QWidget* child : field->findChildren<QWidget*>())
            if (child->accessibleName() == field->counterText())
                counter = child;
        if (!counter)
            return false;
        const QRect area(counter->mapTo(&window, QPoint()), counter->size());
        // Both pictures are brought to a format without transparency, so the comparison is about
        // colours alone.
        const QImage shown = window.screen()->grabWindow(window.winId()).toImage().copy(area).convertToFormat(QImage::Format_RGB32);
        const QImage whole = window.grab(area).toImage().convertToFormat(QImage::Format_RGB32);
        return shown == whole;
    };
    // Checked once before typing, so that a difference later on can be put down to a keystroke.
    ASSERT_TRUE(shownAgainWhole());
    // 102 characters pass from 9 to 10 and from 99 to 100, where the counter gains a digit. The 12
    // deletions lead back from 100 to 99 and end at 90, where it loses one.
    for (int i = 0; i < 102; ++i) {
        QTest::keyClick(editor, Qt::Key_A);
        ASSERT_TRUE(shownAgainWhole()) << "after " << i + 1 << " characters";
    }
    for (int i = 0; i < 12; ++i) {
        QTest::keyClick(editor, Qt::Key_Backspace);
        ASSERT_TRUE(shownAgainWhole()) << "after deleting " << i + 1;
    }
    EXPECT_EQ(field->counterText(), QStringLiteral("90/300"));
}

TEST_F(SettingsFlow, TheEditorTakesTheStoredTextOnceAtItsFirstShow)
{
    start();
    EngineSettings settings = model->settings();
    settings.aboutMe = QStringLiteral("Anna, Annie");
    model->updateSettings(settings);
    // Taken after the change above has been stored, so it covers only what opening the view does.
    const int before = writes;
    SettingsView* view = open();
    QPlainTextEdit* editor = view->findChild<AboutMeField*>()->editor();
    EXPECT_EQ(editor->toPlainText(), QStringLiteral("Anna, Annie"));
    EXPECT_EQ(writes, before) << "showing stores nothing";
    settings.aboutMe = QStringLiteral("Someone else");
    // The model now holds another text, but the editor has been shown already. Loading it again
    // when the view is shown a second time would overwrite what the user has typed there.
    model->setSettings(settings);
    view->hide();
    view->show();
    harness.settle();
    EXPECT_EQ(editor->toPlainText(), QStringLiteral("Anna, Annie"));
}

// Whole lines of text the editor shows at once.
int aboutMeLinesShown(const QPlainTextEdit* editor)
{
    // The document keeps its margin above and below the text, and that space shows no line.
    // Cutting off the fraction means that a line visible in part does not count.
    const double room = editor->viewport()->height() - 2 * editor->document()->documentMargin();
    return static_cast<int>(room / QFontMetricsF(editor->font()).lineSpacing());
}

// Builds a complete small setup for one text size, with its own config home and model, so that two
// calls share no state. The size is set before the field is made.
int aboutMeLinesAt(Platform::View::TypeSize size)
{
    QTemporaryDir configHome;
    qputenv("XDG_CONFIG_HOME", configHome.path().toUtf8());
    AppModel::Options options;
    options.startDate = settingsStart;
    options.scheduler = std::make_shared<Platform::VirtualScheduler>(settingsStart);
    QTemporaryDir temp;
    options.demoTemporaryFolder = temp.path();
    AppModel model(AppModel::DemoSetup{}, nullptr, options);
    Harness harness(settingsStart, QSize(560, 1400));
    harness.setEnvironment(Platform::View::typeSize, size);
    auto* column = new QWidget;
    auto* layout = new QVBoxLayout(column);
    auto* field = new AboutMeField(model);
    layout->addWidget(field);
    // The stretch takes the spare height of the 1400-pixel window, so the field keeps the height
    // it wants and is not pulled longer.
    layout->addStretch(1);
    harness.setContent(column);
    harness.settle();
    const int lines = aboutMeLinesShown(field->editor());
    harness.setContent(new QWidget);
    return lines;
}

class SettingsAboutMeSizes : public ::testing::TestWithParam<Platform::View::TypeSize> {};

// The editor's height scales with its text, so it shows as many lines at every text size as its
// 64 to 110 points show at the default one.
TEST_P(SettingsAboutMeSizes, TheEditorShowsAsManyLinesAsAtTheDefaultSize)
{
    // The default size is measured in the same run rather than written down, so the test does not
    // depend on the fonts of the machine. The lower limit of four lines keeps two equally tiny
    // editors from passing.
    const int atDefault = aboutMeLinesAt(Platform::View::TypeSize::large);
    EXPECT_GE(atDefault, 4);
    EXPECT_EQ(aboutMeLinesAt(GetParam()), atDefault);
}

INSTANTIATE_TEST_SUITE_P(TypeSizes, SettingsAboutMeSizes,
                         ::testing::Values(Platform::View::TypeSize::xSmall, Platform::View::TypeSize::xxxLarge,
                                           Platform::View::TypeSize::accessibility1,
                                           Platform::View::TypeSize::accessibility3,
                                           Platform::View::TypeSize::accessibility5));

// ---- Sound ---------------------------------------------------------------------------------------------

TEST_F(SettingsFlow, TheSoundSwitchOnlySetsTheSoundAndStartsNoRun)
{
    open();
    // The whole settings value is kept for comparison, since the sound is a setting of its own
    // outside the engine's settings. The switch must neither change these nor cause a run.
    const EngineSettings before = model->settings();
    harness.click(QString::fromLatin1(UI::AXID::settingsSoundToggle));
    EXPECT_FALSE(model->soundOn());
    EXPECT_EQ(writes, 0);
    EXPECT_EQ(model->settings(), before);
    EXPECT_EQ(model->runCount(), 0);
    EXPECT_FALSE(model->isRunning());
    // The other direction: a change in the model has to reach the switch without a click.
    model->setSoundOn(true);
    harness.settle();
    EXPECT_TRUE(static_cast<QAbstractButton*>(harness.find(QString::fromLatin1(UI::AXID::settingsSoundToggle)))->isChecked());
}

// ---- Lists ----------------------------------------------------------------------------------------------

TEST_F(SettingsFlow, EmptyListsShowTheirHintsAndCalendarsNoCaption)
{
    SettingsView* view = open();
    const QStringList texts = shownTexts(view);
    EXPECT_TRUE(texts.contains(QStringLiteral("Conversations from the last 14 days appear here after Halvorn's first run.")));
    EXPECT_TRUE(texts.contains(QStringLiteral("Halvorn skips hidden conversations.")));
    // The hint names parts of the system, so the expected text goes through the same replacement
    // of words as the one on the screen.
    EXPECT_TRUE(texts.contains(PlatformWords::replaced(
        u"No calendars. To plan around your events, allow Calendar in System Settings \u2192 Privacy & Security \u2192 Calendars.")));
    EXPECT_FALSE(texts.contains(QStringLiteral("Halvorn plans around events in the calendars you turn on.")));
    // The hint is the lowest text of the form: Calendars is the last section as long as there are
    // no site links, and no caption follows it.
    EXPECT_EQ(texts.last(), PlatformWords::replaced(
        u"No calendars. To plan around your events, allow Calendar in System Settings \u2192 Privacy & Security \u2192 Calendars."));
}

TEST_F(SettingsFlow, CalendarSwitchesStoreTheChoiceAndTheCalendarLineCountsIt)
{
    keepCalendars({{QStringLiteral("work"), QStringLiteral("Work")},
                   {QStringLiteral("home"), QStringLiteral("Home")},
                   {QStringLiteral("gym"), QStringLiteral("Gym")}});
    SettingsView* view = open();
    // Nothing has been chosen yet, which means that calendars are on without being listed. The
    // line says "all" here and not a number.
    EXPECT_EQ(calendarLine(), QStringLiteral("Allowed \u00B7 all calendars on"));
    for (const char* title : {"Work", "Home", "Gym"})
        EXPECT_TRUE(switchTitled(view, QString::fromLatin1(title))->isChecked());
    EXPECT_TRUE(shownTexts(view).contains(QStringLiteral("Halvorn plans around events in the calendars you turn on.")));

    // The first click turns "no choice" into an explicit one: the two calendars left on are
    // written out by id. The line of the calendar connection follows at once and counts 2.
    harness.click(switchTitled(view, QStringLiteral("Home")));
    QJsonArray chosen = stored()->value(QStringLiteral("chosenCalendarIDs")).toArray();
    EXPECT_EQ(chosen, (QJsonArray{QStringLiteral("gym"), QStringLiteral("work")}));
    EXPECT_EQ(calendarLine(), QStringLiteral("Allowed \u00B7 2 calendars on"));
    EXPECT_FALSE(switchTitled(view, QStringLiteral("Home"))->isChecked());

    harness.click(switchTitled(view, QStringLiteral("Work")));
    harness.click(switchTitled(view, QStringLiteral("Gym")));
    chosen = stored()->value(QStringLiteral("chosenCalendarIDs")).toArray();
    EXPECT_TRUE(stored()->value(QStringLiteral("chosenCalendarIDs")).isArray());
    // The empty array has to be there, as its absence would be read as every calendar being on.
    EXPECT_TRUE(chosen.isEmpty()) << "every calendar off is an empty choice, not an absent one";
    EXPECT_EQ(calendarLine(), QStringLiteral("Allowed, but every calendar is off. Your plan won't avoid your events."));
}

// A switch in a list turns at a click on its title or its track, not in the room above and below it
// that belongs to its row, and the pointing hand is over the switch only.
TEST_F(SettingsFlow, AListedSwitchTakesClicksOnItselfNotOnTheRoomAroundIt)
{
    // Sends the move straight to the widget, so the real pointer plays no part. The global
    // position is worked out from the local one to keep both in agreement.
    const auto pointAt = [](QWidget* widget, QPoint at) {
        QMouseEvent move(QEvent::MouseMove, QPointF(at), QPointF(widget->mapToGlobal(at)), Qt::NoButton, Qt::NoButton,
                         Qt::NoModifier);
        QCoreApplication::sendEvent(widget, &move);
    };
    keepCalendars({{QStringLiteral("work"), QStringLiteral("Work")}, {QStringLiteral("home"), QStringLiteral("Home")}});
    SettingsView* view = open();
    for (const char* title : {"Work", "Home"}) {
        SettingsSwitch* toggle = switchTitled(view, QString::fromLatin1(title));
        ASSERT_NE(toggle, nullptr);
        // The contents rectangle is the switch itself; what lies between it and the widget's edge
        // belongs to the row. The two checks below make sure there is such room above and below,
        // or the clicks there would prove nothing.
        const QRect own = toggle->contentsRect();
        ASSERT_GT(own.top(), 0);
        ASSERT_LT(own.bottom(), toggle->height() - 1);
        // Two pixels from the top and from the bottom edge. A click there must leave the switch
        // on, and the pointer must not promise that it would do anything.
        for (const QPoint outside : {QPoint(own.center().x(), 2), QPoint(own.center().x(), toggle->height() - 2)}) {
            QTest::mouseClick(toggle, Qt::LeftButton, Qt::NoModifier, outside);
            harness.settle();
            EXPECT_TRUE(toggle->isChecked()) << title;
            pointAt(toggle, outside);
            EXPECT_NE(toggle->cursor().shape(), Qt::PointingHandCursor) << title;
        }
        pointAt(toggle, own.center());
        EXPECT_EQ(toggle->cursor().shape(), Qt::PointingHandCursor) << title;
        // Near the left end lies the title, near the right end the track. The first click turns
        // the switch off and the second turns it on again, so both halves are shown to work and
        // the case ends where it began.
        QTest::mouseClick(toggle, Qt::LeftButton, Qt::NoModifier, QPoint(own.left() + 4, own.center().y()));
        harness.settle();
        EXPECT_FALSE(toggle->isChecked()) << title;
        QTest::mouseClick(toggle, Qt::LeftButton, Qt::NoModifier, QPoint(own.right() - 6, own.center().y()));
        harness.settle();
        EXPECT_TRUE(toggle->isChecked()) << title;
    }
    // Both calendars are on again, but the clicks have made the choice explicit, so the ids are
    // now stored.
    EXPECT_EQ(stored()->value(QStringLiteral("chosenCalendarIDs")).toArray(),
              (QJsonArray{QStringLiteral("home"), QStringLiteral("work")}));
}

TEST_F(SettingsFlow, ASecondShowReloadsBothListsAndKeepsAHiddenIdThatLeft)
{
    const Date thirteenDaysAgo = settingsStart.addingSeconds(-13 * 86400.0);
    receive(SourceKind::messages, QStringLiteral("chat-anna"), QStringLiteral("Anna"), thirteenDaysAgo);
    receive(SourceKind::mail, QStringLiteral("mail-1"), QString(), thirteenDaysAgo.addingSeconds(3600));
    keepCalendars({{QStringLiteral("work"), QStringLiteral("Work")}});
    SettingsView* view = open();
    EXPECT_EQ(view->conversations().size(), 2u);
    SettingsSwitch* unnamed = switchTitled(view, QStringLiteral("Unnamed conversation"));
    ASSERT_NE(unnamed, nullptr);
    // A switch in this list that is on means the conversation is hidden, so the click both checks
    // it and adds its id.
    harness.click(switchTitled(view, QStringLiteral("Anna")));
    EXPECT_EQ(stored()->value(QStringLiteral("hiddenConvIDs")).toArray(), QJsonArray{QStringLiteral("chat-anna")});
    EXPECT_TRUE(switchTitled(view, QStringLiteral("Anna"))->isChecked());

    // Two days on, both conversations are older than 14 days; a new one and a new calendar arrived.
    clock->advance(2 * 86400.0);
    // Anna's message is now 15 days old and the mail an hour less, both past the 14 days. Ben's
    // has just arrived.
    receive(SourceKind::messages, QStringLiteral("chat-ben"), QStringLiteral("Ben"), clock->now());
    keepCalendars({{QStringLiteral("work"), QStringLiteral("Work")}, {QStringLiteral("home"), QStringLiteral("Home")}});
    // Showing the view again is what makes it read its lists. The events in between are handled
    // first, so that hiding and showing do not merge into nothing.
    view->hide();
    harness.settle();
    view->show();
    harness.settle();
    EXPECT_EQ(view->conversations(),
              (std::vector<ConversationLabel>{{SourceKind::messages, QStringLiteral("chat-ben"), QStringLiteral("Ben"), clock->now()}}));
    // Home comes before Work, though the files were written the other way round.
    EXPECT_EQ(view->calendars(), (QList<CalendarInfo>{{QStringLiteral("home"), QStringLiteral("Home")},
                                                      {QStringLiteral("work"), QStringLiteral("Work")}}));
    EXPECT_NE(switchTitled(view, QStringLiteral("Ben")), nullptr);
    EXPECT_FALSE(shownTexts(view).contains(QStringLiteral("Anna")));
    for (SettingsSwitch* toggle : all<SettingsSwitch>(view)) {
        EXPECT_NE(toggle->text(), QStringLiteral("Anna"));
        EXPECT_NE(toggle->text(), QStringLiteral("Unnamed conversation"));
    }
    EXPECT_NE(switchTitled(view, QStringLiteral("Home")), nullptr);
    // The id stays stored although the list no longer has a row for it. Dropping it would show the
    // conversation again as soon as a new message arrives.
    EXPECT_EQ(stored()->value(QStringLiteral("hiddenConvIDs")).toArray(), QJsonArray{QStringLiteral("chat-anna")});
}

// Conversations without a name are told apart by who wrote in them (their handles, never the user's
// own) and when the last message came.
TEST_F(SettingsFlow, UnnamedConversationsShowWhoWroteAndWhen)
{
    const Date yesterday = settingsStart.addingSeconds(-86400.0);
    const Date lastWeek = settingsStart.addingSeconds(-7 * 86400.0);
    // The cases differ in who wrote: chat-1 has one other person and a later message by the user,
    // chat-2 has two people, and mail-3 has no sender at all. Anna's conversation has a name and
    // serves as the contrast.
    receive(SourceKind::messages, QStringLiteral("chat-1"), QString(), lastWeek, QStringLiteral("+4917011111"));
    receive(SourceKind::messages, QStringLiteral("chat-1"), QString(), lastWeek.addingSeconds(60), QStringLiteral("me@example.org"), true);
    receive(SourceKind::messages, QStringLiteral("chat-2"), QString(), yesterday, QStringLiteral("+4917022222"));
    receive(SourceKind::messages, QStringLiteral("chat-2"), QString(), yesterday.addingSeconds(60), QStringLiteral("ben@example.org"));
    receive(SourceKind::mail, QStringLiteral("mail-3"), QString(), yesterday.addingSeconds(120));
    receive(SourceKind::messages, QStringLiteral("chat-anna"), QStringLiteral("Anna"), yesterday, QStringLiteral("+4917033333"));
    SettingsView* view = open();

    std::map<QString, QString> details;
    // Keyed by the detail line, so two conversations with the same line would fall together. Three
    // entries therefore prove that all three can be told apart.
    for (SettingsSwitch* toggle : all<SettingsSwitch>(view))
        if (toggle->text() == QStringLiteral("Unnamed conversation"))
            details[toggle->detail()] = toggle->accessibleDescription();
    ASSERT_EQ(details.size(), 3u) << "three unnamed conversations, each with its own line";
    const auto has = [&details](const QString& wanted) {
        return std::any_of(details.begin(), details.end(), [&wanted](const auto& entry) { return entry.first == wanted; });
    };
    const QLocale locale;
    const QTimeZone zone = CalendarDay::userTimeZone();
    // The time is that of the last message, 60 seconds after the first, even though the user wrote
    // it: the own handle is left out, but the message still counts for the date.
    const QString lastWeekStamp = statusStamp(lastWeek.addingSeconds(60), settingsStart, zone, locale);
    const QString yesterdayStamp = statusStamp(yesterday.addingSeconds(60), settingsStart, zone, locale);
    EXPECT_TRUE(has(QStringLiteral("+4917011111 \u00b7 ") + lastWeekStamp)) << "the user's own handle is left out";
    // With several people the handles are joined in one line, here in the order in which they
    // first wrote.
    EXPECT_TRUE(has(QStringLiteral("+4917022222, ben@example.org \u00b7 ") + yesterdayStamp));
    EXPECT_TRUE(has(statusStamp(yesterday.addingSeconds(120), settingsStart, zone, locale))) << "no handle: the date alone";
    for (const auto& [detail, description] : details)
        EXPECT_EQ(description, detail) << "a screen reader hears it too";
    SettingsSwitch* anna = switchTitled(view, QStringLiteral("Anna"));
    ASSERT_NE(anna, nullptr);
    EXPECT_TRUE(anna->detail().isEmpty()) << "a named conversation keeps its name alone";
    harness.render(QStringLiteral("settings-unnamed-conversations"));
    harness.render(QStringLiteral("settings-unnamed-conversations-dark"), Platform::View::ColorScheme::dark);
}

// A screen reader tells the unnamed conversations apart by their names: each says who wrote and when,
// as the line under it does; a named one is its name alone. The working hours' fields say their day.
TEST_F(SettingsFlow, SwitchesAndHoursAreToldApartByTheirNames)
{
    const Date yesterday = settingsStart.addingSeconds(-86400.0);
    receive(SourceKind::messages, QStringLiteral("chat-1"), QString(), yesterday, QStringLiteral("+4917011111"));
    receive(SourceKind::messages, QStringLiteral("chat-2"), QString(), yesterday.addingSeconds(60), QStringLiteral("+4917022222"));
    receive(SourceKind::messages, QStringLiteral("chat-anna"), QStringLiteral("Anna"), yesterday, QStringLiteral("+4917033333"));
    SettingsView* view = open();
    // Asks the accessibility interface, which is what a screen reader would hear, and not the
    // widget's own property. Without an interface the name is empty, and the checks on it fail.
    const auto nameOf = [](QWidget* widget) {
        QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(widget);
        return accessible ? accessible->text(QAccessible::Name) : QString();
    };
    QStringList names;
    for (SettingsSwitch* toggle : all<SettingsSwitch>(view)) {
        if (toggle->text() != QStringLiteral("Unnamed conversation"))
            continue;
        const QString name = nameOf(toggle);
        EXPECT_TRUE(name.contains(toggle->detail())) << name.toStdString() << " lacks " << toggle->detail().toStdString();
        names << name;
    }
    ASSERT_EQ(names.size(), 2);
    // Both switches bear the same title, so only the added detail can make the names differ.
    EXPECT_NE(names[0], names[1]);
    EXPECT_EQ(nameOf(switchTitled(view, QStringLiteral("Anna"))), QStringLiteral("Anna"));

    QStringList hours;
    for (WorkingDayRow* day : view->findChildren<WorkingDayRow*>()) {
        // The day's name is worked out from the locale here, separately from the row, and must
        // appear in the names of both its fields.
        const QString dayName = QLocale().dayName(SettingsChoices::qtDayOfWeek(day->weekday()), QLocale::LongFormat);
        for (QWidget* edit : {static_cast<QWidget*>(day->startEdit()), static_cast<QWidget*>(day->endEdit())}) {
            EXPECT_TRUE(nameOf(edit).contains(dayName)) << nameOf(edit).toStdString();
            hours << nameOf(edit);
        }
    }
    // Seven days with two fields each make 14. The count must survive the removal of duplicates,
    // so start and end of a day have to differ as well.
    EXPECT_EQ(hours.size(), 14);
    hours.removeDuplicates();
    EXPECT_EQ(hours.size(), 14) << "every field a name of its own";
}

// The working hours are the application's own fields, as the other fields are: no toolkit arrows, the
// field's frame and background, and as tall as the text needs at every size.
TEST_F(SettingsFlow, WorkingHoursAreTheAppsOwnFields)
{
    for (const auto size : {Platform::View::TypeSize::large, Platform::View::TypeSize::accessibility3}) {
        // Set before open(), so the view is built at that size; a new view is opened for each of
        // the two.
        harness.setEnvironment(Platform::View::typeSize, size);
        SettingsView* view = open();
        const auto days = view->findChildren<WorkingDayRow*>();
        ASSERT_FALSE(days.empty());
        for (QTimeEdit* edit : {static_cast<QTimeEdit*>(days[0]->startEdit()), static_cast<QTimeEdit*>(days[0]->endEdit())}) {
            EXPECT_EQ(edit->buttonSymbols(), QAbstractSpinBox::NoButtons) << "the toolkit's arrows";
            const QFontMetricsF metrics(Platform::View::font(edit, Platform::View::TextStyle::body));
            // The height has to cover a line of body text plus 12 pixels at both sizes. A fixed
            // height would do for the first and cut the digits at the second.
            EXPECT_GE(edit->height(), std::ceil(metrics.height()) + 12) << "size " << static_cast<int>(size);
            // The text is drawn by the line edit inside the time field, so it is that inner width
            // which decides whether a time is cut off.
            EXPECT_GE(edit->findChild<QLineEdit*>()->width(), metrics.horizontalAdvance(edit->text())) << edit->text().toStdString() << " is cut";
        }
        QImage image(harness.root()->size(), QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        harness.root()->render(&image);
        QTimeEdit* start = days[0]->startEdit();
        // Inside the field, left of its text: the field's own background.
        const QColor inside = image.pixelColor(start->mapTo(harness.root(), QPoint(3, start->height() / 2)));
        // If the toolkit drew the field itself, another colour would be found here. The comparison
        // uses the light colours, as the scheme is not changed in this test.
        EXPECT_EQ(inside.name().toStdString(), UI::Palette::controlBackground().resolved(Platform::View::ColorScheme::light).name().toStdString());
    }
    harness.render(QStringLiteral("settings-working-hours-ax3"));
}

// An off switch is a control and reads as one: its track stands out from the card behind it by at
// least 3:1, light and dark.
TEST_F(SettingsFlow, AnOffSwitchStandsOutFromItsCard)
{
    // Relative luminance as the WCAG contrast rule defines it: each channel is made linear first,
    // then weighted, green most and blue least.
    const auto luminance = [](const QColor& color) {
        const auto channel = [](double c) { return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4); };
        return 0.2126 * channel(color.redF()) + 0.7152 * channel(color.greenF()) + 0.0722 * channel(color.blueF());
    };
    for (const Platform::View::ColorScheme scheme : {Platform::View::ColorScheme::light, Platform::View::ColorScheme::dark}) {
        harness.setEnvironment(Platform::View::colorScheme, scheme);
        SettingsView* view = open();
        // The switch has to be off, as its track is then a neutral tone instead of the accent. The
        // model outlives the first pass, so in the second one the sound is off already.
        model->setSoundOn(false);
        harness.settle();
        SettingsSwitch* sound = switchTitled(view, QStringLiteral("Play a sound when you finish a task"));
        ASSERT_NE(sound, nullptr);
        ASSERT_FALSE(sound->isChecked());
        QImage image(harness.root()->size(), QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        harness.root()->render(&image);
        // The switch's own area in root coordinates, without the margins of its row, since the
        // pixels are read from a picture of the whole root.
        const QRect area(sound->mapTo(harness.root(), sound->contentsRect().topLeft()), sound->contentsRect().size());
        // Inside the track near its leading end, clear of the knob; and the card just before the track.
        const QColor track = image.pixelColor(area.right() - 8, area.center().y() - 7);
        const QColor card = image.pixelColor(area.right() - 60, area.top() + 2);
        const double a = luminance(track);
        const double b = luminance(card);
        // The lighter one goes on top, so the ratio is 1 or more whichever of the two that is.
        // Black on white would give 1.05 / 0.05 = 21; equal colours give 1.
        const double contrast = (std::max(a, b) + 0.05) / (std::min(a, b) + 0.05);
        EXPECT_GE(contrast, 3.0) << (scheme == Platform::View::ColorScheme::dark ? "dark" : "light") << ": track "
                                 << track.name().toStdString() << " on " << card.name().toStdString();
    }
}

// Counts the moves of one widget.
class SettingsMoves final : public QObject {
public:
    // Filters the events of one widget only, so moves of its children or neighbours are not
    // counted.
    explicit SettingsMoves(QWidget* watched) { watched->installEventFilter(this); }
    int count = 0;

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Move)
            ++count;
        return false;
    }
};

// A list read anew appears at once: what lies below it moves to its new place in one step, rather
// than once for every row as the rows come up one by one, each laying the whole screen out again.
TEST_F(SettingsFlow, ReadingTheListsAgainMovesWhatLiesBelowThemOnce)
{
    keepCalendars({{QStringLiteral("work"), QStringLiteral("Work")}});
    SettingsView* view = open();
    QWidget* calendarsSection = nullptr;
    // The section has no name to search for, so it is found as the parent of its heading.
    for (TextView* text : all<TextView>(view))
        if (text->isHeading() && text->text() == QStringLiteral("Calendars"))
            calendarsSection = text->parentWidget();
    ASSERT_NE(calendarsSection, nullptr);
    // Forty rows are added while the view still shows the old list. Were they laid out one at a
    // time, the section below would move about forty times.
    for (int i = 0; i < 40; ++i)
        receive(SourceKind::messages, QStringLiteral("chat-%1").arg(i), QStringLiteral("Person %1").arg(i),
                clock->now().addingSeconds(-60.0 * (i + 1)));
    view->hide();
    harness.settle();
    // Created after hiding has settled, so the count covers showing and reading alone.
    SettingsMoves moves(calendarsSection);
    const int before = calendarsSection->y();
    view->show();
    harness.settle();
    ASSERT_EQ(view->conversations().size(), 40u);
    // The section must really have moved down; otherwise a low count would only mean that the list
    // did not grow.
    EXPECT_GT(calendarsSection->y(), before);
    EXPECT_LE(moves.count, 2);
}

TEST_F(SettingsFlow, AWindowComingBackOnItsOwnReadsNothing)
{
    keepCalendars({{QStringLiteral("work"), QStringLiteral("Work")}});
    SettingsView* view = open();
    // The file goes away without the view being told. If the show event below caused a reading,
    // the list would come back empty.
    keepCalendars({});
    QShowEvent spontaneous;
    // As the window system delivers it (sendEvent would mark it as the program's own).
    QSpontaneKeyEvent::setSpontaneous(&spontaneous);
    // Delivered past sendEvent so that the mark set above survives. The view treats such an event,
    // for example a window coming back from being minimised, differently from being shown by the
    // program.
    qApp->notify(view, &spontaneous);
    harness.settle();
    EXPECT_EQ(view->calendars().size(), 1);
}

// ---- Connections ------------------------------------------------------------------------------------------

// Records which guide was asked for.
struct SettingsGuideRecorder final : GuideOpener {
    // Settings panes are noted by their raw text, and the mail program, which has a call of its
    // own, by a fixed word. One list can thus show both kinds in the order in which they were
    // asked for.
    void open(SettingsPane pane) override { opened.push_back(Platform::rawValue(pane)); }
    void openMailProgram() override { opened.push_back(QStringLiteral("mail")); }
    QStringList opened;
};

TEST_F(SettingsFlow, EveryFixReachesItsGuide)
{
    auto recorder = std::make_shared<SettingsGuideRecorder>();
    // The opener is registered under its base type, which is what the view looks up; the recorder
    // is kept here as its own type so that the list can be read.
    harness.setEnvironment<std::shared_ptr<GuideOpener>>(guideOpener, recorder);
    SettingsView* view = open();
    // Calls the view directly with each fix, as the lines that offer them do not all appear in one
    // state of the model. The last one goes to the mail program instead of a settings pane.
    for (ConnectionFix fix : {ConnectionFix::fullDiskAccess, ConnectionFix::contactsSettings,
                              ConnectionFix::calendarSettings, ConnectionFix::iCloudSettings, ConnectionFix::openMail})
        view->openFix(fix);
    EXPECT_EQ(recorder->opened, (QStringList{QStringLiteral("fileAccess"), QStringLiteral("contacts"),
                                             QStringLiteral("calendars"), QStringLiteral("cloudAccount"),
                                             QStringLiteral("mail")}));
}

TEST_F(SettingsFlow, TheFixButtonsOfRefusedLinesOpenTheirGuides)
{
    // Has to be set before open(), which starts the model, so that its first look at the
    // connections already finds both permissions refused.
    probe->refused = true;
    auto recorder = std::make_shared<SettingsGuideRecorder>();
    harness.setEnvironment<std::shared_ptr<GuideOpener>>(guideOpener, recorder);
    open();
    const QString fixButton = QString::fromLatin1(UI::AXID::settingsConnectionsFixButton);
    // The buttons of the lines share one identifier, told apart by the connection's kind added
    // after a dot.
    harness.click(fixButton + QStringLiteral(".contacts"));
    harness.click(fixButton + QStringLiteral(".calendar"));
    EXPECT_EQ(recorder->opened, (QStringList{QStringLiteral("contacts"), QStringLiteral("calendars")}));
    EXPECT_EQ(static_cast<QAbstractButton*>(harness.find(fixButton + QStringLiteral(".calendar")))->text(),
              PlatformWords::replaced(u"Open System Settings"));
    EXPECT_FALSE(harness.exists(QString::fromLatin1(UI::AXID::settingsConnectionsHowToLink) + QStringLiteral(".calendar")));
}

// Signed in, the cloud line has nothing to fix, yet its guide is where the account is changed or
// signed out of: the line's button opens it in every state.
TEST_F(SettingsFlow, TheCloudLineOpensTheCloudGuideSignedInOrNot)
{
    auto recorder = std::make_shared<SettingsGuideRecorder>();
    harness.setEnvironment<std::shared_ptr<GuideOpener>>(guideOpener, recorder);
    open();
    const QString cloudButton = QString::fromLatin1(UI::AXID::settingsConnectionsFixButton) + QStringLiteral(".iCloud");
    for (const bool signedIn : {true, false}) {
        // The probe alone tells nobody about its change, so the model has to be asked to look
        // again before the line can follow.
        probe->iCloud = signedIn;
        model->refreshConnections();
        harness.settle();
        ASSERT_TRUE(harness.exists(cloudButton)) << (signedIn ? "signed in" : "signed out");
        harness.click(cloudButton);
    }
    // Two entries, one for each state: signing out must not send the button to another place, and
    // signing in must not take it away.
    EXPECT_EQ(recorder->opened, (QStringList{QStringLiteral("cloudAccount"), QStringLiteral("cloudAccount")}));
    EXPECT_FALSE(harness.exists(QString::fromLatin1(UI::AXID::settingsConnectionsHowToLink) + QStringLiteral(".iCloud")));
}

TEST_F(SettingsFlow, TheMoveLineComesAndGoesAboveTheConnections)
{
    SettingsView* view = open();
    const QString moveLine = QString::fromLatin1(UI::AXID::updateMoveLine);
    EXPECT_FALSE(harness.exists(moveLine));
    // Of the two reasons used here, only being outside the Applications folder brings up the line;
    // notWritable takes it away again further down. The view stays open throughout, so the line
    // has to follow the model while it is shown.
    model->setInstallBlock(UpdateBlockReason::outsideApplications);
    harness.settle();
    ASSERT_TRUE(harness.exists(moveLine));
    QWidget* connectionsHeader = nullptr;
    for (TextView* text : all<TextView>(view))
        if (text->isHeading() && text->text() == QStringLiteral("Connections"))
            connectionsHeader = text;
    ASSERT_NE(connectionsHeader, nullptr);
    // Positions are compared in root coordinates, as the line and the heading do not share a
    // parent.
    EXPECT_LT(harness.find(moveLine)->mapTo(harness.root(), QPoint()).y(),
              connectionsHeader->mapTo(harness.root(), QPoint()).y());
    model->setInstallBlock(UpdateBlockReason::notWritable);
    harness.settle();
    EXPECT_FALSE(harness.exists(moveLine));
}

TEST_F(SettingsFlow, TheConnectionsSectionShowsTheModelsLinesInOrder)
{
    SettingsView* view = open();
    const auto rows = view->findChildren<ConnectionRow*>();
    std::vector<ConnectionKind> kinds;
    for (const ConnectionRow* row : rows)
        kinds.push_back(row->connection().kind);
    // The expected order is taken from the model, so the test does not repeat it; the view must
    // neither sort nor drop lines. The fixed count of six keeps two empty lists from passing as
    // equal.
    std::vector<ConnectionKind> expected;
    for (const Connection& connection : model->connections())
        expected.push_back(connection.kind);
    EXPECT_EQ(kinds, expected);
    EXPECT_EQ(kinds.size(), 6u);
}

// Describes a connection and what its row should offer. An empty button text means that no button
// is expected, and siteLinks tells whether help pages exist for the link to lead to.
struct RowCase {
    const char* name;
    Connection connection;
    bool siteLinks;
    bool howTo;
    QString button;
    bool progress;
};

class SettingsConnectionRows : public ::testing::TestWithParam<RowCase> {};

// Builds the row by itself, without a model, so states that a live setup would hardly reach can be
// given directly. The callback only counts, and opened addresses are collected.
TEST_P(SettingsConnectionRows, LinkButtonAndBarOnlyWhereTheyBelong)
{
    const RowCase& c = GetParam();
    Harness harness;
    std::vector<QUrl> opened;
    harness.setEnvironment<UI::OpenURLAction>(UI::openURL, [&opened](const QUrl& url) { opened.push_back(url); });
    const std::optional<SiteLinks> links =
        c.siteLinks ? SiteLinks::fromString(QStringLiteral("https://halvorn.example")) : std::nullopt;
    int fixes = 0;
    // There is an address only if the connection has a fix and helpURL knows a page for it.
    // Without site links it is empty as well, and the row then shows no link.
    const std::optional<QUrl> help = c.connection.fix ? helpURL(*c.connection.fix, links) : std::nullopt;
    harness.setContent(new ConnectionRow(c.connection, help, [&fixes] { ++fixes; }));
    harness.settle();
    const QString key = Platform::rawValue(c.connection.kind);
    const QString rowId = QString::fromLatin1(UI::AXID::settingsConnectionsRow) + QLatin1Char('.') + key;
    const QString linkId = QString::fromLatin1(UI::AXID::settingsConnectionsHowToLink) + QLatin1Char('.') + key;
    const QString buttonId = QString::fromLatin1(UI::AXID::settingsConnectionsFixButton) + QLatin1Char('.') + key;

    QWidget* block = harness.find(rowId);
    // The row is read out as one element, so its name has to carry both the title and the state,
    // joined by a comma.
    EXPECT_TRUE(Platform::View::isCombined(block));
    EXPECT_EQ(block->accessibleName(), title(c.connection.kind) + QStringLiteral(", ") + c.connection.line);
    EXPECT_EQ(harness.exists(linkId), c.howTo);
    EXPECT_EQ(harness.exists(buttonId), !c.button.isEmpty());
    if (c.howTo) {
        harness.click(linkId);
        ASSERT_EQ(opened.size(), 1u);
        // Reading help is fine here because the cases that expect a link have both a fix and site
        // links.
        EXPECT_EQ(opened.front(), *help);
    }
    if (!c.button.isEmpty()) {
        EXPECT_EQ(static_cast<QAbstractButton*>(harness.find(buttonId))->text(), c.button);
        harness.click(buttonId);
        EXPECT_EQ(fixes, 1);
    }
    const auto bars = harness.root()->findChildren<QProgressBar*>();
    EXPECT_EQ(bars.size(), c.progress ? 1 : 0);
    if (c.progress) {
        // The bar runs to the number of recent messages and stands at those whose text has
        // arrived: 150 of 200 in the downloading case.
        EXPECT_EQ(bars.front()->maximum(), c.connection.progress->recent);
        EXPECT_EQ(bars.front()->value(), c.connection.progress->withBody);
    }
}

// The two cases on full disk access differ in the site links alone: the link goes, the button
// stays. The calendar case has site links and a fix but still no link, since that fix has no help
// page.
INSTANTIATE_TEST_SUITE_P(
    Cases, SettingsConnectionRows,
    ::testing::Values(
        RowCase{"NoFixNoLinkNoButton",
                {ConnectionKind::contacts, ConnectionState::ok, QStringLiteral("Allowed"), std::nullopt, std::nullopt},
                true, false, QString(), false},
        RowCase{"FullDiskAccessWithSiteLinks",
                {ConnectionKind::messages, ConnectionState::problem, QStringLiteral("No access"),
                 ConnectionFix::fullDiskAccess, std::nullopt},
                true, true, PlatformWords::replaced(u"Open System Settings"), false},
        RowCase{"FullDiskAccessWithoutSiteLinks",
                {ConnectionKind::messages, ConnectionState::problem, QStringLiteral("No access"),
                 ConnectionFix::fullDiskAccess, std::nullopt},
                false, false, PlatformWords::replaced(u"Open System Settings"), false},
        RowCase{"MailDownloading",
                {ConnectionKind::mail, ConnectionState::attention, QStringLiteral("Downloading 150 of 200"),
                 ConnectionFix::openMail, MailDownloadProgress{200, 150}},
                true, true, QStringLiteral("Open Mail"), true},
        RowCase{"CalendarFixHasNoHowTo",
                {ConnectionKind::calendar, ConnectionState::attention, QStringLiteral("Not allowed"),
                 ConnectionFix::calendarSettings, std::nullopt},
                true, false, PlatformWords::replaced(u"Open System Settings"), false},
        RowCase{"ServerRow",
                {ConnectionKind::server, ConnectionState::waiting, QStringLiteral("Waiting for the first run"),
                 std::nullopt, std::nullopt},
                false, false, QString(), false}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace

// ---- Pictures ---------------------------------------------------------------------------------------------

namespace {

using Platform::View::ColorScheme;
using Platform::View::TypeSize;

// Gives names such as settings-rows-ax3-dark. Just two sizes are told apart, large and everything
// else, which fits the two the test below draws; a third would overwrite the pictures of the
// second.
QString settingsPictureName(const QString& what, TypeSize size, ColorScheme scheme)
{
    return QStringLiteral("settings-%1-%2-%3")
        .arg(what, size == TypeSize::large ? QStringLiteral("default") : QStringLiteral("ax3"),
             scheme == ColorScheme::dark ? QStringLiteral("dark") : QStringLiteral("light"));
}

// Draws the screen in two text sizes and two appearances. Each pass makes eleven pictures: two
// widths of the form, the empty lists, the connection rows, five guides and two states of the
// cloud guide, so 44 in all. The checks only ask that a picture came out; how it looks is for a
// person to judge.
TEST_F(SettingsFlow, PicturesOfTheFormItsRowsAndTheGuides)
{
    parts.siteLinks = SiteLinks::fromString(QStringLiteral("https://halvorn.example"));
    start();
    EngineSettings settings = model->settings();
    settings.aboutMe = QStringLiteral("Anna Berg, \u201CAnni\u201D at work; I run the Thursday football group.");
    // Saturday from 10:00 to 14:00 and a Friday that ends at midnight, so the pictures include a
    // weekend day that is on and an end shown as 00:00.
    settings.workingHours.insert(7, DayHours{600, 840});
    settings.workingHours.insert(6, DayHours{540, 1440});
    settings.hiddenConvIDs = {QStringLiteral("mail-news")};
    settings.calendarIDs = QSet<QString>{QStringLiteral("work")};
    // Saved and loaded again, so the model goes on with what the store gives back and not with the
    // value built here.
    model->settingsStore().save(settings);
    model->setSettings(model->settingsStore().load());
    receive(SourceKind::messages, QStringLiteral("chat-family"), QStringLiteral("Family"), settingsStart);
    receive(SourceKind::mail, QStringLiteral("mail-news"), QStringLiteral("Weekly newsletter of the tenants\u2019 association"),
            settingsStart.addingSeconds(-60));
    receive(SourceKind::mail, QStringLiteral("mail-x"), QString(), settingsStart.addingSeconds(-120));
    const QList<CalendarInfo> someCalendars{{QStringLiteral("work"), QStringLiteral("Work")},
                                            {QStringLiteral("home"), QStringLiteral("Home")}};
    // The lists as filled, or as they read once every conversation is older than 14 days and the
    // calendar files are gone.
    const auto showLists = [&](bool filled) {
        // Moves the clock instead of deleting the messages: 15 days on, the newest of them is past
        // the 14-day limit. The next call with true sets the clock back, which brings the same
        // conversations into view again.
        clock->setNow(filled ? settingsStart : settingsStart.addingSeconds(15 * 86400.0));
        keepCalendars(filled ? someCalendars : QList<CalendarInfo>{});
    };
    // Written out by hand so that the picture holds a line in each state, with and without a fix
    // and with a progress bar, side by side. The live model would not show them together.
    const std::vector<Connection> rowStates{
        {ConnectionKind::messages, ConnectionState::problem,
         QStringLiteral("No access to your messages. Allow Full Disk Access in System Settings."),
         ConnectionFix::fullDiskAccess, std::nullopt},
        {ConnectionKind::mail, ConnectionState::attention, QStringLiteral("Mail is still downloading your messages \u00B7 150 of 200"),
         ConnectionFix::openMail, MailDownloadProgress{200, 150}},
        {ConnectionKind::contacts, ConnectionState::ok, QStringLiteral("Allowed"), std::nullopt, std::nullopt},
        {ConnectionKind::calendar, ConnectionState::attention, QStringLiteral("Not allowed. Your plan won't avoid your events."),
         ConnectionFix::calendarSettings, std::nullopt},
        {ConnectionKind::iCloud, ConnectionState::waiting, QStringLiteral("Not asked yet"), std::nullopt, std::nullopt},
        {ConnectionKind::server, ConnectionState::ok, QStringLiteral("Last run 09:30"), std::nullopt, std::nullopt}};
    const SiteLinks links = *parts.siteLinks;

    for (const TypeSize size : {TypeSize::large, TypeSize::accessibility3}) {
        // Text at the larger size takes more lines, so the picture has to be taller for the whole
        // form to fit.
        const int tall = size == TypeSize::large ? 2300 : 4400;
        for (const ColorScheme scheme : {ColorScheme::light, ColorScheme::dark}) {
            // The detail column of a 780-wide window, and a wide one.
            for (const int width : {590, 1400}) {
                showLists(true);
                // A harness for each picture, with size and appearance set before the content goes
                // in, so nothing of the previous picture carries over. The views share the
                // fixture's model.
                Harness pictured(settingsStart, QSize(width, tall));
                pictured.setEnvironment(Platform::View::typeSize, size);
                pictured.setEnvironment(Platform::View::colorScheme, scheme);
                pictured.setContent(new SettingsView(*model));
                pictured.settle();
                // The result of render() is turned into an image; a null one means that no usable
                // picture was made.
                EXPECT_FALSE(QImage(pictured.render(settingsPictureName(QStringLiteral("form-%1").arg(width), size, scheme), scheme)).isNull());
            }
            // Must follow the pictures of the filled form, as the view reads its lists when it is
            // shown. The start of the next pass fills them again.
            showLists(false);
            {
                Harness pictured(settingsStart, QSize(590, tall));
                pictured.setEnvironment(Platform::View::typeSize, size);
                pictured.setEnvironment(Platform::View::colorScheme, scheme);
                pictured.setContent(new SettingsView(*model));
                pictured.settle();
                EXPECT_FALSE(QImage(pictured.render(settingsPictureName(QStringLiteral("empty-lists"), size, scheme), scheme)).isNull());
            }
            {
                Harness pictured(settingsStart, QSize(590, size == TypeSize::large ? 520 : 1100));
                pictured.setEnvironment(Platform::View::typeSize, size);
                pictured.setEnvironment(Platform::View::colorScheme, scheme);
                // The rows stand in a plain column with margins and a stretch below, so they keep
                // their own height and the rest of the picture stays empty.
                auto* rows = new QWidget;
                auto* column = new QVBoxLayout(rows);
                column->setContentsMargins(16, 16, 16, 16);
                column->setSpacing(14);
                for (const Connection& connection : rowStates)
                    column->addWidget(new ConnectionRow(
                        connection, connection.fix ? helpURL(*connection.fix, links) : std::nullopt, [] {}));
                column->addStretch(1);
                pictured.setContent(rows);
                pictured.settle();
                EXPECT_FALSE(QImage(pictured.render(settingsPictureName(QStringLiteral("rows"), size, scheme), scheme)).isNull());
            }
            for (const GuideTopic topic : {GuideTopic::fileAccess, GuideTopic::contacts, GuideTopic::calendars,
                                           GuideTopic::cloudAccount, GuideTopic::mailProgram}) {
                Harness pictured(settingsStart, QSize(480, size == TypeSize::large ? 420 : 900));
                pictured.setEnvironment(Platform::View::typeSize, size);
                pictured.setEnvironment(Platform::View::colorScheme, scheme);
                // Fixed example paths, so the pictures do not depend on the account under which
                // the test runs.
                GuidePlaces places;
                places.home = QStringLiteral("/home/anna");
                places.contactsFolder = QStringLiteral("/home/anna/.local/share/Halvorn/contacts");
                places.calendarsFolder = QStringLiteral("/home/anna/.local/share/Halvorn/calendars");
                places.cloudDatabaseDefault = QStringLiteral("/home/anna/.local/share/Halvorn/CloudDatabase.sqlite");
                places.cloudDatabase = places.cloudDatabaseDefault;
                GuideServices services;
                services.permissions = std::make_shared<SystemPermissions>();
                auto* guide = new GuideWindow(topic, places, services);
                // The guide is a window of its own; as a plain widget it can be put inside the
                // harness and be drawn like any other content.
                guide->setWindowFlags(Qt::Widget);
                pictured.setContent(guide);
                pictured.settle();
                EXPECT_FALSE(QImage(pictured.render(settingsPictureName(QStringLiteral("guide-%1").arg(static_cast<int>(topic)), size, scheme), scheme)).isNull());
            }
            // The cloud guide with its sign-in, signed out and signed in to a sync server.
            for (const bool signedIn : {false, true}) {
                Harness pictured(settingsStart, QSize(480, size == TypeSize::large ? 640 : 1500));
                pictured.setEnvironment(Platform::View::typeSize, size);
                pictured.setEnvironment(Platform::View::colorScheme, scheme);
                // Kept in memory, so the made-up sign-in touches no file and is gone with this
                // pass. Left empty, it gives the guide its signed-out form.
                Platform::UserDefaults signIn = Platform::UserDefaults::inMemory();
                if (signedIn) {
                    signIn.set(QString::fromLatin1(Platform::Cloud::CloudAccount::serverURLKey),
                               QStringLiteral("https://sync.example.net:6984"));
                    signIn.set(QString::fromLatin1(Platform::Cloud::CloudAccount::serverUserKey), QStringLiteral("anna"));
                }
                GuidePlaces places;
                places.cloudDatabaseDefault = QStringLiteral("/home/anna/.local/share/Halvorn/CloudDatabase.sqlite");
                GuideServices services;
                // Handed over after the sign-in has been written, so the guide finds the server
                // and the user from the start.
                services.defaults = signIn;
                auto* guide = new GuideWindow(GuideTopic::cloudAccount, places, services);
                guide->setWindowFlags(Qt::Widget);
                pictured.setContent(guide);
                pictured.settle();
                const QString name = signedIn ? QStringLiteral("cloud-guide-signed-in") : QStringLiteral("cloud-guide-sign-in");
                EXPECT_FALSE(QImage(pictured.render(settingsPictureName(name, size, scheme), scheme)).isNull());
            }
        }
    }
}

} // namespace
