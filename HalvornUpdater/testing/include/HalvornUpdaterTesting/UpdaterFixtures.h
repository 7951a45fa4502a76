#pragma once

#include <TestSupport/SigningKey.h>

#include <QByteArray>
#include <QJsonObject>
#include <QString>

namespace UpdaterTest {

// Info.plist written by python's plistlib from the given keys.
bool writeInfoPlist(const QString& path, const QJsonObject& keys);

// <parent>/Halvorn.app with Info.plist (identifier, version and, when given, the trusted key), an
// executable Contents/MacOS/Halvorn with `executable` as its bytes, and a resource with a link to it.
QString makeBundle(const QString& parent, const QString& version, const QByteArray& executable = "#!/bin/sh\n",
                   const QString& identifier = QStringLiteral("com.halvorn.mac"),
                   const QByteArray& publicKey = {});

// Signs with the signer tool, as the release process does.
bool signBundle(const QString& bundle, const TestSupport::SigningKey& key);

// Zips the folder (its name as the top entry) with python's zipfile.
bool zipTree(const QString& folder, const QString& zip);
// One of the fixture archives of zips.py.
bool zipFixture(const QString& kind, const QString& zip);

void writeFile(const QString& path, const QByteArray& bytes);
QByteArray readFile(const QString& path);

} // namespace UpdaterTest
