/*
 * Runs the real helper script as a separate process and judges it by what it leaves behind. The
 * fixture builds an installed and a previous bundle around copies of a system program, plus an
 * opener that logs its arguments. A test launches the script with the pid of an old process and
 * shortened waits, waits for the script to end, then compares the logged calls and looks at which
 * processes survived. The log and the marker live as long as the fixture, so a test that launches
 * twice and compares calls removes both in between.
 */
#include <HalvornUpdater/UpdateHelper.h>

#include "ProcessWatch.h"
#include <HalvornUpdaterTesting/UpdaterFixtures.h>

#include <TestSupport/Oracle.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace Halvorn;
using namespace std::chrono_literals;

namespace {

TEST(UpdateHelperScript, PassesShellcheckAsPosixSh)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("update-helper.sh"));
    UpdaterTest::writeFile(path, UpdateHelper::script);
    // shellcheck exits with 0 only when it has nothing to report; "-s sh" makes it judge by POSIX
    // rules, so a bash-only construct counts as a finding.
    const auto checked = TestSupport::run(QStringLiteral("shellcheck"), {QStringLiteral("-s"), QStringLiteral("sh"), path});
    EXPECT_EQ(checked.exitCode, 0) << checked.out.toStdString();
}

// A folder whose path holds a blank, quotes and "$", so that an unquoted expansion in the script breaks.
// The cases run the real script, which polls in steps of one second: a case that goes past one of its
// waits takes a second or two of real time.
class HelperRun : public ::testing::Test {
protected:
    void SetUp() override
    {
        base = dir.filePath(QStringLiteral("it's a \"$HOME\" place"));
        installed = base + QStringLiteral("/Applications/Halvorn.app");
        versionFolder = base + QStringLiteral("/Updates/1.0.1");
        previous = versionFolder + QStringLiteral("/Halvorn.app");
        marker = versionFolder + QStringLiteral("/launched");
        opener = dir.filePath(QStringLiteral("opener"));
        log = dir.filePath(QStringLiteral("opened.log"));
        ASSERT_TRUE(QDir().mkpath(versionFolder));
        placeExecutable(installed);
        placeExecutable(previous);
        // The opener records each call, one argument a line, and confirms the update when asked to.
        UpdaterTest::writeFile(opener, "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\" >> \"$LOG\"; done\n"
                                       "echo --- >> \"$LOG\"\n"
                                       "if [ -n \"$CONFIRM\" ] && [ \"$4\" = --after-update ]; then : > \"$CONFIRM\"; fi\n");
        ::chmod(QFile::encodeName(opener).constData(), 0755);
    }

    // A copy of `program` (sleep, so that a process can run a bundle's executable for as long as a test
    // needs) under the name the bundle's Info.plist gives.
    static void placeExecutable(const QString& bundle, const QString& name = QStringLiteral("Halvorn"),
                                const QString& program = QStringLiteral("/usr/bin/sleep"))
    {
        // The parent folders are made here, so a bundle needs no preparation before the call.
        const QString exe = bundle + QStringLiteral("/Contents/MacOS/") + name;
        QDir().mkpath(QFileInfo(exe).path());
        // QFile::copy never overwrites, and some tests place a second program in a bundle that
        // SetUp has already filled.
        QFile::remove(exe);
        ASSERT_TRUE(QFile::copy(program, exe));
        ASSERT_TRUE(UpdaterTest::writeInfoPlist(bundle + QStringLiteral("/Contents/Info.plist"),
                                                {{QStringLiteral("CFBundleExecutable"), name},
                                                 {QStringLiteral("CFBundleIdentifier"), QStringLiteral("com.halvorn.mac")}}));
    }

    // Starts the script for the fixture's two bundles and returns its pid. `pid` is the old
    // process the script has to see gone first.
    pid_t launch(qint32 pid, bool reopen, const QMap<QString, QString>& extra)
    {
        QMap<QString, QString> overrides{{QStringLiteral("HALVORN_OPEN"), opener}, {QStringLiteral("LOG"), log}};
        // Inserted last, so a test's value replaces a default of the same name.
        for (auto it = extra.cbegin(); it != extra.cend(); ++it)
            overrides.insert(it.key(), it.value());
        return UpdateHelper::launch({pid, installed, previous, marker, reopen}, versionFolder, overrides);
    }

    // Splits the log into one argument list per opener call. For example, the lines "-n", "A",
    // "---" become a single call with the arguments "-n" and "A". Empty lines are skipped, so an
    // empty argument would not show up.
    QList<QStringList> calls() const
    {
        QList<QStringList> out{{}};
        for (const QByteArray& line : UpdaterTest::readFile(log).split('\n')) {
            if (line == "---")
                out.append(QStringList());
            else if (!line.isEmpty())
                out.last() << QString::fromUtf8(line);
        }
        // Each "---" opens a list for the next call, so the last one never belongs to a finished
        // call. An empty log leaves just the initial list, and the result is then empty.
        out.removeLast();
        return out;
    }

    // The call expected for the new version. Its flag is the fourth argument, which is the "$4"
    // the opener tests before it writes the marker; changing the order here or in the script stops
    // the confirmation.
    QStringList afterUpdate(bool reopen) const
    {
        QStringList args{QStringLiteral("-n"), installed, QStringLiteral("--args"), QStringLiteral("--after-update")};
        if (reopen)
            args << QStringLiteral("--reopen-window");
        return args;
    }

    // The call expected after a rollback: the previous bundle is opened and told the path of the
    // installed one. Its fourth argument is "--rollback", so the opener never confirms it.
    QStringList rollback() const
    {
        return {QStringLiteral("-n"), previous, QStringLiteral("--args"), QStringLiteral("--rollback"), installed};
    }

    // Gives the pid of a process that has ended and been reaped, so that the script finds no old
    // process to wait for.
    static pid_t endedPid()
    {
        QProcess done;
        done.start(QStringLiteral("/bin/true"));
        done.waitForStarted();
        // Read before waitForFinished, because QProcess reports 0 once the process is over.
        const auto pid = static_cast<pid_t>(done.processId());
        done.waitForFinished();
        return pid;
    }

    // Deleted with everything in it when the fixture goes, so each test starts with fresh bundles
    // and no log or marker.
    QTemporaryDir dir;
    QString base, installed, versionFolder, previous, marker, opener, log;
};

TEST_F(HelperRun, StartsDetachedWithOnlyPathAndTheOverridesAndNoOtherDescriptor)
{
    // A descriptor the test holds open without close-on-exec must not reach the script.
    const int sentinel = ::open(QFile::encodeName(dir.filePath(QStringLiteral("sentinel"))).constData(),
                                O_CREAT | O_WRONLY, 0600);
    // Descriptors 0 to 2 are compared with /dev/null below, so the sentinel has to lie above them
    // to be told apart.
    ASSERT_GE(sentinel, 3);
    QProcess old;
    old.start(QStringLiteral("/usr/bin/sleep"), {QStringLiteral("30")});
    ASSERT_TRUE(old.waitForStarted());

    ::setenv("HALVORN_LEAK_CHECK", "must not pass", 1);
    // The old process sleeps for 30 seconds and the exit wait is longer still, which keeps the
    // script alive in its first wait while its session, environment and descriptors are inspected.
    const pid_t script = launch(static_cast<qint32>(old.processId()), false,
                                {{QStringLiteral("HALVORN_EXIT_WAIT"), QStringLiteral("100")},
                                 {QStringLiteral("LANG"), QStringLiteral("C.UTF-8")}});
    ::unsetenv("HALVORN_LEAK_CHECK");
    ::close(sentinel);

    // Only a session leader has a session id equal to its own pid.
    EXPECT_EQ(::getsid(script), script) << "a session of its own";
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(versionFolder + QStringLiteral("/update-helper.sh")).constData(), &st), 0);
    // The mask includes the set-id and sticky bits, so the script must be open to its owner alone
    // and carry none of those.
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    EXPECT_EQ(UpdaterTest::readFile(versionFolder + QStringLiteral("/update-helper.sh")), QByteArray(UpdateHelper::script));

    // The environment reads empty while the new process is still being set up.
    QByteArray environ;
    // At most 1000 tries with a pause of one millisecond each, so about a second before the
    // comparison below fails on an empty list.
    for (int attempt = 0; attempt < 1000 && environ.isEmpty(); ++attempt) {
        environ = UpdaterTest::readFile(QStringLiteral("/proc/%1/environ").arg(script));
        if (environ.isEmpty())
            QThread::usleep(1000);
    }
    QStringList environment;
    // Entries end in a zero byte, so the split leaves an empty piece after the last one.
    for (const QByteArray& entry : environ.split('\0'))
        if (!entry.isEmpty())
            environment << QString::fromUtf8(entry);
    // The order of an environment means nothing; sorting lets it be compared with the alphabetical
    // list below.
    environment.sort();
    EXPECT_EQ(environment, (QStringList{QStringLiteral("HALVORN_EXIT_WAIT=100"), QStringLiteral("HALVORN_OPEN=") + opener,
                                        QStringLiteral("LANG=C.UTF-8"), QStringLiteral("LOG=") + log,
                                        QStringLiteral("PATH=/usr/bin:/bin:/usr/sbin:/sbin")}));

    const QDir fds(QStringLiteral("/proc/%1/fd").arg(script));
    // QDir::System is needed for entries that lead to something other than a plain file or folder,
    // such as the device /dev/null.
    for (const QString& fd : fds.entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot)) {
        const QString target = QFile::symLinkTarget(fds.filePath(fd));
        if (fd.toInt() <= 2) {
            EXPECT_EQ(target, QStringLiteral("/dev/null")) << fd.toStdString();
        } else {
            // The shell's own descriptors (its script, pipes of command substitutions) come and go.
            EXPECT_NE(target, dir.filePath(QStringLiteral("sentinel")));
        }
    }
    ::kill(script, SIGKILL);
    // The script is our child, so this also reaps it and leaves no zombie.
    EXPECT_TRUE(UpdaterTest::waitForEnd(script, 5s));
    old.kill();
    old.waitForFinished();
}

TEST_F(HelperRun, OldProcessGoneMarkerAppearsNothingRolledBack)
{
    for (const bool reopen : {false, true}) {
        // Both rounds share these two files. Calls left in the log would be counted again, and a
        // marker left behind would confirm the second round before its opener had run.
        QFile::remove(log);
        QFile::remove(marker);
        const pid_t script = launch(endedPid(), reopen, {{QStringLiteral("CONFIRM"), marker}});
        EXPECT_TRUE(UpdaterTest::waitForEnd(script, 10s));
        // Exactly one call: a rollback would add a second list and fail the comparison.
        EXPECT_EQ(calls(), QList<QStringList>{afterUpdate(reopen)});
    }
}

TEST_F(HelperRun, NoMarkerInTimeEndsTheInstalledCopiesAndOpensThePreviousOne)
{
    // Stands for a new version that starts but never confirms itself.
    QProcess hanging;
    hanging.start(installed + QStringLiteral("/Contents/MacOS/Halvorn"), {QStringLiteral("30")});
    QProcess decoy; // named Halvorn too, but another bundle's executable
    const QString decoyExe = dir.filePath(QStringLiteral("Other.app/Contents/MacOS/Halvorn"));
    QDir().mkpath(QFileInfo(decoyExe).path());
    QFile::copy(QStringLiteral("/usr/bin/sleep"), decoyExe);
    decoy.start(decoyExe, {QStringLiteral("30")});
    ASSERT_TRUE(hanging.waitForStarted() && decoy.waitForStarted());

    // CONFIRM is not set, so nothing writes the marker, and a wait of 0 brings the rollback on
    // without a real delay.
    const pid_t script = launch(endedPid(), false, {{QStringLiteral("HALVORN_MARKER_WAIT"), QStringLiteral("0")}});
    EXPECT_TRUE(UpdaterTest::waitForEnd(script, 15s));
    EXPECT_EQ(calls(), (QList<QStringList>{afterUpdate(false), rollback()}));
    EXPECT_TRUE(hanging.waitForFinished(5000));
    // QProcess reports death by a signal as CrashExit; a sleep that ran out its 30 seconds would
    // be a NormalExit.
    EXPECT_EQ(hanging.exitStatus(), QProcess::CrashExit) << "ended by a signal";
    // The decoy shares the file name and differs only in its path, so a script that picked its
    // victims by name would have ended it too.
    EXPECT_EQ(decoy.state(), QProcess::Running);
    decoy.kill();
    decoy.waitForFinished();
}

TEST_F(HelperRun, AnOldProcessThatOutstaysTheExitWaitIsEndedOnlyWhenItRunsTheApplication)
{
    // After the swap the old process runs what now lies in the previous bundle.
    QProcess old;
    old.start(previous + QStringLiteral("/Contents/MacOS/Halvorn"), {QStringLiteral("30")});
    ASSERT_TRUE(old.waitForStarted());
    pid_t script = launch(static_cast<qint32>(old.processId()), false,
                          {{QStringLiteral("HALVORN_EXIT_WAIT"), QStringLiteral("0")}, {QStringLiteral("CONFIRM"), marker}});
    // Well below the 30 seconds of the sleep, so an end within this time is the script's doing.
    EXPECT_TRUE(old.waitForFinished(8000));
    EXPECT_EQ(old.exitStatus(), QProcess::CrashExit);
    EXPECT_TRUE(UpdaterTest::waitForEnd(script, 10s));
    // Ending the old process does not stop the update: the new version is still opened, and once
    // it has confirmed nothing is rolled back.
    EXPECT_EQ(calls(), QList<QStringList>{afterUpdate(false)});

    // A process that is not the application (the pid was reused) is left alone; the script goes on.
    QFile::remove(log);
    QFile::remove(marker);
    QProcess stranger;
    stranger.start(QStringLiteral("/usr/bin/sleep"), {QStringLiteral("30")});
    ASSERT_TRUE(stranger.waitForStarted());
    script = launch(static_cast<qint32>(stranger.processId()), false,
                    {{QStringLiteral("HALVORN_EXIT_WAIT"), QStringLiteral("0")}, {QStringLiteral("CONFIRM"), marker}});
    // The stranger outlives this limit, so the script can end in time only by giving up the wait
    // for it.
    EXPECT_TRUE(UpdaterTest::waitForEnd(script, 10s));
    EXPECT_EQ(calls(), QList<QStringList>{afterUpdate(false)});
    EXPECT_EQ(stranger.state(), QProcess::Running);
    stranger.kill();
    stranger.waitForFinished();
}

// A version that confirms itself on its way out (an orderly quit writes the marker) must not get to:
// once the script has decided to roll back, the version is killed outright.
TEST_F(HelperRun, TheRollbackKillsSoAVersionCannotConfirmOnItsWayOut)
{
    // A shell takes the place of sleep because this version has to react to a signal.
    placeExecutable(installed, QStringLiteral("Halvorn"), QStringLiteral("/bin/sh"));
    QProcess late;
    // With "sh -c" the argument after the command becomes $0, here the marker's path. On SIGTERM
    // the trap would write the marker and exit with 0, while SIGKILL cannot be trapped. A shell
    // runs a trap only after its current command has ended, hence the short sleeps.
    late.start(installed + QStringLiteral("/Contents/MacOS/Halvorn"),
               {QStringLiteral("-c"), QStringLiteral("trap ': > \"$0\"; exit 0' TERM; while :; do sleep 0.05; done"), marker});
    ASSERT_TRUE(late.waitForStarted());

    const pid_t script = launch(endedPid(), false, {{QStringLiteral("HALVORN_MARKER_WAIT"), QStringLiteral("0")}});
    EXPECT_TRUE(UpdaterTest::waitForEnd(script, 15s));
    EXPECT_TRUE(late.waitForFinished(5000));
    // Tells the two signals apart: the trap's "exit 0" after SIGTERM would show as a NormalExit.
    EXPECT_EQ(late.exitStatus(), QProcess::CrashExit);
    EXPECT_FALSE(QFileInfo::exists(marker)) << "confirmed after the rollback was decided";
    EXPECT_EQ(calls(), (QList<QStringList>{afterUpdate(false), rollback()}));
}

// The executable is the one the bundle's Info.plist names, for starting the new version and for
// finding the copies a rollback ends.
TEST_F(HelperRun, TheExecutableIsTheOneTheInfoPlistNames)
{
    // The blank in the name also catches an unquoted use of it in the script.
    const QString name = QStringLiteral("Halvorn Beta");
    placeExecutable(installed, name);
    // With the copy from SetUp gone, a script that assumed the usual name would find no
    // executable.
    QFile::remove(installed + QStringLiteral("/Contents/MacOS/Halvorn"));
    QProcess hanging;
    hanging.start(installed + QStringLiteral("/Contents/MacOS/") + name, {QStringLiteral("30")});
    ASSERT_TRUE(hanging.waitForStarted());
    pid_t script = launch(endedPid(), false, {{QStringLiteral("HALVORN_MARKER_WAIT"), QStringLiteral("0")}});
    EXPECT_TRUE(UpdaterTest::waitForEnd(script, 15s));
    EXPECT_TRUE(hanging.waitForFinished(5000));
    EXPECT_EQ(hanging.exitStatus(), QProcess::CrashExit);

    // Without an opener the script starts the executable itself; this one records how and confirms.
    const QString started = dir.filePath(QStringLiteral("started"));
    UpdaterTest::writeFile(dir.filePath(QStringLiteral("recorder")),
                           "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"$STARTED\"\n: > \"$CONFIRM\"\n");
    ::chmod(QFile::encodeName(dir.filePath(QStringLiteral("recorder"))).constData(), 0755);
    placeExecutable(installed, name, dir.filePath(QStringLiteral("recorder")));
    ::chmod(QFile::encodeName(installed + QStringLiteral("/Contents/MacOS/") + name).constData(), 0755);
    // Calls the helper directly, since the fixture's launch() always sets HALVORN_OPEN and the
    // point here is to go without it.
    script = UpdateHelper::launch({endedPid(), installed, previous, marker, true}, versionFolder,
                                  {{QStringLiteral("STARTED"), started},
                                   {QStringLiteral("CONFIRM"), marker},
                                   {QStringLiteral("HALVORN_MARKER_WAIT"), QStringLiteral("10")}});
    EXPECT_TRUE(UpdaterTest::waitForEnd(script, 15s));
    // Started directly, the executable gets its own flags alone, without the "-n", bundle path and
    // "--args" meant for an opener.
    EXPECT_EQ(UpdaterTest::readFile(started), "--after-update\n--reopen-window\n");
}

TEST_F(HelperRun, AFailedWriteStartsNothing)
{
    try {
        // The folder does not exist, so the script cannot be stored there. A return without an
        // exception fails the test as well.
        UpdateHelper::launch({1, installed, previous, marker, false}, dir.filePath(QStringLiteral("missing/folder")), {});
        FAIL() << "no error";
    } catch (const UpdateHelper::LaunchError& error) {
        EXPECT_EQ(error.kind, UpdateHelper::LaunchError::Kind::write);
    }
}

} // namespace
