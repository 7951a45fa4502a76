/*
 * Runs the desktop effects against real tools and reads back what those tools did. A shell script
 * placed first on PATH records calls to xdg-open, a small Python service on the session bus
 * records reveal requests, and login entries go through desktop-file-validate and gio. The
 * recorders append to log files that the tests wait on with `waitForFile`, since the programs run
 * as separate processes. PATH and XDG_CONFIG_HOME belong to the whole test process, so a recorder
 * or fixture sets them before the effect is called and puts them back afterwards.
 */
#include "PlatformDesktop/DesktopEffects.h"

#include "FileWaiting.h"

#include <TestSupport/Oracle.h>

#include <QDBusConnection>
#include <QDir>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <memory>

using namespace Platform::Desktop;

namespace {

// Writes every run's arguments, one per line, then "end", to <log>.
QString writeRecorder(const QString& path, const QString& log)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile script(path);
    script.open(QIODevice::WriteOnly);
    // One redirection covers the whole group, and "end" comes last, so a log that holds "end"
    // holds that run's arguments too. The log path sits in single quotes in the script and so must
    // not contain one itself.
    script.write(QStringLiteral("#!/bin/sh\n"
                                "{ echo \"count=$#\"; for a in \"$@\"; do printf 'arg=%s\\n' \"$a\"; done; echo end; } >> '%1'\n")
                     .arg(log)
                     .toUtf8());
    // Closed before anyone runs it: this flushes the text, and Linux refuses to execute a file
    // that is still open for writing.
    script.close();
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ExeGroup |
                                    QFile::ReadGroup | QFile::ExeOther | QFile::ReadOther);
    return path;
}

// A recording xdg-open first on PATH for the life of the value.
class RecordingOpener {
public:
    RecordingOpener() : m_path(qgetenv("PATH"))
    {
        m_log = QDir(m_dir.path()).filePath(QStringLiteral("opened.log"));
        writeRecorder(QDir(m_dir.path()).filePath(QStringLiteral("bin/xdg-open")), m_log);
        // The old PATH stays behind the new folder, so the other programs are still found; only
        // xdg-open is shadowed.
        qputenv("PATH", (QDir(m_dir.path()).filePath(QStringLiteral("bin")) + u':').toLocal8Bit() + m_path);
    }
    // The body runs before the members are destroyed, so PATH no longer names the folder when
    // `m_dir` removes it.
    ~RecordingOpener() { qputenv("PATH", m_path); }

    // Waits for `runs` runs; their argument lists.
    QList<QStringList> runs(int expected) const
    {
        // A timeout is not reported here: the list just comes out shorter, and the caller's check
        // of its size fails. More runs than expected are returned as well.
        waitForFile(m_log, [&] { return readAll(m_log).count("end\n") >= expected; });
        QList<QStringList> result;
        QStringList current;
        // "count=" lines match neither branch and are passed over. An empty argument is logged as
        // "arg=", which is not an empty line, so it survives the split and comes out as an empty
        // string.
        for (const QString& line : QString::fromUtf8(readAll(m_log)).split(u'\n', Qt::SkipEmptyParts)) {
            if (line == u"end") {
                result.append(current);
                current.clear();
            } else if (line.startsWith(QStringLiteral("arg="))) {
                current.append(line.mid(4));
            }
        }
        return result;
    }

private:
    QTemporaryDir m_dir;
    QByteArray m_path;
    QString m_log;
};

TEST(OpenURL, OnlyHttpsAddressesReachXdgOpenAsOneArgument)
{
    const RecordingOpener opener;
    SystemDesktopEffects effects(QStringLiteral("test-app"), QStringLiteral("Test App"));
    for (const char* refused : {"http://example.com/", "file:///etc/passwd", "javascript:alert(1)", "https://",
                                "ftp://example.com/x", "HALVORN:do", "--help", ""})
        EXPECT_FALSE(effects.openURL(QUrl(QString::fromLatin1(refused)))) << refused;
    // The space, quotes, "&" and "$(id)" would each be split or expanded if a shell saw the
    // address unquoted. It has to arrive as one argument in encoded form, with the space as %20
    // and the quotes as %22.
    const QUrl page(QStringLiteral("https://example.com/help/a b?q=\"x\"&y=$(id)#top"));
    ASSERT_TRUE(effects.openURL(page));
    const auto runs = opener.runs(1);
    ASSERT_EQ(runs.size(), 1);
    EXPECT_EQ(runs.front(), QStringList{page.toString(QUrl::FullyEncoded)});
}

// A stand-in file manager on the session bus that records the items it is asked to show.
class FakeFileManager {
public:
    // Blocks until the service has announced itself or failed to; `ready()` tells which.
    explicit FakeFileManager(const QString& log)
    {
        // Python's errors appear in the test output, while standard output stays readable here for
        // the "ready" line.
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        // With `-c`, sys.argv[0] is "-c" itself, so the log path is sys.argv[1]. "ready" is
        // printed only after the name is claimed and the object exported, and it is flushed
        // because Python buffers output that goes to a pipe.
        m_process.start(QStringLiteral("/usr/bin/python3"), {QStringLiteral("-c"), QStringLiteral(R"(
import sys, dbus, dbus.service, dbus.mainloop.glib
from gi.repository import GLib
dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
log = sys.argv[1]
class FileManager(dbus.service.Object):
    @dbus.service.method('org.freedesktop.FileManager1', in_signature='ass', out_signature='')
    def ShowItems(self, uris, startup):
        with open(log, 'a') as f:
            for uri in uris:
                f.write(uri + '\n')
bus = dbus.SessionBus()
name = dbus.service.BusName('org.freedesktop.FileManager1', bus)
FileManager(bus, '/org/freedesktop/FileManager1')
print('ready', flush=True)
GLib.MainLoop().run()
)"), log});
        m_process.waitForStarted(10000);
        // Output may come in pieces, so it is gathered until the word is complete. The wait
        // returns false on a timeout or when the process ends, which stops the loop with `ready()`
        // still false.
        while (!m_output.contains("ready") && m_process.waitForReadyRead(10000))
            m_output += m_process.readAllStandardOutput();
    }
    ~FakeFileManager()
    {
        // The GLib loop has no way out of its own. Once the process is gone its bus connection
        // closes and the bus drops the name, so a later test does not meet this service.
        m_process.kill();
        m_process.waitForFinished(10000);
    }
    bool ready() const { return m_output.contains("ready"); }

private:
    QProcess m_process;
    QByteArray m_output;
};

class RevealFile : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A skip in SetUp also keeps the test body from running.
        if (!QDBusConnection::sessionBus().isConnected())
            GTEST_SKIP() << "needs a session bus: run through scripts/with-test-session.sh";
        QDir().mkpath(QDir(m_dir.path()).filePath(QStringLiteral("My Files")));
        // The space and "#" need encoding in a URI: the name becomes "report%20%231.txt", while a
        // bare "#" would begin a fragment and cut the file name short.
        m_file = QDir(m_dir.path()).filePath(QStringLiteral("My Files/report #1.txt"));
        QFile file(m_file);
        file.open(QIODevice::WriteOnly);
    }
    QTemporaryDir m_dir;
    QString m_file;
};

TEST_F(RevealFile, AFileManagerOnTheBusGetsTheFilesURI)
{
    const RecordingOpener opener;
    const QString log = QDir(m_dir.path()).filePath(QStringLiteral("shown.log"));
    const FakeFileManager manager(log);
    ASSERT_TRUE(manager.ready());
    SystemDesktopEffects effects(QStringLiteral("test-app"), QStringLiteral("Test App"));
    ASSERT_TRUE(effects.revealFile(m_file));
    // The file exists as soon as Python opens it, before the text is written, so the wait is for
    // the closing newline.
    ASSERT_TRUE(waitForFile(log, [&] { return readAll(log).endsWith('\n'); }));
    EXPECT_EQ(QString::fromUtf8(readAll(log)), QUrl::fromLocalFile(m_file).toString(QUrl::FullyEncoded) + u'\n');
}

TEST_F(RevealFile, WithoutAFileManagerTheFolderIsOpened)
{
    const RecordingOpener opener;
    SystemDesktopEffects effects(QStringLiteral("test-app"), QStringLiteral("Test App"));
    ASSERT_TRUE(effects.revealFile(m_file));
    const auto runs = opener.runs(1);
    ASSERT_EQ(runs.size(), 1);
    // The argument is the URI of the folder that holds the file, not of the file itself.
    EXPECT_EQ(runs.front(),
              QStringList{QUrl::fromLocalFile(QDir(m_dir.path()).filePath(QStringLiteral("My Files"))).toString(QUrl::FullyEncoded)});
}

class LoginItem : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_config = qgetenv("XDG_CONFIG_HOME");
        qputenv("XDG_CONFIG_HOME", QDir(m_dir.path()).filePath(QStringLiteral("config")).toLocal8Bit());
    }
    // If the variable was unset it comes back empty, which the XDG base directory rules treat the
    // same way.
    void TearDown() override { qputenv("XDG_CONFIG_HOME", m_config); }
    QTemporaryDir m_dir;
    QByteArray m_config;
};

TEST_F(LoginItem, TheWrittenEntryIsValidAndStartsTheProgramWithoutArguments)
{
    const QString log = QDir(m_dir.path()).filePath(QStringLiteral("started.log"));
    // No "%" here: GLib checks that the program exists before it expands the "%%" that stands for it.
    const QString program = writeRecorder(
        QDir(m_dir.path()).filePath(QStringLiteral("Apps/My \"Best\" $HOME 'App' \\ `x`/run me")), log);
    SystemDesktopEffects effects(QStringLiteral("test-app"), QStringLiteral("Test App"));
    ASSERT_EQ(effects.setLoginItem(program), std::nullopt);
    const QString entry = effects.loginItemPath();
    EXPECT_EQ(entry, QDir(m_dir.path()).filePath(QStringLiteral("config/autostart/test-app.desktop")));

    const auto validated = TestSupport::run(QStringLiteral("desktop-file-validate"), {entry});
    // The validator can print warnings and still exit with 0, so its output must be empty as well.
    EXPECT_EQ(validated.exitCode, 0) << validated.out.toStdString() << validated.err.toStdString();
    EXPECT_TRUE(validated.out.isEmpty()) << validated.out.toStdString();

    const auto launched = TestSupport::run(QStringLiteral("gio"), {QStringLiteral("launch"), entry});
    ASSERT_EQ(launched.exitCode, 0) << launched.err.toStdString();
    // The launched program is a process of its own and may still be writing when gio has returned.
    ASSERT_TRUE(waitForFile(log, [&] { return readAll(log).contains("end\n"); }));
    // A count of 0 shows that the path stayed whole: split at its space, "me" would have arrived
    // as an argument.
    EXPECT_EQ(readAll(log), QByteArray("count=0\nend\n"));
}

// GLib looks for the program before it reads "%%" as "%", so a path with a percent sign goes through
// env, which GLib finds, and the path follows as an argument.
TEST_F(LoginItem, APathWithAPercentSignIsStartedToo)
{
    const QString log = QDir(m_dir.path()).filePath(QStringLiteral("started.log"));
    const QString program = writeRecorder(QDir(m_dir.path()).filePath(QStringLiteral("Apps/100% \"sure\"/run me")), log);
    SystemDesktopEffects effects(QStringLiteral("test-app"), QStringLiteral("Test App"));
    ASSERT_EQ(effects.setLoginItem(program), std::nullopt);
    const QString entry = effects.loginItemPath();

    const auto validated = TestSupport::run(QStringLiteral("desktop-file-validate"), {entry});
    EXPECT_EQ(validated.exitCode, 0) << validated.out.toStdString() << validated.err.toStdString();
    EXPECT_TRUE(validated.out.isEmpty()) << validated.out.toStdString();

    const auto launched = TestSupport::run(QStringLiteral("gio"), {QStringLiteral("launch"), entry});
    ASSERT_EQ(launched.exitCode, 0) << launched.err.toStdString();
    ASSERT_TRUE(waitForFile(log, [&] { return readAll(log).contains("end\n"); }));
    // Although the entry starts env, env takes the path as the program to run, so the script
    // itself still sees no arguments.
    EXPECT_EQ(readAll(log), QByteArray("count=0\nend\n"));
}

TEST_F(LoginItem, ASecondCallReplacesTheEntry)
{
    SystemDesktopEffects effects(QStringLiteral("test-app"), QStringLiteral("Test App"));
    // The two programs are only written into the entry, not started, so they need not exist.
    ASSERT_EQ(effects.setLoginItem(QStringLiteral("/opt/one/app")), std::nullopt);
    ASSERT_EQ(effects.setLoginItem(QStringLiteral("/opt/two/app")), std::nullopt);
    const QString text = QString::fromUtf8(readAll(effects.loginItemPath()));
    // The newlines on both sides pin the whole line: the path is unquoted and nothing follows it.
    EXPECT_TRUE(text.contains(QStringLiteral("\nExec=/opt/two/app\n"))) << text.toStdString();
    EXPECT_FALSE(text.contains(QStringLiteral("/opt/one")));
    // One file in the folder means that neither a second entry nor a temporary file was left
    // behind.
    EXPECT_EQ(QDir(QFileInfo(effects.loginItemPath()).absolutePath()).entryList(QDir::Files).size(), 1);
}

TEST_F(LoginItem, FailuresGoBackToTheCaller)
{
    SystemDesktopEffects effects(QStringLiteral("test-app"), QStringLiteral("Test App"));
    EXPECT_NE(effects.setLoginItem(QStringLiteral("relative/app")), std::nullopt);
    // A line break would end the Exec line and let the rest of the path be read as a line of its
    // own.
    EXPECT_NE(effects.setLoginItem(QStringLiteral("/opt/line\nbreak")), std::nullopt);
    // A file where the autostart folder should be.
    QDir().mkpath(QDir(m_dir.path()).filePath(QStringLiteral("config")));
    // A plain file blocks the folder even for root, whom missing write permission would not stop.
    QFile blocker(QDir(m_dir.path()).filePath(QStringLiteral("config/autostart")));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    EXPECT_NE(effects.setLoginItem(QStringLiteral("/opt/app")), std::nullopt);
}

TEST(DesktopExecValue, QuotesAndEscapesByTheDesktopEntryRules)
{
    EXPECT_EQ(desktopExecValue(QStringLiteral("/usr/bin/app")), QStringLiteral("/usr/bin/app"));
    EXPECT_EQ(desktopExecValue(QStringLiteral("/my apps/app")), QStringLiteral("\"/my apps/app\""));
    // Two layers of escaping: quoting turns $ into \$, then the rules for string values double the
    // backslash, so the file holds "/a\\$b" with its quotes.
    EXPECT_EQ(desktopExecValue(QStringLiteral("/a$b")), QStringLiteral("\"/a\\\\$b\""));
    // The percent sign is doubled because a single one starts a field code, and the env prefix
    // comes with it.
    EXPECT_EQ(desktopExecValue(QStringLiteral("/100%")), QStringLiteral("/usr/bin/env /100%%"));
    // env would take it for a variable to set.
    EXPECT_EQ(desktopExecValue(QStringLiteral("/100%/a=b")), std::nullopt);
    // A tab is refused outright, even though it would be whitespace that quotes could hold.
    EXPECT_EQ(desktopExecValue(QStringLiteral("/a\tb")), std::nullopt);
}

} // namespace
