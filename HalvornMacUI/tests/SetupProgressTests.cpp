/*
 * Drives a live AppModel through its setup steps and checks what it publishes, stores and reports.
 * The shared fixture builds temporary home, configuration and permission folders. Its start() puts
 * a model on them, and changes to those folders stand for what the user does in the system.
 * Virtual time moves when a test advances the scheduler, while Mail readings run on real worker
 * threads, so tests wait for a reading to arrive before they advance time or look at results.
 * Stored defaults and the autostart entry are read back through python, independently of the code
 * that wrote them. The last tests cover the Mail-download poll: its cadence, restarts, shared
 * readings and shutdown.
 */
#include <HalvornFixtures/FakeCalendar.h>
#include <HalvornFixtures/FakeContacts.h>
#include <HalvornFixtures/FakeJobClient.h>
#include <HalvornFixtures/FixedClock.h>
#include <HalvornFixtures/MailTreeBuilder.h>
#include <HalvornJobs/MemoryTokenStore.h>
#include <HalvornLocalStore/LocalStore.h>
#include <HalvornMacUI/model/AppModel.h>
#include <HalvornMacUI/setup/SystemOnboardingProbe.h>
#include <HalvornModel/AppFolders.h>
#include <HalvornModel/HalvornStore.h>
#include <HalvornReaders/MailLocator.h>
#include <HalvornSystem/SystemPermissions.h>
#include <HalvornTelemetry/RecordingSink.h>
#include <PlatformDesktop/DesktopEffects.h>
#include <PlatformLog/CapturedLog.h>
#include <PlatformPrivacy/Authorization.h>
#include <TestSupport/Coro.h>
#include <TestSupport/Oracle.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSemaphore>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QThreadPool>
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <vector>

using namespace Halvorn;
using Platform::Date;

namespace {

// The one "now" of these tests, in seconds: the clock, the scheduler, the system probe and the
// dates of the generated messages start from it, so message ages come out the same on each run.
const Date setupNow(1'774'440'000.0);
const QString setupSuite = QStringLiteral("com.halvorn.tests.setup");
// The python script in storedReports() spells this key out again; the two must stay equal.
const QString setupReportedDefaultsKey = QStringLiteral("onboardingReported");
const QString setupAutostartEntry = QStringLiteral("halvorn-setup-tests");

// The probe of the real system under a test home, with its Mail readings counted, their threads
// noted, and, when asked, held back until the test lets them go.
class HeldMailProbe final : public OnboardingProbe {
public:
    explicit HeldMailProbe(std::shared_ptr<OnboardingProbe> system) : m_system(std::move(system)) {}

    bool hasFullDiskAccess() const override { return m_system->hasFullDiskAccess(); }
    ReaderHealth mailHealth() const override { return m_system->mailHealth(); }
    // The order matters: the thread is noted before started rises, so a test that sees started ==
    // 1 also finds the thread in threads(). finished rises after the real reading but before the
    // model has the value, so finished alone does not prove that the model was updated.
    std::optional<MailDownloadProgress> mailDownload() const override
    {
        {
            const std::lock_guard lock(m_threadsLock);
            m_threads.push_back(QThread::currentThread());
        }
        ++started;
        // hold is looked at once per reading. A reading already waiting at the gate does not
        // notice a later hold = false; it needs a release() as well.
        if (hold)
            m_gate.acquire();
        // Read after the gate, so a held reading sees the Mail folder as it is when released, not
        // as it was when the reading began.
        const std::optional<MailDownloadProgress> value = m_system->mailDownload();
        ++finished;
        return value;
    }
    const PermissionProbe& permissions() const override { return m_system->permissions(); }
    bool hasICloud() const override { return m_system->hasICloud(); }

    // Lets exactly one held reading go. A release with nobody waiting is kept by the semaphore and
    // lets the next held reading pass straight through.
    void release() const { m_gate.release(); }
    std::vector<QThread*> threads() const
    {
        const std::lock_guard lock(m_threadsLock);
        return m_threads;
    }

    // Set before the model can start a reading; it is atomic because the test thread writes it
    // while reading threads look at it.
    std::atomic<bool> hold = false;
    mutable std::atomic<int> started = 0;
    mutable std::atomic<int> finished = 0;

private:
    std::shared_ptr<OnboardingProbe> m_system;
    // Starts without permits, so a held reading blocks until release(). It is mutable, like the
    // counters, because the probe's interface is const.
    mutable QSemaphore m_gate;
    mutable std::mutex m_threadsLock;
    mutable std::vector<QThread*> m_threads;
};

// What the Mail folder of the test home holds.
struct SetupMail {
    enum class Kind { none, messages, broken };
    Kind kind = Kind::none;
    // Messages dated shortly before setupNow. The old message that writeMail() adds is not counted
    // here.
    int recent = 0;
    // How many of the recent messages have their whole text on disk; the others are listed in the
    // index but their file is missing. Must not exceed recent.
    int withBody = 0;

    static SetupMail nothing() { return {}; }
    static SetupMail messages(int recent, int withBody) { return {Kind::messages, recent, withBody}; }
    static SetupMail broken() { return {Kind::broken, 0, 0}; }
};

// A live model over a real home folder (Mail tree, permission decisions on disk), a defaults suite in
// a file of its own and virtual time. Setup is unfinished unless a test says otherwise.
class SetupModelHome : public ::testing::Test {
public:
    void SetUp() override
    {
        // ASSERT in SetUp keeps the test body from running on folders that could not be made.
        ASSERT_TRUE(dataHome.isValid() && configHome.isValid() && home.isValid() && permissionRoot.isValid());
        // Both variables must be set before appFolders() is asked for below, or the suite would be
        // opened under the folders of whoever runs the tests.
        qputenv("XDG_DATA_HOME", dataHome.path().toUtf8());
        qputenv("XDG_CONFIG_HOME", configHome.path().toUtf8());
        const std::optional<Platform::UserDefaults> suite = Platform::UserDefaults::suite(appFolders(), setupSuite);
        ASSERT_TRUE(suite.has_value());
        defaults = *suite;
        ASSERT_TRUE(defaults.filePath().has_value());

        // Folder and decision file are separate paths: the tests make or block the folder to steer
        // an answer, and write access.json to set a decision beforehand.
        permissions = std::make_shared<SystemPermissions>(
            Platform::ContactStore::Configuration{permissionPath("contacts"), permissionPath("contacts-config/access.json")},
            Platform::EventStore::Configuration{{permissionPath("calendars")}, permissionPath("calendar-config/access.json"), {}});
        // The lambda holds the shared flag itself, not its value, so a test may change *iCloud
        // after SetUp and the probe sees the new value.
        auto system = std::make_shared<SystemOnboardingProbe>(
            home.path(), permissions, [signedIn = iCloud] { return signedIn->load(); }, [] { return setupNow; });
        probe = std::make_shared<HeldMailProbe>(system);

        parts.baseURL = QUrl(QStringLiteral("https://api.example.test/"));
        parts.appVersion = QStringLiteral("1.2.3");
        parts.tokens = std::make_shared<MemoryTokenStore>();
        parts.jobClient = std::make_shared<FakeJobClient>();
        parts.container = [] { return HalvornStore::makeContainer(true); };
        parts.localStore = [] { return std::make_shared<LocalStore>(QStringLiteral(":memory:")); };
        // The model gets the wrapper, so its Mail readings are counted and can be held, while the
        // answers still come from the real system probe.
        parts.probe = probe;
        parts.defaults = defaults;
        parts.calendar = std::make_shared<FakeCalendar>(QList<CalendarInfo>{}, QList<FakeEvent>{});
        parts.contacts = [] { return std::make_shared<FakeContacts>(); };
        // The desktop's own autostart entry, in the test's configuration folder.
        parts.registerLoginItem = [] {
            (void)Platform::Desktop::SystemDesktopEffects(setupAutostartEntry, QStringLiteral("Halvorn"))
                .setLoginItem(QCoreApplication::applicationFilePath());
        };
        // The same scheduler goes into the model's options in start(), so one advance() moves
        // both.
        parts.scheduler = timers;
    }

    // The engine a finished setup starts reads its contacts elsewhere: none may outlive the test.
    void TearDown() override
    {
        // First let the pool threads finish, then deliver the events they posted to the main
        // thread; the other way round, results posted late would stay queued into the next test.
        // Several rounds are run because handling one event can post another.
        QThreadPool::globalInstance()->waitForDone();
        for (int i = 0; i < 5; ++i)
            QCoreApplication::processEvents();
    }

    QString autostartPath() const
    {
        // Lies in the folder that XDG_CONFIG_HOME names, under the entry name that
        // registerLoginItem uses; a change to either must be made here too.
        return QDir(configHome.path()).filePath(QStringLiteral("autostart/") + setupAutostartEntry + QStringLiteral(".desktop"));
    }

    // The autostart entry's Exec line as python's configparser reads it; empty when there is none.
    QString autostartExec() const
    {
        // optionxform = str keeps the case of "Exec", which configparser would otherwise turn to
        // lower case, and interpolation=None keeps a percent sign in the path from being expanded.
        // A missing file exits with 0 and no output, which gives the empty string.
        const TestSupport::ProcessResult result = TestSupport::python(
            QStringLiteral("import configparser, os, sys\n"
                           "if not os.path.exists(sys.argv[1]):\n"
                           "    sys.exit(0)\n"
                           "entry = configparser.ConfigParser(interpolation=None)\n"
                           "entry.optionxform = str\n"
                           "entry.read(sys.argv[1])\n"
                           "print(entry['Desktop Entry']['Exec'], end='')\n"),
            {autostartPath()});
        EXPECT_EQ(result.exitCode, 0) << result.err.toStdString();
        return QString::fromUtf8(result.out);
    }

    // "onboardingFinished" as python's plistlib reads the defaults file: none when absent.
    std::optional<bool> storedFinished() const
    {
        // Writes pending changes to the file first, since python reads the file and not this
        // process's memory.
        defaults.synchronize();
        const TestSupport::ProcessResult result = TestSupport::python(
            QStringLiteral("import plistlib, sys\n"
                           "with open(sys.argv[1], 'rb') as f:\n"
                           "    data = plistlib.load(f)\n"
                           "value = data.get('onboardingFinished')\n"
                           "print('none' if value is None else repr(value), end='')\n"),
            {*defaults.filePath()});
        EXPECT_EQ(result.exitCode, 0) << result.err.toStdString();
        // repr() tells the types apart: a stored true prints True, but a stored integer 1 prints 1
        // and fails the check below instead of passing for a boolean.
        if (result.out == "True")
            return true;
        if (result.out == "False")
            return false;
        EXPECT_EQ(result.out, QByteArray("none"));
        return std::nullopt;
    }

    // Models started one after the other in a test share the defaults, the probe and the virtual
    // time, which is how a relaunch is played. Whatever the model should find at launch must be in
    // place before the call, and so must a replaced sink.
    std::unique_ptr<AppModel> start()
    {
        AppModel::Options options;
        options.clock = std::make_shared<FixedClock>(setupNow);
        options.startDate = setupNow;
        options.scheduler = timers;
        return std::make_unique<AppModel>(parts, sink, options);
    }

    // The demo model gets neither the live parts nor a sink, and its temporary files go to a
    // folder that the fixture removes. What it stores has to be looked up through
    // model->defaults(), not through the fixture's defaults.
    std::unique_ptr<AppModel> startDemo()
    {
        AppModel::Options options;
        options.startDate = setupNow;
        options.scheduler = timers;
        options.demoTemporaryFolder = demoFolder.path();
        return std::make_unique<AppModel>(AppModel::DemoSetup{}, nullptr, options);
    }

    QString permissionPath(const char* name) const { return permissionRoot.filePath(QString::fromLatin1(name)); }

    // May be called again in the middle of a test to change what the next reading finds. Call it
    // when no reading is running, since the index is deleted and written anew.
    void writeMail(const SetupMail& mail) const
    {
        const QString index = MailLocator::envelopeIndexPath(home.path());
        // Removed first in each case, so that "none" really leaves no index and an earlier tree
        // does not mix with the new one.
        QFile::remove(index);
        switch (mail.kind) {
        case SetupMail::Kind::none:
            return;
        case SetupMail::Kind::broken: {
            ASSERT_TRUE(QDir().mkpath(QFileInfo(index).absolutePath()));
            QFile file(index);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            // A file that exists and can be opened but is not a database: 4096 bytes of the letter
            // x, without the header SQLite looks for.
            file.write(QByteArray(4096, 'x'));
            return;
        }
        case SetupMail::Kind::messages:
            break;
        }
        MailTreeBuilder tree(10);
        const qint64 inbox = tree.addMailbox(QStringLiteral("imap://me%40example.com/INBOX"));
        // One message three weeks old keeps the two-week window honest.
        tree.addMessage(1, inbox, QStringLiteral("old@example.com"), QStringLiteral("Old"),
                        setupNow.addingSeconds(-21 * 86400), std::nullopt, std::nullopt, std::nullopt,
                        MailFile::missing());
        // Message i is i + 1 minutes old and gets number 2 + i, as 1 is taken by the old message.
        // With messages(100, 79) the ages run from 1 to 100 minutes, i = 0 to 78 have a whole file
        // and the remaining 21 have none, so the expected progress is 100 recent, 79 with a body.
        for (int i = 0; i < mail.recent; ++i) {
            tree.addMessage(2 + i, inbox, QStringLiteral("friend@example.com"), QStringLiteral("Hello %1").arg(i),
                            setupNow.addingSeconds(-60.0 * (i + 1)), QStringLiteral("Hello"), std::nullopt,
                            std::nullopt, i < mail.withBody ? MailFile::whole(QStringLiteral("Hello there")) : MailFile::missing());
        }
        tree.write(home.path());
    }

    // Writes the decisions straight to disk, as if the user had answered outside the app.
    // setStatus() returns an error when it fails, so an empty result means success.
    void decidePermissions(Platform::AuthorizationStatus status) const
    {
        ASSERT_FALSE(
            Platform::AuthorizationStore(permissionPath("contacts-config/access.json")).setStatus(status).has_value());
        ASSERT_FALSE(
            Platform::AuthorizationStore(permissionPath("calendar-config/access.json")).setStatus(status).has_value());
    }

    // Waits (for real work on the reading threads, never for virtual time) until `done` holds.
    static bool settles(const std::function<bool()>& done) { return QTest::qWaitFor(done, 10000); }

    // The Mail readings that have ended and reached the model.
    bool readingsArrived(const AppModel& model, int count) const
    {
        // Both halves are needed: finished rises on the reading thread before the model has taken
        // the value. The count is compared for equality, so one reading too many also makes the
        // wait fail.
        return settles([&] { return probe->finished == count && !model.mailDownloadReadingInFlight(); });
    }

    // Returns the stored reports as python's plistlib reads the defaults file.
    QJsonObject storedReports() const
    {
        // A missing key and a value that is no dictionary both print null, which ends up as an
        // empty object here. The keys are step numbers as text, and an outcome is 1 for passed and
        // 0 for failed.
        defaults.synchronize();
        const TestSupport::ProcessResult result = TestSupport::python(
            QStringLiteral("import json, plistlib, sys\n"
                           "with open(sys.argv[1], 'rb') as f:\n"
                           "    data = plistlib.load(f)\n"
                           "value = data.get('onboardingReported')\n"
                           "print(json.dumps(value if isinstance(value, dict) else None))\n"),
            {*defaults.filePath()});
        EXPECT_EQ(result.exitCode, 0) << result.err.toStdString();
        return QJsonDocument::fromJson(result.out).object();
    }

    QTemporaryDir dataHome;
    QTemporaryDir configHome;
    QTemporaryDir home;
    QTemporaryDir permissionRoot;
    QTemporaryDir demoFolder;
    // Shared with the probe's closure and atomic; false means that no iCloud account is signed in.
    std::shared_ptr<std::atomic<bool>> iCloud = std::make_shared<std::atomic<bool>>(false);
    std::shared_ptr<SystemPermissions> permissions;
    std::shared_ptr<HeldMailProbe> probe;
    // Replace it with a new one before the next start() to see that model's reports apart from
    // those of the model before.
    std::shared_ptr<RecordingSink> sink = std::make_shared<RecordingSink>();
    std::shared_ptr<Platform::VirtualScheduler> timers = std::make_shared<Platform::VirtualScheduler>(setupNow);
    // A placeholder until SetUp() puts the file-backed suite in its place.
    Platform::UserDefaults defaults = Platform::UserDefaults::inMemory();
    LiveParts parts;
};

using SetupReport = std::pair<qint64, bool>;

// The setup reports a model sent to its analytics, in order.
std::vector<SetupReport> setupReportsOf(const AppModel& model)
{
    std::vector<SetupReport> reports;
    const auto forwarding = std::dynamic_pointer_cast<ForwardingSink>(model.analytics());
    const auto recording = forwarding ? std::dynamic_pointer_cast<RecordingSink>(forwarding->base()) : nullptr;
    EXPECT_NE(recording, nullptr);
    if (!recording)
        return reports;
    for (const AnalyticsEvent& event : recording->events()) {
        if (const auto* step = std::get_if<AnalyticsEvent::OnboardingStep>(&event.eventCase()))
            reports.emplace_back(step->step, step->passed);
    }
    return reports;
}

// Keeps just the lines that begin with the event's name, so other log output does not disturb the
// comparison.
QStringList setupLogLines(const Platform::CapturedLog& log)
{
    QStringList lines;
    for (const QString& message : log.messages()) {
        if (message.startsWith(QStringLiteral("onboardingStep")))
            lines << message.trimmed();
    }
    return lines;
}

// Has to match the text of the log line exactly: the report {3, false} becomes "onboardingStep
// passed=0 step=3".
QStringList setupExpectedLogLines(const std::vector<SetupReport>& reports)
{
    QStringList lines;
    for (const auto& [step, passed] : reports)
        lines << QStringLiteral("onboardingStep passed=%1 step=%2").arg(passed ? 1 : 0).arg(step);
    return lines;
}

// ---- Setup progress -------------------------------------------------------------------------

enum class SetupAction { acknowledgePrivacy, recheck, recheckTwice, everything };

// One row of the table: the state before launch, a change made while the model lives, the action,
// and what must follow. A step of none means that setup has nothing left to ask.
struct SetupCase {
    // Becomes part of the gtest name, so it must be unique in its table and made of letters and
    // digits.
    const char* name;
    bool demo;
    bool privacyAcknowledged;
    SetupMail mail;
    bool permissionsAnswered;
    bool signedIn;
    // What the user changed in the system before the action.
    std::function<void(SetupModelHome&)> change;
    SetupAction action;
    std::optional<OnboardingStep> before;
    std::optional<OnboardingStep> after;
    // Expected in this order. The same list also gives the expected log lines and the expected
    // stored dictionary.
    std::vector<SetupReport> reports;
    std::optional<ReaderHealth> mailHealth;
    // Setup ended: "onboardingFinished" and the autostart entry written.
    bool finishes = false;
};

// gtest finds this by argument lookup and prints the name when a case fails, instead of the raw
// bytes of the struct.
void PrintTo(const SetupCase& c, std::ostream* os)
{
    *os << c.name;
}

class SetupProgressTable : public SetupModelHome, public ::testing::WithParamInterface<SetupCase> {};

// Checks one outcome in four places, the published step, the analytics, the log and the stored
// dictionary, so that they cannot drift apart unnoticed.
TEST_P(SetupProgressTable, ReportsEachStepOutcomeOnceAndPublishesTheNextStep)
{
    const SetupCase& c = GetParam();
    writeMail(c.mail);
    if (c.permissionsAnswered)
        decidePermissions(Platform::AuthorizationStatus::authorized);
    *iCloud = c.signedIn;
    if (c.privacyAcknowledged)
        defaults.set(QStringLiteral("onboardingPrivacyAcknowledged"), true);

    // Created before the model, so lines logged during its construction are compared too.
    Platform::CapturedLog log;
    const std::unique_ptr<AppModel> model = c.demo ? startDemo() : start();
    ASSERT_EQ(model->onboardingStep(), c.before);
    // Runs after the launch state was checked, so the model can learn of the change only through
    // the action that follows.
    if (c.change)
        c.change(*this);

    switch (c.action) {
    case SetupAction::acknowledgePrivacy:
        model->acknowledgePrivacy();
        break;
    case SetupAction::recheck:
        model->refreshOnboardingStep();
        break;
    case SetupAction::recheckTwice:
        model->refreshOnboardingStep();
        model->refreshOnboardingStep();
        break;
    case SetupAction::everything:
        model->acknowledgePrivacy();
        model->refreshOnboardingStep();
        // The request is asynchronous; the results below are valid only once it has completed.
        TestSupport::waitFor(model->requestContactsAndCalendar());
        break;
    }

    EXPECT_EQ(model->onboardingStep(), c.after);
    EXPECT_EQ(model->onboardingMailHealth(), c.mailHealth);
    EXPECT_EQ(setupReportsOf(*model), c.reports);
    EXPECT_EQ(setupLogLines(log), setupExpectedLogLines(c.reports));

    // Keyed by step, so a later report of the same step would replace the earlier one. For {{1,
    // true}, {2, true}} the result is {"1": 1, "2": 1}.
    QJsonObject expectedStored;
    for (const auto& [step, passed] : c.reports)
        expectedStored.insert(QString::number(step), passed ? 1 : 0);
    // A demo run must leave its own defaults without either key.
    if (c.demo) {
        EXPECT_FALSE(model->defaults().value(setupReportedDefaultsKey).has_value());
        EXPECT_FALSE(model->defaults().value(QStringLiteral("onboardingFinished")).has_value());
    } else {
        EXPECT_EQ(storedReports(), expectedStored);
        EXPECT_EQ(storedFinished(), c.finishes ? std::optional<bool>(true) : std::nullopt);
    }
    // With no entry the text is empty, and the check then relies on the file being absent; the
    // text serves only as the failure message.
    const QString exec = autostartExec();
    if (c.finishes)
        EXPECT_EQ(exec, QCoreApplication::applicationFilePath()) << "starts at login";
    else
        EXPECT_FALSE(QFileInfo::exists(autostartPath())) << exec.toStdString();
}

// In contactsToNone the user denies access, yet step 4 passes, because a refusal is an answer too;
// with iCloud signed in, setup then ends with step 6 and writes the autostart entry. In
// mailToMailTwice two rechecks give a single {3, false}. In mailToFullDiskAccess the unreadable
// index sends the user back a step, and just the failed step 3 is reported.
INSTANTIATE_TEST_SUITE_P(
    Steps, SetupProgressTable,
    ::testing::Values(
        SetupCase{"privacyToMail", false, false, SetupMail::nothing(), false, false, nullptr,
                  SetupAction::acknowledgePrivacy, OnboardingStep::privacy, OnboardingStep::mail,
                  {{1, true}, {2, true}}, ReaderHealth::notSetUp},
        SetupCase{"contactsToNone", false, true, SetupMail::messages(3, 3), false, true,
                  [](SetupModelHome& home) { home.decidePermissions(Platform::AuthorizationStatus::denied); },
                  SetupAction::recheck, OnboardingStep::contactsAndCalendar, std::nullopt, {{4, true}, {6, true}},
                  std::nullopt, true},
        SetupCase{"mailToMailTwice", false, true, SetupMail::nothing(), false, false, nullptr,
                  SetupAction::recheckTwice, OnboardingStep::mail, OnboardingStep::mail, {{3, false}},
                  ReaderHealth::notSetUp},
        SetupCase{"mailToFullDiskAccess", false, true, SetupMail::nothing(), false, false,
                  [](SetupModelHome& home) { home.writeMail(SetupMail::broken()); }, SetupAction::recheck,
                  OnboardingStep::mail, OnboardingStep::fullDiskAccess, {{3, false}}, std::nullopt},
        SetupCase{"demo", true, false, SetupMail::nothing(), false, false, nullptr, SetupAction::everything,
                  std::nullopt, std::nullopt, {}, std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SetupModelHome, ReportsSurviveANewModelAndRepeatOnlyAfterTheOtherOutcome)
{
    defaults.set(QStringLiteral("onboardingPrivacyAcknowledged"), true);
    {
        // The inner scope ends the first model before the second starts, so what the second knows
        // of earlier reports can only come from the stored defaults.
        const auto first = start();
        ASSERT_EQ(first->onboardingStep(), OnboardingStep::mail);
        first->refreshOnboardingStep();
        EXPECT_EQ(setupReportsOf(*first), (std::vector<SetupReport>{{3, false}}));
    }
    EXPECT_EQ(storedReports(), (QJsonObject{{QStringLiteral("3"), 0}}));

    // Must come before start(), which hands over the current sink; otherwise the first model's
    // report would show up in the second one's list.
    sink = std::make_shared<RecordingSink>();
    const auto second = start();
    ASSERT_EQ(second->onboardingStep(), OnboardingStep::mail);
    second->refreshOnboardingStep();
    EXPECT_TRUE(setupReportsOf(*second).empty()) << "the new model found the report in the defaults";

    // The outcome of step 3 turns from failed to passed, which counts as news: one new report is
    // sent and the stored 0 becomes 1.
    writeMail(SetupMail::messages(2, 2));
    second->refreshOnboardingStep();
    EXPECT_EQ(second->onboardingStep(), OnboardingStep::contactsAndCalendar);
    EXPECT_EQ(setupReportsOf(*second), (std::vector<SetupReport>{{3, true}}));
    EXPECT_EQ(storedReports(), (QJsonObject{{QStringLiteral("3"), 1}}));
}

struct StoredReportsCase {
    const char* name;
    Platform::PlistValue stored;
};

class SetupMalformedReports : public SetupModelHome, public ::testing::WithParamInterface<StoredReportsCase> {};

// A damaged value must not block reporting or survive in part. In aStringInside the entry for step
// 1 is a valid number, but it goes as well, and {"3": 0} is all that is left.
TEST_P(SetupMalformedReports, AreReplacedByTheNextReportAlone)
{
    defaults.set(QStringLiteral("onboardingPrivacyAcknowledged"), true);
    // Stored before the launch, so that the model starts with the damaged value.
    defaults.set(setupReportedDefaultsKey, GetParam().stored);
    const auto model = start();
    ASSERT_EQ(model->onboardingStep(), OnboardingStep::mail);
    model->refreshOnboardingStep();
    EXPECT_EQ(setupReportsOf(*model), (std::vector<SetupReport>{{3, false}}));
    EXPECT_EQ(storedReports(), (QJsonObject{{QStringLiteral("3"), 0}}));
}

INSTANTIATE_TEST_SUITE_P(
    Values, SetupMalformedReports,
    ::testing::Values(
        StoredReportsCase{"aString", Platform::PlistValue(QStringLiteral("3"))},
        // Step 3 is already there as a text: the whole dictionary is dropped and 3 is reported anew.
        StoredReportsCase{"aStringInside",
                          Platform::PlistValue(Platform::PlistValue::Dictionary{
                              {QStringLiteral("1"), Platform::PlistValue(1)},
                              {QStringLiteral("3"), Platform::PlistValue(QStringLiteral("0"))}})}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- Contacts and Calendar --------------------------------------------------------------------

struct SetupPermissionCase {
    const char* name;
    // False puts a plain file at the folder's path, which turns the request into a refusal; the
    // same holds for calendarFolder.
    bool contactsFolder;
    bool calendarFolder;
    // The request itself fails because its answer cannot be saved. Unlike a refusal, this leaves
    // contacts undecided.
    bool contactsRequestFails;
    PermissionState contacts;
    PermissionState calendar;
    OnboardingStep after;
    std::vector<SetupReport> reports;
};

void PrintTo(const SetupPermissionCase& c, std::ostream* os)
{
    *os << c.name;
}

class SetupPermissionRequests : public SetupModelHome, public ::testing::WithParamInterface<SetupPermissionCase> {};

// No decision is written beforehand, so the model starts on the contacts step and the answers come
// from the request itself.
TEST_P(SetupPermissionRequests, AskContactsThenCalendarAndPassOnEitherAnswer)
{
    const SetupPermissionCase& c = GetParam();
    defaults.set(QStringLiteral("onboardingPrivacyAcknowledged"), true);
    writeMail(SetupMail::messages(2, 2));
    // Allow makes a missing folder; a file where the folder belongs cannot be made into one, and the
    // answer is no.
    for (const auto& [wanted, name] : {std::pair{c.contactsFolder, "contacts"}, std::pair{c.calendarFolder, "calendars"}}) {
        if (wanted) {
            // permissionPath() must name the same folders as SetUp() gave to SystemPermissions, or
            // the requests would not meet what is prepared here.
            ASSERT_TRUE(QDir().mkpath(permissionPath(name)));
        } else {
            QFile blocker(permissionPath(name));
            ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
        }
    }
    if (c.contactsRequestFails) {
        // A file where the decision's folder belongs: the system cannot keep the answer.
        QFile blocker(permissionPath("contacts-config"));
        ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    }
    const auto model = start();
    ASSERT_EQ(model->onboardingStep(), OnboardingStep::contactsAndCalendar);

    TestSupport::waitFor(model->requestContactsAndCalendar());

    EXPECT_EQ(permissions->contacts(), c.contacts);
    EXPECT_EQ(permissions->calendar(), c.calendar) << "the calendar is asked whatever became of contacts";
    EXPECT_EQ(model->onboardingStep(), c.after);
    EXPECT_EQ(setupReportsOf(*model), c.reports);
}

// Granted and denied both pass step 4 and lead on to iCloud, since nobody is signed in here. When
// the contacts request fails, contacts stays notDetermined, so step 4 is reported as failed and
// the step remains, although the calendar was granted.
INSTANTIATE_TEST_SUITE_P(
    Answers, SetupPermissionRequests,
    ::testing::Values(SetupPermissionCase{"granted", true, true, false, PermissionState::granted, PermissionState::granted,
                                     OnboardingStep::iCloud, {{4, true}}},
                      SetupPermissionCase{"denied", false, false, false, PermissionState::denied, PermissionState::denied,
                                     OnboardingStep::iCloud, {{4, true}}},
                      SetupPermissionCase{"contactsRequestFails", true, true, true, PermissionState::notDetermined,
                                     PermissionState::granted, OnboardingStep::contactsAndCalendar, {{4, false}}}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- Mail-download poll -----------------------------------------------------------------------

struct MailPollCase {
    const char* name;
    // The step set by hand after launch; none means that setup is over.
    std::optional<OnboardingStep> step;
    SetupMail mail;
    // Whether the poll takes a reading at all on this step.
    bool reads;
    std::optional<MailDownloadProgress> published;
    std::optional<double> next; // none: the poll ends
};

void PrintTo(const MailPollCase& c, std::ostream* os)
{
    *os << c.name;
}

class MailPollCadence : public SetupModelHome, public ::testing::WithParamInterface<MailPollCase> {};

// The model launches on the privacy step, as nothing was acknowledged, so the poll is known to be
// idle before the step under test is set.
TEST_P(MailPollCadence, ReadsThenWaitsOrEnds)
{
    const MailPollCase& c = GetParam();
    writeMail(c.mail);
    const auto model = start();
    ASSERT_EQ(model->onboardingStep(), OnboardingStep::privacy);
    EXPECT_FALSE(model->mailDownloadPollIsRunning()) << "before the Mail step the poll ends at once";
    EXPECT_EQ(probe->started.load(), 0);

    model->setOnboardingStep(c.step);
    if (c.reads) {
        ASSERT_TRUE(readingsArrived(*model, 1));
    }
    EXPECT_EQ(probe->started.load(), c.reads ? 1 : 0);
    EXPECT_EQ(model->mailDownload(), c.published);

    if (!c.next) {
        EXPECT_FALSE(model->mailDownloadPollIsRunning());
        // Far longer than the longest wait in the table, so a wake-up left behind would show as a
        // further reading.
        timers->advance(100000);
        QCoreApplication::processEvents();
        EXPECT_EQ(probe->started.load(), c.reads ? 1 : 0) << "an ended poll reads nothing more";
        return;
    }
    EXPECT_TRUE(model->mailDownloadPollIsRunning());
    // Stops half a second short of the wait and then completes it, which pins the wait from both
    // sides: with 120, nothing is read at 119.5 and the second reading starts at 120.
    timers->advance(*c.next - 0.5);
    QCoreApplication::processEvents();
    EXPECT_EQ(probe->started.load(), 1);
    timers->advance(0.5);
    ASSERT_TRUE(readingsArrived(*model, 2));
    EXPECT_TRUE(model->mailDownloadPollIsRunning());
}

// After setup the poll goes on while too few bodies are there: 79 of 100 means another look in 120
// seconds, 80 of 100 ends it. No recent mail (0 of 0) and an unreadable index end it as well. On
// the Mail step it reads every 5 seconds whatever the result, even with 80 of 100 or a broken
// index.
INSTANTIATE_TEST_SUITE_P(
    Readings, MailPollCadence,
    ::testing::Values(
        MailPollCase{"recent100with79AfterSetup", std::nullopt, SetupMail::messages(100, 79), true,
                 MailDownloadProgress{100, 79}, 120},
        MailPollCase{"recent100with80AfterSetup", std::nullopt, SetupMail::messages(100, 80), true,
                 MailDownloadProgress{100, 80}, std::nullopt},
        MailPollCase{"noRecentMailAfterSetup", std::nullopt, SetupMail::messages(0, 0), true, MailDownloadProgress{0, 0},
                 std::nullopt},
        MailPollCase{"indexThatIsNoDatabaseAfterSetup", std::nullopt, SetupMail::broken(), true, std::nullopt, std::nullopt},
        MailPollCase{"indexThatIsNoDatabaseOnMailStep", OnboardingStep::mail, SetupMail::broken(), true, std::nullopt, 5},
        MailPollCase{"recent100with80OnMailStep", OnboardingStep::mail, SetupMail::messages(100, 80), true,
                 MailDownloadProgress{100, 80}, 5},
        MailPollCase{"fullDiskAccessStep", OnboardingStep::fullDiskAccess, SetupMail::messages(100, 79), false,
                 std::nullopt, std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SetupModelHome, EqualReadingsPublishNothing)
{
    writeMail(SetupMail::messages(10, 3));
    const auto model = start();
    // Both spies are attached before the step is set, so the signals of the first reading are
    // counted.
    QSignalSpy published(model.get(), &AppModel::mailDownloadChanged);
    QSignalSpy lines(model.get(), &AppModel::connectionsChanged);
    model->setOnboardingStep(OnboardingStep::mail);
    ASSERT_TRUE(readingsArrived(*model, 1));
    EXPECT_EQ(published.count(), 1);
    // Taken as a baseline, because the test does not fix how often the first reading may emit this
    // signal, only that an equal one adds nothing.
    const qsizetype linesAfterFirst = lines.count();

    timers->advance(5);
    ASSERT_TRUE(readingsArrived(*model, 2));
    EXPECT_EQ(published.count(), 1);
    EXPECT_EQ(lines.count(), linesAfterFirst);

    // No reading can be running here: the second has arrived, and the next one waits for virtual
    // time to advance. The value then goes from {10, 3} to {10, 4}, which must be published.
    writeMail(SetupMail::messages(10, 4));
    timers->advance(5);
    ASSERT_TRUE(readingsArrived(*model, 3));
    EXPECT_EQ(published.count(), 2);
    EXPECT_EQ(model->mailDownload(), (MailDownloadProgress{10, 4}));
}

// A replaced poll that ends late must not clear the running flag of the poll that took its place.
TEST_F(SetupModelHome, TheSecondOfTwoRestartsOwnsTheRunningFlag)
{
    writeMail(SetupMail::messages(10, 3));
    // Held, so that the replaced polls end only after the newest one started.
    probe->hold = true;
    const auto model = start();
    model->setOnboardingStep(OnboardingStep::mail);
    ASSERT_TRUE(settles([&] { return probe->started == 1; }));
    model->startMailDownloadPoll();
    model->startMailDownloadPoll();
    // Cleared before release(), so the one permit frees the reading in progress and the later
    // readings do not stop at the gate.
    probe->hold = false;
    probe->release();
    ASSERT_TRUE(readingsArrived(*model, 1));
    QCoreApplication::processEvents();
    EXPECT_EQ(probe->started.load(), 1);
    EXPECT_TRUE(model->mailDownloadPollIsRunning()) << "the replaced polls' ends left the flag alone";

    // Had the two replaced polls lived on, they would have woken up here too; exactly one more
    // reading shows that a single poll is left.
    timers->advance(5);
    ASSERT_TRUE(readingsArrived(*model, 2));
    QCoreApplication::processEvents();
    EXPECT_EQ(probe->started.load(), 2) << "only one poll goes on";
    EXPECT_TRUE(model->mailDownloadPollIsRunning());

    model->setOnboardingStep(OnboardingStep::contactsAndCalendar);
    EXPECT_FALSE(model->mailDownloadPollIsRunning());
}

// A restart while a reading is under way waits for that reading instead of starting a second one,
// and its value is published once although several polls asked for it.
TEST_F(SetupModelHome, ARestartDuringAHeldReadingSharesItOffTheMainThread)
{
    writeMail(SetupMail::messages(10, 3));
    probe->hold = true;
    const auto model = start();
    QSignalSpy published(model.get(), &AppModel::mailDownloadChanged);
    model->setOnboardingStep(OnboardingStep::mail);
    ASSERT_TRUE(settles([&] { return probe->started == 1; }));
    EXPECT_TRUE(model->mailDownloadReadingInFlight());

    model->startMailDownloadPoll();
    model->startMailDownloadPoll();
    // Gives the restarted polls the chance to start a reading of their own, so that the unchanged
    // count means something.
    QCoreApplication::processEvents();
    EXPECT_EQ(probe->started.load(), 1);
    EXPECT_EQ(published.count(), 0);

    probe->release();
    ASSERT_TRUE(readingsArrived(*model, 1));
    QCoreApplication::processEvents();
    EXPECT_EQ(probe->started.load(), 1) << "every poll took the reading in flight";
    EXPECT_EQ(published.count(), 1);
    EXPECT_EQ(model->mailDownload(), (MailDownloadProgress{10, 3}));
    const std::vector<QThread*> threads = probe->threads();
    ASSERT_EQ(threads.size(), 1u);
    // The reading goes to the file system and may block, so it must not run on the thread that
    // serves the user interface.
    EXPECT_NE(threads.front(), QCoreApplication::instance()->thread());
    EXPECT_TRUE(model->mailDownloadPollIsRunning());
}

// Counts scheduler entries instead of waiting for time to pass: a cancelled sleep must leave the
// scheduler at once, not linger until it is due.
TEST_F(SetupModelHome, AStoppedPollEndsItsSleepAtOnce)
{
    writeMail(SetupMail::messages(10, 3));
    auto model = start();
    model->setOnboardingStep(OnboardingStep::mail);
    ASSERT_TRUE(readingsArrived(*model, 1));
    // The model may have other entries scheduled, so the checks below compare with this number and
    // not with a fixed one.
    const std::size_t sleeping = timers->scheduledCount();
    ASSERT_GE(sleeping, 1u);

    model->startMailDownloadPoll();
    EXPECT_EQ(timers->scheduledCount(), sleeping - 1) << "the replaced poll's sleep is gone";
    // The new poll reads straight away and then goes to sleep itself, which brings the count back
    // to where it was.
    ASSERT_TRUE(readingsArrived(*model, 2));
    EXPECT_EQ(timers->scheduledCount(), sleeping);

    model.reset();
    EXPECT_EQ(timers->scheduledCount(), sleeping - 1) << "the model's end ends the sleep too";
    // Well past the 5 seconds of the Mail step; a sleep that outlived the model would lead to a
    // third reading.
    timers->advance(600);
    QCoreApplication::processEvents();
    EXPECT_EQ(probe->started.load(), 2);
}

// The model is destroyed while its reading is held on a worker thread. The late result then has no
// receiver and must be dropped without touching the freed model.
TEST_F(SetupModelHome, AReadingThatOutlivesItsModelTouchesNothing)
{
    writeMail(SetupMail::messages(10, 3));
    probe->hold = true;
    auto model = start();
    model->setOnboardingStep(OnboardingStep::mail);
    ASSERT_TRUE(settles([&] { return probe->started == 1; }));
    // Comes back although the reading is still held: the gate opens only afterwards, so a
    // destructor that waited for the reading would hang here.
    model.reset();

    probe->release();
    // readingsArrived() needs a living model, so the probe's own counter is used. The event rounds
    // that follow deliver whatever the reading posted for the model that is gone.
    ASSERT_TRUE(settles([&] { return probe->finished == 1; }));
    for (int i = 0; i < 5; ++i)
        QCoreApplication::processEvents();
    timers->advance(600);
    EXPECT_EQ(probe->started.load(), 1);
}

} // namespace
