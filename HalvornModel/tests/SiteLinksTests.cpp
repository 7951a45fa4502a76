#include "HalvornModel/Caps.h"
#include "HalvornModel/PrivacyText.h"
#include "HalvornModel/SiteLinks.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace Halvorn;

namespace {

struct OriginCase {
    const char* name;
    std::optional<QString> text;
    std::optional<QString> origin; // none: refused
};

class ReadsSiteOrigin : public ::testing::TestWithParam<OriginCase> {};

TEST_P(ReadsSiteOrigin, AcceptingOnlyABareHttpsOrigin)
{
    const std::optional<SiteLinks> links = SiteLinks::fromString(GetParam().text);
    ASSERT_EQ(links.has_value(), GetParam().origin.has_value());
    if (links) {
        EXPECT_EQ(links->origin().toString(QUrl::FullyEncoded), *GetParam().origin);
    }
}

const QString site = QStringLiteral("https://halvorn.example");

INSTANTIATE_TEST_SUITE_P(
    Texts, ReadsSiteOrigin,
    ::testing::Values(
        OriginCase{"Bare", site, site}, OriginCase{"TrailingSlash", QStringLiteral("https://halvorn.example/"), site},
        OriginCase{"SpacesAround", QStringLiteral("  https://halvorn.example  "), site},
        OriginCase{"TrailingNewline", QStringLiteral("https://halvorn.example/\n"), site},
        OriginCase{"UnicodeBlanksAround", QStringLiteral("\u00a0\thttps://halvorn.example\u2029"), site},
        OriginCase{"Port", QStringLiteral("https://halvorn.example:8443/"), QStringLiteral("https://halvorn.example:8443")},
        OriginCase{"DefaultPortWrittenOut", QStringLiteral("https://halvorn.example:443"),
                   QStringLiteral("https://halvorn.example:443")},
        OriginCase{"EmptyPortMeansNone", QStringLiteral("https://halvorn.example:"), site},
        OriginCase{"Address", QStringLiteral("https://203.0.113.7"), QStringLiteral("https://203.0.113.7")},
        OriginCase{"Ipv6AddressWithPort", QStringLiteral("https://[2001:db8::1]:8443"),
                   QStringLiteral("https://[2001:db8::1]:8443")},
        OriginCase{"Nothing", std::nullopt, std::nullopt}, OriginCase{"Empty", QString(), std::nullopt},
        OriginCase{"AllBlank", QStringLiteral(" \n\t "), std::nullopt},
        OriginCase{"Http", QStringLiteral("http://halvorn.example"), std::nullopt},
        OriginCase{"SchemeInCapitals", QStringLiteral("HTTPS://halvorn.example"), std::nullopt},
        OriginCase{"SchemeInMixedCase", QStringLiteral("Https://halvorn.example"), std::nullopt},
        OriginCase{"OtherScheme", QStringLiteral("ftp://halvorn.example"), std::nullopt},
        OriginCase{"NoScheme", QStringLiteral("halvorn.example"), std::nullopt},
        OriginCase{"SchemeRelative", QStringLiteral("//halvorn.example"), std::nullopt},
        OriginCase{"NoAuthority", QStringLiteral("https:halvorn.example"), std::nullopt},
        OriginCase{"NoHost", QStringLiteral("https://"), std::nullopt},
        OriginCase{"OnlyAPort", QStringLiteral("https://:8443"), std::nullopt},
        OriginCase{"Path", QStringLiteral("https://halvorn.example/app"), std::nullopt},
        OriginCase{"DoubledSlash", QStringLiteral("https://halvorn.example//"), std::nullopt},
        OriginCase{"Query", QStringLiteral("https://halvorn.example/?ref=app"), std::nullopt},
        OriginCase{"EmptyQuery", QStringLiteral("https://halvorn.example?"), std::nullopt},
        OriginCase{"Fragment", QStringLiteral("https://halvorn.example#about"), std::nullopt},
        OriginCase{"EmptyFragment", QStringLiteral("https://halvorn.example/#"), std::nullopt},
        OriginCase{"User", QStringLiteral("https://ana@halvorn.example"), std::nullopt},
        OriginCase{"UserAndPassword", QStringLiteral("https://ana:secret@halvorn.example"), std::nullopt},
        OriginCase{"EmptyUser", QStringLiteral("https://@halvorn.example"), std::nullopt},
        OriginCase{"PortWithALetter", QStringLiteral("https://halvorn.example:84a3"), std::nullopt},
        OriginCase{"PortTooLarge", QStringLiteral("https://halvorn.example:65536"), std::nullopt},
        OriginCase{"InnerSpace", QStringLiteral("https://halvorn .example"), std::nullopt},
        OriginCase{"BackslashInHost", QStringLiteral("https://halvorn.example\\evil.example"), std::nullopt},
        OriginCase{"UnclosedBracket", QStringLiteral("https://[2001:db8::1"), std::nullopt},
        OriginCase{"BracketsAroundAName", QStringLiteral("https://[halvorn.example]"), std::nullopt},
        OriginCase{"BadEscapeInHost", QStringLiteral("https://halvorn%zz.example"), std::nullopt},
        OriginCase{"EscapedSlashInHost", QStringLiteral("https://halvorn.example%2Fevil"), std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SiteLinks, TrailingSlashAndBlanksGiveTheSameValue)
{
    EXPECT_EQ(SiteLinks::fromString(QStringLiteral(" https://halvorn.example/\n")),
              SiteLinks::fromString(QStringLiteral("https://halvorn.example")));
    EXPECT_NE(SiteLinks::fromString(QStringLiteral("https://halvorn.example:8443")),
              SiteLinks::fromString(QStringLiteral("https://halvorn.example")));
}

TEST(SiteLinks, PagesAreOriginPlusPathAndKeepThePort)
{
    const auto links = SiteLinks::fromString(QStringLiteral("https://halvorn.example:8443/"));
    ASSERT_TRUE(links);
    const std::vector<std::pair<QUrl, const char*>> pages{
        {links->privacy(), "https://halvorn.example:8443/privacy"},
        {links->terms(), "https://halvorn.example:8443/terms"},
        {links->support(), "https://halvorn.example:8443/support"},
        {links->help(), "https://halvorn.example:8443/help"},
        {links->fullDiskAccessHelp(), "https://halvorn.example:8443/help/full-disk-access"},
        {links->appleMailHelp(), "https://halvorn.example:8443/help/apple-mail"},
    };
    for (const auto& [url, expected] : pages)
        EXPECT_EQ(url.toString(QUrl::FullyEncoded), QString::fromLatin1(expected));
}

TEST(SiteLinks, PagesOfAnOriginWithoutPortHaveNone)
{
    const auto links = SiteLinks::fromString(QStringLiteral("https://halvorn.example"));
    ASSERT_TRUE(links);
    EXPECT_EQ(links->appleMailHelp(), QUrl(QStringLiteral("https://halvorn.example/help/apple-mail")));
    EXPECT_EQ(links->fullDiskAccessHelp().port(), -1);
}

TEST(PrivacyStatement, HasTheFourParagraphsInOrder)
{
    const auto& paragraphs = Halvorn::PrivacyStatement::paragraphs();
    ASSERT_EQ(paragraphs.size(), 4u);
    EXPECT_EQ(paragraphs[0],
              Halvorn::PlatformWords::replaced(u"Halvorn reads your Messages and Mail on this Mac to find things you need to do."));
    EXPECT_TRUE(paragraphs[1].startsWith(u"To find tasks and plan your day"));
    EXPECT_TRUE(paragraphs[1].endsWith(u"The server passes them on and does not store them."));
    EXPECT_EQ(Caps::characterCount(paragraphs[1]), 285);
    EXPECT_EQ(paragraphs[2], Halvorn::PlatformWords::replaced(u"Your tasks, with short quotes from the messages, sync "
                                                              u"through your own iCloud so your iPhone can show them."));
    EXPECT_TRUE(paragraphs[3].startsWith(u"Halvorn sends usage and error reports"));
    EXPECT_EQ(Halvorn::PrivacyStatement::headline, u"Your messages are never stored on our servers.");
}

TEST(PrivacyStatement, IsPlainAsciiWithAStraightApostrophe)
{
    for (const QString& paragraph : Halvorn::PrivacyStatement::paragraphs())
        EXPECT_TRUE(std::all_of(paragraph.begin(), paragraph.end(), [](QChar c) { return c.unicode() < 0x80; }));
    EXPECT_TRUE(Halvorn::PrivacyStatement::paragraphs()[1].contains(u"Halvorn's server"));
}

} // namespace
