/*
 * Tests signing and verification on a small bundle built anew in a temporary folder for each
 * fixture test. Signatures come from the command-line tool, from the library or from openssl over
 * a manifest written by a Python script, so the format is also checked against a second writer.
 * Most tests sign, change one thing and expect one particular failure, which also pins down the
 * order in which verify runs its checks. The last test works on manifest text alone, without a
 * bundle.
 */
#include <PlatformCodeSign/CodeSign.h>
#include <PlatformCodeSign/Manifest.h>

#include <TestSupport/Oracle.h>
#include <TestSupport/SigningKey.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <functional>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace Platform::CodeSign;

namespace {

// signWithTool passes no identifier to the tool, so the tests that verify its output pass only if
// it signs under this same text.
const QString identifier = QStringLiteral("com.halvorn.mac");

// Creates missing parent folders and replaces existing contents. Without permissions the file
// keeps the mode it has or gets by default, so a test that depends on the mode passes it or calls
// chmod. The ASSERT ends only this helper, not the calling test.
void writeFile(const QString& path, const QByteArray& bytes, QFile::Permissions permissions = {})
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    file.write(bytes);
    file.close();
    if (permissions)
        file.setPermissions(permissions);
}

// Gives empty bytes for a file that cannot be opened, so a missing file shows up as a failed
// comparison.
QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

using KeyPair = TestSupport::SigningKey;

// Builds a bundle of nine entries: four folders, four files and one link. Each test gets its own
// temporary folder and key, so changes made by one cannot reach another.
class CodeSignTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        key = KeyPair::generate(dir.path(), QStringLiteral("key"));
        ASSERT_FALSE(key.pem.isEmpty());
        bundle = dir.filePath(QStringLiteral("Halvorn.app"));
        writeFile(bundle + QStringLiteral("/Contents/Info.plist"), "<plist/>\n");
        // Mode 0755 is set explicitly because tests rely on it: one drops the execute bits,
        // another looks for "0755" in the manifest text.
        writeFile(bundle + QStringLiteral("/Contents/MacOS/Halvorn"), "#!/bin/sh\n",
                  QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup | QFile::ExeGroup
                      | QFile::ReadOther | QFile::ExeOther);
        // Neither the space nor the star may stand unescaped in a manifest, so every signature
        // made from this bundle exercises the escaping.
        writeFile(bundle + QStringLiteral("/Contents/Resources/has space*star"), "odd name\n");
        writeFile(bundle + QStringLiteral("/Contents/Resources/Sub/data"), QByteArray(3000, 'd'));
        // The target is relative to the link's own folder, Contents, and so resolves to
        // Contents/Resources/Sub inside the bundle.
        ASSERT_TRUE(QFile::link(QStringLiteral("Resources/Sub"), bundle + QStringLiteral("/Contents/Current")));
    }

    // Returns the outcome so that callers can wrap it in ASSERT_TRUE and stop; the EXPECT inside
    // adds the tool's error output to the report.
    bool signWithTool()
    {
        const auto result = TestSupport::run(QStringLiteral(HALVORN_CODESIGN_TOOL),
                                             {QStringLiteral("sign"), QStringLiteral("--key"), key.pemPath, bundle});
        EXPECT_EQ(result.exitCode, 0) << result.err.toStdString();
        return result.exitCode == 0;
    }

    QString signatureFile(const char* name) const
    {
        return bundle + u'/' + QLatin1String(signatureFolder) + u'/' + QLatin1String(name);
    }

    QTemporaryDir dir;
    KeyPair key;
    QString bundle;
};

// Checks the signature with a second implementation, which shows that it covers the manifest
// file's exact bytes and is plain Ed25519. A mistake shared by sign and verify would escape a test
// that used only those two.
TEST_F(CodeSignTest, OurSignatureVerifiesWithOpensslAndWithUs)
{
    ASSERT_TRUE(signWithTool());
    EXPECT_EQ(verify(bundle, key.publicRaw, identifier), std::nullopt);

    // With -rawin openssl takes the file as the message itself, not as a digest computed
    // beforehand.
    const auto checked = TestSupport::run(
        QStringLiteral("openssl"),
        {QStringLiteral("pkeyutl"), QStringLiteral("-verify"), QStringLiteral("-pubin"), QStringLiteral("-inkey"),
         key.publicPemPath, QStringLiteral("-rawin"), QStringLiteral("-in"), signatureFile(manifestFileName),
         QStringLiteral("-sigfile"), signatureFile(signatureFileName)});
    EXPECT_EQ(checked.exitCode, 0) << checked.out.toStdString() << checked.err.toStdString();

    // The tool's public-key command gives what openssl gives.
    const auto printed = TestSupport::run(QStringLiteral(HALVORN_CODESIGN_TOOL),
                                          {QStringLiteral("public-key"), QStringLiteral("--key"), key.pemPath});
    EXPECT_EQ(QByteArray::fromBase64(printed.out.trimmed()), key.publicRaw);
}

// Compares the two writers byte for byte, so order, escaping, modes and digests must all agree.
// The bundle is already signed when the script runs, so the script has to leave out the signature
// folder too.
TEST_F(CodeSignTest, OurManifestIsWhatThePythonWriterOfTheFormatWrites)
{
    ASSERT_TRUE(signWithTool());
    const auto written = TestSupport::run(QStringLiteral("/usr/bin/python3"),
                                          {QStringLiteral(HALVORN_TEST_DATA_DIR "/manifest.py"), bundle, identifier});
    ASSERT_EQ(written.exitCode, 0) << written.err.toStdString();
    EXPECT_EQ(readFile(signatureFile(manifestFileName)), written.out);
}

// The parameter is the variant name handed to the script and whether verify should accept the
// result.
class PythonManifest : public CodeSignTest, public ::testing::WithParamInterface<std::pair<const char*, bool>> {};

// openssl signs each variant as it is, so the signature matches in all cases. A refusal can then
// only come from the strict decoding, which runs after the signature check; the canonical variant
// shows that the route itself works.
TEST_P(PythonManifest, SignedByOpensslIsJudgedByItsFormat)
{
    const auto [variant, passes] = GetParam();
    const auto written = TestSupport::run(QStringLiteral("/usr/bin/python3"),
                                          {QStringLiteral(HALVORN_TEST_DATA_DIR "/manifest.py"), bundle, identifier,
                                           QString::fromLatin1(variant)});
    ASSERT_EQ(written.exitCode, 0) << written.err.toStdString();
    // Nothing was signed before in this test, so this call also creates the _CodeSignature folder
    // into which openssl then writes Signature.
    writeFile(signatureFile(manifestFileName), written.out);
    const auto signedByTool = TestSupport::run(
        QStringLiteral("openssl"), {QStringLiteral("pkeyutl"), QStringLiteral("-sign"), QStringLiteral("-inkey"),
                                    key.pemPath, QStringLiteral("-rawin"), QStringLiteral("-in"),
                                    signatureFile(manifestFileName), QStringLiteral("-out"),
                                    signatureFile(signatureFileName)});
    ASSERT_EQ(signedByTool.exitCode, 0) << signedByTool.err.toStdString();
    EXPECT_EQ(verify(bundle, key.publicRaw, identifier),
              passes ? std::nullopt : std::optional(VerifyFailure::malformedManifest));
}

INSTANTIATE_TEST_SUITE_P(Variants, PythonManifest,
                         ::testing::Values(std::pair{"canonical", true}, std::pair{"unsorted", false},
                                           std::pair{"lowerhex", false}, std::pair{"needlessescape", false},
                                           std::pair{"trailing", false}, std::pair{"shortmode", false}),
                         [](const auto& info) { return std::string(info.param.first); });

// One row of the table: a change made to a signed bundle and the failure it must cause. change
// receives the bundle's path and that of its signature folder.
struct Tampering {
    const char* name;
    std::function<void(const QString& bundle, const QString& signatures)> change;
    VerifyFailure failure;
};

class Tampered : public CodeSignTest, public ::testing::WithParamInterface<Tampering> {};

// The bundle is verified once before the change, so the failure afterwards can only stem from the
// change. Nothing is signed again in between.
TEST_P(Tampered, FailsClosed)
{
    ASSERT_TRUE(signWithTool());
    ASSERT_EQ(verify(bundle, key.publicRaw, identifier), std::nullopt);
    GetParam().change(bundle, bundle + u'/' + QLatin1String(signatureFolder));
    EXPECT_EQ(verify(bundle, key.publicRaw, identifier), GetParam().failure);
}

// Returns the path in the file system's encoding for the POSIX calls in the table. The temporary
// lives until the end of the full expression, long enough for chmod, mkfifo or symlink to use it.
QByteArray path(const QString& bundle, const char* relative)
{
    return QFile::encodeName(bundle + u'/' + QLatin1String(relative));
}

// Several rows reach different branches of the same comparison. ".hidden" sorts before "Contents"
// and is extra at the first step, while "Contents/extra" comes after all listed paths. The removed
// "has space*star" is the last listed entry, since "h" sorts after the "S" of "Sub", so only the
// check after the loop finds it missing. For "Contents/Up", the first ".." reaches the bundle and
// the second already leaves it.
INSTANTIATE_TEST_SUITE_P(
    Table, Tampered,
    ::testing::Values(
        Tampering{"changedContents",
                  [](const QString& b, const QString&) { writeFile(b + "/Contents/Resources/Sub/data", "other"); },
                  VerifyFailure::changedEntry},
        Tampering{"sameSizeOtherBytes",
                  [](const QString& b, const QString&) {
                      // 2999 + 1 = 3000 bytes, the original size, so only the digest can reveal
                      // the change.
                      writeFile(b + "/Contents/Resources/Sub/data", QByteArray(2999, 'd') + 'e');
                  },
                  VerifyFailure::changedEntry},
        Tampering{"extraFile", [](const QString& b, const QString&) { writeFile(b + "/Contents/extra", "x"); },
                  VerifyFailure::extraEntry},
        Tampering{"extraHiddenFolder", [](const QString& b, const QString&) { QDir().mkpath(b + "/.hidden"); },
                  VerifyFailure::extraEntry},
        Tampering{"missingFile",
                  [](const QString& b, const QString&) { QFile::remove(b + "/Contents/Resources/has space*star"); },
                  VerifyFailure::missingEntry},
        Tampering{"execBitDropped",
                  [](const QString& b, const QString&) { ::chmod(path(b, "Contents/MacOS/Halvorn"), 0644); },
                  VerifyFailure::changedEntry},
        Tampering{"setuid", [](const QString& b, const QString&) { ::chmod(path(b, "Contents/MacOS/Halvorn"), 04755); },
                  VerifyFailure::forbiddenEntry},
        Tampering{"fifo", [](const QString& b, const QString&) { ::mkfifo(path(b, "Contents/pipe"), 0644); },
                  VerifyFailure::forbiddenEntry},
        Tampering{"linkRetargeted",
                  [](const QString& b, const QString&) {
                      // The new target also stays inside the bundle. The walk therefore accepts
                      // the link, and only the comparison with the listed target fails.
                      QFile::remove(b + "/Contents/Current");
                      QFile::link("Resources", b + "/Contents/Current");
                  },
                  VerifyFailure::changedEntry},
        Tampering{"fileMadeALink",
                  [](const QString& b, const QString&) {
                      // The link leads to a regular file inside the bundle, so the entry can be
                      // read under its old name; what gives it away is the kind, link instead of
                      // file.
                      QFile::remove(b + "/Contents/Info.plist");
                      QFile::link("Resources/Sub/data", b + "/Contents/Info.plist");
                  },
                  VerifyFailure::changedEntry},
        Tampering{"absoluteLink",
                  [](const QString& b, const QString&) { QFile::link("/etc", b + "/Contents/Abs"); },
                  VerifyFailure::forbiddenEntry},
        Tampering{"escapingLink",
                  [](const QString& b, const QString&) { ::symlink("../../..", path(b, "Contents/Up")); },
                  VerifyFailure::forbiddenEntry},
        Tampering{"extraSignatureFile", [](const QString&, const QString& s) { writeFile(s + "/CodeResources", "x"); },
                  VerifyFailure::extraSignatureFile},
        Tampering{"signatureRemoved", [](const QString&, const QString& s) { QFile::remove(s + "/Signature"); },
                  VerifyFailure::missingSignature},
        Tampering{"signatureFolderALink",
                  [](const QString& b, const QString& s) {
                      // The signature files move out of the bundle unchanged and stay reachable
                      // through the link. Were the link followed, both files would still be found,
                      // so the refusal rests on opening the folder without following links.
                      QDir(s).rename(s, b + "/../elsewhere");
                      QFile::link(b + "/../elsewhere", s);
                  },
                  VerifyFailure::missingSignature},
        Tampering{"manifestEdited",
                  [](const QString&, const QString& s) {
                      // The edited text is still a well-formed manifest, as 0777 is a valid mode
                      // there. The result is badSignature, not changedEntry, because the signature
                      // is checked before any entry is compared.
                      QByteArray m = readFile(s + "/Manifest");
                      m.replace("0755", "0777");
                      writeFile(s + "/Manifest", m);
                  },
                  VerifyFailure::badSignature},
        Tampering{"signatureTruncated",
                  [](const QString&, const QString& s) { writeFile(s + "/Signature", readFile(s + "/Signature").left(63)); },
                  VerifyFailure::badSignature}),
    [](const auto& info) { return std::string(info.param.name); });

// Each call changes one input and leaves the bundle alone. A well-formed but different key gives
// badSignature, while an empty or 31-byte one is reported as badKey before any signature check.
// The wrong identifier is noticed only after the signature has matched, so it needs the right key
// here.
TEST_F(CodeSignTest, TheKeyAndIdentifierMustBeTheTrustedOnes)
{
    ASSERT_TRUE(signWithTool());
    const KeyPair other = KeyPair::generate(dir.path(), QStringLiteral("other"));
    EXPECT_EQ(verify(bundle, other.publicRaw, identifier), VerifyFailure::badSignature);
    EXPECT_EQ(verify(bundle, QByteArray(), identifier), VerifyFailure::badKey);
    EXPECT_EQ(verify(bundle, key.publicRaw.left(31), identifier), VerifyFailure::badKey);
    EXPECT_EQ(verify(bundle, key.publicRaw, QStringLiteral("com.halvorn.other")), VerifyFailure::wrongIdentifier);

    // A bundle reached through a link is not the bundle.
    const QString link = dir.filePath(QStringLiteral("Link.app"));
    ASSERT_TRUE(QFile::link(bundle, link));
    EXPECT_EQ(verify(link, key.publicRaw, identifier), VerifyFailure::notABundle);
}

TEST_F(CodeSignTest, ANewlineInANameCannotForgeAnEntry)
{
    // The name spells out a whole manifest line; if names went in unescaped, removing Info.plist
    // afterwards would still leave a line that lists it.
    const QByteArray forged = "x\nf Contents/Info.plist 0644 " + QByteArray(64, '0');
    writeFile(bundle + QStringLiteral("/Contents/") + QFile::decodeName(forged), "x");
    ASSERT_TRUE(signWithTool());
    // Two leading lines plus 9 + 2 entries make 13 line breaks. An unescaped line break in the
    // names would raise the count.
    const QByteArray manifest = readFile(signatureFile(manifestFileName));
    // Nine entries of the bundle, plus the folder "x\nf Contents" and the file in it.
    EXPECT_EQ(manifest.count('\n'), 2 + 11);
    // The line break appears as %0A and the spaces as %20, so the whole text stays within one
    // field of its line.
    EXPECT_TRUE(manifest.contains("x%0Af%20Contents/Info.plist%200644%20"));
    ASSERT_EQ(verify(bundle, key.publicRaw, identifier), std::nullopt);
    ASSERT_TRUE(QFile::remove(bundle + QStringLiteral("/Contents/Info.plist")));
    // "Contents/Info.plist" is still listed while the next path on disk is "Contents/MacOS". The
    // listed one is smaller, hence missing.
    EXPECT_EQ(verify(bundle, key.publicRaw, identifier), VerifyFailure::missingEntry);
}

// Covers the two ways sign can refuse early: an unusable key, and a bundle the walk rejects. In
// the second case the key is valid, so the set-id bit alone is to blame, and no manifest may be
// left behind.
TEST_F(CodeSignTest, RefusesToSignWhatCouldNeverVerify)
{
    QString error;
    EXPECT_FALSE(sign(bundle, "not a key", identifier, &error));
    EXPECT_FALSE(error.isEmpty());
    ASSERT_EQ(::chmod(QFile::encodeName(bundle + QStringLiteral("/Contents/MacOS/Halvorn")).constData(), 04755), 0);
    EXPECT_FALSE(sign(bundle, key.pem, identifier, &error));
    EXPECT_FALSE(QFileInfo::exists(signatureFile(manifestFileName)));
}

TEST_F(CodeSignTest, SignsAndVerifiesAFolderDeeperThanTheDescriptorLimit)
{
    QString deepest = bundle + QStringLiteral("/Contents/Resources");
    // 600 nested folders against a limit of 700 descriptors: the walk holds one per level, 603
    // with the bundle, Contents and Resources. Two per level would need over 1200 and fail.
    for (int i = 0; i < 600; ++i)
        deepest += QStringLiteral("/d");
    writeFile(deepest + QStringLiteral("/f"), "deep");
    rlimit saved {};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
    rlimit lowered = saved;
    // Only the soft limit is lowered, so the process may raise it again without special rights.
    lowered.rlim_cur = 700;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &lowered), 0);
    QString error;
    // Both results are stored and judged only after the old limit is back, so that a failed
    // expectation cannot leave the low limit to later tests.
    const bool signedIt = sign(bundle, key.pem, identifier, &error);
    const auto verdict = verify(bundle, key.publicRaw, identifier);
    ::setrlimit(RLIMIT_NOFILE, &saved);
    EXPECT_TRUE(signedIt) << error.toStdString();
    EXPECT_EQ(verdict, std::nullopt);
}

// Anyone in the group, or anyone at all, could change such an entry after it was checked.
TEST_F(CodeSignTest, EntriesWritableByOthersAreNeitherSignedNorAccepted)
{
    // Covers folders and files, writable by everyone or by the group alone: 0775 and 0620 have
    // only the group's write bit, and that must be enough.
    for (const auto& [relative, mode] : {std::pair{"Contents/Resources/Sub", 0777}, std::pair{"Contents/Resources", 0775},
                                         std::pair{"Contents/Info.plist", 0666}, std::pair{"Contents/Info.plist", 0620}}) {
        SCOPED_TRACE(relative);
        // chmod sets the exact mode, whereas the mode of a newly created file would depend on the
        // umask.
        ASSERT_EQ(::chmod(path(bundle, relative), mode), 0);
        QString error;
        EXPECT_FALSE(sign(bundle, key.pem, identifier, &error));
        EXPECT_FALSE(QFileInfo::exists(signatureFile(manifestFileName)));

        // Signed anyway by other means, it is still refused.
        const auto written = TestSupport::run(QStringLiteral("/usr/bin/python3"),
                                              {QStringLiteral(HALVORN_TEST_DATA_DIR "/manifest.py"), bundle, identifier});
        ASSERT_EQ(written.exitCode, 0) << written.err.toStdString();
        // The manifest lists the mode that is really on disk and openssl signs it with the trusted
        // key. Signature, format and comparison thus give no reason to refuse, and forbiddenEntry
        // must come from the walk.
        writeFile(signatureFile(manifestFileName), written.out);
        const auto signedByTool = TestSupport::run(
            QStringLiteral("openssl"), {QStringLiteral("pkeyutl"), QStringLiteral("-sign"), QStringLiteral("-inkey"),
                                        key.pemPath, QStringLiteral("-rawin"), QStringLiteral("-in"),
                                        signatureFile(manifestFileName), QStringLiteral("-out"),
                                        signatureFile(signatureFileName)});
        ASSERT_EQ(signedByTool.exitCode, 0) << signedByTool.err.toStdString();
        EXPECT_EQ(verify(bundle, key.publicRaw, identifier), VerifyFailure::forbiddenEntry);

        // Restores the usual mode, 0644 for the file and 0755 for folders. Otherwise the next
        // round would fail because of this entry and prove nothing about its own.
        ASSERT_EQ(::chmod(path(bundle, relative), QByteArray(relative).endsWith("plist") ? 0644 : 0755), 0);
        // Each round starts unsigned, so a manifest left from this one cannot confuse the next.
        QDir(bundle + u'/' + QLatin1String(signatureFolder)).removeRecursively();
    }
}

TEST(ManifestFormat, RoundTripsAndRefusesSecondSpellings)
{
    Manifest manifest;
    manifest.identifier = "com.halvorn.mac";
    // The entries are already in byte order, "A b" before "A b/..." before "Z", because encode
    // writes them as given. The second name holds a two-byte UTF-8 character and a line break,
    // which become %C3%A9%0A.
    manifest.entries = {{ManifestEntry::Kind::directory, "A b", 0755, {}, {}},
                        {ManifestEntry::Kind::file, "A b/\xc3\xa9\n", 0600, std::string(64, 'a'), {}},
                        {ManifestEntry::Kind::link, "Z", 0, {}, "A b"}};
    const QByteArray text = manifest.encode();
    EXPECT_EQ(text, "halvorn-manifest 1\nidentifier com.halvorn.mac\nd A%20b 0755\nf A%20b/%C3%A9%0A 0600 "
                        + QByteArray(64, 'a') + "\nl Z A%20b\n");
    // Comparing whole structures shows that kind, mode, digest and target all survive, including
    // the 0 for the link's mode.
    EXPECT_EQ(Manifest::decode(text), manifest);
    // Each text differs from the valid one in one respect: no final line break, a blank line at
    // the end, a lower-case escape, a "Z" escaped needlessly, a path with "..", a mode above 0777,
    // extra spaces, and a link path that repeats "A b" and so breaks the strict order.
    for (const QByteArray& bad :
         {text.chopped(1), text + "\n", QByteArray(text).replace("%C3", "%c3"), QByteArray(text).replace("Z A", "%5A A"),
          QByteArray(text).replace("d A%20b", "d ../x"), QByteArray(text).replace("0600", "4755"),
          QByteArray(text).replace("identifier", "identifier  "), QByteArray(text).replace("l Z", "l A%20b")}) {
        EXPECT_EQ(Manifest::decode(bad), std::nullopt) << bad.toStdString();
    }
}

} // namespace
