/*
 * Tests the version document in both directions, and the filter on its update links. Decoding is
 * all or nothing: a bad field in either entry gives nullopt for the whole document. Encoding is
 * checked by decoding the output again and by letting Python parse it. Two builders supply the
 * expected values, one with the mac entry's optional fields filled in and one without any. The
 * last suite covers which links offeredUpdateURL passes on.
 */
#include "HalvornModel/VersionCheck.h"
#include "VersionCheckPrinting.h"

#include "TestSupport/Oracle.h"

#include <gtest/gtest.h>

using namespace Halvorn;

namespace {

// Must agree with fullResponse value for value. The iphone entry leaves out updateURL and package,
// so one document covers both present and absent optionals.
const QByteArray fullDocument = R"({
  "mac": {"minimum": "1.0.0", "latest": "1.2.0", "updateURL": "https://example.com/download",
          "package": {"version": "1.2.0", "url": "https://dl.example.com/Halvorn-1.2.0.zip",
                      "sha256": "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08"}},
  "iphone": {"minimum": "2.0.0", "latest": "2.1.0"}
})";

VersionResponse fullResponse()
{
    return VersionResponse{
        AppVersionInfo{QStringLiteral("1.0.0"), QStringLiteral("1.2.0"), QUrl(QStringLiteral("https://example.com/download")),
                       UpdatePackage{QStringLiteral("1.2.0"), QUrl(QStringLiteral("https://dl.example.com/Halvorn-1.2.0.zip")),
                                     QStringLiteral("9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08")}},
        AppVersionInfo{QStringLiteral("2.0.0"), QStringLiteral("2.1.0")}};
}

VersionResponse bareResponse()
{
    // The omitted trailing initialisers leave updateURL and package empty, which is also how a
    // missing key and a null one decode.
    return VersionResponse{AppVersionInfo{QStringLiteral("1.0.0"), QStringLiteral("1.2.0")},
                           AppVersionInfo{QStringLiteral("2.0.0"), QStringLiteral("2.1.0")}};
}

TEST(VersionDocument, DecodesEveryField)
{
    EXPECT_EQ(VersionResponse::decode(fullDocument), fullResponse());
}

struct DocumentCase {
    const char* name;
    QByteArray body;
    std::optional<VersionResponse> expected;
};

class DecodesDocument : public ::testing::TestWithParam<DocumentCase> {};

TEST_P(DecodesDocument, WhollyOrNotAtAll)
{
    // Comparing the optionals checks refusal and content together: an empty result equals nothing
    // but an empty expectation.
    EXPECT_EQ(VersionResponse::decode(GetParam().body), GetParam().expected);
}

// Null counts as absent for updateURL and package, but for minimum it refuses the document.
// Unknown keys are skipped, while a known optional of the wrong type, such as an updateURL of 7,
// refuses everything. Version texts aren't parsed at this stage, so "next" and an empty minimum
// pass, though an empty updateURL doesn't. The open-bracket row has its fault in iphone, which
// shows that a good mac entry can't rescue the document.
INSTANTIATE_TEST_SUITE_P(
    Documents, DecodesDocument,
    ::testing::Values(
        DocumentCase{"WithoutOptionalKeys",
                     R"({"mac":{"minimum":"1.0.0","latest":"1.2.0"},"iphone":{"minimum":"2.0.0","latest":"2.1.0"}})",
                     bareResponse()},
        DocumentCase{"NullOptionalsAreAbsent",
                     R"({"mac":{"minimum":"1.0.0","latest":"1.2.0","updateURL":null,"package":null},)"
                     R"("iphone":{"minimum":"2.0.0","latest":"2.1.0"}})",
                     bareResponse()},
        DocumentCase{"UnknownKeysAreIgnored",
                     R"({"mac":{"minimum":"1.0.0","latest":"1.2.0","channel":"beta"},"iphone":{"minimum":"2.0.0",)"
                     R"("latest":"2.1.0","notes":[1,2]},"android":{"minimum":"x"},"ttl":3600})",
                     bareResponse()},
        DocumentCase{"VersionTextsAreKeptAsWritten",
                     R"({"mac":{"minimum":" 1.0","latest":"next"},"iphone":{"minimum":"","latest":"2.1.0"}})",
                     VersionResponse{AppVersionInfo{QStringLiteral(" 1.0"), QStringLiteral("next")},
                                     AppVersionInfo{QString(), QStringLiteral("2.1.0")}}},
        DocumentCase{"WithoutIphone", R"({"mac":{"minimum":"1.0.0","latest":"1.2.0"}})", std::nullopt},
        DocumentCase{"WithoutMac", R"({"iphone":{"minimum":"2.0.0","latest":"2.1.0"}})", std::nullopt},
        DocumentCase{"EntryIsNull", R"({"mac":null,"iphone":{"minimum":"2.0.0","latest":"2.1.0"}})", std::nullopt},
        DocumentCase{"EntryIsAnArray", R"({"mac":[],"iphone":{"minimum":"2.0.0","latest":"2.1.0"}})", std::nullopt},
        DocumentCase{"WithoutMinimum", R"({"mac":{"latest":"1.2.0"},"iphone":{"minimum":"2.0.0","latest":"2.1.0"}})",
                     std::nullopt},
        DocumentCase{"NullMinimum",
                     R"({"mac":{"minimum":null,"latest":"1.2.0"},"iphone":{"minimum":"2.0.0","latest":"2.1.0"}})",
                     std::nullopt},
        DocumentCase{"NumberForLatest",
                     R"({"mac":{"minimum":"1.0.0","latest":1.2},"iphone":{"minimum":"2.0.0","latest":"2.1.0"}})",
                     std::nullopt},
        DocumentCase{"UpdateUrlIsANumber",
                     R"({"mac":{"minimum":"1.0.0","latest":"1.2.0","updateURL":7},)"
                     R"("iphone":{"minimum":"2.0.0","latest":"2.1.0"}})",
                     std::nullopt},
        DocumentCase{"UpdateUrlWithASpace",
                     R"({"mac":{"minimum":"1.0.0","latest":"1.2.0","updateURL":"https://exa mple.com/"},)"
                     R"("iphone":{"minimum":"2.0.0","latest":"2.1.0"}})",
                     std::nullopt},
        DocumentCase{"UpdateUrlWithAnOpenBracket",
                     R"({"mac":{"minimum":"1.0.0","latest":"1.2.0"},)"
                     R"("iphone":{"minimum":"2.0.0","latest":"2.1.0","updateURL":"https://[::1/get"}})",
                     std::nullopt},
        DocumentCase{"UpdateUrlEmpty",
                     R"({"mac":{"minimum":"1.0.0","latest":"1.2.0","updateURL":""},)"
                     R"("iphone":{"minimum":"2.0.0","latest":"2.1.0"}})",
                     std::nullopt},
        DocumentCase{"PackageWithoutSha256",
                     R"({"mac":{"minimum":"1.0.0","latest":"1.2.0","package":{"version":"1.2.0",)"
                     R"("url":"https://dl.example.com/a.zip"}},"iphone":{"minimum":"2.0.0","latest":"2.1.0"}})",
                     std::nullopt},
        DocumentCase{"PackageUrlWithABadEscape",
                     R"({"mac":{"minimum":"1.0.0","latest":"1.2.0","package":{"version":"1.2.0",)"
                     R"("url":"https://dl.example.com/a%zz.zip","sha256":"ab"}},)"
                     R"("iphone":{"minimum":"2.0.0","latest":"2.1.0"}})",
                     std::nullopt},
        DocumentCase{"PackageIsAString",
                     R"({"mac":{"minimum":"1.0.0","latest":"1.2.0","package":"1.2.0"},)"
                     R"("iphone":{"minimum":"2.0.0","latest":"2.1.0"}})",
                     std::nullopt},
        DocumentCase{"TopLevelArray", R"([{"mac":{"minimum":"1.0.0","latest":"1.2.0"}}])", std::nullopt},
        DocumentCase{"TextAfterTheDocument",
                     R"({"mac":{"minimum":"1.0.0","latest":"1.2.0"},"iphone":{"minimum":"2.0.0","latest":"2.1.0"}} x)",
                     std::nullopt},
        DocumentCase{"EmptyBody", "", std::nullopt}, DocumentCase{"Html", "<html>maintenance</html>", std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

// Read back by python's json module, so the writer is not only checked against our own reader.
QByteArray keysSeenByPython(const QByteArray& encoded)
{
    // The script reads the encoded bytes from standard input and prints four key lists separated
    // by bars: top level, mac, package and iphone. Sorting makes the result independent of the
    // order the writer uses, and an absent package gives an empty third list.
    const auto result = TestSupport::python(
        "import json, sys\n"
        "d = json.load(sys.stdin)\n"
        "def keys(o): return ','.join(sorted(o))\n"
        "print(keys(d), keys(d['mac']), keys(d['mac'].get('package', {})), keys(d['iphone']), sep='|', end='')\n",
        {}, encoded);
    // The ASSERT macros return without a value, which wouldn't compile in a function that returns
    // QByteArray, hence EXPECT.
    EXPECT_EQ(result.exitCode, 0) << result.err.toStdString();
    return result.out;
}

TEST(VersionDocument, WritesTheFieldNamesAndLeavesOutAbsentOptionals)
{
    const VersionResponse full = fullResponse();
    EXPECT_EQ(keysSeenByPython(full.encode()), "iphone,mac|latest,minimum,package,updateURL|sha256,url,version|latest,minimum");
    EXPECT_EQ(VersionResponse::decode(full.encode()), full);

    const VersionResponse bare = bareResponse();
    // The reader takes null for absent, so the round trip alone would accept an updateURL written
    // as null. Here that key would show up in the second list. The double bar is the empty package
    // list.
    EXPECT_EQ(keysSeenByPython(bare.encode()), "iphone,mac|latest,minimum||latest,minimum");
    EXPECT_EQ(VersionResponse::decode(bare.encode()), bare);
}

TEST(VersionDocument, WritesUrlsAsText)
{
    const auto result = TestSupport::python("import json, sys\n"
                                            "d = json.load(sys.stdin)['mac']\n"
                                            "print(d['updateURL'], d['package']['url'], sep='|', end='')\n",
                                            {}, fullResponse().encode());
    ASSERT_EQ(result.exitCode, 0) << result.err.toStdString();
    // An exact match on the printed text shows that both links are written as plain JSON strings,
    // with scheme, host and path intact.
    EXPECT_EQ(result.out, "https://example.com/download|https://dl.example.com/Halvorn-1.2.0.zip");
}

TEST(VersionDocument, EntriesAreEqualFieldByField)
{
    // fullResponse builds a new value on each call, so changing this copy leaves the other side of
    // the comparison intact.
    AppVersionInfo changed = fullResponse().mac;
    EXPECT_EQ(changed, fullResponse().mac);
    changed.package->sha256 = QStringLiteral("00");
    EXPECT_NE(changed, fullResponse().mac);
    // Starting again from a full entry makes the missing updateURL the single difference;
    // otherwise the altered sha256 would already explain the inequality.
    changed = fullResponse().mac;
    changed.updateURL.reset();
    EXPECT_NE(changed, fullResponse().mac);
}

} // namespace

namespace {

struct OfferedURLCase {
    const char* name;
    std::optional<QString> url;
    bool offered;
};

class OfferedUpdateURL : public testing::TestWithParam<OfferedURLCase> {};

TEST_P(OfferedUpdateURL, OnlyAWebPageOverHttpsWithAHost)
{
    const OfferedURLCase& c = GetParam();
    // Having no link reaches offeredUpdateURL as nullopt, while text that doesn't parse arrives as
    // a present but invalid QUrl. Both must be turned down.
    const std::optional<QUrl> url = c.url ? std::optional<QUrl>(QUrl(*c.url)) : std::nullopt;
    const auto offered = offeredUpdateURL(url);
    if (c.offered) {
        // ASSERT leaves the test here when nothing was offered, before the optional is
        // dereferenced.
        ASSERT_TRUE(offered.has_value());
        // An accepted link comes back equal to the input, with its port and query kept.
        EXPECT_EQ(*offered, *url);
    } else {
        EXPECT_FALSE(offered.has_value());
    }
}

// Scheme and host must both fit. QUrl lowercases the scheme while parsing, so the upper-case row
// counts as https. The link with three slashes has the right scheme but an empty host and is
// refused, while the custom scheme is refused although "update" parses as its host.
INSTANTIATE_TEST_SUITE_P(
    Cases, OfferedUpdateURL,
    testing::Values(OfferedURLCase{"https", QStringLiteral("https://halvorn.example/download?v=2"), true},
                    OfferedURLCase{"httpsWithPort", QStringLiteral("https://halvorn.example:8443/download"), true},
                    OfferedURLCase{"http", QStringLiteral("http://halvorn.example/download"), false},
                    OfferedURLCase{"file", QStringLiteral("file:///Applications/Halvorn.app"), false},
                    OfferedURLCase{"customScheme", QStringLiteral("halvorn://update"), false},
                    OfferedURLCase{"upperCaseSchemeIsStillHttps", QStringLiteral("HTTPS://halvorn.example/d"), true},
                    OfferedURLCase{"noHost", QStringLiteral("https:///download"), false},
                    OfferedURLCase{"notAUrl", QStringLiteral("https://exa mple.com/"), false},
                    OfferedURLCase{"none", std::nullopt, false}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
