/*
 * Checks that a file is moved out of the way without overwriting one moved earlier. The new name
 * is the path plus a suffix, numbered when that name is taken; the call answers with the new path,
 * or with nullopt when there was nothing to move.
 */
#include <PlatformFoundation/SetAside.h>

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

void write(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    // ASSERT_TRUE returns from this helper only, so the calling test goes on after a failure here.
    ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
    file.write(bytes);
}

QByteArray contentOf(const QString& path)
{
    // A file that cannot be opened reads as empty, so a match with non-empty text also shows that
    // the file exists.
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

TEST(SetAside, EveryRefusedFileIsKeptUnderANameOfItsOwn)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("settings.plist"));
    // Each round writes to the path the previous move freed. Numbering starts at 2, for the second
    // file.
    for (const QByteArray& bytes : {QByteArray("first"), QByteArray("second"), QByteArray("third")}) {
        write(path, bytes);
        ASSERT_TRUE(Platform::SetAside::moveAside(path, QStringLiteral(".unreadable")));
    }
    EXPECT_FALSE(QFileInfo::exists(path));
    EXPECT_EQ(contentOf(path + QStringLiteral(".unreadable")), "first");
    EXPECT_EQ(contentOf(path + QStringLiteral(".unreadable.2")), "second");
    EXPECT_EQ(contentOf(path + QStringLiteral(".unreadable.3")), "third");
}

TEST(SetAside, ALinkIsMovedAsALinkAndItsTargetLeftAlone)
{
    QTemporaryDir dir;
    const QString target = dir.filePath(QStringLiteral("target"));
    const QString path = dir.filePath(QStringLiteral("cloud.sqlite"));
    write(target, "elsewhere");
    ASSERT_TRUE(QFile::link(target, path));
    EXPECT_EQ(Platform::SetAside::moveAside(path, QStringLiteral(".bad")), std::optional(path + QStringLiteral(".bad")));
    // Reading the content would not tell a moved link from a copy of its target.
    EXPECT_TRUE(QFileInfo(path + QStringLiteral(".bad")).isSymLink());
    EXPECT_EQ(contentOf(target), "elsewhere");
}

TEST(SetAside, NothingThereIsNothingMoved)
{
    QTemporaryDir dir;
    EXPECT_EQ(Platform::SetAside::moveAside(dir.filePath(QStringLiteral("missing")), QStringLiteral(".bad")), std::nullopt);
    EXPECT_FALSE(QFileInfo::exists(dir.filePath(QStringLiteral("missing.bad"))));
}

} // namespace
