/*
 * Checks the rule that decides whether an installed bundle can be updated in place, and the file
 * operations such an update rests on. The block rule is tried first against a fake file system
 * made of lambdas, so that rights and volumes can be set per row, and then against the live one on
 * temporary folders. The other tests use real folders, links and child processes to exchange
 * bundles, find another running copy, name a version folder and delete staged files. Tests that
 * touch the disk build their own temporary tree, so they can run in any order.
 */
#include <HalvornUpdater/InstallLocation.h>
#include <HalvornUpdater/StagingFolder.h>
#include <HalvornUpdater/UpdateParts.h>

#include <HalvornUpdaterTesting/UpdaterFixtures.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

using namespace Halvorn;

namespace {

// One row of the table. The volumes are optional because a lookup may give no answer, and an empty
// `expected` means that nothing blocks the update. `name` becomes part of the test name, so it
// must be unique and use only letters, digits or underscores.
struct BlockCase {
    const char* name;
    const char* bundle;
    bool parentWritable;
    bool bundleWritable;
    std::optional<quint64> bundleVolume;
    std::optional<quint64> stagingVolume;
    std::optional<UpdateBlockReason> expected;
};

class BlockRule : public ::testing::TestWithParam<BlockCase> {};

TEST_P(BlockRule, DecidesByLocationRightsAndVolume)
{
    const BlockCase c = GetParam();
    const QString home = QStringLiteral("/home/ann");
    const QString staging = home + QStringLiteral("/.cache/com.halvorn.mac/Updates");
    InstallFileSystem fs;
    // Every path other than the cleaned bundle path gets the parent's answer. In the
    // bundleNotWritable row /Applications/Halvorn.app gives false and /Applications gives true, so
    // notWritable comes out only if the bundle itself is asked about, by its clean path.
    fs.isWritable = [&](const QString& path) {
        return path == QDir::cleanPath(QString::fromLatin1(c.bundle)) ? c.bundleWritable : c.parentWritable;
    };
    // Only the exact staging path gets the staging volume. With 7 and 8 the two differ and the
    // update is blocked.
    fs.volumeID = [&](const QString& path) { return path == staging ? c.stagingVolume : c.bundleVolume; };
    EXPECT_EQ(InstallLocation::blockReason(QString::fromLatin1(c.bundle), staging, home, fs), c.expected);
}

// Each row that expects a block has a single thing wrong, so the table doesn't fix which reason
// wins when several apply. The location rows show that the bundle must sit directly in
// /Applications or in the home's Applications: a subfolder or the same folder name on another
// volume is refused. A volume that can't be determined counts as a different one, whichever side
// it is on.
INSTANTIATE_TEST_SUITE_P(
    Table, BlockRule,
    ::testing::Values(
        BlockCase{"systemApplications", "/Applications/Halvorn.app", true, true, 7, 7, std::nullopt},
        BlockCase{"homeApplications", "/home/ann/Applications/Halvorn.app", true, true, 7, 7, std::nullopt},
        BlockCase{"homeApplicationsUncleanPath", "/home/ann/./Applications//Halvorn.app", true, true, 7, 7, std::nullopt},
        BlockCase{"subfolderOfApplications", "/Applications/Utilities/Halvorn.app", true, true, 7, 7,
                  UpdateBlockReason::outsideApplications},
        BlockCase{"downloads", "/home/ann/Downloads/Halvorn.app", true, true, 7, 7, UpdateBlockReason::outsideApplications},
        BlockCase{"otherVolumesApplications", "/media/usb/Applications/Halvorn.app", true, true, 7, 7,
                  UpdateBlockReason::outsideApplications},
        BlockCase{"parentNotWritable", "/Applications/Halvorn.app", false, true, 7, 7, UpdateBlockReason::notWritable},
        BlockCase{"bundleNotWritable", "/Applications/Halvorn.app", true, false, 7, 7, UpdateBlockReason::notWritable},
        BlockCase{"stagingOnOtherVolume", "/Applications/Halvorn.app", true, true, 7, 8, UpdateBlockReason::otherVolume},
        BlockCase{"noBundleVolume", "/Applications/Halvorn.app", true, true, std::nullopt, 7, UpdateBlockReason::otherVolume},
        BlockCase{"noStagingVolume", "/Applications/Halvorn.app", true, true, 7, std::nullopt,
                  UpdateBlockReason::otherVolume}),
    [](const auto& info) { return std::string(info.param.name); });

// /home -> /data/home: the bundle's path has the link resolved, $HOME does not.
TEST(BlockRule, AHomeReachedThroughALinkIsTheSameHome)
{
    QTemporaryDir dir;
    const QString realHome = dir.filePath(QStringLiteral("data/home/ann"));
    const QString bundle = UpdaterTest::makeBundle(realHome + QStringLiteral("/Applications"), QStringLiteral("1.0.0"));
    ASSERT_TRUE(QDir().mkpath(dir.filePath(QStringLiteral("data/home"))));
    // The first argument is the target and the second the link, so home/ann and data/home/ann lead
    // to the same folder.
    ASSERT_TRUE(QFile::link(dir.filePath(QStringLiteral("data/home")), dir.filePath(QStringLiteral("home"))));
    const QString home = dir.filePath(QStringLiteral("home/ann"));
    // The link may be on either side of the comparison, so both paths have to be resolved before
    // they are compared. The home folder itself must still not pass as its Applications folder.
    EXPECT_TRUE(InstallLocation::isApplicationsFolder(realHome + QStringLiteral("/Applications"), home));
    EXPECT_TRUE(InstallLocation::isApplicationsFolder(home + QStringLiteral("/Applications"), realHome));
    EXPECT_FALSE(InstallLocation::isApplicationsFolder(realHome, home));
    // Comparing the paths as text would give outsideApplications here, since the bundle lies under
    // data/home and the home is given as home/ann.
    EXPECT_EQ(InstallLocation::blockReason(bundle, home + QStringLiteral("/.cache/com.halvorn.mac/Updates"), home,
                                           InstallFileSystem::live()),
              std::nullopt);
}

TEST(BlockRule, LiveFileSystemMeasuresTheNearestExistingFolderAndSeesOtherVolumes)
{
    QTemporaryDir home;
    const QString bundle = UpdaterTest::makeBundle(home.filePath(QStringLiteral("Applications")), QStringLiteral("1.0.0"));
    const QString staging = home.filePath(QStringLiteral(".cache/com.halvorn.mac/Updates"));
    const InstallFileSystem live = InstallFileSystem::live();
    // Without the step up to an existing folder, a first update would have no staging volume and
    // would be blocked as otherVolume, like the noStagingVolume row.
    EXPECT_EQ(live.volumeID(staging), live.volumeID(home.path())) << "a staging root not made yet";
    EXPECT_EQ(InstallLocation::blockReason(bundle, staging, home.path(), live), std::nullopt);

    // /dev/shm is a volume of its own on Linux; a staging root there cannot take part in a rename.
    QTemporaryDir shm(QStringLiteral("/dev/shm/halvorn-test-XXXXXX"));
    ASSERT_TRUE(shm.isValid());
    const QString otherStaging = shm.filePath(QStringLiteral("com.halvorn.mac/Updates"));
    // Guards the premise: if the default temporary folder were on /dev/shm too, the checks below
    // would prove nothing, so the test stops here.
    ASSERT_NE(live.volumeID(otherStaging), live.volumeID(bundle));
    EXPECT_EQ(InstallLocation::blockReason(bundle, otherStaging, home.path(), live), UpdateBlockReason::otherVolume);
    ASSERT_TRUE(QDir().mkpath(otherStaging + QStringLiteral("/1.0.1")));
    const QString staged = UpdaterTest::makeBundle(otherStaging + QStringLiteral("/1.0.1"), QStringLiteral("1.0.1"));
    // Shows what the otherVolume rule prevents: the exchange fails with EXDEV, returned as the
    // result, and the installed bundle keeps its 1.0.0 data.
    EXPECT_EQ(BundleSwap::swap(staged, bundle), EXDEV);
    EXPECT_TRUE(UpdaterTest::readFile(bundle + QStringLiteral("/Contents/Resources/Versions/A/data")).endsWith("1.0.0"));

    // Read-only parent: notWritable (root could write anyway, so the rights test is skipped then).
    if (::geteuid() != 0) {
        ::chmod(QFile::encodeName(home.filePath(QStringLiteral("Applications"))).constData(), 0555);
        // Renaming an entry needs write permission on the folder that holds it, so a read-only
        // parent is enough to block. This is an EXPECT so that the mode is restored even after a
        // failure; otherwise the temporary folder could not be emptied.
        EXPECT_EQ(InstallLocation::blockReason(bundle, staging, home.path(), live), UpdateBlockReason::notWritable);
        ::chmod(QFile::encodeName(home.filePath(QStringLiteral("Applications"))).constData(), 0755);
    }
}

TEST(BundleSwap, ExchangesTwoFoldersOrReportsTheErrno)
{
    QTemporaryDir dir;
    const QString a = UpdaterTest::makeBundle(dir.filePath(QStringLiteral("a")), QStringLiteral("1.0.0"));
    const QString b = UpdaterTest::makeBundle(dir.filePath(QStringLiteral("b")), QStringLiteral("2.0.0"));
    // Zero means success. The paths stay and the contents trade places, so `a` now reads 2.0.0 and
    // `b` reads 1.0.0.
    ASSERT_EQ(BundleSwap::swap(a, b), 0);
    EXPECT_TRUE(UpdaterTest::readFile(a + QStringLiteral("/Contents/Resources/Current/data")).endsWith("2.0.0"));
    EXPECT_TRUE(UpdaterTest::readFile(b + QStringLiteral("/Contents/Resources/Current/data")).endsWith("1.0.0"));
    // A failed exchange must leave the side that exists as it was, so `a` still reads 2.0.0
    // afterwards.
    EXPECT_EQ(BundleSwap::swap(a, dir.filePath(QStringLiteral("missing"))), ENOENT);
    EXPECT_TRUE(UpdaterTest::readFile(a + QStringLiteral("/Contents/Resources/Current/data")).endsWith("2.0.0"));
}

TEST(OtherInstances, FindsAnotherProcessByItsExecutableNeverItself)
{
    QTemporaryDir dir;
    const QString bundle = dir.filePath(QStringLiteral("Applications/Halvorn.app"));
    const QString exe = bundle + QStringLiteral("/Contents/MacOS/Halvorn");
    ASSERT_TRUE(QDir().mkpath(QFileInfo(exe).path()));
    // A copy of sleep gives a real process whose executable file lies inside the bundle, without
    // needing the application itself.
    ASSERT_TRUE(QFile::copy(QStringLiteral("/usr/bin/sleep"), exe));
    const QString viaLink = dir.filePath(QStringLiteral("Link.app"));
    ASSERT_TRUE(QFile::link(bundle, viaLink));

    // Nothing runs this file yet. The process id passed in is the one to leave out of the search.
    EXPECT_FALSE(OtherInstances::isRunning(exe, ::getpid()));
    // A decoy with the same name in another bundle is not this application.
    const QString decoy = dir.filePath(QStringLiteral("Other.app/Contents/MacOS/Halvorn"));
    ASSERT_TRUE(QDir().mkpath(QFileInfo(decoy).path()));
    ASSERT_TRUE(QFile::copy(QStringLiteral("/usr/bin/sleep"), decoy));
    QProcess decoyProcess;
    decoyProcess.start(decoy, {QStringLiteral("30")});
    ASSERT_TRUE(decoyProcess.waitForStarted());
    EXPECT_FALSE(OtherInstances::isRunning(exe, ::getpid()));

    QProcess second;
    // Started through the link but looked up by both paths below, so a match must depend on the
    // file reached and not on the spelling of the path.
    second.start(viaLink + QStringLiteral("/Contents/MacOS/Halvorn"), {QStringLiteral("30")});
    ASSERT_TRUE(second.waitForStarted());
    EXPECT_TRUE(OtherInstances::isRunning(exe, ::getpid()));
    EXPECT_TRUE(OtherInstances::isRunning(viaLink + QStringLiteral("/Contents/MacOS/Halvorn"), ::getpid()));
    // The child is the only match, so leaving it out has to turn the answer to false.
    EXPECT_FALSE(OtherInstances::isRunning(exe, second.processId())) << "the skipped process is not another";
    second.kill();
    // Waiting matters: a killed child that has not been collected could still be listed when the
    // last lookup runs.
    second.waitForFinished();
    decoyProcess.kill();
    decoyProcess.waitForFinished();
    EXPECT_FALSE(OtherInstances::isRunning(exe, ::getpid()));
    // An ordinary folder has no translocated original to report.
    EXPECT_EQ(translocatedOriginalURL(bundle), std::nullopt);
}

TEST(VersionFolderName, NamesTheFolderRightBelowTheRootThroughLinks)
{
    QTemporaryDir dir;
    const QString root = dir.filePath(QStringLiteral("real/com.halvorn.mac/Updates"));
    ASSERT_TRUE(QDir().mkpath(root + QStringLiteral("/1.4.0/Halvorn.app")));
    ASSERT_TRUE(QFile::link(dir.filePath(QStringLiteral("real")), dir.filePath(QStringLiteral("linked"))));
    const QString linkedRoot = dir.filePath(QStringLiteral("linked/com.halvorn.mac/Updates"));

    // The name is the first path component below the root. The next two checks put the link on the
    // root's side and then on the bundle's side.
    EXPECT_EQ(versionFolderName(root + QStringLiteral("/1.4.0/Halvorn.app"), root), QStringLiteral("1.4.0"));
    EXPECT_EQ(versionFolderName(root + QStringLiteral("/1.4.0/Halvorn.app"), linkedRoot), QStringLiteral("1.4.0"));
    EXPECT_EQ(versionFolderName(linkedRoot + QStringLiteral("/1.4.0/Halvorn.app"), root), QStringLiteral("1.4.0"));
    // The bundle must lie inside a version folder: the version folder itself, a bundle directly
    // below the root, the root, and a path elsewhere all give no name.
    EXPECT_EQ(versionFolderName(root + QStringLiteral("/1.4.0"), root), std::nullopt);
    EXPECT_EQ(versionFolderName(root + QStringLiteral("/Halvorn.app"), root), std::nullopt);
    EXPECT_EQ(versionFolderName(root, root), std::nullopt);
    EXPECT_EQ(versionFolderName(dir.filePath(QStringLiteral("Applications/Halvorn.app")), root), std::nullopt);
}

TEST(StagingFolder, DeletesOnlyBelowAnUpdatesRootAndNeverThroughLinks)
{
    QTemporaryDir dir;
    const QString root = dir.filePath(QStringLiteral("com.halvorn.mac/Updates"));
    const QString outside = dir.filePath(QStringLiteral("precious"));
    UpdaterTest::writeFile(outside + QStringLiteral("/keep"), "keep");
    UpdaterTest::writeFile(root + QStringLiteral("/1.0.1/Halvorn.app/x"), "x");
    // Two links lead to the precious folder: one inside a version folder, which a recursive delete
    // will meet, and one directly below the root, which is later deleted by its own path.
    ASSERT_TRUE(QFile::link(outside, root + QStringLiteral("/1.0.1/out")));
    ASSERT_TRUE(QFile::link(outside, root + QStringLiteral("/linked")));

    EXPECT_FALSE(StagingFolder::remove(outside)) << "not below a staging root";
    // A parent called Updates is not enough without com.halvorn.mac above it, and the relative
    // path in the next check is refused although its names fit.
    EXPECT_FALSE(StagingFolder::remove(dir.filePath(QStringLiteral("Updates/x"))));
    EXPECT_FALSE(StagingFolder::remove(QStringLiteral("com.halvorn.mac/Updates/1.0.1")));
    EXPECT_FALSE(StagingFolder::remove(root + QStringLiteral("/linked/keep"))) << "through a link";
    // The three steps up lead from 1.0.1 to Updates, then com.halvorn.mac, then the whole
    // temporary folder, although the text begins with the root.
    EXPECT_FALSE(StagingFolder::remove(root + QStringLiteral("/1.0.1/../../..")));
    EXPECT_FALSE(StagingFolder::remove(root)) << "the root itself";
    EXPECT_TRUE(QFileInfo::exists(outside + QStringLiteral("/keep")));

    // Deleting removes the links themselves and doesn't follow them, which the intact content of
    // `keep` confirms below.
    EXPECT_TRUE(StagingFolder::remove(root + QStringLiteral("/1.0.1")));
    EXPECT_TRUE(StagingFolder::remove(root + QStringLiteral("/linked")));
    EXPECT_FALSE(QFileInfo::exists(root + QStringLiteral("/1.0.1")));
    EXPECT_FALSE(QFileInfo(root + QStringLiteral("/linked")).isSymLink());
    EXPECT_EQ(UpdaterTest::readFile(outside + QStringLiteral("/keep")), "keep");
    EXPECT_TRUE(StagingFolder::isStagingRoot(root));
    EXPECT_FALSE(StagingFolder::isStagingRoot(dir.filePath(QStringLiteral("Updates"))));
}

} // namespace
