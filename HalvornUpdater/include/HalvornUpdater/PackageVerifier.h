#pragma once

#include "HalvornUpdater/UpdateParts.h"

#include <HalvornModel/VersionCheck.h>
#include <HalvornTelemetry/AnalyticsCodes.h>
#include <PlatformArchive/ZipExtraction.h>

#include <QString>

#include <optional>
#include <utility>
#include <variant>

namespace Platform {
class Bundle;
}

namespace Halvorn {

inline constexpr const char* bundleIdentifier = "com.halvorn.mac";

// A verified, unpacked update waiting in its version folder.
struct StagedUpdate {
    QString version;
    QString appURL;

    friend bool operator==(const StagedUpdate&, const StagedUpdate&) = default;
};

// The live code-signature check: the bundle's signed manifest (Platform/CodeSign) under the trusted
// key, which is the running application's HalvornUpdatePublicKey and never anything in the candidate.
class DeveloperIDSignature final : public SignatureChecking {
public:
    explicit DeveloperIDSignature(QByteArray publicKey, QString identifier = QString::fromLatin1(bundleIdentifier));
    // The key of `bundle`'s Info.plist (base64 of 32 raw bytes); a missing or malformed key trusts nothing.
    static DeveloperIDSignature trustedBy(const Platform::Bundle& bundle);

    bool isValid(const QString& bundlePath) const override;

private:
    QByteArray m_publicKey;
    QString m_identifier;
};

// 64 lower-case hex digits of the file's SHA-256, read in 1 MiB chunks; none when it cannot be read.
std::optional<QString> sha256Hex(const QString& path);

// (CFBundleIdentifier, CFBundleShortVersionString) of the bundle's Info.plist, both strings; else none.
std::optional<std::pair<QString, QString>> bundleInfo(const QString& bundle);

namespace PackageVerifier {

using Result = std::variant<StagedUpdate, UpdateStep>;

// Digest, extraction, signature, contents, in that order; the first failure removes the version
// folder and gives its step.
Result verify(const QString& archive, const UpdatePackage& package, const QString& runningVersion,
              const QString& versionFolder, const SignatureChecking& signature,
              const Platform::Archive::ZipLimits& limits = {});

// Extracts through <folder>/unzip into <folder>/Halvorn.app; the archive must hold exactly that one
// folder. The scratch folder is gone on every way out.
std::optional<QString> unzip(const QString& archive, const QString& versionFolder,
                             const Platform::Archive::ZipLimits& limits = {});

// The bundle's Info.plist names this application and `expected`, which must be newer than `running`.
bool checkBundle(const QString& bundle, const QString& expected, const QString& running);

} // namespace PackageVerifier

} // namespace Halvorn
