#include <TestSupport/Oracle.h>

#include <QDir>
#include <QDirIterator>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QImage>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const QString appExecutable = QStringLiteral(HALVORN_APP_EXECUTABLE);
const QString appBundle = QStringLiteral(HALVORN_APP_BUNDLE);
constexpr int appWaitMs = 60'000;

// A private world for one run of the application: its own home, data, config, cache, temporary and
// runtime folders, time zone and language, and the offscreen platform.
struct AppWorld {
    QTemporaryDir root;
    QString home, data, config, cache, tmp, runtime, snapshots;

    AppWorld()
    {
        const QString base = root.path();
        home = base + QStringLiteral("/home");
        data = base + QStringLiteral("/data");
        config = base + QStringLiteral("/config");
        cache = base + QStringLiteral("/cache");
        tmp = base + QStringLiteral("/tmp");
        runtime = base + QStringLiteral("/run");
        snapshots = base + QStringLiteral("/snapshots");
        for (const QString& folder : {home, data, config, cache, tmp, runtime})
            QDir().mkpath(folder);
        QFile::setPermissions(runtime, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }

    QProcessEnvironment environment(bool sessionBus) const
    {
        QProcessEnvironment environment;
        const QProcessEnvironment outer = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("PATH"), outer.value(QStringLiteral("PATH")));
        environment.insert(QStringLiteral("HOME"), home);
        environment.insert(QStringLiteral("XDG_DATA_HOME"), data);
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"), config);
        environment.insert(QStringLiteral("XDG_CACHE_HOME"), cache);
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
        environment.insert(QStringLiteral("TMPDIR"), tmp);
        environment.insert(QStringLiteral("TZ"), QStringLiteral("Europe/Berlin"));
        environment.insert(QStringLiteral("LANG"), QStringLiteral("C.UTF-8"));
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        if (sessionBus && outer.contains(QStringLiteral("DBUS_SESSION_BUS_ADDRESS")))
            environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), outer.value(QStringLiteral("DBUS_SESSION_BUS_ADDRESS")));
        return environment;
    }

    QStringList filesUnder(const QString& folder) const
    {
        QStringList files;
        QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
        while (it.hasNext())
            files << it.next();
        return files;
    }
};

// A running application; its standard error is collected as it comes.
struct RunningApp {
    QProcess process;
    QByteArray errors;

    void start(const AppWorld& world, const QStringList& command, bool sessionBus = true,
               const QProcessEnvironment& extra = {})
    {
        QProcessEnvironment environment = world.environment(sessionBus);
        environment.insert(extra);
        process.setProcessEnvironment(environment);
        // The application reports on standard error; waiting for output waits on that channel.
        process.setReadChannel(QProcess::StandardError);
        process.setProgram(command.first());
        process.setArguments(command.mid(1));
        process.start();
        ASSERT_TRUE(process.waitForStarted(appWaitMs)) << process.errorString().toStdString();
    }

    // Waits for a text on standard error; false when the process ended or went quiet too long.
    bool waitForError(const QByteArray& text)
    {
        while (!errors.contains(text)) {
            if (process.state() == QProcess::NotRunning)
                return false;
            if (!process.waitForReadyRead(appWaitMs) && process.state() == QProcess::Running)
                return false;
            errors += process.readAllStandardError();
        }
        return true;
    }

    int terminate()
    {
        ::kill(static_cast<pid_t>(process.processId()), SIGTERM);
        EXPECT_TRUE(process.waitForFinished(appWaitMs));
        errors += process.readAllStandardError();
        EXPECT_EQ(process.exitStatus(), QProcess::NormalExit) << errors.toStdString();
        return process.exitCode();
    }

    ~RunningApp()
    {
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished(appWaitMs);
        }
    }
};

QStringList demoCommand(const AppWorld& world, const QStringList& prefix = {})
{
    return prefix + QStringList{appExecutable, QStringLiteral("-HalvornDemo"), QStringLiteral("YES"),
                                QStringLiteral("-HalvornDemoSnapshotDir"), world.snapshots};
}

bool isOneColour(const QImage& image)
{
    const QRgb first = image.pixel(0, 0);
    for (int y = 0; y < image.height(); y += 3)
        for (int x = 0; x < image.width(); x += 3)
            if (image.pixel(x, y) != first)
                return false;
    return true;
}

struct DemoRunCase {
    const char* name;
    bool isolatedNetwork; // under unshare -n: no network at all
    bool sessionBus;
};

class DemoRun : public ::testing::TestWithParam<DemoRunCase> {};

TEST_P(DemoRun, ShowsTheMainWindowOverTheSampleWorldAndLeavesNothingOfTheUsers)
{
    QStringList prefix;
    if (GetParam().isolatedNetwork) {
        if (::geteuid() != 0 || QStandardPaths::findExecutable(QStringLiteral("unshare")).isEmpty())
            GTEST_SKIP() << "a network namespace needs root and unshare";
        prefix = {QStringLiteral("unshare"), QStringLiteral("-n")};
    }
    AppWorld world;
    RunningApp app;
    app.start(world, demoCommand(world, prefix), GetParam().sessionBus);
    ASSERT_TRUE(app.waitForError("main.png")) << app.errors.toStdString();

    const QImage main(world.snapshots + QStringLiteral("/main.png"));
    ASSERT_FALSE(main.isNull());
    // Qt's offscreen screen is 800 wide: the window opens at 1000x720 bounded by the room it leaves
    // beside the window's frame, not cut or collapsed.
    EXPECT_EQ(main.height(), 720);
    EXPECT_LE(main.width(), 800);
    EXPECT_GE(main.width(), 780);
    EXPECT_FALSE(isOneColour(main));

    const QStringList samples = QDir(world.tmp).entryList({QStringLiteral("HalvornDemo-*")}, QDir::Dirs);
    ASSERT_EQ(samples.size(), 1);
    const QString sample = QDir(world.tmp).filePath(samples.first());
    const QString chat = sample + QStringLiteral("/chat.db");
    EXPECT_EQ(TestSupport::sqliteOutput(chat, QStringLiteral("SELECT count(*) FROM chat;")), QStringLiteral("4"));
    EXPECT_EQ(TestSupport::sqliteOutput(chat, QStringLiteral("SELECT count(*) FROM message;")), QStringLiteral("5"));
    const QString index = sample + QStringLiteral("/Library/Mail/V10/MailData/Envelope Index");
    EXPECT_EQ(TestSupport::sqliteOutput(index, QStringLiteral("SELECT count(*) FROM messages;")), QStringLiteral("3"));
    const auto subjects = TestSupport::python(QStringLiteral(R"(
import email, email.policy, glob, os, sys
for path in sorted(glob.glob(os.path.join(sys.argv[1], '**', '*.emlx'), recursive=True)):
    with open(path, 'rb') as f:
        size = int(f.readline())
        print(email.message_from_bytes(f.read(size), policy=email.policy.default)['Subject'])
)"),
                                              {sample + QStringLiteral("/Library/Mail")});
    EXPECT_EQ(QString::fromUtf8(subjects.out), QStringLiteral("Site photos\nInvoice 2041\nWorkshop agenda\n"))
        << subjects.err.toStdString();

    EXPECT_EQ(app.terminate(), 0) << app.errors.toStdString();

    // Nothing of the live application's: no store, no defaults suite, no login item.
    EXPECT_EQ(world.filesUnder(world.data), QStringList());
    EXPECT_EQ(world.filesUnder(world.config), QStringList());
    EXPECT_EQ(world.filesUnder(world.home), QStringList());
    const QProcessEnvironment outer = QProcessEnvironment::systemEnvironment();
    if (GetParam().sessionBus && outer.contains(QStringLiteral("DBUS_SESSION_BUS_ADDRESS")) &&
        !QStandardPaths::findExecutable(QStringLiteral("secret-tool")).isEmpty()) {
        const auto items = TestSupport::run(QStringLiteral("secret-tool"),
                                            {QStringLiteral("search"), QStringLiteral("--all"), QStringLiteral("service"),
                                             QStringLiteral("com.halvorn.device-token")});
        EXPECT_TRUE(items.out.isEmpty()) << items.out.toStdString();
    }
}

INSTANTIATE_TEST_SUITE_P(Environments, DemoRun,
                         ::testing::Values(DemoRunCase{"plain", false, true}, DemoRunCase{"noNetwork", true, true},
                                           DemoRunCase{"noSessionBus", false, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(DemoRunAsAnotherUser, AnUnwritableTemporaryFolderStartsWithoutReaders)
{
    if (::geteuid() != 0 || QStandardPaths::findExecutable(QStringLiteral("setpriv")).isEmpty())
        GTEST_SKIP() << "switching to another user needs root and setpriv";
    AppWorld world;
    // Everything but the temporary folder belongs to the other user; the temporary folder stays root's.
    QFile::setPermissions(world.root.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner |
                                                 QFileDevice::ReadOther | QFileDevice::ExeOther);
    QDir().mkpath(world.snapshots);
    for (const QString& folder : {world.home, world.data, world.config, world.cache, world.runtime, world.snapshots}) {
        const auto owned = TestSupport::run(QStringLiteral("chown"), {QStringLiteral("65534:65534"), folder});
        ASSERT_EQ(owned.exitCode, 0) << owned.err.toStdString();
    }
    QFile::setPermissions(world.tmp, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner |
                                         QFileDevice::ReadOther | QFileDevice::ExeOther);
    RunningApp app;
    app.start(world, demoCommand(world, {QStringLiteral("setpriv"), QStringLiteral("--reuid=65534"), QStringLiteral("--regid=65534"),
                                         QStringLiteral("--clear-groups"), QStringLiteral("--")}));
    ASSERT_TRUE(app.waitForError("main.png")) << app.errors.toStdString();
    EXPECT_FALSE(QImage(world.snapshots + QStringLiteral("/main.png")).isNull());
    EXPECT_EQ(QDir(world.tmp).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList());
    EXPECT_EQ(app.terminate(), 0) << app.errors.toStdString();
}

TEST(DemoInstance, ASecondDemoHandsOverAndExits)
{
    AppWorld world;
    RunningApp first;
    first.start(world, demoCommand(world));
    ASSERT_TRUE(first.waitForError("main.png")) << first.errors.toStdString();

    QProcess second;
    second.setProcessEnvironment(world.environment(true));
    second.start(appExecutable, {QStringLiteral("-HalvornDemo"), QStringLiteral("YES")});
    ASSERT_TRUE(second.waitForFinished(appWaitMs));
    EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second.exitCode(), 0) << second.readAllStandardError().toStdString();
    // Whoever started it learns why no new window came.
    EXPECT_EQ(second.readAllStandardOutput(), "The Halvorn demo is already running; brought its window forward.\n");

    EXPECT_TRUE(first.waitForError("reopen requested")) << first.errors.toStdString();
    EXPECT_EQ(first.terminate(), 0);
}

// A copy of the built bundle whose Info.plist python's plistlib has changed.
QString bundleCopy(const QString& where, const QString& change)
{
    const auto copied = TestSupport::run(QStringLiteral("cp"), {QStringLiteral("-a"), appBundle, where});
    EXPECT_EQ(copied.exitCode, 0) << copied.err.toStdString();
    const auto changed = TestSupport::python(QStringLiteral(R"(
import plistlib, sys
path = sys.argv[1] + '/Contents/Info.plist'
with open(path, 'rb') as f:
    info = plistlib.load(f)
exec(sys.argv[2])
with open(path, 'wb') as f:
    plistlib.dump(info, f)
)"),
                                             {where, change});
    EXPECT_EQ(changed.exitCode, 0) << changed.err.toStdString();
    return where + QStringLiteral("/Contents/MacOS/Halvorn");
}

struct BaseURLCase {
    const char* name;
    const char* change;
};

class BaseURLInBundle : public ::testing::TestWithParam<BaseURLCase> {};

TEST_P(BaseURLInBundle, AnUnusableValueStopsTheLiveStartWithTheLine)
{
    AppWorld world;
    const QString executable = bundleCopy(world.root.path() + QStringLiteral("/Halvorn.app"), QString::fromUtf8(GetParam().change));
    QProcess app;
    app.setProcessEnvironment(world.environment(true));
    app.start(executable, {});
    ASSERT_TRUE(app.waitForFinished(appWaitMs));
    const QByteArray errors = app.readAllStandardError();
    EXPECT_EQ(app.exitStatus(), QProcess::NormalExit);
    EXPECT_NE(app.exitCode(), 0);
    EXPECT_TRUE(errors.contains("HalvornAPIBaseURL is missing from Info.plist\n")) << errors.toStdString();
    EXPECT_FALSE(QFileInfo::exists(world.data + QStringLiteral("/Halvorn/Halvorn.store")));
}

INSTANTIATE_TEST_SUITE_P(Values, BaseURLInBundle,
                         ::testing::Values(BaseURLCase{"missing", "del info['HalvornAPIBaseURL']"},
                                           BaseURLCase{"padded", "info['HalvornAPIBaseURL'] = ' https://api.example.com/ '"},
                                           BaseURLCase{"integer", "info['HalvornAPIBaseURL'] = 42"}),
                         [](const auto& info) { return std::string(info.param.name); });

// The live application's settings file, written by python's plistlib as another program would.
void writeLiveDefaults(const AppWorld& world, const QString& assignments)
{
    const auto written = TestSupport::python(QStringLiteral(R"(
import os, plistlib, sys
path = sys.argv[1] + '/Halvorn/com.halvorn.mac.plist'
os.makedirs(os.path.dirname(path), exist_ok=True)
values = {}
exec(sys.argv[2])
with open(path, 'wb') as f:
    plistlib.dump(values, f, fmt=plistlib.FMT_BINARY)
)"),
                                             {world.config, assignments});
    EXPECT_EQ(written.exitCode, 0) << written.err.toStdString();
}

// A bundle of the live application that talks to nothing beyond this computer: the backend is a closed
// port on the loopback address and no analytics are sent.
QString loopbackBundle(const AppWorld& world)
{
    return bundleCopy(world.root.path() + QStringLiteral("/Halvorn.app"),
                      QStringLiteral("info['HalvornAPIBaseURL'] = 'http://127.0.0.1:9/'; "
                                     "info.pop('HalvornAnalyticsURL', None); info.pop('PostHogProjectKey', None)"));
}

// Waits on the folder's change notices until `file` is there; false when it is not after a minute.
bool waitForFile(const QString& file)
{
    const QString folder = QFileInfo(file).absolutePath();
    QDir().mkpath(folder);
    // Each change of the folder, or the limit, wakes the wait. Not a nested event loop: a quit asked of
    // the application by an earlier test would end that at once.
    const QFileSystemWatcher watcher({folder});
    QTimer limit;
    limit.setSingleShot(true);
    limit.start(appWaitMs);
    QElapsedTimer waited;
    waited.start();
    while (!QFileInfo::exists(file) && waited.elapsed() < appWaitMs)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    return QFileInfo::exists(file);
}

// The live application has started: its store is made once it holds the single instance, and a second
// launch then hands over to it (its window comes forward).
void expectStartedAndHandingOver(const AppWorld& world, const QString& executable, RunningApp& app)
{
    ASSERT_TRUE(waitForFile(world.data + QStringLiteral("/Halvorn/Halvorn.store"))) << app.errors.toStdString();
    QProcess second;
    second.setProcessEnvironment(world.environment(true));
    second.start(executable, {});
    ASSERT_TRUE(second.waitForFinished(appWaitMs));
    EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second.exitCode(), 0) << second.readAllStandardError().toStdString();
    EXPECT_EQ(second.readAllStandardOutput(), "Halvorn is already running; brought its window forward.\n");
    EXPECT_TRUE(app.waitForError("reopen requested")) << app.errors.toStdString();
}

struct UnopenedCloudCase {
    const char* name;
    bool garbage; // a file that is no database, else a folder that is not there
};

class LiveLaunchWithUnopenedCloud : public ::testing::TestWithParam<UnopenedCloudCase> {};

// The cloud database the settings name cannot be opened: the application still starts with setup
// finished (a second launch hands over to it), and quits normally.
TEST_P(LiveLaunchWithUnopenedCloud, StartsAndQuitsNormally)
{
    AppWorld world;
    const QString executable = loopbackBundle(world);
    const QString cloud = GetParam().garbage ? world.home + QStringLiteral("/Cloud/cloud.sqlite")
                                             : world.home + QStringLiteral("/NotMounted/cloud.sqlite");
    const QByteArray garbage(4096, 'x');
    if (GetParam().garbage) {
        QDir().mkpath(QFileInfo(cloud).absolutePath());
        QFile file(cloud);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(garbage);
    }
    writeLiveDefaults(world, QStringLiteral("values['onboardingFinished'] = True; values['CloudDatabasePath'] = %1")
                                 .arg(QStringLiteral("'") + cloud + QStringLiteral("'")));

    RunningApp app;
    app.start(world, {executable});
    expectStartedAndHandingOver(world, executable, app);
    EXPECT_EQ(app.terminate(), 0) << app.errors.toStdString();

    if (GetParam().garbage) {
        QFile aside(cloud + QStringLiteral(".bad"));
        ASSERT_TRUE(aside.open(QIODevice::ReadOnly)) << "the file that is no database was not moved aside";
        EXPECT_EQ(aside.readAll(), garbage);
    } else {
        EXPECT_FALSE(QFileInfo::exists(QFileInfo(cloud).absolutePath())) << "a folder was made where the mount belongs";
    }
}

INSTANTIATE_TEST_SUITE_P(Files, LiveLaunchWithUnopenedCloud,
                         ::testing::Values(UnopenedCloudCase{"notADatabase", true}, UnopenedCloudCase{"folderMissing", false}),
                         [](const auto& info) { return std::string(info.param.name); });

// A settings file whose one tag carries 200,000 attributes (2 MB, written by python) would hold the
// XML reader for minutes at every start: it is set aside as it is, and the application starts.
TEST(LiveLaunchWithHostileDefaults, ATagWithManyAttributesIsSetAsideAndTheAppStarts)
{
    AppWorld world;
    const QString executable = loopbackBundle(world);
    const QString defaults = world.config + QStringLiteral("/Halvorn/com.halvorn.mac.plist");
    const auto written = TestSupport::python(QStringLiteral(R"(
import os, plistlib, sys
os.makedirs(os.path.dirname(sys.argv[1]), exist_ok=True)
text = plistlib.dumps({'onboardingFinished': True}, fmt=plistlib.FMT_XML)
attributes = ''.join(' a%d=""' % i for i in range(200000)).encode()
with open(sys.argv[1], 'wb') as f:
    f.write(text.replace(b'<dict>', b'<dict' + attributes + b'>', 1))
)"),
                                             {defaults});
    ASSERT_EQ(written.exitCode, 0) << written.err.toStdString();
    QFile original(defaults);
    ASSERT_TRUE(original.open(QIODevice::ReadOnly));
    const QByteArray bytes = original.readAll();
    ASSERT_GT(bytes.size(), 2'000'000);

    RunningApp app;
    app.start(world, {executable});
    expectStartedAndHandingOver(world, executable, app);
    EXPECT_EQ(app.terminate(), 0) << app.errors.toStdString();

    QFile aside(defaults + QStringLiteral(".unreadable"));
    ASSERT_TRUE(aside.open(QIODevice::ReadOnly)) << "the settings file was not set aside";
    EXPECT_EQ(aside.readAll(), bytes);
}

// The session ends (SIGTERM) while the store's writer is committing a save of the first run: a library
// preloaded into the application holds that commit on its way to the disk until the application, past
// its event loop, its windows and its model, says that it waits for its writers. The commit then lands
// before the process ends, and the process ends normally.
TEST(LiveQuit, AStoreCommitOnItsWayAtTheSessionsEndLandsBeforeTheProcessEnds)
{
    AppWorld world;
    const QString executable = loopbackBundle(world);
    writeLiveDefaults(world, QStringLiteral("values['onboardingFinished'] = True"));
    const QString store = QDir(world.data).canonicalPath() + QStringLiteral("/Halvorn/Halvorn.store");
    const QString release = world.root.path() + QStringLiteral("/release");
    ASSERT_EQ(::mkfifo(QFile::encodeName(release).constData(), 0600), 0);
    QProcessEnvironment held;
    held.insert(QStringLiteral("LD_PRELOAD"), QStringLiteral(HALVORN_HELD_COMMIT_LIBRARY));
    held.insert(QStringLiteral("HALVORN_HELD_WAL"), store + QStringLiteral("-wal"));
    held.insert(QStringLiteral("HALVORN_HELD_RELEASE"), release);
    // A sanitized build wants its runtime first among the libraries; the preloaded one comes before it.
    held.insert(QStringLiteral("ASAN_OPTIONS"), QStringLiteral("verify_asan_link_order=0"));

    RunningApp app;
    app.start(world, {executable}, true, held);
    ASSERT_TRUE(app.waitForError("held a store commit")) << app.errors.toStdString();
    const QString statusRows = QStringLiteral("SELECT count(*) FROM MacStatus WHERE lastRunAt IS NOT NULL;");
    ASSERT_EQ(TestSupport::sqliteOutput(store, statusRows), QStringLiteral("0")) << "the run's status is on its way";

    ::kill(static_cast<pid_t>(app.process.processId()), SIGTERM);
    ASSERT_TRUE(app.waitForError("waiting for queued work before the process ends")) << app.errors.toStdString();
    const int releaseEnd = ::open(QFile::encodeName(release).constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(releaseEnd, 0) << "nothing waits on the held commit";
    EXPECT_EQ(::write(releaseEnd, "go", 1), 1);
    ::close(releaseEnd);
    ASSERT_TRUE(app.process.waitForFinished(appWaitMs));
    app.errors += app.process.readAllStandardError();
    EXPECT_EQ(app.process.exitStatus(), QProcess::NormalExit) << app.errors.toStdString();
    EXPECT_EQ(app.process.exitCode(), 0) << app.errors.toStdString();

    EXPECT_EQ(TestSupport::sqliteOutput(store, statusRows), QStringLiteral("1")) << app.errors.toStdString();
}

TEST(RolledBackLaunch, ExitsBeforeAnyModel)
{
    AppWorld world;
    // The failed version runs from its staging folder; the previous one is back in Applications.
    const QString staged = world.cache + QStringLiteral("/com.halvorn.mac/Updates/9.0.0/Halvorn.app");
    QDir().mkpath(QFileInfo(staged).absolutePath());
    // The version started again after the rollback finds no base URL and ends at once.
    const QString executable =
        bundleCopy(staged, QStringLiteral("info['CFBundleShortVersionString'] = '9.0.0'; del info['HalvornAPIBaseURL']"));
    const QString installed = world.home + QStringLiteral("/Applications/Halvorn.app");
    QDir().mkpath(QFileInfo(installed).absolutePath());
    bundleCopy(installed, QStringLiteral("info['CFBundleShortVersionString'] = '1.0.0'"));

    // The version started again inherits the error stream, so it goes to a file both write into.
    const QString errorsFile = world.root.path() + QStringLiteral("/rollback-errors.txt");
    QProcess app;
    app.setProcessEnvironment(world.environment(true));
    app.setStandardErrorFile(errorsFile);
    app.start(executable, {QStringLiteral("--rollback"), installed});
    ASSERT_TRUE(app.waitForFinished(appWaitMs));
    EXPECT_EQ(app.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(app.exitCode(), 0);
    // That one has no base URL and says so once; a second line would be the rolled-back process's own.
    const auto errors = [&errorsFile] {
        QFile file(errorsFile);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    };
    QElapsedTimer waited;
    waited.start();
    while (!errors().contains("HalvornAPIBaseURL is missing") && waited.elapsed() < appWaitMs)
        QThread::msleep(20);
    EXPECT_EQ(errors().count("HalvornAPIBaseURL is missing"), 1)
        << "no model, so the bundle's settings were never read\n" << errors().toStdString();
    EXPECT_FALSE(QFileInfo::exists(world.data + QStringLiteral("/Halvorn/Halvorn.store")));
    // The swap happened: the Applications copy is the one that failed.
    EXPECT_TRUE(TestSupport::python(QStringLiteral("import plistlib, sys; "
                                                   "assert plistlib.load(open(sys.argv[1], 'rb'))['CFBundleShortVersionString'] == '9.0.0'"),
                                    {installed + QStringLiteral("/Contents/Info.plist")})
                    .exitCode == 0);
}

} // namespace
