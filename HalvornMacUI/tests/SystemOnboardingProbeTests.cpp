/*
 * Builds throwaway home folders on disk and checks what the setup probe reports for them: Full
 * Disk Access, mail health and mail download counts, written by ProbeChild::describe as one line.
 * The write helpers create the Messages and Mail files, either as real databases made by sqlite3
 * or as bytes that are none, and the probe then opens them. Permission cases may run the probe in
 * a child process under another user. The SourceHomeStart tests redirect HOME and the command-line
 * setting, then check which home LiveParts::live gives to the probe and the readers.
 */
#include "ProbeChild.h"

#include <HalvornMacUI/model/LiveParts.h>
#include <HalvornModel/AppFolders.h>
#include <HalvornReaders/SourceHome.h>
#include <PlatformDefaults/UserDefaults.h>

#include <TestSupport/Oracle.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <unistd.h>

using namespace Halvorn;

namespace {

const QString chatPath = QStringLiteral("Library/Messages/chat.db");
const QString indexPath = QStringLiteral("Library/Mail/V10/MailData/Envelope Index");

QString inHome(const QTemporaryDir& home, const QString& relative)
{
    return QDir(home.path()).filePath(relative);
}

void makeParent(const QString& path)
{
    // ASSERT_TRUE returns from this helper alone, so after a failure the caller still goes on; the
    // test is marked failed all the same.
    ASSERT_TRUE(QDir().mkpath(QFileInfo(path).absolutePath())) << path.toStdString();
}

void runSql(const QString& path, const QString& sql)
{
    makeParent(path);
    const auto result = TestSupport::sqlite(path, sql);
    ASSERT_EQ(result.exitCode, 0) << result.err.toStdString();
}

void writeChatDB(const QTemporaryDir& home)
{
    runSql(inHome(home, chatPath), QStringLiteral("CREATE TABLE message (ROWID INTEGER PRIMARY KEY, text TEXT);"
                                                  "INSERT INTO message (text) VALUES ('hello');"));
}

// Mail's index with one message per age in days (from the probe's clock), in an inbox.
void writeEnvelopeIndex(const QTemporaryDir& home, std::initializer_list<int> agesInDays)
{
    QString sql = QStringLiteral(
        "CREATE TABLE messages (ROWID INTEGER PRIMARY KEY, sender INTEGER, subject INTEGER, summary INTEGER,"
        "  mailbox INTEGER, date_received INTEGER);"
        "CREATE TABLE addresses (ROWID INTEGER PRIMARY KEY, address TEXT);"
        "CREATE TABLE subjects (ROWID INTEGER PRIMARY KEY, subject TEXT);"
        "CREATE TABLE mailboxes (ROWID INTEGER PRIMARY KEY, url TEXT);"
        "CREATE TABLE summaries (ROWID INTEGER PRIMARY KEY, summary TEXT);"
        "INSERT INTO mailboxes VALUES (1, 'imap://me%40example.com/INBOX');");
    // The insert names no ROWID, so SQLite numbers the rows 1, 2, 3 in the order of the ages.
    // writeMessageFile relies on those numbers.
    for (int age : agesInDays) {
        // Counted back from the clock the probe uses, so that an age means the same to both: age 1
        // gives nowSeconds - 86400.
        sql += QStringLiteral("INSERT INTO messages (mailbox, date_received) VALUES (1, %1);")
                   .arg(qint64(ProbeChild::nowSeconds) - qint64(age) * 86400);
    }
    runSql(inHome(home, indexPath), sql);
}

// The message file of the index row `rowID`, as Mail keeps it under the version folder.
void writeMessageFile(const QTemporaryDir& home, int rowID)
{
    // The file name carries the row's number, so row 3 is looked for as 3.emlx.
    const QString path =
        inHome(home, QStringLiteral("Library/Mail/V10/ACCOUNT/INBOX.mbox/Data/Messages/%1.emlx").arg(rowID));
    makeParent(path);
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("12\nSubject: hi\n\n");
}

void writeGarbage(const QString& path)
{
    makeParent(path);
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // SQLite expects its own header at the start of a file, so this one can be opened and read but
    // not queried as a database.
    file.write(QByteArray(4096, 'x'));
}

// A sqlite3 process holding chat.db open in WAL mode with its last rows not yet checkpointed.
class HeldWriter {
public:
    explicit HeldWriter(const QString& path)
    {
        makeParent(path);
        m_process.start(QStringLiteral("sqlite3"), {QStringLiteral("-batch"), path});
        EXPECT_TRUE(m_process.waitForStarted(10000));
        m_process.write("PRAGMA journal_mode=WAL;\n"
                        "CREATE TABLE message (ROWID INTEGER PRIMARY KEY, text TEXT);\n"
                        "INSERT INTO message (text) VALUES ('one'), ('two');\n"
                        ".print ready\n");
        QByteArray seen;
        // Output can arrive in pieces, so it is gathered until the marker printed after the last
        // insert is there. The loop also ends when nothing comes for ten seconds, and the check
        // below then fails.
        while (!seen.contains("ready") && m_process.waitForReadyRead(10000))
            seen += m_process.readAllStandardOutput();
        EXPECT_TRUE(seen.contains("ready"));
        // A non-empty -wal file shows that rows are still waiting outside chat.db, which is the
        // state the probe has to cope with.
        EXPECT_TRUE(QFileInfo(path + QStringLiteral("-wal")).size() > 0);
    }
    ~HeldWriter()
    {
        // End of input makes sqlite3 quit. As the last connection closes, SQLite normally moves
        // the rows into the main file, so the WAL state lasts no longer than this object.
        m_process.closeWriteChannel();
        m_process.waitForFinished(10000);
    }

private:
    QProcess m_process;
};

struct ProbeCase {
    const char* name;
    std::function<void(const QTemporaryDir&)> make;
    // mailDownload is recent messages / those whose file is there, or none when nothing could be
    // counted.
    const char* expected;
};

class LiveProbe : public ::testing::TestWithParam<ProbeCase> {};

TEST_P(LiveProbe, AnswersForTheHome)
{
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    GetParam().make(home);
    EXPECT_EQ(ProbeChild::describe(ProbeChild::probe(home.path())), QString::fromLatin1(GetParam().expected));
}

// A file that isn't there doesn't count against Full Disk Access, so the empty home reports 1; a
// file that is there but can't be read as a database gives 0. Mail health is judged apart: garbage
// in chat.db leaves it ok, while garbage in Mail's index lowers both.
INSTANTIATE_TEST_SUITE_P(
    Homes, LiveProbe,
    ::testing::Values(
        ProbeCase{"noLibraryFolder", [](const QTemporaryDir&) {},
                  "fullDiskAccess=1 mailHealth=notSetUp mailDownload=none"},
        ProbeCase{"chatDBOnly", [](const QTemporaryDir& h) { writeChatDB(h); },
                  "fullDiskAccess=1 mailHealth=notSetUp mailDownload=none"},
        ProbeCase{"mailOnly", [](const QTemporaryDir& h) { writeEnvelopeIndex(h, {1}); },
                  "fullDiskAccess=1 mailHealth=ok mailDownload=1/0"},
        ProbeCase{"both",
                  [](const QTemporaryDir& h) {
                      writeChatDB(h);
                      writeEnvelopeIndex(h, {1, 3, 20});
                      writeMessageFile(h, 1);
                      // Row 3 is the message 20 days old, outside the 14-day window, so its file
                      // must not raise the count: ages 1 and 3 make two recent messages and just
                      // row 1 of them has its file, hence 2/1.
                      writeMessageFile(h, 3);
                  },
                  "fullDiskAccess=1 mailHealth=ok mailDownload=2/1"},
        ProbeCase{"walChatDBHeldOpenByAWriter",
                  [](const QTemporaryDir& h) {
                      const HeldWriter writer(inHome(h, chatPath));
                      writeEnvelopeIndex(h, {1});
                      // The writer ends with this lambda, so the probe has to run here to meet the
                      // open WAL database. The check in the test body comes after the writer has
                      // closed.
                      EXPECT_TRUE(ProbeChild::probe(h.path()).hasFullDiskAccess());
                  },
                  "fullDiskAccess=1 mailHealth=ok mailDownload=1/0"},
        ProbeCase{"garbageInChatDB",
                  [](const QTemporaryDir& h) {
                      writeGarbage(inHome(h, chatPath));
                      writeEnvelopeIndex(h, {1});
                  },
                  "fullDiskAccess=0 mailHealth=ok mailDownload=1/0"},
        ProbeCase{"garbageInTheEnvelopeIndex",
                  [](const QTemporaryDir& h) {
                      writeChatDB(h);
                      writeGarbage(inHome(h, indexPath));
                  },
                  "fullDiskAccess=0 mailHealth=noAccess mailDownload=none"},
        ProbeCase{"folderInPlaceOfTheEnvelopeIndex",
                  [](const QTemporaryDir& h) {
                      writeChatDB(h);
                      // A folder exists under the name but can't be opened as a database, so it
                      // counts as no access rather than as Mail not set up.
                      QDir().mkpath(inHome(h, indexPath));
                  },
                  "fullDiskAccess=0 mailHealth=noAccess mailDownload=none"},
        ProbeCase{"mailWithNothingIn14Days",
                  [](const QTemporaryDir& h) {
                      writeChatDB(h);
                      // Both ages lie beyond 14 days: the count works and gives 0/0, unlike none.
                      writeEnvelopeIndex(h, {15, 40});
                  },
                  "fullDiskAccess=1 mailHealth=nothingFound mailDownload=0/0"},
        // A database without Mail's tables: readable, so access is there, but nothing can be counted.
        ProbeCase{"downloadCountFails",
                  [](const QTemporaryDir& h) {
                      writeChatDB(h);
                      runSql(inHome(h, indexPath), QStringLiteral("CREATE TABLE other (x);"));
                  },
                  "fullDiskAccess=1 mailHealth=formatNotRecognised mailDownload=none"}),
    [](const auto& info) { return std::string(info.param.name); });

// What the probe answers when the files are closed to the process. As root, mode bits deny nothing,
// so the probe runs in a child as the unprivileged user "nobody".
QString describeAsUnprivileged(const QTemporaryDir& home)
{
    if (::geteuid() != 0)
        return ProbeChild::describe(ProbeChild::probe(home.path()));
    // A QTemporaryDir is created for its owner alone, so without this the child's user could not
    // even enter it.
    QFile::setPermissions(home.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadOther |
                                           QFile::ExeOther | QFile::ReadGroup | QFile::ExeGroup);
    // Starts this test program again with ProbeChild::flag and the home, and takes its output as
    // the description. Clearing the groups matters because supplementary groups kept from root
    // could still grant access.
    const auto result = TestSupport::run(
        QStringLiteral("setpriv"),
        {QStringLiteral("--reuid=65534"), QStringLiteral("--regid=65534"), QStringLiteral("--clear-groups"),
         QCoreApplication::applicationFilePath(), QString::fromLatin1(ProbeChild::flag), home.path()});
    // Not an ASSERT, which can't be used in a function that returns a value.
    EXPECT_EQ(result.exitCode, 0) << result.err.toStdString();
    return QString::fromUtf8(result.out);
}

void openTo(const QString& path, QFile::Permissions permissions)
{
    ASSERT_TRUE(QFile::setPermissions(path, permissions)) << path.toStdString();
}

constexpr QFile::Permissions everyoneMayRead = QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther;
// A folder needs the execute bit before anything inside it can be reached.
constexpr QFile::Permissions everyoneMayEnter = everyoneMayRead | QFile::ExeOwner | QFile::ExeGroup | QFile::ExeOther;

// Everything under the home open to all, as a user's files would be to that user.
void openEverything(const QTemporaryDir& home)
{
    const QString root = home.path();
    std::function<void(const QString&)> walk = [&](const QString& folder) {
        // Opened before it is listed, since the second call in a case can meet a folder that is
        // still closed.
        openTo(folder, everyoneMayEnter);
        // Leaving out . and .. keeps the walk from running in circles.
        for (const QFileInfo& entry : QDir(folder).entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden)) {
            if (entry.isDir())
                walk(entry.filePath());
            else
                openTo(entry.filePath(), everyoneMayRead);
        }
    };
    walk(root);
}

TEST(LiveProbe, FilesTheUserMayNotReadMeanNoAccess)
{
    struct Case {
        const char* name;
        // The part of the home that is closed: chat.db itself, or the folder around it.
        QString closed;
        const char* expected;
    };
    // The last row closes nothing: it shows that the change of user alone doesn't cost access.
    const Case cases[] = {
        {"chatDBClosed", chatPath, "fullDiskAccess=0 mailHealth=ok mailDownload=1/0"},
        {"messagesFolderClosed", QStringLiteral("Library/Messages"), "fullDiskAccess=0 mailHealth=ok mailDownload=1/0"},
        {"envelopeIndexClosed", indexPath, "fullDiskAccess=0 mailHealth=noAccess mailDownload=none"},
        {"mailFolderClosed", QStringLiteral("Library/Mail"), "fullDiskAccess=0 mailHealth=noAccess mailDownload=none"},
        {"nothingClosed", QString(), "fullDiskAccess=1 mailHealth=ok mailDownload=1/0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir home;
        writeChatDB(home);
        writeEnvelopeIndex(home, {1});
        openEverything(home);
        if (!c.closed.isEmpty())
            openTo(inHome(home, c.closed), QFile::ReadOwner | QFile::WriteOwner);
        EXPECT_EQ(describeAsUnprivileged(home), QString::fromLatin1(c.expected));
        // Let the temporary folder be removed again.
        openEverything(home);
    }
}

TEST(LiveProbe, ICloudIsTheAccountQuerysAnswer)
{
    bool signedIn = false;
    int asked = 0;
    // The query captures by reference, so the answer can change between two calls. A count of 2
    // shows that the probe asks again each time and keeps no copy.
    const SystemOnboardingProbe probe(QDir::tempPath(), std::make_shared<DemoProbe::Granted>(), [&] {
        ++asked;
        return signedIn;
    });
    EXPECT_FALSE(probe.hasICloud());
    signedIn = true;
    EXPECT_TRUE(probe.hasICloud());
    EXPECT_EQ(asked, 2);
    const SystemOnboardingProbe withoutQuery(QDir::tempPath(), std::make_shared<DemoProbe::Granted>(), {});
    // Calling an empty std::function would throw, so a missing query has to be handled as not
    // signed in.
    EXPECT_FALSE(withoutQuery.hasICloud());
}

// A user's home and, beside it, the copy of another computer's home that "SourceHomePath" names on
// the command line, as the application reads them at a live start.
class SourceHomeStart : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(root.isValid());
        // Environment and working folder belong to the whole process, so they are kept here before
        // being changed.
        m_oldHome = qgetenv("HOME");
        m_oldConfig = qgetenv("XDG_CONFIG_HOME");
        m_oldWorkingFolder = QDir::currentPath();
        QDir().mkpath(path(QStringLiteral("home/.config")));
        qputenv("HOME", path(QStringLiteral("home")).toUtf8());
        qputenv("XDG_CONFIG_HOME", path(QStringLiteral("home/.config")).toUtf8());
    }
    void TearDown() override
    {
        // The arguments are process-wide too, and a setting left behind would redirect later
        // tests.
        Platform::UserDefaults::setArguments({});
        qputenv("HOME", m_oldHome);
        qputenv("XDG_CONFIG_HOME", m_oldConfig);
        // A test may work in the temporary root, which goes with the fixture.
        QDir::setCurrent(m_oldWorkingFolder);
    }

    QString path(const QString& relative) const { return QDir(root.path()).filePath(relative); }

    LiveParts startWith(const QString& setting)
    {
        // The arguments take the form of a command line: program name, then -key and value. They
        // have to be set before LiveParts::live, which reads the setting while building the parts.
        Platform::UserDefaults::setArguments(
            {QStringLiteral("Halvorn"), QStringLiteral("-") + QString::fromLatin1(SourceHome::settingKey), setting});
        return LiveParts::live(QUrl(QStringLiteral("https://api.example.test/")));
    }

    QTemporaryDir root;

private:
    QByteArray m_oldHome;
    QString m_oldWorkingFolder;
    QByteArray m_oldConfig;
};

TEST_F(SourceHomeStart, TheProbeAndTheReadersReadTheLibraryTheSettingNames)
{
    // A Messages database that is none, only in the named folder: the home alone would pass.
    writeGarbage(QDir(path(QStringLiteral("mac-home"))).filePath(chatPath));
    const LiveParts parts = startWith(path(QStringLiteral("mac-home")));
    ASSERT_TRUE(parts.probe);
    EXPECT_FALSE(parts.probe->hasFullDiskAccess()) << "the named folder's chat.db is read";
    ASSERT_TRUE(parts.messages);
    EXPECT_EQ(parts.messages->dbPath, QDir(path(QStringLiteral("mac-home"))).filePath(chatPath));
    ASSERT_TRUE(parts.mail);
    EXPECT_EQ(parts.mail->mailRoot, QDir(path(QStringLiteral("mac-home"))).filePath(QStringLiteral("Library/Mail")));
    // No refusal: the folder was accepted, and access fails above because of the file in it.
    EXPECT_EQ(parts.probe->sourceRefusal(), std::nullopt);
}

TEST_F(SourceHomeStart, WithoutTheSettingTheHomeIsRead)
{
    // Garbage again, this time in the home, so that losing access proves the home was read; a
    // missing chat.db would have reported access.
    writeGarbage(QDir(path(QStringLiteral("home"))).filePath(chatPath));
    Platform::UserDefaults::setArguments({QStringLiteral("Halvorn")});
    const LiveParts parts = LiveParts::live(QUrl(QStringLiteral("https://api.example.test/")));
    EXPECT_FALSE(parts.probe->hasFullDiskAccess());
    ASSERT_TRUE(parts.messages);
    EXPECT_EQ(parts.messages->dbPath, QDir(path(QStringLiteral("home"))).filePath(chatPath));
}

// A relative path or a folder that is not there is not read: not the home instead, nor the folder the
// process stands in. The probe holds the setup at Full Disk Access and the rows say why.
TEST_F(SourceHomeStart, ARelativeOrMissingFolderIsRefused)
{
    struct Case {
        const char* name;
        QString setting;
        QString refusal;
    };
    const Case cases[] = {
        {"relative", QStringLiteral("mac-home"),
         QStringLiteral("Not read: \u201CSourceHomePath\u201D holds \u201Cmac-home\u201D, not a full path.")},
        {"missing", path(QStringLiteral("not-mounted")),
         QStringLiteral("Not read: \u201CSourceHomePath\u201D names %1, which isn't there.").arg(path(QStringLiteral("not-mounted")))},
    };
    // Readable Messages and Mail both in the home and under the folder a relative path would name.
    for (const QString& folder : {QStringLiteral("home"), QStringLiteral("mac-home")})
        runSql(QDir(path(folder)).filePath(chatPath), QStringLiteral("CREATE TABLE message (ROWID INTEGER PRIMARY KEY);"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // From here the relative mac-home would resolve to the folder prepared above, so a probe
        // that followed it would find a readable database and report access.
        QDir::setCurrent(root.path());
        const LiveParts parts = startWith(c.setting);
        EXPECT_EQ(parts.probe->sourceRefusal(), std::optional<QString>(c.refusal));
        EXPECT_FALSE(parts.probe->hasFullDiskAccess());
        EXPECT_EQ(parts.probe->mailHealth(), ReaderHealth::notSetUp);
        EXPECT_EQ(parts.probe->mailDownload(), std::nullopt);
        // A relative path is read from nowhere; a folder that is not there yet (a mount to come) is read
        // by the readers once it is.
        EXPECT_EQ(parts.messages.has_value(), QDir::isAbsolutePath(c.setting));
        EXPECT_EQ(parts.mail.has_value(), QDir::isAbsolutePath(c.setting));
    }
}

TEST(SourceHome, NamesTheHomeUntilTheSettingNamesAFolder)
{
    EXPECT_EQ(SourceHome::named(std::nullopt, QStringLiteral("/home/me")).folder(), QStringLiteral("/home/me"));
    EXPECT_FALSE(SourceHome::named(QString(), QStringLiteral("/home/me")).isNamedBySetting());
    const SourceHome named = SourceHome::named(QStringLiteral("/mnt/mac"), QStringLiteral("/home/me"));
    EXPECT_EQ(named.folder(), QStringLiteral("/mnt/mac"));
    // The paths are built from the name alone; whether the folder exists is reported separately by
    // problem().
    EXPECT_EQ(named.messagesDatabase(), QStringLiteral("/mnt/mac/Library/Messages/chat.db"));
    EXPECT_EQ(named.mailFolder(), QStringLiteral("/mnt/mac/Library/Mail"));
    EXPECT_EQ(named.problem(), SourceHome::Problem::missing);
    EXPECT_EQ(SourceHome::named(QDir::tempPath(), QString()).problem(), SourceHome::Problem::none);
    EXPECT_EQ(SourceHome::named(QStringLiteral("../mac"), QString()).problem(), SourceHome::Problem::notFullPath);
}

} // namespace
