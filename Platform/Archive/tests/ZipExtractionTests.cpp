#include <PlatformArchive/FileTree.h>
#include <PlatformArchive/ZipExtraction.h>

#include <TestSupport/Oracle.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

using Platform::Archive::extractZip;
using Platform::Archive::ZipFailure;
using Platform::Archive::ZipLimits;

namespace {

const QString zipScript = QStringLiteral(HALVORN_TEST_DATA_DIR "/zips.py");

QString makeZip(const QTemporaryDir& dir, const QString& kind)
{
    const QString out = dir.filePath(kind + QStringLiteral(".zip"));
    const auto made = TestSupport::run(QStringLiteral("/usr/bin/python3"), {zipScript, kind, out});
    EXPECT_EQ(made.exitCode, 0) << made.err.toStdString();
    return out;
}

// Lowers the soft limit on open descriptors while it lives, as `ulimit -n` does for a user's session.
// The tests below walk 600 levels under a limit of 700: room for one descriptor per level, not two.
class ArchiveDescriptorLimit {
public:
    explicit ArchiveDescriptorLimit(rlim_t soft)
    {
        ::getrlimit(RLIMIT_NOFILE, &m_saved);
        rlimit lowered = m_saved;
        lowered.rlim_cur = soft;
        EXPECT_EQ(::setrlimit(RLIMIT_NOFILE, &lowered), 0);
    }
    ~ArchiveDescriptorLimit() { ::setrlimit(RLIMIT_NOFILE, &m_saved); }

private:
    rlimit m_saved {};
};

mode_t modeOf(const QString& path)
{
    struct stat st {};
    EXPECT_EQ(::lstat(QFile::encodeName(path).constData(), &st), 0) << path.toStdString();
    return st.st_mode;
}

// Every entry below `root`, relative, so a test can see that nothing else appeared.
QStringList entriesBelow(const QString& root)
{
    QStringList out;
    QDir dir(root);
    const auto list = dir.entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QFileInfo& info : list) {
        out << info.fileName();
        if (info.isDir() && !info.isSymLink())
            for (const QString& child : entriesBelow(info.filePath()))
                out << info.fileName() + u'/' + child;
    }
    out.sort();
    return out;
}

TEST(ZipExtraction, ExtractsWhatPythonWroteWithModesAndLinks)
{
    QTemporaryDir dir;
    const QString zip = makeZip(dir, QStringLiteral("good"));
    const QString out = dir.filePath(QStringLiteral("out"));
    ASSERT_EQ(extractZip(zip, out), std::nullopt);

    // python reads the same archive: every member's name, mode and bytes must be on disk as it says.
    const auto listing = TestSupport::python(QStringLiteral(R"(
import sys, zipfile, hashlib
for i in zipfile.ZipFile(sys.argv[1]).infolist():
    print(i.filename.rstrip('/'), '%o' % (i.external_attr >> 16), hashlib.sha256(zipfile.ZipFile(sys.argv[1]).read(i)).hexdigest())
)"),
                                             {zip});
    ASSERT_EQ(listing.exitCode, 0) << listing.err.toStdString();
    int checked = 0;
    for (const QByteArray& line : listing.out.split('\n')) {
        if (line.isEmpty())
            continue;
        const auto fields = line.split(' ');
        const QString path = out + u'/' + QString::fromUtf8(fields[0]);
        const mode_t expected = fields[1].toUInt(nullptr, 8);
        SCOPED_TRACE(path.toStdString());
        EXPECT_EQ(modeOf(path) & S_IFMT, expected & S_IFMT);
        if (S_ISREG(expected)) {
            EXPECT_EQ(modeOf(path) & 07777, expected & 07777);
            QFile file(path);
            ASSERT_TRUE(file.open(QIODevice::ReadOnly));
            const auto digest = TestSupport::run(QStringLiteral("sha256sum"), {path});
            EXPECT_EQ(digest.out.left(64), fields[2]);
        }
        if (S_ISLNK(expected)) {
            EXPECT_EQ(QFile::symLinkTarget(path), QFileInfo(path).dir().filePath(QStringLiteral("Resources/Sub")));
        }
        ++checked;
    }
    EXPECT_EQ(checked, 8);
    // Contents/Resources is made because Resources/Sub lies in it, though no entry names it.
    EXPECT_EQ(entriesBelow(out).size(), checked + 1);
}

TEST(ZipExtraction, NeverRestoresSetIdOrStickyBits)
{
    QTemporaryDir dir;
    const QString out = dir.filePath(QStringLiteral("out"));
    ASSERT_EQ(extractZip(makeZip(dir, QStringLiteral("setid")), out), std::nullopt);
    EXPECT_EQ(modeOf(out + QStringLiteral("/Halvorn.app/Contents/MacOS/helper")) & 07777, 0755u);
    EXPECT_EQ(modeOf(out + QStringLiteral("/Halvorn.app/Contents/Sticky")) & 07777, 0777u);
}

TEST(ZipExtraction, RefusesADestinationThatExists)
{
    QTemporaryDir dir;
    const QString out = dir.filePath(QStringLiteral("out"));
    ASSERT_TRUE(QDir().mkdir(out));
    QFile keep(out + QStringLiteral("/keep"));
    ASSERT_TRUE(keep.open(QIODevice::WriteOnly));
    keep.close();
    EXPECT_EQ(extractZip(makeZip(dir, QStringLiteral("good")), out), ZipFailure::destinationExists);
    EXPECT_TRUE(QFile::exists(out + QStringLiteral("/keep")));
}

struct HostileCase {
    const char* kind;
    ZipFailure failure;
};

class HostileZip : public ::testing::TestWithParam<HostileCase> {};

TEST_P(HostileZip, IsRefusedWholeAndLeavesNothing)
{
    QTemporaryDir dir;
    const QString zip = makeZip(dir, QString::fromLatin1(GetParam().kind));
    // The destination lies two levels down, so an entry that climbs out lands in `dir` where the
    // listing below would see it.
    const QString out = dir.filePath(QStringLiteral("a/b/out"));
    ASSERT_TRUE(QDir().mkpath(dir.filePath(QStringLiteral("a/b"))));
    const QStringList before = entriesBelow(dir.path());
    ZipLimits limits;
    limits.maxEntries = 20;
    limits.maxBytes = 1 << 20;
    limits.onlyUnder = QStringLiteral("Halvorn.app");
    EXPECT_EQ(extractZip(zip, out, limits), GetParam().failure);
    EXPECT_FALSE(QFileInfo::exists(out));
    EXPECT_EQ(entriesBelow(dir.path()).join(u'\n').toStdString(), before.join(u'\n').toStdString());
    EXPECT_FALSE(QFileInfo::exists(QStringLiteral("/tmp/halvorn-absolute-evil")));
}

INSTANTIATE_TEST_SUITE_P(
    Table, HostileZip,
    ::testing::Values(HostileCase{"slip", ZipFailure::badName}, HostileCase{"absolute", ZipFailure::badName},
                      HostileCase{"dotdir", ZipFailure::badName}, HostileCase{"forkfolder", ZipFailure::badName},
                      HostileCase{"hiddentop", ZipFailure::badName},
                      HostileCase{"throughlink", ZipFailure::throughLink},
                      HostileCase{"linkout", ZipFailure::linkOutside},
                      HostileCase{"linkabsolute", ZipFailure::linkOutside},
                      HostileCase{"linkchain", ZipFailure::linkOutside},
                      HostileCase{"dangling", ZipFailure::linkOutside},
                      HostileCase{"duplicate", ZipFailure::duplicate},
                      HostileCase{"fileanddir", ZipFailure::duplicate},
                      HostileCase{"fifo", ZipFailure::unsupportedType},
                      HostileCase{"device", ZipFailure::unsupportedType},
                      HostileCase{"encrypted", ZipFailure::encrypted},
                      HostileCase{"manyentries", ZipFailure::tooManyEntries},
                      HostileCase{"bigdeclared", ZipFailure::tooLarge},
                      HostileCase{"liar", ZipFailure::tooLarge},
                      HostileCase{"deepname", ZipFailure::badName},
                      HostileCase{"longname", ZipFailure::badName},
                      HostileCase{"deeptree", ZipFailure::badName}),
    [](const auto& info) { return std::string(info.param.kind); });

TEST(ZipExtraction, TakesNamesAtTheLimitsOfDepthAndLength)
{
    QTemporaryDir dir;
    const QString out = dir.filePath(QStringLiteral("out"));
    ASSERT_EQ(extractZip(makeZip(dir, QStringLiteral("atlimits")), out), std::nullopt);
    QString deepest = out + QStringLiteral("/Halvorn.app/");
    for (int i = 0; i < 62; ++i)
        deepest += QStringLiteral("a/");
    QFile file(deepest + u'f');
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), "deepest");
}

TEST(ZipExtraction, RemovesAFailedTreeDeeperThanItsDescriptorsAllow)
{
    QTemporaryDir dir;
    const QString zip = makeZip(dir, QStringLiteral("deeptree"));
    const QString out = dir.filePath(QStringLiteral("out"));
    ZipLimits limits;
    limits.maxNameComponents = 1000;
    limits.maxNameBytes = 4096;
    const ArchiveDescriptorLimit fewDescriptors(700);
    EXPECT_EQ(extractZip(zip, out, limits), ZipFailure::duplicate);
    EXPECT_FALSE(QFileInfo::exists(out));
}

TEST(ZipExtraction, RefusesWhatIsNoZip)
{
    QTemporaryDir dir;
    QFile junk(dir.filePath(QStringLiteral("junk.zip")));
    ASSERT_TRUE(junk.open(QIODevice::WriteOnly));
    junk.write(QByteArray(4096, 'x'));
    junk.close();
    EXPECT_EQ(extractZip(junk.fileName(), dir.filePath(QStringLiteral("out"))), ZipFailure::unreadable);
    EXPECT_EQ(extractZip(dir.filePath(QStringLiteral("missing.zip")), dir.filePath(QStringLiteral("out"))),
              ZipFailure::unreadable);
    EXPECT_FALSE(QFileInfo::exists(dir.filePath(QStringLiteral("out"))));
}

TEST(FileTree, RemovesATreeWithoutFollowingItsLinks)
{
    QTemporaryDir dir;
    const QString outside = dir.filePath(QStringLiteral("outside"));
    ASSERT_TRUE(QDir().mkpath(outside + QStringLiteral("/keep")));
    const QString tree = dir.filePath(QStringLiteral("tree"));
    ASSERT_TRUE(QDir().mkpath(tree + QStringLiteral("/locked/inner")));
    ASSERT_TRUE(QFile::link(outside, tree + QStringLiteral("/toOutside")));
    ASSERT_TRUE(QFile::link(outside, tree + QStringLiteral("/locked/inner/again")));
    ASSERT_EQ(::chmod(QFile::encodeName(tree + QStringLiteral("/locked")).constData(), 0500), 0);

    EXPECT_TRUE(Platform::FileTree::removeTree(tree));
    EXPECT_FALSE(QFileInfo::exists(tree));
    EXPECT_TRUE(QFileInfo(outside + QStringLiteral("/keep")).isDir());
    EXPECT_TRUE(Platform::FileTree::removeTree(tree)) << "an absent path counts as removed";

    // A link given as the tree itself is removed as a link.
    ASSERT_TRUE(QFile::link(outside, tree));
    EXPECT_TRUE(Platform::FileTree::removeTree(tree));
    EXPECT_TRUE(QFileInfo(outside + QStringLiteral("/keep")).isDir());
    EXPECT_TRUE(Platform::FileTree::syncTree(outside));
}

TEST(FileTree, SyncsAndRemovesATreeDeeperThanTheDescriptorLimit)
{
    QTemporaryDir dir;
    const QString tree = dir.filePath(QStringLiteral("tree"));
    const auto made = TestSupport::python(QStringLiteral(R"(
import os, sys
deepest = os.path.join(sys.argv[1], *(["d"] * 600))
os.makedirs(deepest)
open(os.path.join(deepest, "f"), "w").write("x")
os.chmod(os.path.dirname(deepest), 0o500)
)"),
                                          {tree});
    ASSERT_EQ(made.exitCode, 0) << made.err.toStdString();
    const ArchiveDescriptorLimit fewDescriptors(700);
    EXPECT_TRUE(Platform::FileTree::syncTree(tree));
    EXPECT_TRUE(Platform::FileTree::removeTree(tree));
    EXPECT_FALSE(QFileInfo::exists(tree));
}

} // namespace
