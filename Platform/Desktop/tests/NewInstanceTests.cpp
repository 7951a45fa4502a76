/*
 * Starts real processes through `startNewInstance` and checks what they inherit. A Python script
 * describes its own process in a JSON report, which the test reads once the process has ended and
 * compares with the returned pid and its own state. The test first spoils its own descriptors and
 * signal state, so that a clean child shows they were reset on the way.
 */
#include "PlatformDesktop/NewInstance.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <unistd.h>

using namespace Platform::Desktop;

namespace {

// Describes the process it runs in: its session, its open descriptors, its signal state, the
// marker and its arguments.
const char* const describeSelf = R"(
import json, os, signal, sys
out = sys.argv[1]
fds = sorted(int(n) for n in os.listdir('/proc/self/fd'))
info = {
    'pid': os.getpid(), 'sid': os.getsid(0), 'fds': fds,
    'blocked': sorted(int(s) for s in signal.pthread_sigmask(signal.SIG_BLOCK, [])),
    'usr2Default': signal.getsignal(signal.SIGUSR2) == signal.SIG_DFL,
    'marker': os.environ.get('PLATFORM_DESKTOP_PREDECESSOR_PID'), 'argv': sys.argv[2:],
}
# listdir itself opened one descriptor
info['fds'] = [fd for fd in fds if fd <= 2 or os.path.exists('/proc/self/fd/%d' % fd)]
with open(out + '.tmp', 'w') as f:
    json.dump(info, f)
os.rename(out + '.tmp', out)
)";

TEST(NewInstance, StartsDetachedInItsOwnSessionWithOnlyTheStandardDescriptors)
{
    QTemporaryDir dir;
    const QString report = QDir(dir.path()).filePath(QStringLiteral("report.json"));
    // A descriptor without close-on-exec that the new instance must not get, and the quit signals
    // blocked and ignored as the application has them.
    const int leaked = ::open("/dev/null", O_RDONLY);
    // Below 3 it would pass for a standard descriptor in the child's list and prove nothing.
    ASSERT_GE(leaked, 3);
    sigset_t quitSignals;
    sigemptyset(&quitSignals);
    sigaddset(&quitSignals, SIGHUP);
    sigset_t previousMask;
    // Blocked signals, like ignored ones, stay so across exec, so the child would inherit both
    // unless the start resets them.
    pthread_sigmask(SIG_BLOCK, &quitSignals, &previousMask);
    const auto previousUsr2 = std::signal(SIGUSR2, SIG_IGN);

    // The last two arguments would be split or expanded by a shell; they must arrive unchanged.
    const NewInstance started = startNewInstance(
        QStringLiteral("/usr/bin/python3"),
        {QStringLiteral("-c"), QString::fromLatin1(describeSelf), report, QStringLiteral("two words"), QStringLiteral("$HOME;*")});

    // Put back before the first assertion on the result, since a failing ASSERT leaves the
    // function and later tests would run with the altered signals.
    pthread_sigmask(SIG_SETMASK, &previousMask, nullptr);
    std::signal(SIGUSR2, previousUsr2);
    ::close(leaked);
    ASSERT_TRUE(started.pid.has_value()) << started.error.toStdString();
    // The script renames its finished report into place before it exits, so after this wait the
    // file is complete or absent.
    ASSERT_TRUE(waitForProcessEnd(*started.pid, std::chrono::seconds(20)));

    QFile file(report);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QJsonObject info = QJsonDocument::fromJson(file.readAll()).object();
    // The pid handed back must be that of the program itself, not of some process in between.
    EXPECT_EQ(info[QStringLiteral("pid")].toInteger(), *started.pid);
    // A session whose id equals the pid is led by that process, so it has a session of its own.
    EXPECT_EQ(info[QStringLiteral("sid")].toInteger(), *started.pid);
    EXPECT_NE(info[QStringLiteral("sid")].toInteger(), ::getsid(0));
    QList<qint64> fds;
    for (const auto value : info[QStringLiteral("fds")].toArray())
        fds.append(value.toInteger());
    // The script sorts the numbers and drops the descriptor that listing the folder opened, so the
    // order is fixed and `leaked` would show as an extra entry.
    EXPECT_EQ(fds, (QList<qint64>{0, 1, 2}));
    EXPECT_EQ(info[QStringLiteral("blocked")].toArray(), QJsonArray());
    EXPECT_TRUE(info[QStringLiteral("usr2Default")].toBool());
    // The marker carries the pid of the process that did the starting, here the test.
    EXPECT_EQ(info[QStringLiteral("marker")].toString(), QString::number(::getpid()));
    EXPECT_EQ(info[QStringLiteral("argv")].toArray(), (QJsonArray{QStringLiteral("two words"), QStringLiteral("$HOME;*")}));
}

TEST(NewInstance, AProgramThatCannotStartIsReported)
{
    // The failure must come back to the caller as a missing pid together with a message, not as
    // the pid of a child that ended at once.
    const NewInstance started = startNewInstance(QStringLiteral("/nonexistent/program"));
    EXPECT_FALSE(started.pid.has_value());
    EXPECT_FALSE(started.error.isEmpty());
}

} // namespace
