/*
 * Drives the update controller over real folders and scripted parts, from judging an offer through
 * download, staging and install to confirmation and rollback after a launch. A test arranges the
 * fixture, builds the controller from parts(), calls it and then reads the phase, the recorded
 * events, the stored defaults and the folders on disk. Paths and the running version have to be
 * set before parts() is called, while scripted results may change afterwards. The defaults are
 * shared with the controller, which lets a test both plant values and see what was written.
 */
#include <HalvornUpdaterTesting/ControllerFixture.h>

#include <TestSupport/Coro.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>

#include <gtest/gtest.h>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>

using namespace Halvorn;
using UpdaterTest::ControllerFixture;

namespace {

using Event = AnalyticsEvent;

QStringList entries(const QString& folder)
{
    // Hidden and system entries are listed too, so a leftover dot file or dangling link would show
    // up in a comparison. A folder that does not exist gives an empty list.
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
}

void consider(UpdateController& controller, const AppVersionInfo& info)
{
    // Waits for the coroutine, so that the checks after a call see its final phase and files.
    TestSupport::waitFor(controller.consider(info));
}

// ---- acceptance

struct AcceptanceCase {
    // Becomes the last part of the test's name, so it must be unique in its table and made of
    // letters, digits or underscores, as GoogleTest demands.
    const char* name;
    const char* running;
    const char* version;
    const char* url;
    bool accepted;
};

// Takes one table row per run; the fixture is made inside the test body, so rows share no folders
// or defaults.
class Acceptance : public ::testing::TestWithParam<AcceptanceCase> {};

TEST_P(Acceptance, FollowsTheRules)
{
    ControllerFixture f;
    f.runningVersion = QString::fromLatin1(GetParam().running);
    UpdateController controller(f.parts());
    // The digest is the real one of the prepared archive, which leaves the version and the address
    // as the things a row varies.
    const UpdatePackage package{QString::fromLatin1(GetParam().version), QUrl(QString::fromLatin1(GetParam().url)),
                                f.archiveSha};
    EXPECT_EQ(controller.accepts(package), GetParam().accepted);
    // Both calls must agree: a package that accepts() refuses must not come back from
    // acceptablePackage() either.
    EXPECT_EQ(controller.acceptablePackage(package).has_value(), GetParam().accepted);
    EXPECT_FALSE(controller.accepts(std::nullopt));
}

INSTANTIATE_TEST_SUITE_P(
    Table, Acceptance,
    ::testing::Values(
        AcceptanceCase{"newer", "1.0.0", "1.0.1", "https://downloads.halvorn.app/a.zip", true},
        AcceptanceCase{"newerMinor", "1.0.9", "1.10.0", "https://downloads.halvorn.app/a.zip", true},
        AcceptanceCase{"equal", "1.0.0", "1.0.0", "https://downloads.halvorn.app/a.zip", false},
        AcceptanceCase{"older", "1.2.0", "1.1.9", "https://downloads.halvorn.app/a.zip", false},
        AcceptanceCase{"twoParts", "1.0.0", "1.2", "https://downloads.halvorn.app/a.zip", false},
        AcceptanceCase{"leadingBlank", "1.0.0", " 1.0.1", "https://downloads.halvorn.app/a.zip", false},
        AcceptanceCase{"runningEmpty", "", "1.0.1", "https://downloads.halvorn.app/a.zip", false},
        AcceptanceCase{"http", "1.0.0", "1.0.1", "http://downloads.halvorn.app/a.zip", false},
        AcceptanceCase{"otherHost", "1.0.0", "1.0.1", "https://evil.example/a.zip", false},
        AcceptanceCase{"subdomain", "1.0.0", "1.0.1", "https://x.downloads.halvorn.app/a.zip", false},
        AcceptanceCase{"explicitPort", "1.0.0", "1.0.1", "https://downloads.halvorn.app:443/a.zip", false},
        AcceptanceCase{"userName", "1.0.0", "1.0.1", "https://ann@downloads.halvorn.app/a.zip", false},
        AcceptanceCase{"noScheme", "1.0.0", "1.0.1", "downloads.halvorn.app/a.zip", false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(AcceptanceOrigin, AnEmptyHostAcceptsNothingAndATestOriginNeedsItsPort)
{
    ControllerFixture f;
    UpdateParts parts = f.parts();
    // The offer is one that the fixture's usual origin would accept; the missing host alone makes
    // it fail.
    parts.origin.host.clear();
    EXPECT_FALSE(UpdateController(parts).accepts(f.offer()));
    // With port 8123 in the origin, the address must name that port. The same address without it
    // is refused below, the reverse of the explicitPort row.
    parts.origin = UpdateOrigin{QStringLiteral("http"), QStringLiteral("127.0.0.1"), 8123};
    UpdateController local(parts);
    UpdatePackage package = f.offer();
    package.url = QUrl(QStringLiteral("http://127.0.0.1:8123/u.zip"));
    EXPECT_TRUE(local.accepts(package));
    package.url = QUrl(QStringLiteral("http://127.0.0.1/u.zip"));
    EXPECT_FALSE(local.accepts(package));
}

// ---- consider

TEST(Consider, StagesAVerifiedDownloadAndSendsStaged)
{
    ControllerFixture f;
    UpdateController controller(f.parts());
    // Attached before the first consider, so that it catches the short downloading phase, which is
    // over by the time the wait returns.
    QSignalSpy phases(&controller, &UpdateController::phaseChanged);
    consider(controller, f.info(f.offer()));
    const StagedUpdate staged{QStringLiteral("1.0.1"), f.root + QStringLiteral("/1.0.1/Halvorn.app")};
    EXPECT_EQ(controller.phase(), UpdatePhase::staged(staged));
    // One change to downloading and one to staged; a further signal would mean that a phase was
    // announced twice or an extra one was passed through.
    ASSERT_EQ(phases.size(), 2);
    EXPECT_EQ(phases[0][0].value<UpdatePhase>(), UpdatePhase::downloading(QStringLiteral("1.0.1")));
    // The bundle is the sole entry, so neither the downloaded zip nor any working folder may stay
    // beside it.
    EXPECT_EQ(entries(f.root + QStringLiteral("/1.0.1")), QStringList{QStringLiteral("Halvorn.app")});
    EXPECT_EQ(f.events(), (std::vector<Event>{Event::UpdateStaged{QStringLiteral("1.0.1")}}));

    // The same version again: nothing changes and nothing is downloaded.
    consider(controller, f.info(f.offer()));
    // Still one request and two phase changes, both from the first call.
    EXPECT_EQ(f.downloader->requested.size(), 1);
    EXPECT_EQ(phases.size(), 2);

    // Withdrawn: the staged folder goes.
    consider(controller, f.info(std::nullopt));
    EXPECT_EQ(controller.phase(), UpdatePhase::idle());
    EXPECT_FALSE(QFileInfo::exists(f.root + QStringLiteral("/1.0.1")));
}

TEST(Consider, ANewerVersionReplacesTheStagedOne)
{
    ControllerFixture f;
    UpdateController controller(f.parts());
    consider(controller, f.info(f.offer()));
    // Has to come before the offer for 1.0.2 is made, because offer() takes the digest of the
    // archive prepared last.
    f.prepareArchive(QStringLiteral("1.0.2"));
    consider(controller, f.info(f.offer(QStringLiteral("1.0.2"))));
    EXPECT_EQ(controller.phase().kind(), UpdatePhase::Kind::staged);
    // The folder of 1.0.1 must be gone once 1.0.2 is staged; otherwise superseded versions would
    // pile up in the root.
    EXPECT_EQ(entries(f.root), QStringList{QStringLiteral("1.0.2")});
}

TEST(Consider, ThreeFailedDownloadsGiveUpForGood)
{
    ControllerFixture f;
    f.downloader->succeeds = false;
    UpdateController controller(f.parts());
    // Failures are counted per version in the defaults, so the count outlasts the process.
    // Attempts 1 and 2 store 1 and 2 and return to idle, which leaves room for another try;
    // attempt 3 stores 3 and gives up.
    for (int attempt = 1; attempt <= 3; ++attempt) {
        consider(controller, f.info(f.offer()));
        EXPECT_EQ(f.defaults.dictionary(QStringLiteral("updateFailures")),
                  (Platform::PlistValue::Dictionary{{QStringLiteral("1.0.1"), attempt}}));
        EXPECT_EQ(controller.phase(), attempt < 3 ? UpdatePhase::idle() : UpdatePhase::gaveUp(QStringLiteral("1.0.1")));
        EXPECT_FALSE(QFileInfo::exists(f.root + QStringLiteral("/1.0.1")));
    }
    // A fourth offer of the same version must not reach the downloader: the requests stay at three
    // and the phase stays as it was.
    consider(controller, f.info(f.offer()));
    EXPECT_EQ(f.downloader->requested.size(), 3);
    EXPECT_EQ(controller.phase(), UpdatePhase::gaveUp(QStringLiteral("1.0.1")));
    EXPECT_TRUE(controller.needsManualUpdate());
    EXPECT_EQ(f.events().back(), Event(Event::UpdateFailed{QStringLiteral("1.0.1"), UpdateStep::download}));
}

struct ConsiderCase {
    const char* name;
    // Runs before the controller is built, so it may also change what parts() copies, such as the
    // bundle path.
    std::function<void(ControllerFixture&)> arrange;
    // A function, not a plain value, because the staged path lies in a temporary folder that
    // exists only once the fixture does.
    std::function<UpdatePhase(const ControllerFixture&)> expected;
    int downloads;
    // The step that the last event must name. Empty means that events are not checked, not that
    // none may be sent.
    std::optional<UpdateStep> failure;
};

class ConsiderSteps : public ::testing::TestWithParam<ConsiderCase> {};

TEST_P(ConsiderSteps, DecideAsTheRulesSay)
{
    ControllerFixture f;
    GetParam().arrange(f);
    UpdateController controller(f.parts());
    consider(controller, f.info(f.offer()));
    EXPECT_EQ(controller.phase(), GetParam().expected(f));
    EXPECT_EQ(f.downloader->requested.size(), GetParam().downloads);
    if (GetParam().failure) {
        ASSERT_FALSE(f.events().empty());
        EXPECT_EQ(f.events().back(), Event(Event::UpdateFailed{QStringLiteral("1.0.1"), *GetParam().failure}));
        // A download that fails a check must not leave its folder behind, or an unverified bundle
        // could be taken for a staged one.
        EXPECT_FALSE(QFileInfo::exists(f.root + QStringLiteral("/1.0.1")));
    }
}

// The rows with 0 downloads are settled before any request; the others fetch the archive once and
// then stage it or fail at the named step. In wrongBundleVersion the archive holds 1.0.2 while
// 1.0.1 is offered with that archive's own digest, so the hash passes and the version check is
// what fails.
INSTANTIATE_TEST_SUITE_P(
    Table, ConsiderSteps,
    ::testing::Values(
        ConsiderCase{"banned",
                     [](ControllerFixture& f) {
                         f.defaults.set(QStringLiteral("updateBannedVersions"), Platform::PlistValue::Array{"1.0.1"});
                     },
                     [](const ControllerFixture&) { return UpdatePhase::gaveUp(QStringLiteral("1.0.1")); }, 0, std::nullopt},
        ConsiderCase{"bannedListNotAllStrings",
                     [](ControllerFixture& f) {
                         // One entry that is not a string voids the whole list, so 1.0.1 does not
                         // count as banned here and is staged.
                         f.defaults.set(QStringLiteral("updateBannedVersions"), Platform::PlistValue::Array{"1.0.1", 3});
                     },
                     [](const ControllerFixture& f) {
                         return UpdatePhase::staged({QStringLiteral("1.0.1"), f.root + QStringLiteral("/1.0.1/Halvorn.app")});
                     },
                     1, std::nullopt},
        ConsiderCase{"failedThreeTimes",
                     [](ControllerFixture& f) {
                         // Three stored failures are the limit that the loop above reaches, so the
                         // version is given up without a new attempt.
                         f.defaults.set(QStringLiteral("updateFailures"), Platform::PlistValue::Dictionary{{"1.0.1", 3}});
                     },
                     [](const ControllerFixture&) { return UpdatePhase::gaveUp(QStringLiteral("1.0.1")); }, 0, std::nullopt},
        ConsiderCase{"failuresWithANonInteger",
                     [](ControllerFixture& f) {
                         // The text under 0.9.0 voids the whole dictionary, including the valid 3
                         // for 1.0.1, so the download goes ahead.
                         f.defaults.set(QStringLiteral("updateFailures"),
                                        Platform::PlistValue::Dictionary{{"1.0.1", 3}, {"0.9.0", "x"}});
                     },
                     [](const ControllerFixture& f) {
                         return UpdatePhase::staged({QStringLiteral("1.0.1"), f.root + QStringLiteral("/1.0.1/Halvorn.app")});
                     },
                     1, std::nullopt},
        ConsiderCase{"badDigest", [](ControllerFixture& f) { f.archiveSha = QString(64, u'0'); },
                     [](const ControllerFixture&) { return UpdatePhase::idle(); }, 1, UpdateStep::hash},
        ConsiderCase{"badSignature", [](ControllerFixture& f) { f.signature->valid = false; },
                     [](const ControllerFixture&) { return UpdatePhase::idle(); }, 1, UpdateStep::signature},
        ConsiderCase{"wrongBundleVersion", [](ControllerFixture& f) { f.prepareArchive(QStringLiteral("1.0.2")); },
                     [](const ControllerFixture&) { return UpdatePhase::idle(); }, 1, UpdateStep::version},
        ConsiderCase{"pinnedBecauseWeRunFromIt",
                     [](ControllerFixture& f) {
                         // The folder is named 1.0.1 but holds the running 1.0.0. Staging 1.0.1
                         // would have to replace the folder the program runs from, so the version
                         // is given up without a download.
                         f.bundleURL = UpdaterTest::makeBundle(f.root + QStringLiteral("/1.0.1"), QStringLiteral("1.0.0"));
                     },
                     [](const ControllerFixture&) { return UpdatePhase::gaveUp(QStringLiteral("1.0.1")); }, 0, std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ConsiderBlocked, SendsTheBlockedEventAtMostDaily)
{
    ControllerFixture f;
    f.blockReason = UpdateBlockReason::outsideApplications;
    UpdateController controller(f.parts());
    // With nothing on offer there is nothing to block, so the phase is idle and no event goes out.
    consider(controller, f.info(std::nullopt));
    EXPECT_EQ(controller.phase(), UpdatePhase::idle());
    EXPECT_TRUE(f.events().empty());

    consider(controller, f.info(f.offer()));
    EXPECT_EQ(controller.phase(), UpdatePhase::blocked(UpdateBlockReason::outsideApplications));
    // This reason does not call for a manual update, whereas notWritable does at the end of the
    // test.
    EXPECT_FALSE(controller.needsManualUpdate());
    // One second short of a day, so the event is not repeated. The next step brings the distance
    // to 86400 seconds, and the second event goes out.
    f.now = f.now.addingSeconds(86399);
    consider(controller, f.info(f.offer()));
    EXPECT_EQ(f.events().size(), 1u);
    f.now = f.now.addingSeconds(1);
    consider(controller, f.info(f.offer()));
    EXPECT_EQ(f.events().size(), 2u);
    // A stored date in the future does not silence it.
    f.defaults.set(QStringLiteral("updateBlockedSentAt"), f.now.addingSeconds(5000));
    // The fixture's callback reads the reason at each call, so the same controller sees the change
    // without being rebuilt.
    f.blockReason = UpdateBlockReason::notWritable;
    consider(controller, f.info(f.offer()));
    EXPECT_EQ(f.events().back(), Event(Event::UpdateBlocked{UpdateBlockReason::notWritable}));
    EXPECT_EQ(f.events().size(), 3u);
    EXPECT_TRUE(controller.needsManualUpdate());
    // A blocked update is not even downloaded, however often it is offered.
    EXPECT_TRUE(f.downloader->requested.isEmpty());
}

// ---- cleanup

void ageMarker(const QString& path, Platform::Date now, double age)
{
    // Written first, because writing sets the modification time to the real clock, which the call
    // below then replaces.
    UpdaterTest::writeFile(path, {});
    // The age counts back from the fixture's fixed clock, not from the real one: 1700000000 less
    // 120 gives 1699999880. The limits can thus be tested to the second.
    const double at = now.secondsSince1970() - age;
    timespec times[2];
    times[0].tv_sec = times[1].tv_sec = static_cast<time_t>(at);
    times[0].tv_nsec = times[1].tv_nsec = 0;
    ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0), 0);
}

struct CleanupCase {
    const char* name;
    double markerAge; // negative: no marker
    // In sorted order, since the test sorts the folder's listing before it compares.
    QStringList survivors;
};

class Cleanup : public ::testing::TestWithParam<CleanupCase> {};

TEST_P(Cleanup, KeepsTheRollbackCopyUntilTheMarkerIsOldEnough)
{
    ControllerFixture f;
    // The rollback copy sits in the folder named after the running version: an install swaps the
    // old bundle into the folder the new one came from. That is why 1.0.0 is kept here and 0.9.0
    // is not.
    UpdaterTest::writeFile(f.root + QStringLiteral("/1.0.0/Halvorn.app/x"), "previous version");
    UpdaterTest::writeFile(f.root + QStringLiteral("/0.9.0/Halvorn.app/x"), "older");
    UpdaterTest::writeFile(f.root + QStringLiteral("/stray file"), "x");
    // The link in the root points here. Cleaning must remove the link itself without following it,
    // or files outside the root would be lost.
    const QString outside = f.dir.filePath(QStringLiteral("outside"));
    UpdaterTest::writeFile(outside + QStringLiteral("/keep"), "keep");
    ASSERT_TRUE(QFile::link(outside, f.root + QStringLiteral("/link out")));
    if (GetParam().markerAge >= 0)
        ageMarker(f.root + QStringLiteral("/1.0.0/launched"), f.now, GetParam().markerAge);
    UpdateController controller(f.parts());
    consider(controller, f.info(std::nullopt));
    QStringList left = entries(f.root);
    left.sort();
    EXPECT_EQ(left, GetParam().survivors);
    EXPECT_EQ(UpdaterTest::readFile(outside + QStringLiteral("/keep")), "keep");
}

// The limit of 120 seconds is inclusive: at 119 the copy is still kept, at 120 the root is
// emptied. Without a marker the new version has not been confirmed, so the copy stays however old
// it is.
INSTANTIATE_TEST_SUITE_P(Table, Cleanup,
                         ::testing::Values(CleanupCase{"noMarker", -1, {QStringLiteral("1.0.0")}},
                                           CleanupCase{"marker119s", 119, {QStringLiteral("1.0.0")}},
                                           CleanupCase{"marker120sWholeRoot", 120, {}}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(CleanupRoot, AnAgedMarkerRemovesTheWholeRootButAPinnedFolderStays)
{
    ControllerFixture f;
    ageMarker(f.root + QStringLiteral("/1.0.0/launched"), f.now, 120);
    {
        UpdateController controller(f.parts());
        consider(controller, f.info(std::nullopt));
        // The root itself goes as well; the table above could not tell a missing root from an
        // empty one.
        EXPECT_FALSE(QFileInfo::exists(f.root));
    }
    // Running from a version folder pins it: the cleanup keeps it even with an aged marker.
    ControllerFixture g;
    // The folder name decides what is pinned, not the version of the bundle in it, which is 1.0.0
    // here.
    g.bundleURL = UpdaterTest::makeBundle(g.root + QStringLiteral("/1.0.2"), QStringLiteral("1.0.0"));
    ageMarker(g.root + QStringLiteral("/1.0.0/launched"), g.now, 500);
    UpdateController controller(g.parts());
    // Known as soon as the controller is built, before any cleanup could touch the folder.
    EXPECT_EQ(controller.pinned(), QSet<QString>{QStringLiteral("1.0.2")});
    consider(controller, g.info(std::nullopt));
    EXPECT_EQ(entries(g.root), QStringList{QStringLiteral("1.0.2")});
}

TEST(CleanupRoot, AnAgedMarkerWithAStagedVersionKeepsOnlyThatVersion)
{
    ControllerFixture f;
    UpdateController controller(f.parts());
    consider(controller, f.info(f.offer()));
    ASSERT_EQ(controller.phase().kind(), UpdatePhase::Kind::staged);
    // Planted after staging, so that the second consider is the one that meets it. Being older
    // than the limit, it lets 1.0.0 go along with 0.9.0, while the staged 1.0.1 has to survive.
    ageMarker(f.root + QStringLiteral("/1.0.0/launched"), f.now, 120);
    UpdaterTest::writeFile(f.root + QStringLiteral("/0.9.0/x"), "x");
    consider(controller, f.info(f.offer()));
    EXPECT_EQ(entries(f.root), QStringList{QStringLiteral("1.0.1")});
    EXPECT_EQ(controller.phase().kind(), UpdatePhase::Kind::staged);
}

TEST(CleanupRoot, ARootNotEndingInUpdatesIsLeftAlone)
{
    ControllerFixture f;
    UpdateParts parts = f.parts();
    // Cleaning deletes whole folders, so a root whose last name is not Updates must be left alone
    // even when an aged marker would otherwise allow the removal.
    parts.stagingRoot = f.dir.filePath(QStringLiteral("Documents"));
    UpdaterTest::writeFile(parts.stagingRoot + QStringLiteral("/precious/file"), "x");
    ageMarker(parts.stagingRoot + QStringLiteral("/1.0.0/launched"), f.now, 500);
    UpdateController controller(parts);
    consider(controller, f.info(std::nullopt));
    EXPECT_TRUE(QFileInfo::exists(parts.stagingRoot + QStringLiteral("/precious/file")));
}

// ---- install

struct Staged {
    // Declared before the controller so that it is destroyed after it: the controller's callbacks
    // point into this fixture.
    ControllerFixture f;
    std::unique_ptr<UpdateController> controller;

    Staged()
    {
        // Built in the body, when the fixture is complete, and then brought to the staged phase
        // with 1.0.1.
        controller = std::make_unique<UpdateController>(f.parts());
        TestSupport::waitFor(controller->consider(f.info(f.offer())));
    }
};

// A moment that lets a staged update install. Judging by the calls below, the first flag stands
// for a run in progress and the last for another instance that is already known.
const QuietMoment calm{false, false, true, false, 0, false};

TEST(InstallIfQuiet, AnswersFalseWhenNothingIsStagedOrTheMomentIsWrong)
{
    ControllerFixture f;
    UpdateController idle(f.parts());
    EXPECT_FALSE(idle.installIfQuiet(calm, false));

    Staged s;
    EXPECT_FALSE(s.controller->installIfQuiet({true, false, true, false, 0, false}, true)) << "a run in progress";
    s.f.otherInstance = true;
    EXPECT_FALSE(s.controller->installIfQuiet(calm, false));
    // The count of one comes from the second call; the first was turned down for the run in
    // progress without looking for other instances.
    EXPECT_EQ(s.f.otherInstanceAsked, 1);
    EXPECT_FALSE(s.controller->installIfQuiet({false, false, true, false, 0, true}, false));
    EXPECT_EQ(s.f.otherInstanceAsked, 1) << "already known: not asked";
    // A refusal is not a failure: the update stays staged and can be installed at a later moment.
    EXPECT_EQ(s.controller->phase().kind(), UpdatePhase::Kind::staged);
    EXPECT_TRUE(s.f.launches.isEmpty());
}

TEST(InstallIfQuiet, ARequiredUpdateInstallsDespiteAnotherInstanceWithoutAskingForIt)
{
    Staged s;
    s.f.otherInstance = true;
    EXPECT_TRUE(s.controller->installIfQuiet({false, true, false, true, 0, false}, true));
    EXPECT_EQ(s.f.otherInstanceAsked, 0);
    // Trigger and old version are stored before the program ends, because the next start reads
    // them to report the install.
    EXPECT_EQ(s.f.defaults.string(QStringLiteral("updateTrigger")), QStringLiteral("required"));
    EXPECT_EQ(s.f.defaults.string(QStringLiteral("updateFrom")), QStringLiteral("1.0.0"));
    ASSERT_EQ(s.f.launches.size(), 1);
    const QString folder = s.f.root + QStringLiteral("/1.0.1");
    // The helper gets the process id, the installed path, the path that now holds the old version,
    // and the place of the marker that the new version writes once it is confirmed.
    EXPECT_EQ(s.f.launches[0], (UpdateHelper::Arguments{4242, s.f.installed, folder + QStringLiteral("/Halvorn.app"),
                                                         folder + QStringLiteral("/launched"), true}));
    // Terminating is faked and merely counted, so the controller lives on and can still be asked
    // for its phase.
    EXPECT_EQ(s.f.terminated, 1);
    EXPECT_EQ(s.controller->phase(), UpdatePhase::installing());
    // The swap is a real exchange here: 1.0.1 is now the installed bundle, and 1.0.0 lies in the
    // version folder, ready for a rollback.
    EXPECT_EQ(bundleInfo(s.f.installed)->second, QStringLiteral("1.0.1"));
    EXPECT_EQ(bundleInfo(folder + QStringLiteral("/Halvorn.app"))->second, QStringLiteral("1.0.0"));
    TestSupport::waitFor(s.controller->consider(s.f.info(s.f.offer(QStringLiteral("1.0.2")))));
    EXPECT_EQ(s.controller->phase(), UpdatePhase::installing()) << "consider does nothing while installing";
}

struct InstallFailure {
    const char* name;
    std::function<void(ControllerFixture&)> arrange;
    UpdateStep step;
    // True where the version is given up after this one failure; otherwise the phase returns to
    // idle.
    bool gaveUp;
    // True where the version folder must be kept, because the swap could not be undone and the
    // running version now lies in it.
    bool pinned;
};

class InstallFailures : public ::testing::TestWithParam<InstallFailure> {};

TEST_P(InstallFailures, RecordTheStepAndLeaveTheRunningVersionInstalled)
{
    Staged s;
    // Runs after staging, so the first round of checks has already passed; these failures arise at
    // install time.
    GetParam().arrange(s.f);
    EXPECT_FALSE(s.controller->installIfQuiet(calm, false));
    EXPECT_EQ(s.f.events().back(), Event(Event::UpdateFailed{QStringLiteral("1.0.1"), GetParam().step}));
    EXPECT_EQ(s.controller->phase(), GetParam().gaveUp ? UpdatePhase::gaveUp(QStringLiteral("1.0.1")) : UpdatePhase::idle());
    EXPECT_EQ(s.controller->pinned().contains(QStringLiteral("1.0.1")), GetParam().pinned);
    // Both values must be cleared, or the next start would report an install that did not take
    // place.
    EXPECT_FALSE(s.f.defaults.value(QStringLiteral("updateFrom")).has_value());
    EXPECT_FALSE(s.f.defaults.value(QStringLiteral("updateTrigger")).has_value());
    EXPECT_EQ(s.f.terminated, 0);
    if (!GetParam().pinned) {
        EXPECT_EQ(bundleInfo(s.f.installed)->second, QStringLiteral("1.0.0"));
        EXPECT_FALSE(QFileInfo::exists(s.f.root + QStringLiteral("/1.0.1")));
    } else {
        // The failed swap back leaves 1.0.1 installed and the running 1.0.0 in the version folder,
        // so deleting that folder would remove the program in use.
        EXPECT_EQ(bundleInfo(s.f.installed)->second, QStringLiteral("1.0.1"));
        EXPECT_TRUE(QFileInfo::exists(s.f.root + QStringLiteral("/1.0.1/Halvorn.app")));
    }
}

// Errors that would return on each try, EPERM, EXDEV and EINVAL, give the version up at once,
// while EIO leads back to idle. When the helper cannot start, the swap is undone; if that works,
// the version is not given up either.
INSTANTIATE_TEST_SUITE_P(
    Table, InstallFailures,
    ::testing::Values(
        InstallFailure{"signatureNoLongerValid", [](ControllerFixture& f) { f.signature->valid = false; },
                       UpdateStep::signature, false, false},
        InstallFailure{"infoPlistChanged",
                       [](ControllerFixture& f) {
                           // The signature is scripted and still valid, so the changed version is
                           // what stops the install: 1.0 is no longer the staged 1.0.1.
                           UpdaterTest::writeInfoPlist(f.root + QStringLiteral("/1.0.1/Halvorn.app/Contents/Info.plist"),
                                                       {{QStringLiteral("CFBundleIdentifier"), QStringLiteral("com.halvorn.mac")},
                                                        {QStringLiteral("CFBundleShortVersionString"), QStringLiteral("1.0")}});
                       },
                       UpdateStep::version, false, false},
        InstallFailure{"swapRefused", [](ControllerFixture& f) { f.swapResults = {EPERM}; }, UpdateStep::swap, true, false},
        // Another file system, or one that cannot exchange two names in one step, stays so.
        InstallFailure{"swapAcrossFileSystems", [](ControllerFixture& f) { f.swapResults = {EXDEV}; }, UpdateStep::swap,
                       true, false},
        InstallFailure{"swapUnsupported", [](ControllerFixture& f) { f.swapResults = {EINVAL}; }, UpdateStep::swap, true,
                       false},
        InstallFailure{"swapFailed", [](ControllerFixture& f) { f.swapResults = {EIO}; }, UpdateStep::swap, false, false},
        InstallFailure{"scriptFailsSwapBackWorks", [](ControllerFixture& f) { f.launchFails = true; }, UpdateStep::swap,
                       false, false},
        InstallFailure{"scriptFailsSwapBackFails",
                       [](ControllerFixture& f) {
                           f.launchFails = true;
                           // The first swap is real and the second, which should undo it, answers
                           // EIO.
                           f.swapResults = {std::nullopt, EIO};
                       },
                       UpdateStep::swap, true, true}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- launch handling

TEST(Launch, AfterUpdateConfirmsAfterTenSecondsOnce)
{
    ControllerFixture f;
    // The marker belongs in the folder named after the running version, which an install would
    // have left there.
    QDir().mkpath(f.root + QStringLiteral("/1.0.0"));
    f.defaults.set(QStringLiteral("updateFrom"), "0.9.0");
    f.defaults.set(QStringLiteral("updateTrigger"), "idle");
    UpdateController controller(f.parts());
    EXPECT_EQ(controller.handleLaunch({QStringLiteral("Halvorn"), QStringLiteral("--after-update"),
                                       QStringLiteral("--reopen-window")}),
              LaunchAction::reopenWindow);
    EXPECT_TRUE(controller.isConfirming());
    // The wait has already begun when handleLaunch returns, with the fixture's gate standing in
    // for the ten seconds.
    EXPECT_EQ(f.sleeps, QList<double>{10});
    // While the new version is unconfirmed, neither an install nor a download may start, since
    // both could disturb the rollback copy.
    EXPECT_FALSE(controller.installIfQuiet(calm, true));
    TestSupport::waitFor(controller.consider(f.info(f.offer())));
    EXPECT_TRUE(f.downloader->requested.isEmpty()) << "no download while confirming";
    // Writing the marker early would vouch for a version that has not yet run long enough.
    EXPECT_FALSE(QFileInfo::exists(f.root + QStringLiteral("/1.0.0/launched")));

    // Opens the gate. The confirmation then writes the marker, sends the event with 0.9.0 as the
    // old version and 1.0.0 as the running one, and removes the stored value.
    f.releaseSleep();
    EXPECT_FALSE(controller.isConfirming());
    EXPECT_TRUE(QFileInfo::exists(f.root + QStringLiteral("/1.0.0/launched")));
    EXPECT_EQ(f.events(), (std::vector<Event>{Event::UpdateInstalled{QStringLiteral("0.9.0"), QStringLiteral("1.0.0"),
                                                                     UpdateTrigger::idle}}));
    EXPECT_FALSE(f.defaults.value(QStringLiteral("updateFrom")).has_value());
}

TEST(Launch, AnOrderlyQuitWhileConfirmingConfirmsAtOnce)
{
    ControllerFixture f;
    QDir().mkpath(f.root + QStringLiteral("/1.0.0"));
    f.defaults.set(QStringLiteral("updateFrom"), "0.9.0");
    f.defaults.set(QStringLiteral("updateTrigger"), "quiet");
    UpdateController controller(f.parts());
    EXPECT_EQ(controller.handleLaunch({QStringLiteral("--after-update")}), LaunchAction::normal);
    // Confirms without waiting for the gate: quitting in good order counts as proof that the
    // version runs, so the marker is written now.
    controller.finishConfirmation(); // what aboutToQuit calls, 3 s in
    EXPECT_FALSE(controller.isConfirming());
    EXPECT_TRUE(QFileInfo::exists(f.root + QStringLiteral("/1.0.0/launched")));
    // The sleeping coroutine wakes up after the work is done. Neither it nor a second direct call
    // may send the event again.
    f.releaseSleep();
    controller.finishConfirmation();
    EXPECT_EQ(f.events().size(), 1u) << "updateInstalled once";
}

struct ArgumentsCase {
    const char* name;
    QStringList arguments;
    LaunchAction action;
    bool confirming;
};

class Arguments : public ::testing::TestWithParam<ArgumentsCase> {};

TEST_P(Arguments, GiveTheLaunchAction)
{
    // The fixture runs from the Applications folder and not from a version folder, so no row here
    // can lead to a rollback.
    ControllerFixture f;
    UpdateController controller(f.parts());
    EXPECT_EQ(controller.handleLaunch(GetParam().arguments), GetParam().action);
    EXPECT_EQ(controller.isConfirming(), GetParam().confirming);
    EXPECT_TRUE(f.swaps.isEmpty());
}

// Reopening the window counts only together with the after-update argument, so alone it gives a
// normal launch. A rollback argument without a path after it, or with a relative path, is ignored.
INSTANTIATE_TEST_SUITE_P(
    Table, Arguments,
    ::testing::Values(ArgumentsCase{"none", {QStringLiteral("Halvorn")}, LaunchAction::normal, false},
                      ArgumentsCase{"reopenAlone", {QStringLiteral("--reopen-window")}, LaunchAction::normal, false},
                      ArgumentsCase{"afterUpdate", {QStringLiteral("--after-update")}, LaunchAction::normal, true},
                      ArgumentsCase{"rollbackLast", {QStringLiteral("--rollback")}, LaunchAction::normal, false},
                      ArgumentsCase{"rollbackRelative",
                                    {QStringLiteral("--rollback"), QStringLiteral("Applications/Halvorn.app")},
                                    LaunchAction::normal, false},
                      ArgumentsCase{"rollbackNotFromAVersionFolder",
                                    {QStringLiteral("--rollback"), QStringLiteral("/Applications/Halvorn.app")},
                                    LaunchAction::normal, false}),
    [](const auto& info) { return std::string(info.param.name); });

// The old version, relaunched from its version folder, with the new one installed.
struct RollbackSetup {
    ControllerFixture f;
    QString oldCopy;

    RollbackSetup()
    {
        // The installed 1.0.0 is cleared away first, so that nothing of it remains under the 1.4.0
        // written in its place.
        QDir(f.installed).removeRecursively();
        UpdaterTest::makeBundle(f.home + QStringLiteral("/Applications"), QStringLiteral("1.4.0"));
        // The state an update to 1.4.0 leaves behind: the folder bears the new version's name but
        // holds the old bundle.
        oldCopy = UpdaterTest::makeBundle(f.root + QStringLiteral("/1.4.0"), QStringLiteral("1.0.0"));
        // Set before a test calls parts(), which copies it; the controller then takes itself to be
        // running from the version folder.
        f.bundleURL = oldCopy;
    }
};

TEST(Rollback, SwapsBackBansTheVersionAndHandsOver)
{
    RollbackSetup r;
    // Already banned, so the later check that the list still has one entry shows that no duplicate
    // is added.
    r.f.defaults.set(QStringLiteral("updateBannedVersions"), Platform::PlistValue::Array{"1.4.0"});
    r.f.defaults.set(QStringLiteral("updateFrom"), "1.0.0");
    UpdateController controller(r.f.parts());
    EXPECT_EQ(controller.handleLaunch({QStringLiteral("--rollback"), r.f.installed}), LaunchAction::rolledBack);
    EXPECT_EQ(bundleInfo(r.f.installed)->second, QStringLiteral("1.0.0"));
    EXPECT_EQ(r.f.defaults.array(QStringLiteral("updateBannedVersions")), Platform::PlistValue::Array{"1.4.0"});
    // The failure count is raised to the limit of three as well, a second record that keeps 1.4.0
    // from being tried again.
    EXPECT_EQ(r.f.defaults.dictionary(QStringLiteral("updateFailures")),
              (Platform::PlistValue::Dictionary{{QStringLiteral("1.4.0"), 3}}));
    // Version and step separated by a blank. This process is about to end, so it leaves the report
    // to the next start.
    EXPECT_EQ(r.f.defaults.string(QStringLiteral("updatePendingFailure")), QStringLiteral("1.4.0 relaunch"));
    EXPECT_FALSE(r.f.defaults.value(QStringLiteral("updateFrom")).has_value());
    EXPECT_EQ(r.f.relaunched, QStringList{r.f.installed});
    EXPECT_EQ(r.f.terminated, 1);
    EXPECT_TRUE(r.f.events().empty()) << "reported by the next start";

    ControllerFixture next;
    // Hands the stored defaults to a second fixture, which plays the next start of the program: it
    // sends the event and removes the note.
    next.defaults = r.f.defaults;
    UpdateController restarted(next.parts());
    EXPECT_EQ(restarted.handleLaunch({}), LaunchAction::normal);
    EXPECT_EQ(next.events(), (std::vector<Event>{Event::UpdateFailed{QStringLiteral("1.4.0"), UpdateStep::relaunch}}));
    EXPECT_FALSE(next.defaults.value(QStringLiteral("updatePendingFailure")).has_value());
}

TEST(Rollback, AFailedSwapStillBansAndReportsAtOnce)
{
    RollbackSetup r;
    // The swap back fails, so there is no handover and this process goes on running. It can
    // therefore send the event itself instead of leaving a note, and the version is banned all the
    // same.
    r.f.swapResults = {EIO};
    UpdateController controller(r.f.parts());
    EXPECT_EQ(controller.handleLaunch({QStringLiteral("--rollback"), r.f.installed}), LaunchAction::normal);
    EXPECT_EQ(r.f.events(), (std::vector<Event>{Event::UpdateFailed{QStringLiteral("1.4.0"), UpdateStep::relaunch}}));
    EXPECT_EQ(r.f.defaults.array(QStringLiteral("updateBannedVersions")), Platform::PlistValue::Array{"1.4.0"});
    EXPECT_TRUE(r.f.relaunched.isEmpty());
    EXPECT_EQ(r.f.terminated, 0);
}

struct RollbackPathCase {
    const char* name;
    // Makes the bundle that the argument names and returns its path; it runs after the controller
    // is built but before the launch is handled.
    std::function<QString(RollbackSetup&)> path;
};

class RollbackRefused : public ::testing::TestWithParam<RollbackPathCase> {};

TEST_P(RollbackRefused, SwapsAndWritesNothing)
{
    RollbackSetup r;
    UpdateController controller(r.f.parts());
    EXPECT_EQ(controller.handleLaunch({QStringLiteral("--rollback"), GetParam().path(r)}), LaunchAction::normal);
    EXPECT_TRUE(r.f.swaps.isEmpty());
    // The path must be checked before anything is stored: a refused argument may neither ban a
    // version nor leave a failure behind.
    EXPECT_TRUE(r.f.defaults.persistentDomain().isEmpty());
    EXPECT_EQ(r.f.terminated, 0);
}

// The bundle must lie directly in Applications, carry the program's own identifier and have a
// plain version. Each row breaks one of these conditions or names a bundle that does not exist.
INSTANTIATE_TEST_SUITE_P(
    Table, RollbackRefused,
    ::testing::Values(
        RollbackPathCase{"outsideApplications",
                         [](RollbackSetup& r) {
                             return UpdaterTest::makeBundle(r.f.home + QStringLiteral("/Downloads"), QStringLiteral("1.4.0"));
                         }},
        RollbackPathCase{"subfolderOfApplications",
                         [](RollbackSetup& r) {
                             return UpdaterTest::makeBundle(r.f.home + QStringLiteral("/Applications/Sub"),
                                                            QStringLiteral("1.4.0"));
                         }},
        RollbackPathCase{"otherIdentifier",
                         [](RollbackSetup& r) {
                             // The bundle takes the place of the installed one, so its location is
                             // right and the foreign identifier is what gets it refused.
                             QDir(r.f.installed).removeRecursively();
                             return UpdaterTest::makeBundle(r.f.home + QStringLiteral("/Applications"),
                                                            QStringLiteral("1.4.0"), "#!/bin/sh\n",
                                                            QStringLiteral("com.other.app"));
                         }},
        RollbackPathCase{"versionNotPlain",
                         [](RollbackSetup& r) {
                             // Location and identifier are right here; the word after the version
                             // is what makes it unfit.
                             QDir(r.f.installed).removeRecursively();
                             return UpdaterTest::makeBundle(r.f.home + QStringLiteral("/Applications"),
                                                            QStringLiteral("1.4.0 beta"));
                         }},
        RollbackPathCase{"missing", [](RollbackSetup& r) { return r.f.home + QStringLiteral("/Applications/Gone.app"); }}),
    [](const auto& info) { return std::string(info.param.name); });

struct PendingCase {
    const char* name;
    const char* text;
    // Empty means that the note must be dropped without an event.
    std::optional<Event> sent;
};

class PendingFailure : public ::testing::TestWithParam<PendingCase> {};

TEST_P(PendingFailure, IsReportedWhenWellFormedAndAlwaysRemoved)
{
    ControllerFixture f;
    f.defaults.set(QStringLiteral("updatePendingFailure"), GetParam().text);
    UpdateController controller(f.parts());
    controller.handleLaunch({});
    EXPECT_EQ(f.events(), GetParam().sent ? std::vector<Event>{*GetParam().sent} : std::vector<Event>{});
    // Removed even when it cannot be read; otherwise a malformed note would be met again at each
    // start.
    EXPECT_FALSE(f.defaults.value(QStringLiteral("updatePendingFailure")).has_value());
}

// Several blanks count as one separator, but there must be exactly two words, a version of three
// numbers and a known step: 1.4 has a part too few.
INSTANTIATE_TEST_SUITE_P(
    Table, PendingFailure,
    ::testing::Values(PendingCase{"oneBlank", "1.4.0 relaunch", Event::UpdateFailed{"1.4.0", UpdateStep::relaunch}},
                      PendingCase{"twoBlanks", "1.4.0  relaunch", Event::UpdateFailed{"1.4.0", UpdateStep::relaunch}},
                      PendingCase{"thirdWord", "1.4.0 relaunch now", std::nullopt},
                      PendingCase{"unknownStep", "1.4.0 explode", std::nullopt},
                      PendingCase{"versionNotPlain", "1.4 relaunch", std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ReportInstalled, MalformedValuesSendNothingButAreRemoved)
{
    // Each pair has one bad half, a blank inside the version or an unknown trigger, so either
    // fault alone is enough to hold the event back.
    for (const auto& [from, trigger] : {std::pair{"1.0 .0", "quiet"}, std::pair{"0.9.0", "sometime"}}) {
        ControllerFixture f;
        f.defaults.set(QStringLiteral("updateFrom"), from);
        f.defaults.set(QStringLiteral("updateTrigger"), trigger);
        UpdateController controller(f.parts());
        controller.reportInstalled();
        EXPECT_TRUE(f.events().empty());
        // Both values go, the well-formed one too, so that it cannot be paired with a value from a
        // later update.
        EXPECT_TRUE(f.defaults.persistentDomain().isEmpty());
    }
}

} // namespace
