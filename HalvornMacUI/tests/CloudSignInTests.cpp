/*
 * Drives the cloud account guide through its own fields and buttons and then looks at what is left
 * behind: the settings file, the keyring and the model's connection. The first group signs in to a
 * real sync server under a live model, and reads the results with outside tools where it can, so a
 * mistake shared by writing and reading would not hide. The later tests have no model and replace
 * the server check with a small coroutine, which puts the moment of the answer in the test's
 * hands. In those, a held answer resumes the guide directly, so results can be checked on the next
 * line.
 */
#include <HalvornFixtures/FakeCalendar.h>
#include <HalvornFixtures/FakeContacts.h>
#include <HalvornFixtures/FakeJobClient.h>
#include <HalvornFixtures/FixedClock.h>
#include <HalvornJobs/MemoryTokenStore.h>
#include <HalvornLocalStore/LocalStore.h>
#include <HalvornMacUI/model/AppModel.h>
#include <HalvornMacUI/setup/DemoProbe.h>
#include <HalvornMacUI/guides/GuideOpener.h>
#include <HalvornMacUI/model/LiveParts.h>
#include <HalvornModel/AppFolders.h>
#include <HalvornModel/HalvornStore.h>
#include <HalvornUI/components/AXID.h>
#include <PlatformCloud/CloudAccount.h>
#include <PlatformCloud/CloudDatabase.h>
#include <PlatformDefaults/UserDefaults.h>
#include <PlatformView/Rendering.h>
#include <PlatformViewTesting/Harness.h>
#include <TestSupport/CouchServer.h>
#include <TestSupport/EventLoop.h>
#include <TestSupport/SecretServiceTest.h>

#include <QAbstractButton>
#include <QCoro/QCoroTask>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QProcess>
#include <QTcpServer>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <coroutine>

using namespace Halvorn;
namespace Account = Platform::Cloud::CloudAccount;

namespace {

const Platform::Date signInStart(1'774'440'000.0);

// What the suite file holds of the sync server's sign-in, read by python's plistlib: each key's value,
// or null when the key is absent.
QJsonObject storedSignIn(const QString& suiteFile)
{
    // The script comes after -c, so the suite's path arrives as sys.argv[1]. A file that does not
    // exist gives null for all three keys, just as a suite without them does.
    QProcess python;
    python.start(QStringLiteral("/usr/bin/python3"),
                 {QStringLiteral("-c"),
                  QStringLiteral("import json, os, plistlib, sys\n"
                                 "suite = {}\n"
                                 "if os.path.exists(sys.argv[1]):\n"
                                 "    with open(sys.argv[1], 'rb') as f:\n"
                                 "        suite = plistlib.load(f)\n"
                                 "keys = ['CloudServerURL', 'CloudServerUser', 'CloudServerAccount']\n"
                                 "print(json.dumps({k: suite.get(k) for k in keys}))\n"),
                  suiteFile});
    EXPECT_TRUE(python.waitForFinished(30000));
    EXPECT_EQ(python.exitCode(), 0) << python.readAllStandardError().toStdString();
    // If python fails, the object is empty and value() returns an undefined value, for which
    // isNull() is false. A broken read can therefore not pass for "nothing is stored".
    return QJsonDocument::fromJson(python.readAllStandardOutput()).object();
}

QByteArray fileBytes(const QString& path)
{
    // A missing file and an empty one both give empty bytes, so a before-and-after comparison also
    // works when no suite has been written yet.
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The window as it stands, light and dark, into the screenshots folder as cloud-guide-<state>-<scheme>.
void pictureBothSchemes(QWidget& window, const QString& state)
{
    const QString folder = Platform::View::Testing::Harness::screenshotDirectory();
    QDir().mkpath(folder);
    for (const auto& [scheme, name] : {std::pair{Platform::View::ColorScheme::light, "light"}, std::pair{Platform::View::ColorScheme::dark, "dark"}}) {
        const QByteArray png = Platform::View::renderPng(&window, window.size(), scheme, 2.0);
        QFile file(folder + QStringLiteral("/cloud-guide-%1-%2.png").arg(state, QString::fromLatin1(name)));
        // The order of the conditions matters: opening for writing truncates the file, so an
        // earlier picture is overwritten only once there is a new one. Comparing the written size
        // catches a partial write.
        EXPECT_TRUE(!png.isEmpty() && file.open(QIODevice::WriteOnly) && file.write(png) == png.size()) << file.fileName().toStdString();
    }
}

// A live model whose defaults are the standard suite of a private config home and whose sync is the
// live one (its follow path, the keyring of the test session), and the live cloud guide over it.
class CloudSignInFlow : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dataHome.isValid() && configHome.isValid());
        // Set before appFolders() is asked below, since the suite, the store and the default cloud
        // database are all placed by these folders.
        qputenv("XDG_DATA_HOME", dataHome.path().toUtf8());
        qputenv("XDG_CONFIG_HOME", configHome.path().toUtf8());
        parts.baseURL = QUrl(QStringLiteral("https://api.example.test/"));
        parts.appVersion = QStringLiteral("1.2.3");
        parts.tokens = std::make_shared<MemoryTokenStore>();
        parts.jobClient = std::make_shared<FakeJobClient>();
        // On disk in the private data home, unlike the in-memory containers of the other model
        // tests.
        parts.container = [] { return HalvornStore::makeContainer(false); };
        parts.localStore = [] { return std::make_shared<LocalStore>(QStringLiteral(":memory:")); };
        parts.probe = std::make_shared<DemoProbe>();
        parts.defaults = Platform::UserDefaults::standard(appFolders());
        parts.calendar = std::make_shared<FakeCalendar>(QList<CalendarInfo>{}, QList<FakeEvent>{});
        parts.contacts = [] { return std::make_shared<FakeContacts>(); };
        parts.scheduler = timers;
        // The scheduler is captured by value, so the factory shares its ownership and does not
        // depend on this fixture. What it calls is the app's own sync factory.
        parts.sync = [timers = timers](const std::shared_ptr<Platform::Store::Container>& container) {
            return LiveParts::syncFactory(container, timers, [timers] { return timers->now(); });
        };
        // Every test gets an account of its own on the one shared server, so a sign-in in one test
        // is not met by another.
        account = TestSupport::CouchServer::shared().freshAccount();
    }
    void TearDown() override
    {
        // The opener was made over the model and its window works on it, so it goes first and the
        // model after it.
        opener.reset();
        model.reset();
        // The keyring outlives the test: nothing of this user stays in it.
        Account::forgetServerPassword(serverLocation());
    }

    // Builds the model, the opener over it and the window, in that order. The window belongs to
    // the opener, so the reference is good until TearDown resets it.
    GuideWindow& openGuide()
    {
        AppModel::Options options;
        options.clock = clock;
        options.startDate = signInStart;
        options.scheduler = timers;
        model = std::make_unique<AppModel>(parts, nullptr, options);
        opener = makeLiveGuideOpener(*model);
        opener->open(SettingsPane::cloudAccount);
        // The cast relies on the live opener being a GuideWindowOpener; the base type offers no
        // way to reach the window it opened.
        GuideWindow* window = static_cast<GuideWindowOpener&>(*opener).window(GuideTopic::cloudAccount);
        EXPECT_NE(window, nullptr);
        return *window;
    }

    template <class T>
    static T* control(const GuideWindow& window, const char* identifier)
    {
        // Controls are found by object name, which the guide sets to the accessibility identifier.
        // A control of another type than T is not found either.
        T* found = window.findChild<T*>(QString::fromLatin1(identifier));
        EXPECT_NE(found, nullptr) << identifier;
        return found;
    }

    void signIn(GuideWindow& window, const QString& url, const QString& user, const QString& password)
    {
        control<QLineEdit>(window, UI::AXID::cloudGuideServerField)->setText(url);
        control<QLineEdit>(window, UI::AXID::cloudGuideUserField)->setText(user);
        control<QLineEdit>(window, UI::AXID::cloudGuidePasswordField)->setText(password);
        auto* button = control<QAbstractButton>(window, UI::AXID::cloudGuideSignInButton);
        // The button is on before the click as well, so the wait below means something only
        // because the click turns it off before it returns. If it stayed on, the wait would end at
        // once and the answer would be read too early.
        button->click();
        // The server answers on the event loop; the button is back once the answer is shown.
        EXPECT_TRUE(TestSupport::turnEventLoopUntil([button] { return button->isEnabled(); }, std::chrono::seconds(60)));
    }

    Platform::Cloud::CloudLocation serverLocation() const
    {
        // Names the account by address and user and carries no password. The same value is used to
        // look up the keyring item and the known record name.
        return Platform::Cloud::CloudLocation::server(account.url, account.user);
    }
    // What the test session's keyring holds for the account, read by secret-tool; none without an item.
    std::optional<QString> keptPassword() const
    {
        const QStringList attributes{QStringLiteral("service"), QString::fromLatin1(Account::serverPasswordService),
                                     QStringLiteral("account"), Account::serverPasswordAccount(serverLocation())};
        // Items are counted first, because a lookup that finds nothing prints nothing and would
        // look like an empty password.
        if (TestSupport::secretItemCount(attributes) == 0)
            return std::nullopt;
        // Service and account together pick out the item, so other passwords in the session's
        // keyring do not get in the way.
        return QString::fromUtf8(TestSupport::secretTool(QStringList{QStringLiteral("lookup")} + attributes).out);
    }
    // The suite's file once it holds every change made so far.
    QString suiteFile() const
    {
        parts.defaults.synchronize();
        return *parts.defaults.filePath();
    }
    std::optional<Platform::Cloud::CloudLocation> followed() const { return model->cloudDatabase()->location(); }
    Platform::Cloud::CloudLocation defaultFile() const
    {
        return Platform::Cloud::CloudLocation::file(Account::defaultDatabasePath(appFolders()));
    }

    QTemporaryDir dataHome;
    QTemporaryDir configHome;
    std::shared_ptr<Platform::VirtualScheduler> timers = std::make_shared<Platform::VirtualScheduler>(signInStart);
    std::shared_ptr<FixedClock> clock = std::make_shared<FixedClock>(signInStart);
    LiveParts parts;
    TestSupport::CouchAccount account;
    std::unique_ptr<AppModel> model;
    std::shared_ptr<GuideOpener> opener;
};

} // namespace

TEST_F(CloudSignInFlow, GoodCredentialsAreKeptApartAndTheModelFollowsThenSignOutForgetsThem)
{
    GuideWindow& window = openGuide();
    // The starting point has to be the file account; otherwise the move to the server and the way
    // back at the end would prove nothing.
    ASSERT_TRUE(followed() == defaultFile());
    auto* password = control<QLineEdit>(window, UI::AXID::cloudGuidePasswordField);
    EXPECT_EQ(password->echoMode(), QLineEdit::Password);
    EXPECT_FALSE(control<QAbstractButton>(window, UI::AXID::cloudGuideSignOutButton)->isVisible());

    signIn(window, account.url.toString(), account.user, account.password);
    EXPECT_EQ(window.answer(), QStringLiteral("Signed in as %1.").arg(account.user));
    EXPECT_TRUE(password->text().isEmpty()) << "the password is not kept in the field";

    // Read from the file by another program, after a synchronize, and not through the defaults
    // object that wrote it.
    const QJsonObject stored = storedSignIn(suiteFile());
    EXPECT_EQ(stored.value(QStringLiteral("CloudServerURL")).toString(), serverLocation().pathOrName());
    EXPECT_EQ(stored.value(QStringLiteral("CloudServerUser")).toString(), account.user);
    // Searches the raw bytes of the file instead of the three known keys, so the password would be
    // noticed under any other key too.
    EXPECT_FALSE(fileBytes(suiteFile()).contains(account.password.toUtf8())) << "the password is in the settings";
    EXPECT_EQ(keptPassword(), account.password);

    // The model's connection is on the server account, and the account is known for an offline launch.
    EXPECT_TRUE(followed() == serverLocation()) << "the model's connection did not follow to the server";
    // Asked from the model's own connection: a sign-in that only wrote the settings, with the
    // model still on the file, would fail above.
    const std::optional<QString> userRecordName = model->cloudDatabase()->userRecordName();
    ASSERT_TRUE(userRecordName && userRecordName->startsWith(QLatin1Char('_')));
    // The name is kept together with the account it belongs to, which is why the location is
    // passed as well. The next check finds the same name in the file itself.
    EXPECT_EQ(Account::knownUserRecordName(parts.defaults, serverLocation()), userRecordName);
    EXPECT_EQ(stored.value(QStringLiteral("CloudServerAccount")).toObject().value(QStringLiteral("userRecordName")).toString(),
              *userRecordName);
    EXPECT_TRUE(control<QAbstractButton>(window, UI::AXID::cloudGuideSignOutButton)->isVisible());

    control<QAbstractButton>(window, UI::AXID::cloudGuideSignOutButton)->click();
    // No event loop is turned between the click and this line, so signing out has to be complete
    // when the click returns.
    EXPECT_EQ(window.answer(), QStringLiteral("Signed out of the sync server."));
    const QJsonObject forgotten = storedSignIn(suiteFile());
    // Null here means that the key is gone from the file, and not merely emptied.
    for (const char* key : {"CloudServerURL", "CloudServerUser", "CloudServerAccount"})
        EXPECT_TRUE(forgotten.value(QString::fromLatin1(key)).isNull()) << key;
    EXPECT_FALSE(keptPassword().has_value());
    // Signing out does not leave the model without a database: it returns to the file it started
    // on.
    EXPECT_TRUE(followed() == defaultFile()) << "not back on the file account";
    EXPECT_FALSE(control<QAbstractButton>(window, UI::AXID::cloudGuideSignOutButton)->isVisible());
}

TEST_F(CloudSignInFlow, AWrongPasswordIsRefusedAndNothingIsKept)
{
    GuideWindow& window = openGuide();
    // Taken once the guide is open, so what the model writes during its start is already in it.
    // Both readings synchronize first, and a write still pending would not escape the comparison.
    const QByteArray suiteBefore = fileBytes(suiteFile());
    signIn(window, account.url.toString(), account.user, account.password + QStringLiteral("-wrong"));
    EXPECT_EQ(window.answer(), QStringLiteral("Your sync server refused the sign-in."));
    EXPECT_EQ(fileBytes(suiteFile()), suiteBefore) << "nothing was written to the settings";
    // Says the same about the three keys by name, which gives a clearer message than two differing
    // byte arrays.
    const QJsonObject stored = storedSignIn(suiteFile());
    for (const char* key : {"CloudServerURL", "CloudServerUser", "CloudServerAccount"})
        EXPECT_TRUE(stored.value(QString::fromLatin1(key)).isNull()) << key;
    EXPECT_FALSE(keptPassword().has_value());
    EXPECT_TRUE(followed() == defaultFile()) << "the model left the file account";
}

// Pictures of the guide's answers to a sign-in, from the real server: refused, not reachable (a port
// on this computer nobody listens on), signed in.
TEST_F(CloudSignInFlow, PicturesOfTheSignInAnswers)
{
    GuideWindow& window = openGuide();
    signIn(window, account.url.toString(), account.user, account.password + QStringLiteral("-wrong"));
    // Fatal, so that a picture is not saved under the name of an answer the window does not show.
    ASSERT_EQ(window.answer(), QStringLiteral("Your sync server refused the sign-in."));
    pictureBothSchemes(window, QStringLiteral("wrong-password"));

    // Listening without a port lets the system choose a free one. Once closed, nobody listens
    // there, and the connection is refused quickly instead of running into a timeout.
    QTcpServer closed;
    ASSERT_TRUE(closed.listen(QHostAddress::LocalHost));
    const quint16 port = closed.serverPort();
    closed.close();
    // Plain http gets past the guide's address check because the host is this computer, so the
    // answer comes from the failed connection and not from the form.
    signIn(window, QStringLiteral("http://127.0.0.1:%1").arg(port), account.user, account.password);
    ASSERT_EQ(window.answer(), QStringLiteral("Can't reach your sync server. Changes are kept."));
    pictureBothSchemes(window, QStringLiteral("server-unreachable"));

    // The same window is used throughout: two failed attempts must not keep a good one from
    // succeeding.
    signIn(window, account.url.toString(), account.user, account.password);
    ASSERT_EQ(window.answer(), QStringLiteral("Signed in as %1.").arg(account.user));
    pictureBothSchemes(window, QStringLiteral("signed-in"));
}

// Addresses that would send the password in the clear, or are no address: refused before anything
// asks a server, and nothing is kept.
TEST(CloudSignInAddress, PlainHttpBeyondThisComputerIsRefusedWithoutARequest)
{
    QTemporaryDir configHome;
    ASSERT_TRUE(configHome.isValid());
    qputenv("XDG_CONFIG_HOME", configHome.path().toUtf8());
    const Platform::UserDefaults defaults = Platform::UserDefaults::standard(appFolders());
    int asked = 0;
    GuideServices services;
    services.defaults = defaults;
    // Counts its calls and answers at once. With no server behind it, the counter alone tells
    // whether the guide went beyond its own look at the address.
    services.checkSignIn = [&asked](const Platform::Cloud::CloudLocation&,
                                    const QString&) -> QCoro::Task<Account::ServerSignInCheck> {
        ++asked;
        co_return Account::ServerSignInCheck{};
    };
    GuidePlaces places;
    places.cloudDatabaseDefault = Account::defaultDatabasePath(appFolders());
    // Built directly from places and services, without a model or an opener, so nothing but the
    // form itself is at work.
    GuideWindow window(GuideTopic::cloudAccount, places, services);
    const auto field = [&window](const char* identifier) {
        return window.findChild<QLineEdit*>(QString::fromLatin1(identifier));
    };
    // Four ways to fail: plain http to a named host, plain http to a local network address, which
    // is still another computer, a different scheme even though the host is loopback, and no
    // scheme at all.
    for (const char* address : {"http://sync.example.com", "http://192.168.1.20:5984", "ftp://127.0.0.1", "sync.example.com"}) {
        field(UI::AXID::cloudGuideServerField)->setText(QString::fromLatin1(address));
        field(UI::AXID::cloudGuideUserField)->setText(QStringLiteral("alice"));
        field(UI::AXID::cloudGuidePasswordField)->setText(QStringLiteral("secret"));
        window.findChild<QAbstractButton*>(QString::fromLatin1(UI::AXID::cloudGuideSignInButton))->click();
        // Read right after the click: a refused address is answered on the spot, without a turn of
        // the event loop.
        EXPECT_EQ(window.answer(),
                  QStringLiteral("Use an address that starts with https:// (http:// only on this computer)."))
            << address;
    }
    EXPECT_EQ(asked, 0);
    EXPECT_FALSE(defaults.string(QString::fromLatin1(Account::serverURLKey)).has_value());
    EXPECT_FALSE(defaults.string(QString::fromLatin1(Account::serverUserKey)).has_value());

    // The same form with a loopback address does ask.
    field(UI::AXID::cloudGuideServerField)->setText(QStringLiteral("http://127.0.0.1:5984"));
    // The user name is still in its field from the loop above, so the address is the only thing
    // that makes this attempt different.
    field(UI::AXID::cloudGuidePasswordField)->setText(QStringLiteral("secret"));
    window.findChild<QAbstractButton*>(QString::fromLatin1(UI::AXID::cloudGuideSignInButton))->click();
    EXPECT_EQ(asked, 1);
}

namespace {

// A server's answer held back until the test lets it through.
class HeldAnswer {
public:
    // Works in either order. If the answer is given first, await_ready() is true and the coroutine
    // does not stop; if the coroutine comes first, its handle is stored until give(). There is
    // room for one waiter, and the HeldAnswer must outlive it, since the wait refers back to it.
    struct Wait {
        HeldAnswer& held;
        bool await_ready() const noexcept { return held.m_given; }
        void await_suspend(std::coroutine_handle<> handle) const { held.m_waiting = handle; }
        void await_resume() const noexcept {}
    };
    Wait wait() { return Wait{*this}; }
    void give()
    {
        // Set before resuming, so a coroutine that waits again on the same object passes straight
        // through.
        m_given = true;
        // The handle is taken out before it is resumed, so a second give() cannot resume it again
        // and isAwaited() is false from then on. The coroutine runs inside this call until it next
        // suspends or ends.
        if (m_waiting)
            std::exchange(m_waiting, {}).resume();
    }
    bool isAwaited() const { return bool(m_waiting); }

private:
    bool m_given = false;
    std::coroutine_handle<> m_waiting;
};

} // namespace

// The check waits for the server on the event loop: the Sign in button stays off until the answer,
// and a window closed meanwhile keeps nothing when the answer comes.
TEST(CloudSignInWaiting, TheButtonIsOffWhileTheServerAnswersAndAWindowGoneKeepsNothing)
{
    QTemporaryDir configHome;
    ASSERT_TRUE(configHome.isValid());
    qputenv("XDG_CONFIG_HOME", configHome.path().toUtf8());
    const Platform::UserDefaults defaults = Platform::UserDefaults::standard(appFolders());
    HeldAnswer held;
    int asked = 0;
    int followed = 0;
    GuideServices services;
    services.defaults = defaults;
    services.checkSignIn = [&held, &asked](const Platform::Cloud::CloudLocation&,
                                           const QString&) -> QCoro::Task<Account::ServerSignInCheck> {
        ++asked;
        // The captures belong to the closure and not to the coroutine's frame, so they are read
        // before the first suspension. `answered` lives in the frame and is all that is needed
        // after it.
        HeldAnswer::Wait answered = held.wait();
        co_await answered;
        co_return Account::ServerSignInCheck{Platform::Cloud::ServerProblem::signInRefused, std::nullopt};
    };
    services.afterSigning = [&followed] { ++followed; };
    GuidePlaces places;
    places.cloudDatabaseDefault = configHome.filePath(QStringLiteral("CloudDatabase.sqlite"));
    // On the heap, so the test decides when each window goes; the second one has to vanish in the
    // middle of its check.
    auto* window = new GuideWindow(GuideTopic::cloudAccount, places, services);
    const auto field = [window](const char* identifier) {
        return window->findChild<QLineEdit*>(QString::fromLatin1(identifier));
    };
    auto* button = window->findChild<QAbstractButton*>(QString::fromLatin1(UI::AXID::cloudGuideSignInButton));
    ASSERT_NE(button, nullptr);
    field(UI::AXID::cloudGuideServerField)->setText(QStringLiteral("http://127.0.0.1:5984"));
    field(UI::AXID::cloudGuideUserField)->setText(QStringLiteral("alice"));
    field(UI::AXID::cloudGuidePasswordField)->setText(QStringLiteral("secret"));
    // The text before the attempt, used below to show that the ignored Enter key did not change
    // what the guide says.
    const QString before = window->answer();
    button->click();
    // The check has started and is already waiting when click() returns, which is why no event
    // loop is turned here.
    EXPECT_TRUE(held.isAwaited());
    EXPECT_FALSE(button->isEnabled()) << "a second sign-in could start while the first waits";
    // Filled again so that an empty password cannot be the reason why the Enter key does nothing.
    field(UI::AXID::cloudGuidePasswordField)->setText(QStringLiteral("secret"));
    // A switched-off button stops clicks but not this signal, so the guide needs its own guard
    // against a second check.
    emit field(UI::AXID::cloudGuidePasswordField)->returnPressed();
    EXPECT_EQ(asked, 1) << "the Enter key asked again while the first check waited";
    EXPECT_EQ(window->answer(), before);

    held.give();
    // give() has run the rest of the sign-in, so the button and the answer are already in their
    // final state.
    EXPECT_TRUE(button->isEnabled());
    EXPECT_EQ(window->answer(), QStringLiteral("Your sync server refused the sign-in."));

    // Asked again, and the window is gone before the server answers.
    HeldAnswer second;
    // Changes the local services only for the window made next; the first window has finished its
    // check by now.
    services.checkSignIn = [&second](const Platform::Cloud::CloudLocation&,
                                     const QString&) -> QCoro::Task<Account::ServerSignInCheck> {
        HeldAnswer::Wait answered = second.wait();
        co_await answered;
        // This time the answer is a success. An open window would keep the account and call
        // afterSigning, so finding neither below comes from the window being gone and not from a
        // refusal.
        co_return Account::ServerSignInCheck{Platform::Cloud::ServerProblem::none, QStringLiteral("_0123")};
    };
    auto* again = new GuideWindow(GuideTopic::cloudAccount, places, services);
    again->findChild<QLineEdit*>(QString::fromLatin1(UI::AXID::cloudGuideServerField))
        ->setText(QStringLiteral("http://127.0.0.1:5984"));
    again->findChild<QLineEdit*>(QString::fromLatin1(UI::AXID::cloudGuideUserField))->setText(QStringLiteral("alice"));
    again->findChild<QLineEdit*>(QString::fromLatin1(UI::AXID::cloudGuidePasswordField))->setText(QStringLiteral("secret"));
    again->findChild<QAbstractButton*>(QString::fromLatin1(UI::AXID::cloudGuideSignInButton))->click();
    ASSERT_TRUE(second.isAwaited());
    // The window goes while its check is suspended; the answer then resumes code whose window no
    // longer exists, and that code must notice this before it touches the window or the settings.
    delete again;
    second.give();
    // Covers both windows: the first was refused and the second was closed, so neither may report
    // a sign-in.
    EXPECT_EQ(followed, 0);
    EXPECT_FALSE(defaults.string(QString::fromLatin1(Account::serverURLKey)).has_value()) << "a closed window kept it";
    EXPECT_FALSE(defaults.string(QString::fromLatin1(Account::serverUserKey)).has_value());
    delete window;
}

// A picture of the guide while the server has not answered yet: Sign in off, the fields as typed.
TEST(CloudSignInWaiting, PictureWhileSigningIn)
{
    QTemporaryDir configHome;
    ASSERT_TRUE(configHome.isValid());
    qputenv("XDG_CONFIG_HOME", configHome.path().toUtf8());
    // The database in use and the default one are the same file, as on a first sign-in.
    qputenv("XDG_DATA_HOME", configHome.path().toUtf8());
    HeldAnswer held;
    GuideServices services;
    services.defaults = Platform::UserDefaults::standard(appFolders());
    services.checkSignIn = [&held](const Platform::Cloud::CloudLocation&, const QString&) -> QCoro::Task<Account::ServerSignInCheck> {
        HeldAnswer::Wait answered = held.wait();
        co_await answered;
        co_return Account::ServerSignInCheck{Platform::Cloud::ServerProblem::signInRefused, std::nullopt};
    };
    GuidePlaces places;
    places.cloudDatabaseDefault = Account::defaultDatabasePath(appFolders());
    GuideWindow window(GuideTopic::cloudAccount, places, services);
    window.show();
    // The address is never contacted, because the check is the held one; it only has to pass the
    // form's rules and look right in the picture.
    window.findChild<QLineEdit*>(QString::fromLatin1(UI::AXID::cloudGuideServerField))->setText(QStringLiteral("https://sync.example.org"));
    window.findChild<QLineEdit*>(QString::fromLatin1(UI::AXID::cloudGuideUserField))->setText(QStringLiteral("alice"));
    window.findChild<QLineEdit*>(QString::fromLatin1(UI::AXID::cloudGuidePasswordField))->setText(QStringLiteral("secret"));
    auto* button = window.findChild<QAbstractButton*>(QString::fromLatin1(UI::AXID::cloudGuideSignInButton));
    button->click();
    ASSERT_TRUE(held.isAwaited());
    // Fatal before the picture is taken: with the button on, the image would not show the waiting
    // state its name promises.
    ASSERT_FALSE(button->isEnabled());
    pictureBothSchemes(window, QStringLiteral("signing-in"));
    // Lets the check finish while the window is still alive, so no suspended coroutine is left
    // over when the test ends.
    held.give();
}

// Signing out while a sign-in to another account waits would be undone by the answer: the user would
// find the account they left signed in again. Sign out waits for the answer as Sign in does.
TEST(CloudSignInWaiting, SignOutWaitsForTheAnswerOfASignInUnderWay)
{
    QTemporaryDir configHome;
    ASSERT_TRUE(configHome.isValid());
    qputenv("XDG_CONFIG_HOME", configHome.path().toUtf8());
    Platform::UserDefaults defaults = Platform::UserDefaults::standard(appFolders());
    // Written before the window is built, so the guide opens as it does for someone already signed
    // in and offers Sign out.
    defaults.set(QString::fromLatin1(Account::serverURLKey), Platform::PlistValue(QStringLiteral("http://127.0.0.1:5984")));
    defaults.set(QString::fromLatin1(Account::serverUserKey), Platform::PlistValue(QStringLiteral("alice")));
    HeldAnswer held;
    GuideServices services;
    services.defaults = defaults;
    services.checkSignIn = [&held](const Platform::Cloud::CloudLocation&,
                                   const QString&) -> QCoro::Task<Account::ServerSignInCheck> {
        HeldAnswer::Wait answered = held.wait();
        co_await answered;
        co_return Account::ServerSignInCheck{Platform::Cloud::ServerProblem::signInRefused, std::nullopt};
    };
    GuidePlaces places;
    places.cloudDatabaseDefault = Account::defaultDatabasePath(appFolders());
    GuideWindow window(GuideTopic::cloudAccount, places, services);
    auto* signOut = window.findChild<QAbstractButton*>(QString::fromLatin1(UI::AXID::cloudGuideSignOutButton));
    ASSERT_NE(signOut, nullptr);
    // isVisibleTo() and not isVisible(): the window is never shown here, so isVisible() would be
    // false for each of its children.
    ASSERT_TRUE(signOut->isVisibleTo(&window) && signOut->isEnabled());
    // The server field is left as the guide filled it. The check is reached below, so an address
    // that passes the form's rules must have come from the stored settings.
    window.findChild<QLineEdit*>(QString::fromLatin1(UI::AXID::cloudGuideUserField))->setText(QStringLiteral("bob"));
    window.findChild<QLineEdit*>(QString::fromLatin1(UI::AXID::cloudGuidePasswordField))->setText(QStringLiteral("secret"));
    window.findChild<QAbstractButton*>(QString::fromLatin1(UI::AXID::cloudGuideSignInButton))->click();
    ASSERT_TRUE(held.isAwaited());

    // Had alice signed out now, a good answer for bob would store an account again right after she
    // left.
    EXPECT_FALSE(signOut->isEnabled()) << "a sign-out now would be undone by the answer";
    held.give();
    EXPECT_TRUE(signOut->isEnabled());
    EXPECT_EQ(window.answer(), QStringLiteral("Your sync server refused the sign-in."));
    // A refused attempt for bob leaves the earlier account as it was: alice is still the stored
    // user.
    EXPECT_EQ(defaults.string(QString::fromLatin1(Account::serverUserKey)), QStringLiteral("alice"));
}
