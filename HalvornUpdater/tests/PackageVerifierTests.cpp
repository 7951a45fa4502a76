/*
 * Checks how a zipped update becomes a staged bundle or is turned down at a named step. The
 * fixture builds a bundle, signs it and zips it into a version folder below a temporary staging
 * root; package() has to run before offer(), because the offer carries the digest of the archive
 * on disk. run() then verifies that archive with the fixture's public key. One test follows the
 * success path, while a table of failures expects both the right step and a removed version
 * folder. The last tests cover the digest and the choice of the trusted key on their own.
 */
#include <HalvornUpdater/PackageVerifier.h>

#include <HalvornUpdaterTesting/UpdaterFixtures.h>

#include <PlatformBundle/Bundle.h>
#include <TestSupport/Oracle.h>

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

#include <functional>
#include <gtest/gtest.h>

using namespace Halvorn;

namespace {

// Uses the command line tool so that the expected digest doesn't come from the code under test.
// The tool prints 64 hex digits followed by the file name, and left(64) drops the name.
QString sha256sum(const QString& path)
{
    return QString::fromLatin1(TestSupport::run(QStringLiteral("sha256sum"), {path}).out.left(64));
}

class Verification : public ::testing::Test {
protected:
    void SetUp() override
    {
        key = TestSupport::SigningKey::generate(dir.path(), QStringLiteral("release"));
        // A fatal failure in SetUp keeps the test body from running, so no test goes on without a
        // key.
        ASSERT_FALSE(key.pem.isEmpty());
        root = dir.filePath(QStringLiteral("cache/com.halvorn.mac/Updates"));
        folder = root + QStringLiteral("/1.0.1");
        archive = folder + QStringLiteral("/update.zip");
        ASSERT_TRUE(QDir().mkpath(folder));
    }

    // A 1.0.1 bundle, signed by `signer` unless none, zipped by python into the version folder.
    void package(const QString& version = QStringLiteral("1.0.1"), const TestSupport::SigningKey* signer = nullptr,
                 const QString& identifier = QStringLiteral("com.halvorn.mac"), bool sign = true)
    {
        // The source tree stays outside the staging root, so the checks for leftovers see only the
        // archive and what verification itself wrote.
        const QString source = dir.filePath(QStringLiteral("source"));
        QDir(source).removeRecursively();
        const QString bundle = UpdaterTest::makeBundle(source, version, "#!/bin/sh\n", identifier);
        if (sign) {
            // Without a signer the fixture's own key is used, the one run() trusts. A failed
            // ASSERT leaves only this helper, not the test that called it.
            ASSERT_TRUE(UpdaterTest::signBundle(bundle, signer ? *signer : key));
        }
        ASSERT_TRUE(UpdaterTest::zipTree(bundle, archive));
    }

    // The default running version is 1.0.0, so the default 1.0.1 package counts as newer.
    PackageVerifier::Result run(const UpdatePackage& offered, const QString& running = QStringLiteral("1.0.0"))
    {
        const DeveloperIDSignature trusted(key.publicRaw);
        return PackageVerifier::verify(archive, offered, running, folder, trusted);
    }

    // The digest is taken from the archive as it is at this moment, so a case meant to fail at a
    // later step gets past the hash check.
    UpdatePackage offer(const QString& version = QStringLiteral("1.0.1"))
    {
        return UpdatePackage{version, QUrl(QStringLiteral("https://downloads.halvorn.app/u.zip")), sha256sum(archive)};
    }

    // All paths nest below this folder: root holds the version folder, which holds the archive. It
    // is deleted with the fixture.
    QTemporaryDir dir;
    TestSupport::SigningKey key;
    QString root, folder, archive;
};

TEST_F(Verification, StagesASignedNewerBundle)
{
    package();
    const auto result = run(offer());
    // The streamed part is evaluated only when the assertion fails. On success the variant holds
    // no UpdateStep and std::get would throw.
    ASSERT_TRUE(std::holds_alternative<StagedUpdate>(result)) << int(std::get<UpdateStep>(result));
    EXPECT_EQ(std::get<StagedUpdate>(result), (StagedUpdate{QStringLiteral("1.0.1"), folder + QStringLiteral("/Halvorn.app")}));
    // Only the bundle and its archive may remain. Hidden entries are listed too, so that a
    // leftover working folder with a dot name would show up.
    EXPECT_EQ(QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              (QStringList{QStringLiteral("Halvorn.app"), QStringLiteral("update.zip")}));
    // The executable bit has to survive zipping and unpacking, or the staged application could not
    // be started.
    EXPECT_TRUE(QFileInfo(folder + QStringLiteral("/Halvorn.app/Contents/MacOS/Halvorn")).isExecutable());
    EXPECT_EQ(bundleInfo(folder + QStringLiteral("/Halvorn.app")),
              (std::pair{QStringLiteral("com.halvorn.mac"), QStringLiteral("1.0.1")}));
}

// `prepare` sets up the archive and returns the offer to verify, `running` is the version said to
// be installed, and `step` is the one that must be reported.
struct VerifyFailureCase {
    const char* name;
    std::function<UpdatePackage(Verification&)> prepare;
    QString running;
    UpdateStep step;
};

// The table's lambdas are not members, so the protected helpers are made public here. They receive
// a Verification because this class is declared after the case type; casting down is valid since
// the test passes itself, which is a VerificationFailure.
class VerificationFailure : public Verification, public ::testing::WithParamInterface<VerifyFailureCase> {
public:
    using Verification::offer;
    using Verification::package;
    QString& archivePath() { return archive; }
    TestSupport::SigningKey otherKey() { return TestSupport::SigningKey::generate(dir.path(), QStringLiteral("other")); }
};

TEST_P(VerificationFailure, RemovesTheVersionFolderAndNamesTheStep)
{
    const UpdatePackage offered = GetParam().prepare(*this);
    const auto result = run(offered, GetParam().running);
    ASSERT_TRUE(std::holds_alternative<UpdateStep>(result));
    EXPECT_EQ(std::get<UpdateStep>(result), GetParam().step);
    // Every failure, whatever its step, must take the archive and anything unpacked with it. The
    // checks below look for leftovers beside the version folder and, at the top of the temporary
    // folder, for entries with "evil" in their name.
    EXPECT_FALSE(QFileInfo::exists(folder));
    EXPECT_EQ(QDir(root).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList());
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).filter(QStringLiteral("evil")),
              QStringList());
}

// The kind selects the fixture archive and also names the test. The pointer is kept until the
// tests run, so it must be a string literal or live as long.
VerifyFailureCase hostileZip(const char* kind)
{
    return {kind,
            [kind](Verification& v) {
                auto& self = static_cast<VerificationFailure&>(v);
                // This is an EXPECT because ASSERT can't be used in a function that returns a
                // value. The offer below hashes this very archive, so the refusal has to come from
                // unpacking.
                EXPECT_TRUE(UpdaterTest::zipFixture(QString::fromLatin1(kind), self.archivePath()));
                return self.offer();
            },
            QStringLiteral("1.0.0"), UpdateStep::unzip};
}

INSTANTIATE_TEST_SUITE_P(
    Table, VerificationFailure,
    ::testing::Values(
        VerifyFailureCase{"upperCaseDigest",
                    [](Verification& v) {
                        auto& self = static_cast<VerificationFailure&>(v);
                        self.package();
                        UpdatePackage p = self.offer();
                        // The digits are right and only their case differs, so the digest is
                        // compared exactly.
                        p.sha256 = p.sha256.toUpper();
                        return p;
                    },
                    QStringLiteral("1.0.0"), UpdateStep::hash},
        VerifyFailureCase{"missingArchive",
                    [](Verification&) {
                        // No archive is written. The digest has the proper length, so the failure
                        // comes from the file that can't be read, and it is reported as a hash
                        // failure.
                        return UpdatePackage{QStringLiteral("1.0.1"), QUrl(), QString(64, u'0')};
                    },
                    QStringLiteral("1.0.0"), UpdateStep::hash},
        VerifyFailureCase{"unsigned",
                    [](Verification& v) {
                        auto& self = static_cast<VerificationFailure&>(v);
                        self.package(QStringLiteral("1.0.1"), nullptr, QStringLiteral("com.halvorn.mac"), false);
                        return self.offer();
                    },
                    QStringLiteral("1.0.0"), UpdateStep::signature},
        VerifyFailureCase{"signedByAnotherKey",
                    [](Verification& v) {
                        auto& self = static_cast<VerificationFailure&>(v);
                        // The signature is well made but by a key that run() doesn't trust. The
                        // key needs a name of its own because package() takes its address.
                        const auto other = self.otherKey();
                        self.package(QStringLiteral("1.0.1"), &other);
                        return self.offer();
                    },
                    QStringLiteral("1.0.0"), UpdateStep::signature},
        VerifyFailureCase{"twoPartBundleVersion",
                    [](Verification& v) {
                        auto& self = static_cast<VerificationFailure&>(v);
                        // As numbers 1.1 and 1.1.0 would be equal and newer than 1.0.0, yet a
                        // bundle version with two parts is refused.
                        self.package(QStringLiteral("1.1"));
                        return self.offer(QStringLiteral("1.1.0"));
                    },
                    QStringLiteral("1.0.0"), UpdateStep::version},
        VerifyFailureCase{"sameAsRunning",
                    [](Verification& v) {
                        auto& self = static_cast<VerificationFailure&>(v);
                        // Bundle and offer agree on 1.0.0, but an update must be strictly newer
                        // than the running version.
                        self.package(QStringLiteral("1.0.0"));
                        return self.offer(QStringLiteral("1.0.0"));
                    },
                    QStringLiteral("1.0.0"), UpdateStep::version},
        VerifyFailureCase{"runningVersionUnparsable",
                    [](Verification& v) {
                        auto& self = static_cast<VerificationFailure&>(v);
                        // The same package and offer succeed in the staging test; only the running
                        // version differs here.
                        self.package();
                        return self.offer();
                    },
                    QString(), UpdateStep::version},
        VerifyFailureCase{"otherIdentifier",
                    [](Verification& v) {
                        auto& self = static_cast<VerificationFailure&>(v);
                        // The trusted key signed this bundle, so the signature passes. A wrong
                        // identifier has no step of its own and is reported as version.
                        self.package(QStringLiteral("1.0.1"), nullptr, QStringLiteral("com.halvorn.other"));
                        return self.offer();
                    },
                    QStringLiteral("1.0.0"), UpdateStep::version},
        hostileZip("slip"), hostileZip("absolute"), hostileZip("throughlink"), hostileZip("linkout"),
        hostileZip("linkchain"), hostileZip("duplicate"), hostileZip("bigdeclared"), hostileZip("forkfolder"),
        hostileZip("hiddentop"), hostileZip("secondapp"), hostileZip("othername"), hostileZip("applink"),
        hostileZip("appfile")),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Digest, IsWhatSha256sumSays)
{
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("data"));
    QByteArray bytes;
    // That makes 3 * 1048576 + 17 = 3145745 bytes, so a reader working in blocks must handle
    // several full ones and a short last one.
    for (int i = 0; i < (3 << 20) + 17; ++i)
        bytes += char(i * 31);
    UpdaterTest::writeFile(file, bytes);
    EXPECT_EQ(sha256Hex(file), sha256sum(file));
    // A file that can't be read gives no digest at all, not the digest of empty input.
    EXPECT_EQ(sha256Hex(dir.filePath(QStringLiteral("missing"))), std::nullopt);
}

TEST(Signature, TrustsOnlyTheKeyOfTheRunningBundle)
{
    QTemporaryDir dir;
    const auto key = TestSupport::SigningKey::generate(dir.path(), QStringLiteral("k"));
    // The public key is placed in the running bundle, while the candidate below is made without
    // one and only signed with the matching private key.
    const QString running = UpdaterTest::makeBundle(dir.filePath(QStringLiteral("running")), QStringLiteral("1.0.0"),
                                                    "#!/bin/sh\n", QStringLiteral("com.halvorn.mac"), key.publicRaw);
    const QString candidate = UpdaterTest::makeBundle(dir.filePath(QStringLiteral("candidate")), QStringLiteral("1.0.1"));
    ASSERT_TRUE(UpdaterTest::signBundle(candidate, key));
    EXPECT_TRUE(DeveloperIDSignature::trustedBy(Platform::Bundle(running)).isValid(candidate));
    // The candidate's own key is never asked; a running bundle without a key trusts nothing.
    const QString keyless = UpdaterTest::makeBundle(dir.filePath(QStringLiteral("keyless")), QStringLiteral("1.0.0"));
    // The candidate is unchanged and was accepted above, so the refusal is due to the running
    // bundle alone.
    EXPECT_FALSE(DeveloperIDSignature::trustedBy(Platform::Bundle(keyless)).isValid(candidate));
    // A key entry that can't be decoded must have the same effect as a missing one: nothing is
    // accepted.
    UpdaterTest::writeInfoPlist(keyless + QStringLiteral("/Contents/Info.plist"),
                                {{QStringLiteral("HalvornUpdatePublicKey"), QStringLiteral("not base64!")}});
    EXPECT_FALSE(DeveloperIDSignature::trustedBy(Platform::Bundle(keyless)).isValid(candidate));
}

} // namespace
