/*
 * Runs updates whole, with real processes, signed bundles and a local server. The main fixture
 * installs 1.0.0 in a temporary home; publish must come before start, since it puts 1.0.1 on the
 * server and writes the settings file into that home. From then on the tests follow the
 * application through what it leaves on disk: its events, its run log, its defaults and the
 * installed bundle. Further tests start the application with --describe to see what it finds out
 * about itself, and the last ones call the live parts inside the test process.
 */
#include <HalvornModel/VersionCheck.h>
#include <HalvornUpdater/UpdateParts.h>
#include <PlatformCodeSign/CodeSign.h>

#include "ProcessWatch.h"
#include <HalvornUpdaterTesting/UpdaterFixtures.h>

#include <TestSupport/HttpServer.h>
#include <TestSupport/Oracle.h>
#include <TestSupport/SigningKey.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <QCoroTask>

#include <cstdlib>
#include <iostream>

#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>

using namespace Halvorn;
using namespace std::chrono_literals;

namespace {

const QString testApp = QStringLiteral(HALVORN_UPDATER_TEST_APP);

// Every process whose /proc/PID/exe is `executable`.
QList<pid_t> processesRunning(const QString& executable)
{
    QList<pid_t> out;
    // Empty when the executable does not exist. The check for that below matters because an exe
    // link that cannot be read also gives an empty target, and the two would match.
    const QString wanted = QFileInfo(executable).canonicalFilePath();
    for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool number = false;
        // Entries such as "self" are no numbers and are passed over.
        const pid_t pid = entry.toInt(&number);
        if (number && !wanted.isEmpty() && QFile::symLinkTarget(QStringLiteral("/proc/%1/exe").arg(pid)) == wanted
            && UpdaterTest::isAlive(pid))
            out << pid;
    }
    return out;
}

// A bundle of the test application: the built bundle's Info.plist with this version, the test key and
// the local host, and what the version does in Contents/Resources/behaviour.
QString makeAppBundle(const QString& parent, const QString& version, const QString& behaviour,
                      const TestSupport::SigningKey& key, bool withVersion = true, bool withExecutable = true)
{
    // The steps build on each other: folder, executable, Info.plist, behaviour file, and the
    // signature last, over the finished contents.
    const QString bundle = parent + QStringLiteral("/Halvorn.app");
    QDir().mkpath(bundle + QStringLiteral("/Contents/MacOS"));
    QFile::copy(testApp, bundle + QStringLiteral("/Contents/MacOS/Halvorn"));
    // The switches remove keys after the update, so a bundle without CFBundleShortVersionString
    // still carries the version in CFBundleVersion.
    const auto written = TestSupport::python(
        QStringLiteral("import plistlib, sys\n"
                       "info = plistlib.load(open(sys.argv[1], 'rb'))\n"
                       "info.update(CFBundleShortVersionString=sys.argv[3], CFBundleVersion=sys.argv[3],\n"
                       "            HalvornUpdatePublicKey=sys.argv[4], HalvornUpdateHost='127.0.0.1')\n"
                       "if sys.argv[5] == '0': del info['CFBundleShortVersionString']\n"
                       "if sys.argv[6] == '0': del info['CFBundleExecutable']\n"
                       "plistlib.dump(info, open(sys.argv[2], 'wb'))\n"),
        {QStringLiteral(HALVORN_BUNDLE_DIR "/Contents/Info.plist"), bundle + QStringLiteral("/Contents/Info.plist"),
         version, QString::fromLatin1(key.publicRaw.toBase64()), withVersion ? QStringLiteral("1") : QStringLiteral("0"),
         withExecutable ? QStringLiteral("1") : QStringLiteral("0")});
    // EXPECT rather than ASSERT, because a fatal assertion can only be used in a function
    // returning void.
    EXPECT_EQ(written.exitCode, 0) << written.err.toStdString();
    UpdaterTest::writeFile(bundle + QStringLiteral("/Contents/Resources/behaviour"), behaviour.toUtf8());
    EXPECT_TRUE(UpdaterTest::signBundle(bundle, key));
    return bundle;
}

// Starts from an empty environment, so the child sees these three variables and nothing of the
// session the tests run in. An XDG_CACHE_HOME set there, for one, would move the staging root away
// from where the fixture looks.
QProcessEnvironment cleanEnvironment(const QString& home)
{
    QProcessEnvironment environment;
    environment.insert(QStringLiteral("HOME"), home);
    environment.insert(QStringLiteral("PATH"), QStringLiteral("/usr/bin:/bin"));
    environment.insert(QStringLiteral("LANG"), QStringLiteral("C.UTF-8"));
    return environment;
}

class EndToEnd : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Spaces, quotes and a dollar sign put the quoting of every path below the home to the
        // test, the helper script's included.
        home = dir.filePath(QStringLiteral("home with 'quotes' and $dollar"));
        QDir().mkpath(home);
        key = TestSupport::SigningKey::generate(dir.path(), QStringLiteral("release"));
        // A fatal failure in SetUp keeps the test body from running; TearDown still runs.
        ASSERT_FALSE(key.pem.isEmpty());
        installed = makeAppBundle(home + QStringLiteral("/Applications"), QStringLiteral("1.0.0"),
                                  QStringLiteral("stay"), key);
        // Only the expected path; nothing is created here. It has to agree with the staging root
        // the application works out from HOME.
        root = home + QStringLiteral("/.cache/com.halvorn.mac/Updates");
    }

    void TearDown() override
    {
        // The test ends what it started, found by what it runs.
        for (const QString& exe : {installed + QStringLiteral("/Contents/MacOS/Halvorn"),
                                   root + QStringLiteral("/1.0.1/Halvorn.app/Contents/MacOS/Halvorn")})
            for (const pid_t pid : processesRunning(exe)) {
                ::kill(pid, SIGKILL);
                // The temporary directory is removed once the fixture is destroyed, so the
                // processes running from it have to be gone by then.
                UpdaterTest::waitForEnd(pid, 2s);
            }
    }

    // Serves 1.0.1 (doing `behaviour`) and the version document offering it. The script waits for the
    // marker long enough for a loaded machine, except where the wait itself is what a test goes through.
    void publish(const QString& behaviour, double confirmationDelay = 1, const QString& killAt = {},
                 const QString& markerWait = QStringLiteral("20"))
    {
        // Built under its own folder with the same key as the installed bundle, so the signature
        // of the new version matches the public key in the old one's Info.plist.
        const QString bundle =
            makeAppBundle(dir.filePath(QStringLiteral("release")), QStringLiteral("1.0.1"), behaviour, key);
        const QString zip = dir.filePath(QStringLiteral("Halvorn-1.0.1.zip"));
        // A failed ASSERT leaves publish only; the calling test goes on and then fails at its own
        // waits.
        ASSERT_TRUE(UpdaterTest::zipTree(bundle, zip));
        server.respond("/Halvorn-1.0.1.zip", TestSupport::HttpResponse{200, {}, UpdaterTest::readFile(zip)});
        // sha256sum prints the digest as 64 hex digits followed by the file name; left(64) drops
        // the name.
        const QString sha = QString::fromLatin1(TestSupport::run(QStringLiteral("sha256sum"), {zip}).out.left(64));
        AppVersionInfo mac{QStringLiteral("1.0.0"), QStringLiteral("1.0.1"), std::nullopt,
                           UpdatePackage{QStringLiteral("1.0.1"), server.url(QStringLiteral("/Halvorn-1.0.1.zip")), sha}};
        VersionResponse response{mac, AppVersionInfo{QStringLiteral("1.0.0"), QStringLiteral("1.0.0"), std::nullopt, std::nullopt}};
        server.respond("/v1/version", TestSupport::HttpResponse::json(200, response.encode()));
        // These travel in a file under the home, because start passes on no environment beyond
        // HOME, PATH and LANG.
        const QJsonObject settings{{QStringLiteral("port"), server.port()},
                                   {QStringLiteral("exitWait"), QStringLiteral("5")},
                                   {QStringLiteral("markerWait"), markerWait},
                                   {QStringLiteral("confirmationDelay"), confirmationDelay},
                                   {QStringLiteral("killAt"), killAt}};
        UpdaterTest::writeFile(home + QStringLiteral("/updater-test.json"), QJsonDocument(settings).toJson());
    }

    void start(const QString& bundle, const QStringList& arguments = {})
    {
        // Detached, so the application outlives this object and the test holds no handle to it.
        // That is why the tests look processes up by executable and read results from files.
        QProcess process;
        process.setProgram(bundle + QStringLiteral("/Contents/MacOS/Halvorn"));
        process.setArguments(arguments);
        process.setProcessEnvironment(cleanEnvironment(home));
        process.setStandardOutputFile(QProcess::nullDevice());
        // Appending keeps the output of earlier starts in the same test.
        process.setStandardErrorFile(home + QStringLiteral("/stderr.log"), QIODevice::Append);
        ASSERT_TRUE(process.startDetached());
    }

    // Reads the whole log anew on each call, one JSON object per line. The empty piece after the
    // final line break is skipped; a line that does not parse, such as one half written, becomes
    // an empty object.
    QList<QJsonObject> events() const
    {
        QList<QJsonObject> out;
        for (const QByteArray& line : UpdaterTest::readFile(home + QStringLiteral("/events.jsonl")).split('\n'))
            if (!line.isEmpty())
                out << QJsonDocument::fromJson(line).object();
        return out;
    }

    // Polls the log until the event is there or the time is up, and returns false in the latter
    // case. An event logged before the call counts as well, so a test cannot miss one by calling
    // late.
    bool waitForEvent(const QString& name, std::chrono::milliseconds timeout = 25s)
    {
        return QTest::qWaitFor(
            [&] {
                for (const QJsonObject& e : events())
                    if (e.value(QStringLiteral("event")).toString() == name)
                        return true;
                return false;
            },
            static_cast<int>(timeout.count()));
    }

    // Tells what is on disk at the installed path, which need not be the version that is running.
    QString installedVersion() const
    {
        return TestSupport::python(QStringLiteral("import plistlib, sys\n"
                                                  "print(plistlib.load(open(sys.argv[1], 'rb'))['CFBundleShortVersionString'])"),
                                   {installed + QStringLiteral("/Contents/Info.plist")})
            .out.trimmed();
    }

    // The user defaults as python's plistlib reads them from disk.
    QJsonObject defaultsOnDisk() const
    {
        // default=str turns values JSON has no form for, such as dates and binary data, into text
        // instead of failing the whole dump.
        const auto read = TestSupport::python(
            QStringLiteral("import json, plistlib, sys\n"
                           "print(json.dumps(plistlib.load(open(sys.argv[1], 'rb')), default=str))"),
            {home + QStringLiteral("/.config/Halvorn/com.halvorn.mac.plist")});
        // If python cannot open the file there is no output, and the result is an empty object.
        return QJsonDocument::fromJson(read.out).object();
    }

    // Negated because the result of verify counts as true when something is wrong. The bundle must
    // carry this fixture's key and the expected identifier.
    bool verifies(const QString& bundle) const { return !Platform::CodeSign::verify(bundle, key.publicRaw, QStringLiteral("com.halvorn.mac")); }

    QTemporaryDir dir;
    QString home, installed, root;
    TestSupport::SigningKey key;
    TestSupport::HttpServer server;
};

TEST_F(EndToEnd, AVersionThatStaysUpIsConfirmedAndItsRollbackCopyGoesLater)
{
    publish(QStringLiteral("stay"));
    QElapsedTimer clock;
    clock.start();
    start(installed);
    ASSERT_TRUE(waitForEvent(QStringLiteral("update_installed"))) << UpdaterTest::readFile(home + "/runs.log").toStdString();
    std::cout << "[ timing ] stay: installed and confirmed in " << clock.elapsed() << " ms\n";

    const auto all = events();
    // Exactly two: a retry or a failure reported along the way would add a line.
    ASSERT_EQ(all.size(), 2);
    // The parentheses around the object keep the commas in its braces from splitting the macro's
    // arguments.
    EXPECT_EQ(all[0], (QJsonObject{{"event", "update_staged"}, {"to", "1.0.1"}}));
    EXPECT_EQ(all[1], (QJsonObject{{"event", "update_installed"}, {"from", "1.0.0"}, {"to", "1.0.1"}, {"trigger", "quiet"}}));
    EXPECT_EQ(installedVersion(), "1.0.1");
    EXPECT_TRUE(verifies(installed));
    EXPECT_TRUE(QFileInfo::exists(root + QStringLiteral("/1.0.1/launched")));
    EXPECT_EQ(processesRunning(installed + QStringLiteral("/Contents/MacOS/Halvorn")).size(), 1) << "the new version runs";
    // The confirmation is reported before the new version's settings file follows it.
    EXPECT_TRUE(QTest::qWaitFor([&] { return !defaultsOnDisk().contains(QStringLiteral("updateFrom")); }, 10000));

    // Two minutes later a start of the new version removes the old copy.
    for (const pid_t pid : processesRunning(installed + QStringLiteral("/Contents/MacOS/Halvorn"))) {
        ::kill(pid, SIGTERM);
        // The old instance must be gone before the next start, or two would run side by side.
        UpdaterTest::waitForEnd(pid, 5s);
    }
    // Sets the marker's access and modification times back by 120 seconds, which stands in for
    // waiting two minutes.
    timespec aged[2];
    aged[0].tv_sec = aged[1].tv_sec = ::time(nullptr) - 120;
    aged[0].tv_nsec = aged[1].tv_nsec = 0;
    ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(root + QStringLiteral("/1.0.1/launched")).constData(), aged, 0), 0);
    start(installed);
    // The whole staging root has to go, not only the folder of 1.0.1.
    EXPECT_TRUE(QTest::qWaitFor([&] { return !QFileInfo::exists(root); }, 15000));
    // Still one download after the second start: the version now installed is not fetched again.
    EXPECT_EQ(server.requestsFor("/Halvorn-1.0.1.zip").size(), 1);
}

// The name becomes the test's suffix in the output; the behaviour is written into the published
// bundle and decides what 1.0.1 does when started.
struct FailingVersion {
    const char* name;
    const char* behaviour;
};

// WithParamInterface adds GetParam to a fixture that already derives from Test.
class EndToEndRollback : public EndToEnd, public ::testing::WithParamInterface<FailingVersion> {};

// Takes several seconds of real time: the new version is started by the helper script, which waits
// the three seconds of its marker wait for each failing start, across real processes.
TEST_P(EndToEndRollback, RestoresTheOldVersionAndBansTheNewOne)
{
    // With the usual 20 seconds each failing start would hold the script that long; 3 keeps the
    // test short.
    publish(QString::fromLatin1(GetParam().behaviour), 1, {}, QStringLiteral("3"));
    // Named Halvorn too, but another bundle's executable: it must survive the rollback.
    const QString decoy = dir.filePath(QStringLiteral("Decoy.app/Contents/MacOS/Halvorn"));
    QDir().mkpath(QFileInfo(decoy).path());
    QFile::copy(QStringLiteral("/usr/bin/sleep"), decoy);
    QProcess decoyProcess;
    // Sleeps longer than the waits that follow, which come to at most 40 + 10 + 10 = 60 seconds,
    // so it cannot end by itself before its state is checked.
    decoyProcess.start(decoy, {QStringLiteral("120")});
    ASSERT_TRUE(decoyProcess.waitForStarted());

    QElapsedTimer clock;
    clock.start();
    start(installed);
    // Longer than the default 25 seconds, because the marker waits of the failing starts pass
    // before the restored version can report anything.
    ASSERT_TRUE(waitForEvent(QStringLiteral("update_failed"), 40s)) << UpdaterTest::readFile(home + "/runs.log").toStdString();
    std::cout << "[ timing ] " << GetParam().name << ": rolled back and reported in " << clock.elapsed() << " ms\n";

    const auto all = events();
    ASSERT_EQ(all.size(), 2);
    EXPECT_EQ(all[0], (QJsonObject{{"event", "update_staged"}, {"to", "1.0.1"}}));
    EXPECT_EQ(all[1], (QJsonObject{{"event", "update_failed"}, {"to", "1.0.1"}, {"step", "relaunch"}}));
    EXPECT_EQ(installedVersion(), "1.0.0");
    EXPECT_TRUE(verifies(installed));
    // The restored version reported the failure before its settings file follows.
    EXPECT_TRUE(QTest::qWaitFor([&] { return !defaultsOnDisk().contains(QStringLiteral("updatePendingFailure")); }, 10000));
    // Read once, after the pending failure has gone from the file, so the checks below all look at
    // the same state.
    const QJsonObject defaults = defaultsOnDisk();
    EXPECT_EQ(defaults.value(QStringLiteral("updateBannedVersions")).toArray(), QJsonArray{"1.0.1"});
    // The count stands at 3 after a single update_failed event, and the version is on the banned
    // list at the same time.
    EXPECT_EQ(defaults.value(QStringLiteral("updateFailures")).toObject(), (QJsonObject{{"1.0.1", 3}}));
    EXPECT_FALSE(defaults.contains(QStringLiteral("updatePendingFailure")));

    // The restored version runs, gave 1.0.1 up without a second download, and nothing of 1.0.1 runs.
    EXPECT_TRUE(QTest::qWaitFor([&] { return UpdaterTest::readFile(home + "/runs.log").contains("checked not installing"); },
                                10000));
    // One instance of the restored version, so the rollback did not start it twice.
    EXPECT_EQ(processesRunning(installed + QStringLiteral("/Contents/MacOS/Halvorn")).size(), 1);
    EXPECT_TRUE(processesRunning(root + QStringLiteral("/1.0.1/Halvorn.app/Contents/MacOS/Halvorn")).isEmpty());
    EXPECT_EQ(server.requestsFor("/Halvorn-1.0.1.zip").size(), 1);
    EXPECT_EQ(decoyProcess.state(), QProcess::Running);
    // TearDown looks only for executables in the two Halvorn.app bundles, so the decoy is ended
    // here.
    decoyProcess.kill();
    decoyProcess.waitForFinished();
}

INSTANTIATE_TEST_SUITE_P(Table, EndToEndRollback,
                         ::testing::Values(FailingVersion{"hangs", "hang"}, FailingVersion{"crashesAtStart", "crash"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(EndToEnd, AVersionThatQuitsInsideTheConfirmationDelayIsStillConfirmed)
{
    // A confirmation delay of 2 instead of the default 1, which leaves the version more room to
    // quit before the delay is over.
    publish(QStringLiteral("quit"), 2);
    QElapsedTimer clock;
    clock.start();
    start(installed);
    ASSERT_TRUE(waitForEvent(QStringLiteral("update_installed")));
    std::cout << "[ timing ] quit: confirmed in " << clock.elapsed() << " ms\n";
    // Nothing may start the version again after it has quit by itself.
    EXPECT_TRUE(QTest::qWaitFor([&] { return processesRunning(installed + "/Contents/MacOS/Halvorn").isEmpty(); }, 5000));
    EXPECT_EQ(installedVersion(), "1.0.1");
    // Staged and installed, as for a version that stays up; the early quit is not reported as a
    // failure.
    EXPECT_EQ(events().size(), 2);
    EXPECT_TRUE(QFileInfo::exists(root + QStringLiteral("/1.0.1/launched")));
}

struct KillStep {
    // Passed on as killAt and also used as the test's name suffix, so it may hold only letters,
    // digits and underscores.
    const char* step;
    const char* installedAfter; // the swap is the one moment that changes what is installed
};

class EndToEndKilled : public EndToEnd, public ::testing::WithParamInterface<KillStep> {};

TEST_P(EndToEndKilled, LeavesOneCompleteVerifyingBundleThatStarts)
{
    publish(QStringLiteral("stay"), 1, QString::fromLatin1(GetParam().step));
    start(installed);
    // The installer dies at that step; whatever it had started (the script) goes on without it.
    ASSERT_TRUE(QTest::qWaitFor([&] { return UpdaterTest::readFile(home + "/runs.log").contains("started 1.0.0"); }, 10000));
    // Best effort: whatever still runs after this is what the checks below must cope with.
    [[maybe_unused]] const bool settled = QTest::qWaitFor([&] { return processesRunning(installed + "/Contents/MacOS/Halvorn").isEmpty()
                                 && processesRunning(root + "/1.0.1/Halvorn.app/Contents/MacOS/Halvorn").isEmpty(); },
                    3000);
    // Wrapped in a QByteArray so that the text is compared; two plain char pointers would be
    // compared by address.
    if (QByteArray(GetParam().step) == "afterScript") { // the script hands over: the new version confirms itself
        EXPECT_TRUE(waitForEvent(QStringLiteral("update_installed")));
    }
    // Holds at each step, before and after the swap: the installed path must never be left with a
    // half-written or mixed bundle.
    EXPECT_TRUE(verifies(installed));
    const QString version = installedVersion();
    EXPECT_EQ(version, QString::fromLatin1(GetParam().installedAfter));
    // A valid signature does not prove that the bundle starts, so it is run once and has to name
    // the version its Info.plist gives.
    QProcess describe;
    describe.setProcessEnvironment(cleanEnvironment(home));
    describe.start(installed + QStringLiteral("/Contents/MacOS/Halvorn"), {QStringLiteral("--describe")});
    // With --describe the application prints its parts and then waits for a line of input. Closing
    // the channel gives it the end of input, without which waitForFinished would run out.
    describe.closeWriteChannel();
    ASSERT_TRUE(describe.waitForFinished(10000));
    // Only the first line is the JSON object; more output can follow once the input has ended.
    EXPECT_EQ(QJsonDocument::fromJson(describe.readAllStandardOutput().split('\n').first())
                  .object()
                  .value("runningVersion")
                  .toString(),
              version);
}

// The expected version changes between beforeSwap and afterSwap. From afterSwap on 1.0.1 is in
// place though the installer has died, and only for afterScript does the test also wait for a
// confirmation.
INSTANTIATE_TEST_SUITE_P(Steps, EndToEndKilled,
                         ::testing::Values(KillStep{"duringVerification", "1.0.0"}, KillStep{"beforeSwap", "1.0.0"},
                                           KillStep{"afterSwap", "1.0.1"}, KillStep{"beforeScript", "1.0.1"},
                                           KillStep{"afterScript", "1.0.1"}),
                         [](const auto& info) { return std::string(info.param.step); });

// ---- the live parts, read from a copied bundle by the test application itself

class LiveParts : public EndToEnd {
protected:
    // Takes the environment from the caller so that a test can vary HOME or XDG_CACHE_HOME. The
    // input is closed at once, so the process ends by itself, and the first line of its output is
    // returned.
    QJsonObject describe(const QString& bundle, const QProcessEnvironment& environment)
    {
        QProcess process;
        process.setProcessEnvironment(environment);
        process.start(bundle + QStringLiteral("/Contents/MacOS/Halvorn"), {QStringLiteral("--describe")});
        process.closeWriteChannel();
        EXPECT_TRUE(process.waitForFinished(10000));
        return QJsonDocument::fromJson(process.readAllStandardOutput().split('\n').first()).object();
    }
};

TEST_F(LiveParts, ComeFromTheRunningBundle)
{
    const QJsonObject parts = describe(installed, cleanEnvironment(home));
    EXPECT_EQ(parts.value("runningVersion").toString(), "1.0.0");
    // Compared as a plain path, so the quotes, spaces and dollar sign of the home have to come
    // through unchanged.
    EXPECT_EQ(parts.value("bundleURL").toString(), installed);
    EXPECT_EQ(parts.value("host").toString(), "127.0.0.1");
    EXPECT_EQ(parts.value("scheme").toString(), "https");
    EXPECT_EQ(parts.value("block").toString(), "none");
    EXPECT_FALSE(parts.value("otherInstance").toBool());

    // Differs from the installed bundle in two ways: it lacks the version and executable keys, and
    // it lies outside an Applications folder.
    const QString bare = makeAppBundle(dir.filePath(QStringLiteral("bare")), QStringLiteral("1.0.0"),
                                       QStringLiteral("stay"), key, false, false);
    const QJsonObject without = describe(bare, cleanEnvironment(home));
    // CFBundleVersion still says 1.0.0 in this bundle, so an empty result shows that it is not
    // used as a fallback.
    EXPECT_EQ(without.value("runningVersion").toString(), "");
    EXPECT_EQ(without.value("block").toString(), "outsideApplications");

    // Another instance of the same executable: seen with an executable, never without one.
    QProcess other;
    // Its input stays open, unlike in describe, so it is still running while the second process
    // looks for other instances.
    other.setProcessEnvironment(cleanEnvironment(home));
    other.start(installed + QStringLiteral("/Contents/MacOS/Halvorn"), {QStringLiteral("--describe")});
    ASSERT_TRUE(other.waitForStarted()); // it waits for a line on its input
    EXPECT_TRUE(describe(installed, cleanEnvironment(home)).value("otherInstance").toBool());
    // The same arrangement with the bare bundle: a second process does run, but without
    // CFBundleExecutable there is nothing to recognise it by.
    QProcess otherBare;
    otherBare.setProcessEnvironment(cleanEnvironment(home));
    otherBare.start(bare + QStringLiteral("/Contents/MacOS/Halvorn"), {QStringLiteral("--describe")});
    ASSERT_TRUE(otherBare.waitForStarted());
    EXPECT_FALSE(describe(bare, cleanEnvironment(home)).value("otherInstance").toBool());
    // Ends the input of both, which lets them finish before the fixture removes their bundles.
    other.closeWriteChannel();
    otherBare.closeWriteChannel();
    other.waitForFinished();
    otherBare.waitForFinished();
}

TEST_F(LiveParts, StagingRootFollowsTheCacheHome)
{
    QProcessEnvironment environment = cleanEnvironment(home);
    EXPECT_EQ(describe(installed, environment).value("stagingRoot").toString(),
              home + QStringLiteral("/.cache/com.halvorn.mac/Updates"));
    // An absolute cache home replaces the .cache folder; the part below it stays the same.
    environment.insert(QStringLiteral("XDG_CACHE_HOME"), dir.filePath(QStringLiteral("cache")));
    EXPECT_EQ(describe(installed, environment).value("stagingRoot").toString(),
              dir.filePath(QStringLiteral("cache/com.halvorn.mac/Updates")));
    // The XDG base directory specification has relative paths ignored, so the result is that of
    // the unset variable.
    environment.insert(QStringLiteral("XDG_CACHE_HOME"), QStringLiteral("relative/cache"));
    EXPECT_EQ(describe(installed, environment).value("stagingRoot").toString(),
              home + QStringLiteral("/.cache/com.halvorn.mac/Updates"));
}

TEST_F(LiveParts, AHomeReachedThroughALinkIsTheSameHome)
{
    const QString linked = dir.filePath(QStringLiteral("linked home"));
    ASSERT_TRUE(QFile::link(home, linked));
    // HOME goes through the link while the bundle is started by its real path. Comparing the two
    // as text would put the bundle outside the home's Applications folder.
    const QJsonObject parts = describe(installed, cleanEnvironment(linked));
    // The home is reported as it was given, with the link left unresolved.
    EXPECT_EQ(parts.value("home").toString(), linked);
    EXPECT_EQ(parts.value("block").toString(), "none");
}

// A cache on another file system (a tmpfs) cannot take part in the one rename of the swap: the update
// is staged beside the bundle, and the rollback copy started from there finds the same root.
TEST_F(LiveParts, ACacheOnAnotherFileSystemStagesBesideTheBundle)
{
    // /dev/shm is a tmpfs on Linux, while the home lies in the ordinary temporary directory.
    QTemporaryDir shm(QStringLiteral("/dev/shm/halvorn-test-XXXXXX"));
    ASSERT_TRUE(shm.isValid());
    QProcessEnvironment environment = cleanEnvironment(home);
    environment.insert(QStringLiteral("XDG_CACHE_HOME"), shm.path());
    const QString beside = home + QStringLiteral("/Applications/.halvorn-staging/com.halvorn.mac/Updates");
    const QJsonObject parts = describe(installed, environment);
    EXPECT_EQ(parts.value("stagingRoot").toString(), beside);
    EXPECT_EQ(parts.value("block").toString(), "none");

    // Lies where a staged 1.0.1 would. Its root must be the folder it is already in, not another
    // .halvorn-staging created beside the staged bundle.
    const QString staged = makeAppBundle(beside + QStringLiteral("/1.0.1"), QStringLiteral("1.0.1"),
                                         QStringLiteral("stay"), key);
    EXPECT_EQ(describe(staged, environment).value("stagingRoot").toString(), beside);
}

TEST_F(LiveParts, BlockIsAskedAnewWhenTheBundleMoves)
{
    QProcess process;
    process.setProcessEnvironment(cleanEnvironment(home));
    process.start(installed + QStringLiteral("/Contents/MacOS/Halvorn"), {QStringLiteral("--describe")});
    // The first line shows that the process is up and has answered once for the old place; only
    // then may the bundle move.
    ASSERT_TRUE(process.waitForReadyRead(10000));
    EXPECT_EQ(QJsonDocument::fromJson(process.readLine()).object().value("block").toString(), "none");
    ASSERT_TRUE(QDir().mkpath(home + QStringLiteral("/Downloads")));
    // Renaming does not disturb a running process, so the same instance is asked before and after
    // the move.
    ASSERT_TRUE(QDir().rename(installed, home + QStringLiteral("/Downloads/Halvorn.app")));
    // Any line would end the wait for input; the process then works out the block again, prints it
    // as plain text and ends.
    process.write("again\n");
    ASSERT_TRUE(process.waitForFinished(10000));
    EXPECT_EQ(process.readAll().trimmed(), "outsideApplications");
    QDir().rename(home + QStringLiteral("/Downloads/Halvorn.app"), installed);
}

// Sets the flag once the sleep returns, whether it ran its time or was cancelled. The flag is
// reached through a pointer, so it has to outlive the task; the test declares it first for that
// reason.
QCoro::Task<> sleepThenMark(double seconds, bool* done)
{
    co_await continuousSleep(seconds);
    *done = true;
}

TEST(LiveSleep, ACancelledSleepReturnsAtOnce)
{
    QElapsedTimer clock;
    clock.start();
    bool returned = false;
    // A QCoro task runs at once up to its first suspension, so the sleep is already under way when
    // the timer below cancels it.
    auto task = sleepThenMark(3600, &returned);
    // Fires only when qWaitFor runs the event loop, and so while the sleep is being waited for.
    QTimer::singleShot(0, [] { cancelAllSleeps(); });
    EXPECT_TRUE(QTest::qWaitFor([&] { return returned; }, 2000));
    EXPECT_LT(clock.elapsed(), 2000);

    // A cancellation ends the sleeps of that moment and is not remembered: a sleep begun
    // afterwards still completes.
    bool shortOne = false;
    auto second = sleepThenMark(0.01, &shortOne);
    EXPECT_TRUE(QTest::qWaitFor([&] { return shortOne; }, 2000));
}

// The relaunched version gets what this process was started with (a proxy, a certificate authority,
// the input method, the user's PATH), only not the script's own settings.
TEST(LiveHelper, TheScriptGetsThisProcesssEnvironmentWithoutItsOwnSettings)
{
    QTemporaryDir dir;
    const QString folder = dir.filePath(QStringLiteral("com.halvorn.mac/Updates/1.0.1"));
    QDir().mkpath(folder);
    QProcess old;
    // Plays the old process, whose id goes to the script. It stays alive until the end of the
    // test, so the script cannot get past waiting for it before it has been examined.
    old.start(QStringLiteral("/usr/bin/sleep"), {QStringLiteral("60")});
    ASSERT_TRUE(old.waitForStarted());
    const QByteArray savedPath = qgetenv("PATH");
    // The three HALVORN_ entries must not reach the script; the others must arrive with the values
    // given here.
    const QMap<QByteArray, QByteArray> set{{"HALVORN_OPEN", "/bin/false"},
                                           {"HALVORN_EXIT_WAIT", "100"},
                                           {"HALVORN_MARKER_WAIT", "100"},
                                           {"SSL_CERT_FILE", "/etc/corporate/ca.pem"},
                                           {"https_proxy", "http://proxy.example:3128"},
                                           {"QT_IM_MODULE", "ibus"},
                                           {"LC_TIME", "C"},
                                           {"PATH", savedPath + ":/opt/user/bin"}};
    for (auto it = set.cbegin(); it != set.cend(); ++it)
        ::setenv(it.key().constData(), it.value().constData(), 1);
    // Taken while the variables are set, since the loop after the launch removes them again.
    const QMap<QString, QString> expected = relaunchEnvironment();
    UpdateParts parts = UpdateParts::live(nullptr);
    parts.launchHelper({static_cast<qint32>(old.processId()), dir.filePath("A.app"), dir.filePath("B.app"),
                        folder + QStringLiteral("/launched"), false},
                       folder);
    // The script keeps the environment it was started with, so this no longer affects it. PATH is
    // put back to its saved value below rather than removed, and LC_TIME stays set.
    for (auto it = set.cbegin(); it != set.cend(); ++it)
        if (it.key() != "PATH" && it.key() != "LC_TIME")
            ::unsetenv(it.key().constData());
    ::setenv("PATH", savedPath.constData(), 1);

    pid_t script = -1;
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            // Finds the script by the staging folder in its arguments. The folder lies in this
            // test's own temporary directory, so no other process should mention it. Entries that
            // are not numbers convert to 0 and are turned down by the check for a positive id.
            for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot))
                if (UpdaterTest::readFile(QStringLiteral("/proc/%1/cmdline").arg(entry)).contains(folder.toUtf8()))
                    script = entry.toInt();
            // Waits for a readable environment as well as for the id, since the checks below
            // depend on its contents.
            return script > 0 && !UpdaterTest::readFile(QStringLiteral("/proc/%1/environ").arg(script)).isEmpty();
        },
        3000));
    ASSERT_GT(script, 0);
    QMap<QString, QString> environment;
    // Entries are separated by null bytes and split at their first equals sign, so a value may
    // contain more of them: "A=b=c" gives "A" and "b=c".
    for (const QByteArray& entry : UpdaterTest::readFile(QStringLiteral("/proc/%1/environ").arg(script)).split('\0'))
        if (!entry.isEmpty())
            environment.insert(QString::fromUtf8(entry.left(entry.indexOf('='))),
                               QString::fromUtf8(entry.mid(entry.indexOf('=') + 1)));
    EXPECT_EQ(environment.value("SSL_CERT_FILE"), "/etc/corporate/ca.pem");
    EXPECT_EQ(environment.value("https_proxy"), "http://proxy.example:3128");
    EXPECT_EQ(environment.value("QT_IM_MODULE"), "ibus");
    EXPECT_EQ(environment.value("LC_TIME"), "C");
    EXPECT_EQ(environment.value("PATH"), QString::fromUtf8(savedPath + ":/opt/user/bin"));
    EXPECT_FALSE(environment.contains("HALVORN_OPEN"));
    EXPECT_FALSE(environment.contains("HALVORN_EXIT_WAIT"));
    EXPECT_FALSE(environment.contains("HALVORN_MARKER_WAIT"));
    // Comparing the whole maps also catches a variable that was added or dropped without being
    // named above.
    EXPECT_EQ(environment, expected) << "everything else as this process has it";
    ::kill(script, SIGKILL);
    UpdaterTest::waitForEnd(script, 5s);
    // Ended after the script, so that its end cannot set the script to work on the bundle paths.
    old.kill();
    old.waitForFinished();
}

// The live quit ends the event loop even when something refuses the orderly quit, as a window that
// ignores its close does; otherwise the old process would run on from the moved bundle.
TEST(LiveTerminate, EndsTheEventLoopThoughTheOrderlyQuitIsRefused)
{
    // EXPECT_EXIT runs the block in a child process, so the quit does not reach the test run's own
    // application. The loop's result becomes the exit status: 0 when the quit ended it.
    EXPECT_EXIT(
        {
            class RefuseQuit : public QObject {
            public:
                // Installed on the application object, the filter sees the events of every object
                // in the main thread; returning true stops the Quit event there.
                bool eventFilter(QObject*, QEvent* event) override { return event->type() == QEvent::Quit; }
            } refuse;
            QCoreApplication::instance()->installEventFilter(&refuse);
            UpdateParts::live(nullptr).terminate();
            QEventLoop loop;
            // Queued after the quit: ends the loop itself only when the quit did not.
            QMetaObject::invokeMethod(
                &loop,
                [&loop] {
                    // The status 3 sets this ending apart from the expected 0, so the test fails
                    // instead of hanging when the quit had no effect.
                    if (loop.isRunning())
                        loop.exit(3);
                },
                Qt::QueuedConnection);
            std::_Exit(loop.exec());
        },
        ::testing::ExitedWithCode(0), "");
}

} // namespace
