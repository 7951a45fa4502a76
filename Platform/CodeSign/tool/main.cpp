// halvorn-codesign: signs a built bundle for the updater, or checks a signature.
//
//   halvorn-codesign sign --key <private.pem> [--identifier <id>] <bundle>
//   halvorn-codesign verify --public-key <base64> [--identifier <id>] <bundle>
//   halvorn-codesign public-key --key <private.pem>      prints the HalvornUpdatePublicKey value
//
// The identifier defaults to com.halvorn.mac. Keys are never part of the repository: the release
// process keeps the private key and passes it here.
#include <PlatformCodeSign/CodeSign.h>

#include <QCoreApplication>
#include <QFile>
#include <QStringList>

#include <cstdio>

namespace {

int usage()
{
    std::fputs("usage: halvorn-codesign sign --key <pem> [--identifier <id>] <bundle>\n"
               "       halvorn-codesign verify --public-key <base64> [--identifier <id>] <bundle>\n"
               "       halvorn-codesign public-key --key <pem>\n",
               stderr);
    return 2;
}

int failWith(const QString& message)
{
    std::fprintf(stderr, "halvorn-codesign: %s\n", qPrintable(message));
    return 1;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    if (args.isEmpty())
        return usage();
    const QString command = args.takeFirst();
    QString keyPath, publicKey, identifier = QStringLiteral("com.halvorn.mac"), bundle;
    while (!args.isEmpty()) {
        const QString arg = args.takeFirst();
        if ((arg == u"--key" || arg == u"--public-key" || arg == u"--identifier") && args.isEmpty())
            return usage();
        if (arg == u"--key")
            keyPath = args.takeFirst();
        else if (arg == u"--public-key")
            publicKey = args.takeFirst();
        else if (arg == u"--identifier")
            identifier = args.takeFirst();
        else if (bundle.isEmpty() && !arg.startsWith(u'-'))
            bundle = arg;
        else
            return usage();
    }

    QByteArray pem;
    if (!keyPath.isEmpty()) {
        QFile file(keyPath);
        if (!file.open(QIODevice::ReadOnly))
            return failWith(QStringLiteral("cannot read ") + keyPath);
        pem = file.readAll();
    }
    if (command == u"public-key" && !pem.isEmpty() && bundle.isEmpty()) {
        const QByteArray raw = Platform::CodeSign::publicKeyOf(pem);
        if (raw.isEmpty())
            return failWith(QStringLiteral("the key is no Ed25519 private key in PEM form"));
        std::printf("%s\n", raw.toBase64().constData());
        return 0;
    }
    if (command == u"sign" && !pem.isEmpty() && !bundle.isEmpty()) {
        QString error;
        return Platform::CodeSign::sign(bundle, pem, identifier, &error) ? 0 : failWith(error);
    }
    if (command == u"verify" && !publicKey.isEmpty() && !bundle.isEmpty()) {
        const auto failure = Platform::CodeSign::verify(
            bundle, QByteArray::fromBase64(publicKey.toLatin1(), QByteArray::AbortOnBase64DecodingErrors), identifier);
        if (failure)
            return failWith(QStringLiteral("the bundle does not verify (failure %1)").arg(int(*failure)));
        return 0;
    }
    return usage();
}
