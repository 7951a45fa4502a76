/*
 * Turns a downloaded archive into a staged bundle, or names the step that refused it. verify()
 * runs the chain: sha256Hex over the archive, unzip into the version folder, the signature checker
 * on the unpacked bundle, then checkBundle on its Info.plist. The order matters: the archive is
 * not unpacked until its digest matches, and the Info.plist is not consulted for identity and
 * version until the signature holds. All state lies in the version folder, so two runs must not
 * share one at the same time.
 */
#include "HalvornUpdater/PackageVerifier.h"

#include <HalvornModel/AppVersion.h>
#include "HalvornUpdater/StagingFolder.h"

#include <PlatformArchive/FileTree.h>
#include <PlatformBundle/Bundle.h>
#include <PlatformCodeSign/CodeSign.h>

#include <QDir>
#include <QFile>

#include <openssl/evp.h>

#include <cerrno>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace Halvorn {

namespace {

const QString appName = QStringLiteral("Halvorn.app");

// A version that does not parse, on either side, makes this false, and so does an equal one:
// reinstalling the running version is refused.
bool newer(const QString& expected, const QString& running)
{
    const auto a = AppVersion::parse(expected);
    const auto b = AppVersion::parse(running);
    return a && b && *a > *b;
}

} // namespace

DeveloperIDSignature::DeveloperIDSignature(QByteArray publicKey, QString identifier)
    : m_publicKey(std::move(publicKey))
    , m_identifier(std::move(identifier))
{
}

DeveloperIDSignature DeveloperIDSignature::trustedBy(const Platform::Bundle& bundle)
{
    const auto text = bundle.infoString(QStringLiteral("HalvornUpdatePublicKey"));
    // With AbortOnBase64DecodingErrors a stray character fails the decoding instead of being
    // skipped, so a damaged key becomes an empty one, not a different one.
    const auto decoded = QByteArray::fromBase64Encoding(text.value_or(QString()).toLatin1(),
                                                        QByteArray::AbortOnBase64DecodingErrors);
    return DeveloperIDSignature(decoded ? *decoded : QByteArray());
}

bool DeveloperIDSignature::isValid(const QString& bundlePath) const
{
    // CodeSign::verify returns a value only when it has an objection.
    return !Platform::CodeSign::verify(bundlePath, m_publicKey, m_identifier).has_value();
}

std::optional<QString> sha256Hex(const QString& path)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    // Freed on every way out; if the allocation fails, the result stays none.
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    std::optional<QString> result;
    if (ctx && EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) == 1) {
        std::vector<unsigned char> buffer(1 << 20);
        bool ok = true;
        while (true) {
            const ssize_t n = ::read(fd, buffer.data(), buffer.size());
            // A signal interrupted the read before any data arrived; try again.
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0) {
                // Without this flag the digest of a partly read file would be returned as if it
                // were the whole.
                ok = false;
                break;
            }
            if (n == 0)
                break;
            EVP_DigestUpdate(ctx.get(), buffer.data(), static_cast<size_t>(n));
        }
        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned int length = 0;
        // SHA-256 gives 32 bytes, hence 64 digits; toHex writes lower case, which verify() relies
        // on for its exact comparison.
        if (ok && EVP_DigestFinal_ex(ctx.get(), digest, &length) == 1)
            result = QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(digest), length).toHex());
    }
    ::close(fd);
    return result;
}

std::optional<std::pair<QString, QString>> bundleInfo(const QString& bundle)
{
    const Platform::Bundle info(bundle);
    const auto identifier = info.infoString(QStringLiteral("CFBundleIdentifier"));
    const auto version = info.infoString(QStringLiteral("CFBundleShortVersionString"));
    if (!identifier || !version)
        return std::nullopt;
    return std::pair{*identifier, *version};
}

bool PackageVerifier::checkBundle(const QString& bundle, const QString& expected, const QString& running)
{
    const auto info = bundleInfo(bundle);
    // The version must match as text, so "1.2" does not pass for "1.2.0". An older bundle can
    // still carry a valid signature; the comparison with the running version is what stops a
    // downgrade.
    return info && info->first == QLatin1String(bundleIdentifier) && info->second == expected
        && newer(expected, running);
}

std::optional<QString> PackageVerifier::unzip(const QString& archive, const QString& versionFolder,
                                              const Platform::Archive::ZipLimits& limits)
{
    const QString scratch = versionFolder + QStringLiteral("/unzip");
    const QString target = versionFolder + u'/' + appName;
    // Whatever an earlier try left must be gone, or this one would fail in a way that hides why.
    if (!StagingFolder::remove(scratch) || !StagingFolder::remove(target))
        return std::nullopt;

    // The caller's limits are kept except onlyUnder, which is always set to the application
    // folder.
    Platform::Archive::ZipLimits only = limits;
    only.onlyUnder = appName;
    std::optional<QString> result;
    if (!Platform::Archive::extractZip(archive, scratch, only)) {
        // Hidden and system entries are listed too, so an extra dot file or dangling link beside
        // the bundle makes the comparison below fail.
        const QStringList names =
            QDir(scratch).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
        struct stat st {};
        // lstat does not follow links, so a link named Halvorn.app is refused. The rename stays
        // inside the version folder, so the target appears whole or not at all.
        const QByteArray extracted = QFile::encodeName(scratch + u'/' + appName);
        if (names == QStringList{appName} && ::lstat(extracted.constData(), &st) == 0 && S_ISDIR(st.st_mode)
            && ::rename(extracted.constData(), QFile::encodeName(target).constData()) == 0)
            result = target;
    }
    // Needed after success too: the rename leaves the emptied scratch folder behind.
    StagingFolder::remove(scratch);
    return result;
}

PackageVerifier::Result PackageVerifier::verify(const QString& archive, const UpdatePackage& package,
                                                const QString& runningVersion, const QString& versionFolder,
                                                const SignatureChecking& signature,
                                                const Platform::Archive::ZipLimits& limits)
{
    // Removing the whole folder also discards a bundle that was unpacked but then refused.
    auto fail = [&](UpdateStep step) -> Result {
        StagingFolder::remove(versionFolder);
        return step;
    };
    const auto digest = sha256Hex(archive);
    // An unreadable archive is reported as a hash failure as well. The comparison is
    // case-sensitive, so package.sha256 must be lower case.
    if (!digest || *digest != package.sha256)
        return fail(UpdateStep::hash);
    const auto app = unzip(archive, versionFolder, limits);
    if (!app)
        return fail(UpdateStep::unzip);
    if (!signature.isValid(*app))
        return fail(UpdateStep::signature);
    if (!checkBundle(*app, package.version, runningVersion))
        return fail(UpdateStep::version);
    return StagedUpdate{package.version, *app};
}

} // namespace Halvorn
