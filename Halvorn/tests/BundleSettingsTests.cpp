/*
 * Checks how raw text from the bundle's settings becomes an analytics key, a site address or a
 * store address. A parameterized suite passes optional strings to the key rule, and one test
 * passes padded text through the trimming helper and the address readers. The two treat outer
 * space differently: a key keeps it, an address loses it.
 */
#include <HalvornShell/HalvornApp.h>

#include <HalvornModel/SiteLinks.h>

#include <gtest/gtest.h>

using namespace Halvorn;

namespace {

struct KeyCase {
    // Becomes the test's suffix, so it must be unique within the suite and hold only characters
    // GoogleTest accepts in names.
    const char* name;
    std::optional<QString> raw;
    std::optional<QString> key;
};

class AnalyticsKeyRule : public ::testing::TestWithParam<KeyCase> {};

TEST_P(AnalyticsKeyRule, UsesAFilledKeyAsWritten)
{
    EXPECT_EQ(HalvornApp::analyticsKey(GetParam().raw), GetParam().key);
}

// The placeholder check looks at the very start of the raw text: "$(" alone yields no key, while "
// $(X)" starts with a space and comes back whole.
INSTANTIATE_TEST_SUITE_P(
    Keys, AnalyticsKeyRule,
    ::testing::Values(KeyCase{"missing", std::nullopt, std::nullopt}, KeyCase{"empty", QString(), std::nullopt},
                      KeyCase{"placeholder", QStringLiteral("$(POSTHOG_PROJECT_KEY)"), std::nullopt},
                      KeyCase{"placeholderOpenOnly", QStringLiteral("$("), std::nullopt},
                      KeyCase{"filled", QStringLiteral("phc_abc123"), QStringLiteral("phc_abc123")},
                      // Only a key that begins with the placeholder is one.
                      KeyCase{"dollarInside", QStringLiteral("phc_$(x)"), QStringLiteral("phc_$(x)")},
                      KeyCase{"spacedPlaceholder", QStringLiteral(" $(X)"), QStringLiteral(" $(X)")},
                      KeyCase{"surroundedBySpace", QStringLiteral("  phc_abc123 \n"), QStringLiteral("  phc_abc123 \n")},
                      KeyCase{"onlySpace", QStringLiteral("   "), QStringLiteral("   ")}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(BundleURLs, TheSiteAndStoreAddressesAreTrimmedBeforeTheyAreRead)
{
    const std::optional<SiteLinks> site =
        SiteLinks::fromString(HalvornApp::trimmedInfo(QStringLiteral(" \t https://halvorn.example \n")));
    // Ends the test when there is no value, because the next line dereferences the optional.
    ASSERT_TRUE(site.has_value());
    EXPECT_EQ(site->origin(), QUrl(QStringLiteral("https://halvorn.example")));

    EXPECT_EQ(HalvornApp::appStoreURL(QStringLiteral("\n https://apps.example.com/app/halvorn/id42  \n")),
              QUrl(QStringLiteral("https://apps.example.com/app/halvorn/id42")));
    EXPECT_EQ(HalvornApp::appStoreURL(std::nullopt), std::nullopt);
    EXPECT_EQ(HalvornApp::appStoreURL(QStringLiteral(" \n\t ")), std::nullopt) << "nothing left after trimming";
    // The bracket of the IPv6 host is never closed, so the result is no value rather than an
    // invalid QUrl.
    EXPECT_EQ(HalvornApp::appStoreURL(QStringLiteral("http://[::1")), std::nullopt) << "does not parse";

    EXPECT_EQ(HalvornApp::trimmedInfo(QStringLiteral("  value\t")), QStringLiteral("value"));
    EXPECT_EQ(HalvornApp::trimmedInfo(QStringLiteral(" \n ")), std::nullopt);
    EXPECT_EQ(HalvornApp::trimmedInfo(std::nullopt), std::nullopt);
}

} // namespace
