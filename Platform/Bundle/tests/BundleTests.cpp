/*
 * Checks Bundle against real files, with python's plistlib as the independent judge of what an
 * Info.plist holds. One group reads the plist the build generated and one produced by running the
 * CMake script with awkward values. The others build small bundles in temporary folders, through
 * writePythonInfo() and touch(), and check how a root is found, which values count as strings, and
 * when an executable name is accepted. Bundle reads its plist on construction, so each test writes
 * the file before it makes the value.
 */
#include <PlatformBundle/Bundle.h>

#include <TestSupport/Oracle.h>

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using Platform::Bundle;

namespace {

// The Info.plist's string members as python's plistlib reads them; non-strings are left out.
QJsonObject pythonInfoStrings(const QString& path)
{
    const auto result = TestSupport::python(
        QStringLiteral("import json, plistlib, sys\n"
                       "with open(sys.argv[1], 'rb') as f: info = plistlib.load(f)\n"
                       "print(json.dumps({k: v for k, v in info.items() if isinstance(v, str)}))\n"),
        {path});
    // A failed run is recorded but does not stop the caller; output that is not JSON then gives an
    // empty object.
    EXPECT_EQ(result.exitCode, 0) << result.err.toStdString();
    return QJsonDocument::fromJson(result.out).object();
}

QJsonObject readerInfoStrings(const Bundle& bundle)
{
    // Goes through infoString() for every key, so non-strings drop out here just as the isinstance
    // filter drops them in pythonInfoStrings(), and the two objects can be compared whole.
    QJsonObject strings;
    if (!bundle.infoDictionary())
        return strings;
    for (const QString& key : bundle.infoDictionary()->keys()) {
        if (const auto text = bundle.infoString(key))
            strings.insert(key, *text);
    }
    return strings;
}

// The expression is Python source pasted into the script, so a caller can write a dictionary, a
// list or mixed value types. The folders are made first because Python's open() does not create
// them. A failed assertion leaves only this helper, and the calling test goes on.
void writePythonInfo(const QString& bundleRoot, const QString& expression, bool binary = false)
{
    QDir().mkpath(bundleRoot + QStringLiteral("/Contents/MacOS"));
    const auto result = TestSupport::python(
        QStringLiteral("import plistlib, sys\n"
                       "with open(sys.argv[1], 'wb') as f: plistlib.dump(%1, f, fmt=plistlib.%2)\n")
            .arg(expression, binary ? QStringLiteral("FMT_BINARY") : QStringLiteral("FMT_XML")),
        {bundleRoot + QStringLiteral("/Contents/Info.plist")});
    ASSERT_EQ(result.exitCode, 0) << result.err.toStdString();
}

// Leaves an empty file, along with its parent folders; a file already there is cut to zero length.
void touch(const QString& path)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
}

TEST(GeneratedInfoPlist, HoldsEverySettingAsAStringPythonAndTheReaderAgreeOn)
{
    const QString path = QStringLiteral(HALVORN_BUNDLE_DIR "/Contents/Info.plist");
    const QJsonObject fromPython = pythonInfoStrings(path);
    // Only presence as a string is checked here, so a setting with an empty value passes too.
    for (const char* key : {"CFBundleIdentifier", "CFBundleName", "CFBundleExecutable", "CFBundleShortVersionString",
                            "CFBundleVersion", "HalvornAPIBaseURL", "HalvornSiteURL", "HalvornAppStoreURL",
                            "PostHogProjectKey", "HalvornUpdateHost", "HalvornUpdatePublicKey"})
        EXPECT_TRUE(fromPython.contains(QLatin1String(key))) << key;
    EXPECT_EQ(fromPython.value(QStringLiteral("CFBundleShortVersionString")).toString(),
              QStringLiteral(HALVORN_BUNDLE_VERSION));

    const Bundle bundle(QStringLiteral(HALVORN_BUNDLE_DIR));
    // Comparing whole objects catches a key that either side lacks as well as a value that
    // differs.
    EXPECT_EQ(readerInfoStrings(bundle), fromPython);
    EXPECT_TRUE(QFileInfo(QStringLiteral(HALVORN_BUNDLE_DIR "/Contents/MacOS")).isDir());
}

TEST(GeneratedInfoPlist, KeepsSettingsWithXmlSpecialCharactersIntact)
{
    QTemporaryDir dir;
    const QString output = dir.filePath(QStringLiteral("Odd.app/Contents/Info.plist"));
    // The ampersands, angle brackets and quotes in these two values have a meaning in XML, so they
    // survive only if the script escapes them and both readers undo that.
    const QString apiURL = QStringLiteral("https://api.example.test/v?a=1&b=<2>");
    const QString site = QStringLiteral("it's \"quoted\" & <tagged/>");
    // CMake's script mode needs the -D definitions before -P, or the script does not see them.
    const auto result = TestSupport::run(
        QStringLiteral(HALVORN_CMAKE_COMMAND),
        {QStringLiteral("-DHALVORN_INFO_PLIST_OUTPUT=") + output, QStringLiteral("-DHALVORN_BUNDLE_VERSION=2.3.4"),
         QStringLiteral("-DHALVORN_API_BASE_URL=") + apiURL, QStringLiteral("-DHALVORN_SITE_URL=") + site,
         QStringLiteral("-P"), QStringLiteral(HALVORN_SOURCE_DIR "/cmake/HalvornBundle.cmake")});
    ASSERT_EQ(result.exitCode, 0) << result.err.toStdString();

    const QJsonObject fromPython = pythonInfoStrings(output);
    EXPECT_EQ(fromPython.value(QStringLiteral("HalvornAPIBaseURL")).toString(), apiURL);
    EXPECT_EQ(fromPython.value(QStringLiteral("HalvornSiteURL")).toString(), site);
    EXPECT_EQ(fromPython.value(QStringLiteral("CFBundleVersion")).toString(), QStringLiteral("2.3.4"));
    EXPECT_EQ(readerInfoStrings(Bundle(dir.filePath(QStringLiteral("Odd.app")))), fromPython);
}

struct ExecutableCase {
    std::string name;
    QString executable;   // relative to a scratch folder
    QString expectedRoot; // relative to the scratch folder; empty for none
};

class ExecutableLocation : public testing::TestWithParam<ExecutableCase> {};

TEST_P(ExecutableLocation, LeadsToTheBundleRootOnlyFromContentsMacOS)
{
    QTemporaryDir dir;
    // The temporary folder may itself be reached through a symbolic link. containingExecutable()
    // returns resolved paths, so the expected roots must start from the resolved folder too.
    const QString canonical = QDir(dir.path()).canonicalPath();
    touch(canonical + QStringLiteral("/Apps/Halvorn.app/Contents/MacOS/Halvorn"));
    touch(canonical + QStringLiteral("/bin/halvorn"));
    touch(canonical + QStringLiteral("/.app/Contents/MacOS/x"));
    touch(canonical + QStringLiteral("/Plain/Contents/MacOS/x"));
    QFile::link(canonical + QStringLiteral("/Apps/Halvorn.app/Contents/MacOS/Halvorn"),
                canonical + QStringLiteral("/bin/linked"));

    const auto bundle = Bundle::containingExecutable(canonical + u'/' + GetParam().executable);
    // An empty expectedRoot stands for a path that must lead to no bundle.
    if (GetParam().expectedRoot.isEmpty()) {
        EXPECT_FALSE(bundle);
    } else {
        ASSERT_TRUE(bundle);
        EXPECT_EQ(bundle->rootPath(), canonical + u'/' + GetParam().expectedRoot);
    }
}

// NotYetOnDisk names a file that is never created, so it takes the branch that only cleans the
// path and still yields Apps/New.app. ContentsItself has Contents as its direct parent where MacOS
// is required, so it yields nothing. The names become part of the test names, where GoogleTest
// wants letters and digits only.
INSTANTIATE_TEST_SUITE_P(
    Paths, ExecutableLocation,
    testing::Values(ExecutableCase{"InsideABundle", "Apps/Halvorn.app/Contents/MacOS/Halvorn", "Apps/Halvorn.app"},
                    ExecutableCase{"NotYetOnDisk", "Apps/New.app/Contents/MacOS/Halvorn", "Apps/New.app"},
                    ExecutableCase{"ThroughASymbolicLink", "bin/linked", "Apps/Halvorn.app"},
                    ExecutableCase{"OutsideAnyBundle", "bin/halvorn", ""},
                    ExecutableCase{"FolderNamedOnlyDotApp", ".app/Contents/MacOS/x", ""},
                    ExecutableCase{"NoAppFolder", "Plain/Contents/MacOS/x", ""},
                    ExecutableCase{"ContentsItself", "Apps/Halvorn.app/Contents/Info.plist", ""}),
    [](const auto& info) { return info.param.name; });

TEST(BundleMain, IsNoneForAProgramOutsideABundle)
{
    // Holds only while the test program itself is not placed in a Contents/MacOS folder of an
    // .app.
    EXPECT_FALSE(Bundle::main());
}

struct InfoCase {
    std::string name;
    bool binary;
};

class InfoFormat : public testing::TestWithParam<InfoCase> {};

TEST_P(InfoFormat, ReadsStringKeysAndNothingElse)
{
    QTemporaryDir dir;
    const QString root = dir.filePath(QStringLiteral("Halvorn.app"));
    // One plist mixes two strings with a boolean and an integer. The spaces around the URL show
    // that values come back untrimmed, and the last two must not be turned into text.
    writePythonInfo(root,
                    QStringLiteral("{'CFBundleShortVersionString': '1.4.0', 'HalvornSiteURL': '  https://x.test  ', "
                                   "'LSUIElement': True, 'Count': 3}"),
                    GetParam().binary);
    const Bundle bundle(root);
    // Comparing the optional with a string directly makes a missing value fail the check instead
    // of being dereferenced.
    EXPECT_EQ(bundle.infoString(QStringLiteral("CFBundleShortVersionString")), QStringLiteral("1.4.0"));
    EXPECT_EQ(bundle.infoString(QStringLiteral("HalvornSiteURL")), QStringLiteral("  https://x.test  "));
    EXPECT_FALSE(bundle.infoString(QStringLiteral("LSUIElement")));
    EXPECT_FALSE(bundle.infoString(QStringLiteral("Count")));
    EXPECT_FALSE(bundle.infoString(QStringLiteral("Missing")));
}

INSTANTIATE_TEST_SUITE_P(BothFormats, InfoFormat, testing::Values(InfoCase{"Xml", false}, InfoCase{"Binary", true}),
                         [](const auto& info) { return info.param.name; });

TEST(BundleInfo, IsNoneWithoutAFileOrWithoutADictionary)
{
    QTemporaryDir dir;
    EXPECT_FALSE(Bundle(dir.filePath(QStringLiteral("Missing.app"))).infoDictionary());
    const QString root = dir.filePath(QStringLiteral("List.app"));
    // A list at the top is a valid plist but no dictionary. Its one element is spelled like a key,
    // so the lookup below must not find it.
    writePythonInfo(root, QStringLiteral("['CFBundleExecutable']"));
    const Bundle bundle(root);
    EXPECT_FALSE(bundle.infoDictionary());
    EXPECT_FALSE(bundle.infoString(QStringLiteral("CFBundleExecutable")));
}

// An Info.plist nested far deeper than any of ours, spelled so that only a reader that follows the
// XML rules sees the nesting: the bundle has no info rather than the start crashing.
TEST(BundleInfo, IsNoneForAnInfoPlistNestedBeyondReason)
{
    QTemporaryDir dir;
    const QString root = dir.filePath(QStringLiteral("Deep.app"));
    QDir().mkpath(root + QStringLiteral("/Contents/MacOS"));
    QFile file(root + QStringLiteral("/Contents/Info.plist"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // The quoted "/>" looks like the end of an empty element to a scanner that ignores quotes.
    // With 200000 openings of 12 bytes and as many closings of 8, the file is about 4 MB.
    file.write("<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>CFBundleExecutable</key>"
               + QByteArray("<array \"/>\">").repeated(200000) + QByteArray("</array>").repeated(200000)
               + "</dict></plist>");
    // Closing writes out buffered data, so Bundle sees the complete file.
    file.close();
    EXPECT_FALSE(Bundle(root).infoDictionary());
}

struct ExecutableNameCase {
    std::string name;
    QString executableName;
    bool fileExists;
    bool found;
};

class ExecutableName : public testing::TestWithParam<ExecutableNameCase> {};

TEST_P(ExecutableName, NamesAFileInsideMacOSOnly)
{
    QTemporaryDir dir;
    const QString root = dir.filePath(QStringLiteral("Halvorn.app"));
    // The name lands inside a quoted Python string, so a case with a quote or backslash would need
    // escaping.
    writePythonInfo(root, QStringLiteral("{'CFBundleExecutable': '%1'}").arg(GetParam().executableName));
    // From Contents/MacOS, "../../../outside" climbs through Contents and Halvorn.app to this
    // file. Because it exists, only the check on the name, not the one for a regular file, can
    // make that case come back empty.
    touch(dir.filePath(QStringLiteral("outside")));
    if (GetParam().fileExists)
        touch(root + QStringLiteral("/Contents/MacOS/Halvorn"));

    const auto path = Bundle(root).executablePath();
    EXPECT_EQ(path.has_value(), GetParam().found);
    if (GetParam().found) {
        EXPECT_EQ(path, root + QStringLiteral("/Contents/MacOS/Halvorn"));
    }
}

INSTANTIATE_TEST_SUITE_P(Names, ExecutableName,
                         testing::Values(ExecutableNameCase{"Present", "Halvorn", true, true},
                                         ExecutableNameCase{"FileMissing", "Halvorn", false, false},
                                         ExecutableNameCase{"LeadsOutOfTheBundle", "../../../outside", true, false},
                                         ExecutableNameCase{"Empty", "", true, false}),
                         [](const auto& info) { return info.param.name; });

} // namespace
