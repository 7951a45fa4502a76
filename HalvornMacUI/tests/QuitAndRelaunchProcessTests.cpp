/*
 * Runs a separate test application as a real process and checks how it ends or keeps running after
 * a signal, a user's quit, a second launch or a relaunch. The evidence is the process's state and
 * exit code, plus the text lines read back through TestApp. Launches made through one TestApp
 * share those lines, so a count or an index tells a later instance's line from an earlier one's.
 * Tests that send a signal wait for "ready" first, so that the signal reaches a running app.
 */
#include "TestAppProcess.h"

#include <PlatformDesktop/NewInstance.h>

#include <QFile>
#include <gtest/gtest.h>

#include <csignal>
#include <unistd.h>

namespace {

struct SignalCase {
    // Becomes the suffix of the test's name, so it must be unique and hold only letters, digits or
    // underscores.
    const char* name;
    int signal;
};

class SystemQuitSignal : public ::testing::TestWithParam<SignalCase> {};

TEST_P(SystemQuitSignal, EndsTheAppWithStatusZeroWithoutAsking)
{
    TestApp app;
    auto process = app.launch();
    ASSERT_TRUE(app.waitFor(QStringLiteral("ready")));
    ::kill(static_cast<pid_t>(process->processId()), GetParam().signal);
    ASSERT_TRUE(process->waitForFinished(20000));
    // Qt reports a process that dies of an unhandled signal as CrashExit, so a normal exit shows
    // that the app caught it.
    EXPECT_EQ(process->exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(process->exitCode(), 0);
    // Searched in the joined text because the line goes on after the word, as in "asked
    // answer=cancel"; a whole-line match would miss it.
    EXPECT_FALSE(app.lines().join(u'\n').contains(QStringLiteral("asked"))) << app.lines().join(u'\n').toStdString();
    EXPECT_TRUE(app.lines().contains(QStringLiteral("exit status=0")));
}

INSTANTIATE_TEST_SUITE_P(Signals, SystemQuitSignal,
                         ::testing::Values(SignalCase{"SIGTERM", SIGTERM}, SignalCase{"SIGHUP", SIGHUP},
                                           SignalCase{"SIGINT", SIGINT}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(QuitGuardProcess, AUserQuitAsksAndCancelKeepsTheAppRunning)
{
    TestApp app;
    auto process = app.launch({QStringLiteral("MACUI_TEST_ACTION=userquit"), QStringLiteral("MACUI_TEST_ANSWER=cancel")});
    ASSERT_TRUE(app.waitFor(QStringLiteral("ready")));
    EXPECT_TRUE(app.lines().contains(QStringLiteral("asked answer=cancel")));
    EXPECT_TRUE(app.lines().contains(QStringLiteral("still running")));
    EXPECT_EQ(process->state(), QProcess::Running);
    ::kill(static_cast<pid_t>(process->processId()), SIGTERM);
    // The answer is still set to cancel, so this exit also shows that a signal does not wait on
    // the question.
    ASSERT_TRUE(process->waitForFinished(20000));
    EXPECT_EQ(process->exitCode(), 0);

    // A TestApp of its own keeps this run's lines apart from those of the cancelled one.
    TestApp quitting;
    auto second = quitting.launch({QStringLiteral("MACUI_TEST_ACTION=userquit"), QStringLiteral("MACUI_TEST_ANSWER=quit")});
    ASSERT_TRUE(second->waitForFinished(20000));
    EXPECT_EQ(second->exitCode(), 0);
    EXPECT_TRUE(quitting.lines().contains(QStringLiteral("asked answer=quit")));
}

TEST(SingleInstanceProcess, ASecondLaunchHandsOverAndExitsZero)
{
    TestApp app;
    auto first = app.launch();
    ASSERT_TRUE(app.waitFor(QStringLiteral("ready")));
    auto second = app.launch();
    ASSERT_TRUE(second->waitForFinished(20000));
    EXPECT_EQ(second->exitCode(), 0);
    ASSERT_TRUE(app.waitFor(QStringLiteral("reopen")));
    EXPECT_TRUE(app.waitFor(QStringLiteral("handed-off")));
    // Counted only after both lines have arrived, so one launch must give exactly one reopen.
    EXPECT_EQ(app.lines().count(QStringLiteral("reopen")), 1);
    EXPECT_EQ(first->state(), QProcess::Running);
    ::kill(static_cast<pid_t>(first->processId()), SIGTERM);
    EXPECT_TRUE(first->waitForFinished(20000));
}

TEST(SingleInstanceProcess, ALockLeftByAKilledInstanceBlocksNothing)
{
    TestApp app;
    auto first = app.launch();
    ASSERT_TRUE(app.waitFor(QStringLiteral("ready")));
    ::kill(static_cast<pid_t>(first->processId()), SIGKILL);
    ASSERT_TRUE(first->waitForFinished(20000));
    // SIGKILL cannot be caught, so the lock file stays behind. Without it the next launch would
    // prove nothing.
    EXPECT_TRUE(QFile::exists(app.runtime() + QStringLiteral("/macui-test-app.lock")));
    auto next = app.launch();
    // The killed instance's "ready" is still among the lines, so the wait is for the second one.
    ASSERT_TRUE(app.waitFor(QStringLiteral("ready"), 2));
    EXPECT_EQ(next->state(), QProcess::Running);
    EXPECT_FALSE(app.lines().join(u'\n').contains(QStringLiteral("handed-off")));
    ::kill(static_cast<pid_t>(next->processId()), SIGTERM);
    EXPECT_TRUE(next->waitForFinished(20000));
}

TEST(RelaunchProcess, ANewInstanceOfTheSameProgramTakesOverAndTheOldEndsWithoutAsking)
{
    TestApp app;
    // With cancel as the answer, a question asked by mistake would keep the old instance alive and
    // fail the wait below.
    auto old = app.launch({QStringLiteral("MACUI_TEST_ACTION=relaunch"), QStringLiteral("MACUI_TEST_ANSWER=cancel")});
    // Read while the process runs: QProcess gives 0 once it has ended.
    const qint64 launchedPid = old->processId();
    ASSERT_TRUE(old->waitForFinished(20000));
    EXPECT_EQ(old->exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(old->exitCode(), 0);
    ASSERT_TRUE(app.waitFor(QStringLiteral("started"), 2)) << app.lines().join(u'\n').toStdString();
    const qint64 oldPid = app.field(QStringLiteral("started"), QStringLiteral("pid"), 0).toLongLong();
    const qint64 newPid = app.field(QStringLiteral("started"), QStringLiteral("pid"), 1).toLongLong();
    EXPECT_EQ(oldPid, launchedPid);
    ASSERT_NE(newPid, oldPid);
    EXPECT_EQ(app.field(QStringLiteral("started"), QStringLiteral("relaunched"), 1), QStringLiteral("1"));
    // A session id equal to its own pid makes the new instance a session leader, apart from the
    // old one's session.
    EXPECT_EQ(app.field(QStringLiteral("started"), QStringLiteral("sid"), 1).toLongLong(), newPid);
    // Only the standard streams are open, so no descriptor leaked over from the old instance.
    EXPECT_EQ(app.field(QStringLiteral("started"), QStringLiteral("fds"), 1), QStringLiteral("0,1,2"));
    EXPECT_EQ(QFile::symLinkTarget(QStringLiteral("/proc/%1/exe").arg(newPid)), QStringLiteral(HALVORN_MACUI_TEST_APP));
    EXPECT_FALSE(app.lines().join(u'\n').contains(QStringLiteral("asked")));
    EXPECT_FALSE(app.lines().join(u'\n').contains(QStringLiteral("handed-off")));

    // The new instance is the one a later launch hands over to.
    ASSERT_TRUE(app.waitFor(QStringLiteral("ready"), 2));
    auto later = app.launch();
    ASSERT_TRUE(later->waitForFinished(20000));
    EXPECT_TRUE(app.waitFor(QStringLiteral("reopen")));
    ::kill(static_cast<pid_t>(newPid), SIGTERM);
    // The old instance started this process, not a QProcess of the test, so its end is awaited by
    // pid.
    EXPECT_TRUE(Platform::Desktop::waitForProcessEnd(newPid, std::chrono::seconds(20)));
}

} // namespace
