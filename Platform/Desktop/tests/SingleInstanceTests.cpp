#include "PlatformDesktop/SingleInstance.h"

#include "FileWaiting.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace Platform::Desktop;

namespace {

// A runtime folder of the test's own for the life of the value.
class SingleInstanceRuntime {
public:
    SingleInstanceRuntime() : m_saved(qgetenv("XDG_RUNTIME_DIR"))
    {
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(m_dir.path()));
    }
    ~SingleInstanceRuntime() { qputenv("XDG_RUNTIME_DIR", m_saved); }
    QString path(const QString& name) const { return m_dir.filePath(name); }

private:
    QTemporaryDir m_dir;
    QByteArray m_saved;
};

// An instance on its way out has closed its socket while the kernel still holds its lock for a moment.
// The launch that meets it takes over once the lock is free instead of waiting for a socket that will
// never come back.
TEST(SingleInstance, ALaunchThatMeetsAnInstanceOnItsWayOutBecomesTheInstance)
{
    SingleInstanceRuntime runtime;
    SingleInstance probe(QStringLiteral("halvorn-test"));
    const QString ready = runtime.path(QStringLiteral("locked"));
    QProcess leaving;
    // flock takes the lock, then runs the command through sh with no further arguments.
    leaving.start(QStringLiteral("flock"),
                  {probe.lockPath(), QStringLiteral("-c"), QStringLiteral("touch '%1'; sleep 1").arg(ready)});
    ASSERT_TRUE(leaving.waitForStarted());
    ASSERT_TRUE(waitForFile(ready, [&] { return QFile::exists(ready); }));

    SingleInstance launch(QStringLiteral("halvorn-test"));
    EXPECT_EQ(launch.start(std::chrono::milliseconds(0)), SingleInstance::Outcome::primary) << launch.error().toStdString();
    EXPECT_TRUE(QFile::exists(launch.socketPath()));
    leaving.waitForFinished();

    // And a later launch hands off to it.
    SingleInstance later(QStringLiteral("halvorn-test"));
    EXPECT_EQ(later.start(std::chrono::milliseconds(0)), SingleInstance::Outcome::handedOff);
}

} // namespace
