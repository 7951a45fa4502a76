#pragma once

#include <QByteArray>
#include <QString>

namespace TestSupport {

// An Ed25519 key pair made by the openssl tool at test time (keys never live in the repository), with
// the public half also in the raw 32-byte form that Info.plist carries base64-encoded.
struct SigningKey {
    QString pemPath;       // the private key, PEM
    QString publicPemPath; // the public key, PEM
    QByteArray pem;
    QByteArray publicRaw;

    // Files <folder>/<name>.pem and <name>.pub.pem. Empty fields when openssl failed.
    static SigningKey generate(const QString& folder, const QString& name);
};

} // namespace TestSupport
