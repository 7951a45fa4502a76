/*
 * Checks on real files in a temporary directory that data folders end up with mode 0700 and
 * database files with 0600, whether new or already there with wider permissions. Names that lead
 * to no plain file are tried as well.
 */
#include <PlatformFoundation/PrivateFiles.h>
#include <TestSupport/FileMode.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>


namespace PrivateFiles = Platform::PrivateFiles;

namespace {

using TestSupport::fileMode;

class PrivateFilesTest : public testing::Test {
protected:
    // The tests expect 0755 and 0644 on what they make the ordinary way, as a umask of 022 gives.
    // Declared before dir, this member is constructed first.
    TestSupport::CommonUmask umask;
    QTemporaryDir dir;
};

TEST_F(PrivateFilesTest, MakesNewAndExistingDataFoldersPrivate)
{
    const QString fresh = dir.filePath(QStringLiteral("a/b/Halvorn"));
    ASSERT_TRUE(PrivateFiles::makeFolder(fresh));
    EXPECT_EQ(fileMode(fresh), 0700u);
    // Each missing level is made with mode 0700, so the parents created on the way are private as
    // well.
    EXPECT_EQ(fileMode(dir.filePath(QStringLiteral("a/b"))), 0700u);

    const QString existing = dir.filePath(QStringLiteral("old"));
    ASSERT_TRUE(QDir().mkdir(existing));
    ASSERT_EQ(fileMode(existing), 0755u);
    ASSERT_TRUE(PrivateFiles::makeFolder(existing));
    EXPECT_EQ(fileMode(existing), 0700u);
    EXPECT_EQ(fileMode(dir.path()), 0700u); // QTemporaryDir's own, never touched as a parent
}

TEST_F(PrivateFilesTest, CreatesADatabaseFilePrivateAndTightensAnExistingOneWithItsCompanions)
{
    const QString fresh = dir.filePath(QStringLiteral("local.sqlite"));
    ASSERT_TRUE(PrivateFiles::prepareDatabase(fresh));
    EXPECT_EQ(QFileInfo(fresh).size(), 0);
    EXPECT_EQ(fileMode(fresh), 0600u);

    const QString existing = dir.filePath(QStringLiteral("cloud.sqlite"));
    for (const QString& name : {existing, existing + QStringLiteral("-wal"), existing + QStringLiteral("-shm")}) {
        QFile file(name);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("kept");
        file.close();
        ASSERT_EQ(fileMode(name), 0644u);
    }
    ASSERT_TRUE(PrivateFiles::prepareDatabase(existing));
    for (const QString& name : {existing, existing + QStringLiteral("-wal"), existing + QStringLiteral("-shm")}) {
        EXPECT_EQ(fileMode(name), 0600u) << name.toStdString();
        QFile file(name);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        EXPECT_EQ(file.readAll(), QByteArray("kept"));
    }
    // A missing companion counts as tightened and must not be created for it.
    EXPECT_FALSE(QFile::exists(existing + QStringLiteral("-journal")));
}

TEST_F(PrivateFilesTest, LeavesNamesThatAreNoFilesAlone)
{
    EXPECT_TRUE(PrivateFiles::prepareDatabase(QStringLiteral(":memory:")));
    // Refused because prepareDatabase creates the file but not the folders above it.
    EXPECT_FALSE(PrivateFiles::prepareDatabase(dir.filePath(QStringLiteral("no/such/folder/x.sqlite"))));
    // For a folder the exclusive open fails with EEXIST, and tighten then leaves it alone because
    // it is no regular file.
    EXPECT_TRUE(PrivateFiles::prepareDatabase(dir.path()));
    EXPECT_EQ(fileMode(dir.path()), 0700u);
    EXPECT_TRUE(PrivateFiles::prepareDatabase(QStringLiteral("file:/x?vfs=memdb")));
    EXPECT_FALSE(QFile::exists(QStringLiteral(":memory:")));
}

} // namespace
