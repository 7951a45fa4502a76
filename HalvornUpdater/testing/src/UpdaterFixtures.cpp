/*
 * Makes the bundles, property lists, signatures and archives that the updater tests work on, as
 * real files. Plain files are written with Qt, while plists, zips and signing go through outside
 * programs whose exit code 0 becomes true. makeBundle builds on writeInfoPlist and writeFile,
 * which create missing parent folders themselves.
 */
#include <HalvornUpdaterTesting/UpdaterFixtures.h>

#include <TestSupport/Oracle.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>

namespace UpdaterTest {

namespace {
const QString zipScript = QStringLiteral(HALVORN_SOURCE_DIR "/Platform/Archive/tests/data/zips.py");
}

void writeFile(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        file.write(bytes);
}

QByteArray readFile(const QString& path)
{
    QFile file(path);
    // A file that cannot be opened and an empty file give the same empty result.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool writeInfoPlist(const QString& path, const QJsonObject& keys)
{
    QDir().mkpath(QFileInfo(path).path());
    // The keys travel as compact JSON in the second argument and the path in the first, so neither
    // needs quoting inside the script.
    return TestSupport::python(QStringLiteral("import json, plistlib, sys\n"
                                              "plistlib.dump(json.loads(sys.argv[2]), open(sys.argv[1], 'wb'))"),
                               {path, QString::fromUtf8(QJsonDocument(keys).toJson(QJsonDocument::Compact))})
               .exitCode
        == 0;
}

QString makeBundle(const QString& parent, const QString& version, const QByteArray& executable,
                   const QString& identifier, const QByteArray& publicKey)
{
    const QString bundle = parent + QStringLiteral("/Halvorn.app");
    QJsonObject keys{{QStringLiteral("CFBundleIdentifier"), identifier},
                     {QStringLiteral("CFBundleExecutable"), QStringLiteral("Halvorn")},
                     {QStringLiteral("CFBundleShortVersionString"), version}};
    // Without a key the entry is left out altogether instead of being written empty.
    if (!publicKey.isEmpty())
        keys.insert(QStringLiteral("HalvornUpdatePublicKey"), QString::fromLatin1(publicKey.toBase64()));
    writeInfoPlist(bundle + QStringLiteral("/Contents/Info.plist"), keys);
    const QString exe = bundle + QStringLiteral("/Contents/MacOS/Halvorn");
    writeFile(exe, executable);
    // Mode 0755: a file just created has no execute bit, and the bundle's program needs one.
    QFile::setPermissions(exe, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup
                                   | QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther);
    writeFile(bundle + QStringLiteral("/Contents/Resources/Versions/A/data"), "resource of " + version.toUtf8());
    // The target is relative to the link's own folder, so the link still resolves after the bundle
    // is moved or swapped.
    QFile::link(QStringLiteral("Versions/A"), bundle + QStringLiteral("/Contents/Resources/Current"));
    return bundle;
}

bool signBundle(const QString& bundle, const TestSupport::SigningKey& key)
{
    return TestSupport::run(QStringLiteral(HALVORN_CODESIGN_TOOL),
                            {QStringLiteral("sign"), QStringLiteral("--key"), key.pemPath, bundle})
               .exitCode
        == 0;
}

bool zipTree(const QString& folder, const QString& zip)
{
    // The tree mode takes the folder as an extra argument; zipFixture passes its kind in the same
    // place and no folder.
    return TestSupport::run(QStringLiteral("/usr/bin/python3"), {zipScript, QStringLiteral("tree"), folder, zip}).exitCode
        == 0;
}

bool zipFixture(const QString& kind, const QString& zip)
{
    return TestSupport::run(QStringLiteral("/usr/bin/python3"), {zipScript, kind, zip}).exitCode == 0;
}

} // namespace UpdaterTest
