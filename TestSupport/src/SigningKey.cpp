/*
 * Makes an Ed25519 key pair with three runs of the openssl program: the private PEM file, the
 * public PEM file, then the public key as DER on standard output. The fields are filled only once
 * every step has succeeded, so a failure returns the key as it was constructed. PEM files written
 * before the failure stay in the folder.
 */
#include "TestSupport/SigningKey.h"

#include "TestSupport/Oracle.h"

#include <QFile>

namespace TestSupport {

SigningKey SigningKey::generate(const QString& folder, const QString& name)
{
    SigningKey key;
    const QString pemPath = folder + u'/' + name + QStringLiteral(".pem");
    const QString publicPemPath = folder + u'/' + name + QStringLiteral(".pub.pem");
    const QString openssl = QStringLiteral("openssl");
    if (run(openssl, {QStringLiteral("genpkey"), QStringLiteral("-algorithm"), QStringLiteral("ed25519"),
                      QStringLiteral("-out"), pemPath})
            .exitCode
        != 0)
        return key;
    if (run(openssl, {QStringLiteral("pkey"), QStringLiteral("-in"), pemPath, QStringLiteral("-pubout"),
                      QStringLiteral("-out"), publicPemPath})
            .exitCode
        != 0)
        return key;
    const auto der = run(openssl, {QStringLiteral("pkey"), QStringLiteral("-in"), pemPath, QStringLiteral("-pubout"),
                                   QStringLiteral("-outform"), QStringLiteral("DER")});
    // right(32) would return a shorter array whole, so the size is checked first; the usual DER is
    // 44 bytes, 12 of header and 32 of key.
    if (der.exitCode != 0 || der.out.size() < 32)
        return key;
    QFile file(pemPath);
    if (!file.open(QIODevice::ReadOnly))
        return key;
    key.pemPath = pemPath;
    key.publicPemPath = publicPemPath;
    key.pem = file.readAll();
    // An Ed25519 SubjectPublicKeyInfo ends with the 32 key bytes.
    key.publicRaw = der.out.right(32);
    return key;
}

} // namespace TestSupport
