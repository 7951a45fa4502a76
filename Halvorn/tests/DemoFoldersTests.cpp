/*
 * Checks which entries the cleanup of old demo folders deletes from a temporary folder. The
 * helpers build sample folders and backdate them against a fixed time, which is also handed to the
 * cleanup, so the outcome does not depend on the real clock.
 */
#include <HalvornShell/DemoFolders.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QUuid>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/time.h>

using namespace Halvorn;
using Platform::Date;

namespace {

const Date cleanupNow(1'774'440'000.0);

QString demoFolderName()
{
    return QStringLiteral("HalvornDemo-") + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
}

// Sets the entry's own modification time (not a link's target's).
void changedHoursAgo(const QString& path, double hours)
{
    // An age of 25 hours becomes a time 90,000 seconds before the fixed one.
    const double at = cleanupNow.secondsSince1970() - hours * 3600;
    timeval times[2];
    times[0].tv_sec = times[1].tv_sec = static_cast<time_t>(at);
    times[0].tv_usec = times[1].tv_usec = 0;
    ASSERT_EQ(::lutimes(QFile::encodeName(path).constData(), times), 0) << path.toStdString();
}

QString makeFolder(const QString& parent, const QString& name, double hoursAgo)
{
    const QString path = QDir(parent).filePath(name);
    // EXPECT rather than ASSERT, since a fatal assertion cannot be used in a function that returns
    // a value.
    EXPECT_TRUE(QDir().mkpath(path + QStringLiteral("/Library/Mail")));
    QFile file(path + QStringLiteral("/chat.db"));
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    // Must come last: creating entries inside the folder sets its modification time to the
    // present.
    changedHoursAgo(path, hoursAgo);
    return path;
}

TEST(DemoFolders, RemovesOnlyOldRealSampleFoldersAndNeverFollowsLinks)
{
    QTemporaryDir temp;
    QTemporaryDir elsewhere;
    // The ages 25 and 23 lie on either side of the age limit. The entries of 48 hours are well
    // past it, so their age cannot be what keeps them.
    const QString stale = makeFolder(temp.path(), demoFolderName(), 25);
    const QString recent = makeFolder(temp.path(), demoFolderName(), 23);
    const QString notAUuid = makeFolder(temp.path(), QStringLiteral("HalvornDemo-not-a-uuid"), 48);
    const QString target = makeFolder(elsewhere.path(), QStringLiteral("kept"), 48);
    const QString link = QDir(temp.path()).filePath(demoFolderName());
    ASSERT_TRUE(QFile::link(target, link));
    changedHoursAgo(link, 48);
    // A link inside a stale folder goes with it; what it points to stays.
    const QString inner = QDir(stale).filePath(QStringLiteral("outside"));
    ASSERT_TRUE(QFile::link(target, inner));
    changedHoursAgo(stale, 25); // the link just made changed the folder

    const QStringList removed = DemoFolders::removeStale(temp.path(), cleanupNow);

    // Comparing the whole list also catches an entry wrongly reported as removed.
    EXPECT_EQ(removed, QStringList{stale});
    EXPECT_FALSE(QFileInfo::exists(stale));
    EXPECT_TRUE(QFileInfo::exists(recent + QStringLiteral("/chat.db")));
    EXPECT_TRUE(QFileInfo::exists(notAUuid + QStringLiteral("/chat.db")));
    // Asks about the link itself, whereas QFileInfo::exists would follow it to the target.
    EXPECT_TRUE(QFileInfo(link).isSymLink());
    EXPECT_TRUE(QFileInfo::exists(target + QStringLiteral("/chat.db")));
    EXPECT_TRUE(QFileInfo::exists(target + QStringLiteral("/Library/Mail")));
}

} // namespace
