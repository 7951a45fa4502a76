/*
 * Builds small mail folders on disk and checks which version folder, index path and message files
 * the locator reports for them. The fixture owns a temporary home, and its helpers create files,
 * folders and links by paths relative to Library/Mail. Nothing exists there until a helper runs,
 * so a test that calls none sees a home without a mail folder. The tests of the walk mostly
 * compare the whole map from row ID to path, so an entry too many fails just as a missing one
 * does.
 */
#include "HalvornReaders/MailLocator.h"

#include <TestSupport/Oracle.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace Halvorn;

namespace {

void writeFile(const QString& path)
{
    // Opening a QFile for writing does not create its folders, so they have to be made first. A
    // failed ASSERT ends only this helper; the test that called it goes on with the failure
    // recorded.
    ASSERT_TRUE(QDir().mkpath(QFileInfo(path).path()));
    QFile out(path);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    out.write("Subject: test\n\nbody\n");
}

class MailLocatorTest : public ::testing::Test {
protected:
    QString home() const { return m_dir.path(); }
    QString mail() const { return m_dir.filePath("Library/Mail"); }
    QString inMail(const QString& relative) const { return QDir(mail()).filePath(relative); }

    // Creates a file (and its folders) under the mail folder.
    void file(const QString& relative) const { writeFile(inMail(relative)); }

    void folder(const QString& relative) const { ASSERT_TRUE(QDir().mkpath(inMail(relative))); }

    // The target is stored as given and need not exist, which lets a test make a dangling link.
    // Callers pass absolute paths, so the link does not depend on the folder it lies in.
    void link(const QString& target, const QString& relative) const
    {
        ASSERT_TRUE(QDir().mkpath(QFileInfo(inMail(relative)).path()));
        ASSERT_TRUE(QFile::link(target, inMail(relative)));
    }

    QTemporaryDir m_dir;
};

struct VersionCase {
    const char* name;
    QStringList folders;
    QStringList files;
    std::optional<QString> expected;
    // Compared only when a folder is expected; the cases without one leave it at 0.
    qint64 number;
};

class NewestVersion : public MailLocatorTest, public ::testing::WithParamInterface<VersionCase> {};

} // namespace

TEST_P(NewestVersion, IsTheVFolderWithTheHighestNumber)
{
    folder(".");
    for (const QString& name : GetParam().folders)
        folder(name);
    for (const QString& name : GetParam().files)
        file(name);
    const std::optional<MailLocator::VersionFolder> newest = MailLocator::newestVersionFolder(mail());
    if (!GetParam().expected) {
        EXPECT_EQ(newest, std::nullopt);
        // Without a usable version folder the index path is still given, with V10 filled in,
        // although no such folder exists.
        EXPECT_EQ(MailLocator::envelopeIndexPath(home()), inMail("V10/MailData/Envelope Index"));
        return;
    }
    EXPECT_EQ(newest, (MailLocator::VersionFolder{inMail(*GetParam().expected), GetParam().number}));
    EXPECT_EQ(MailLocator::envelopeIndexPath(home()), inMail(*GetParam().expected + "/MailData/Envelope Index"));
}

// Versions compare as numbers, so V10 beats V9 although "V9" sorts later as text. A plus sign is
// accepted and a negative number is not, so V+3 wins over V2 and V-1 is passed over. A number too
// large for 64 bits drops out instead of wrapping. In the last case V12 is an ordinary file and
// still wins, because only the name is looked at.
INSTANTIATE_TEST_SUITE_P(
    Cases, NewestVersion,
    ::testing::Values(VersionCase{"HighestNumberNotLastName", {"V8", "V10", "V9"}, {}, QString("V10"), 10},
                      VersionCase{"LowerCaseVDoesNotCount", {"V10", "v11"}, {}, QString("V10"), 10},
                      VersionCase{"NoNumber", {"V", "Vx", "Mailboxes"}, {}, std::nullopt, 0},
                      VersionCase{"NegativeNumber", {"V-1"}, {}, std::nullopt, 0},
                      VersionCase{"SignedNumbers", {"V-1", "V+3", "V2"}, {}, QString("V+3"), 3},
                      VersionCase{"NumberAboveSixtyFourBits", {"V99999999999999999999", "V4"}, {}, QString("V4"), 4},
                      VersionCase{"NotOnlyDigits", {"V1x", "V 5", "V1"}, {}, QString("V1"), 1},
                      VersionCase{"ContentsAreNotExamined", {"V9/MailData"}, {"V12"}, QString("V12"), 12}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(MailLocatorTest, WithoutAMailFolderThePathFallsBackAndNoFileIsFound)
{
    EXPECT_EQ(MailLocator::newestVersionFolder(mail()), std::nullopt);
    EXPECT_EQ(MailLocator::envelopeIndexPath(home()), home() + "/Library/Mail/V10/MailData/Envelope Index");
    EXPECT_TRUE(MailLocator::emlxIndex(mail()).isEmpty());
}

TEST_F(MailLocatorTest, IndexesMessageFilesOfTheNewestVersionByRowID)
{
    // A full file replaces a partial one for the same row ID, whether they share a folder (123) or
    // not (124). A partial file counts when it is alone (125). Leading zeros are dropped, so
    // 0044.emlx is row 44, and the two files under MailData folders add nothing.
    file("V10/INBOX.mbox/Messages/123.partial.emlx");
    file("V10/INBOX.mbox/Messages/123.emlx");
    file("V10/INBOX.mbox/Messages/124.partial.emlx");
    file("V10/Archive.mbox/Messages/124.emlx");
    file("V10/Archive.mbox/Messages/125.partial.emlx");
    file("V10/INBOX.mbox/Messages/0044.emlx");
    file("V10/MailData/44.emlx");
    file("V10/INBOX.mbox/MailData/43.emlx");
    file("V10/INBOX.mbox/Messages/9223372036854775807.emlx");
    // None of these names gives a row ID. 9223372036854775808 is one more than the largest signed
    // 64-bit value, which is itself accepted above, and the ending must be in lower case.
    for (const char* name : {"12a.emlx", "-5.emlx", "99999999999999999999.emlx", "9223372036854775808.emlx",
                                ".emlx", ".partial.emlx", "notes.txt", "800.eml", "801.EMLX"})
        file(QStringLiteral("V10/INBOX.mbox/Messages/") + QLatin1String(name));
    file("V10/.hidden/700.emlx");
    file("V9/INBOX.mbox/Messages/5.emlx");

    const QHash<qint64, QString> expected{
        {123, inMail("V10/INBOX.mbox/Messages/123.emlx")},
        {124, inMail("V10/Archive.mbox/Messages/124.emlx")},
        {125, inMail("V10/Archive.mbox/Messages/125.partial.emlx")},
        {44, inMail("V10/INBOX.mbox/Messages/0044.emlx")},
        {9223372036854775807, inMail("V10/INBOX.mbox/Messages/9223372036854775807.emlx")}};
    EXPECT_EQ(MailLocator::emlxIndex(mail()), expected);
}

TEST_F(MailLocatorTest, OfTwoFullFilesForOneRowIDTheFirstMetStays)
{
    // Which of the two folders is met first depends on the file system, so the expected path
    // cannot be written down here. It is taken from python's listing of the same folder below.
    file("V10/Work.mbox/Messages/77.emlx");
    file("V10/Home.mbox/Messages/77.emlx");
    file("V10/Home.mbox/Messages/78.partial.emlx");
    file("V10/Work.mbox/Messages/78.partial.emlx");
    // The order a depth-first walk meets them in, as python lists the folders.
    const TestSupport::ProcessResult walk = TestSupport::python(
        "import os, sys\n"
        "def walk(folder):\n"
        "    for entry in os.scandir(folder):\n"
        "        if entry.name.startswith('.') or entry.is_symlink() or entry.name == 'MailData':\n"
        "            continue\n"
        "        yield entry.path\n"
        "        if entry.is_dir():\n"
        "            yield from walk(entry.path)\n"
        "for path in walk(sys.argv[1]):\n"
        "    print(path)\n",
        {inMail("V10")});
    ASSERT_EQ(walk.exitCode, 0) << walk.err.constData();
    const QStringList order = QString::fromUtf8(walk.out).split('\n', Qt::SkipEmptyParts);
    const auto firstEnding = [&](const QString& name) {
        for (const QString& path : order) {
            // The slash makes the whole file name match, so a name such as 177.emlx would not pass
            // for 77.emlx.
            if (path.endsWith("/" + name))
                return path;
        }
        return QString();
    };

    const QHash<qint64, QString> index = MailLocator::emlxIndex(mail());
    EXPECT_EQ(index.value(77), firstEnding("77.emlx"));
    EXPECT_EQ(index.value(78), firstEnding("78.partial.emlx"));
}

TEST_F(MailLocatorTest, TheWalkNeverFollowsSymbolicLinks)
{
    QTemporaryDir outside;
    writeFile(outside.filePath("Elsewhere.mbox/500.emlx"));

    file("V10/INBOX.mbox/1.emlx");
    link(outside.filePath("Elsewhere.mbox"), "V10/Linked.mbox");
    // This link leads back to the folder above it, so a walk that followed it would go round in a
    // circle.
    link(inMail("V10"), "V10/INBOX.mbox/loop");
    link(outside.filePath("Elsewhere.mbox/500.emlx"), "V10/INBOX.mbox/600.emlx");
    // Even a link to a message file inside the same mailbox adds no entry of its own under 602.
    link(inMail("V10/INBOX.mbox/1.emlx"), "V10/INBOX.mbox/602.emlx");
    link(outside.filePath("gone.emlx"), "V10/INBOX.mbox/601.emlx");

    EXPECT_EQ(MailLocator::emlxIndex(mail()), (QHash<qint64, QString>{{1, inMail("V10/INBOX.mbox/1.emlx")}}));
}

TEST_F(MailLocatorTest, AVersionFolderThatIsALinkIsNotWalked)
{
    QTemporaryDir outside;
    writeFile(outside.filePath("INBOX.mbox/9.emlx"));
    file("V10/INBOX.mbox/1.emlx");
    link(outside.path(), "V11");

    // The link still counts as the newest version by its name, but the walk does not enter it. The
    // result is empty and does not fall back to the files of V10.
    EXPECT_EQ(MailLocator::newestVersionFolder(mail()), (MailLocator::VersionFolder{inMail("V11"), 11}));
    EXPECT_TRUE(MailLocator::emlxIndex(mail()).isEmpty());
}
