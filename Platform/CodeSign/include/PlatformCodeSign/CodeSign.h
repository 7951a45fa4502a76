#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

namespace Platform::CodeSign {

enum class VerifyFailure {
    notABundle,       // the path is no folder, or a link
    missingSignature, // _CodeSignature missing, not a plain folder, or its two files not plain files
    extraSignatureFile,
    badKey,           // the trusted key is empty or not 32 bytes
    badSignature,
    malformedManifest,
    wrongIdentifier,
    missingEntry,     // listed but not on disk
    extraEntry,       // on disk but not listed
    changedEntry,     // other kind, mode, link target or contents
    forbiddenEntry,   // set-id or sticky bits, writable by group or others, a device, FIFO or socket, a link
                      // that leaves the bundle
    unreadable,
};

// Checks the bundle at `bundlePath` against its signed manifest, failing closed: the signature over
// the manifest's bytes first (with `publicKey`, 32 raw Ed25519 bytes), then the manifest's format and
// identifier, then a walk of the bundle that never follows a link, compared both ways with the
// manifest. None when every test passed.
std::optional<VerifyFailure> verify(const QString& bundlePath, const QByteArray& publicKey, const QString& identifier);

// The manifest of the bundle as it lies on disk now (file contents hashed). Fails with a message on
// anything the verifier would refuse, so nothing is signed that cannot verify.
std::optional<QByteArray> manifestFor(const QString& bundlePath, const QString& identifier, QString* error = nullptr);

// Writes Contents/_CodeSignature with the manifest and its signature by the Ed25519 key in PEM form,
// replacing an older signature. False with a message when the key or the bundle is unusable.
bool sign(const QString& bundlePath, const QByteArray& privateKeyPem, const QString& identifier,
          QString* error = nullptr);

// The 32 raw bytes of the public half of a PEM Ed25519 private key; empty when it is none.
QByteArray publicKeyOf(const QByteArray& privateKeyPem);

} // namespace Platform::CodeSign
