/*
 * Pins down how version texts are parsed, how versions are ordered and what verdict a running
 * version gets. Each of the three has a table of cases run by one parameterised test, and single
 * tests add equality of versions and of verdicts. The order and verdict tests build on
 * AppVersion::parse, so when parsing breaks they can fail along with it; look at the parse cases
 * first.
 */
#include "HalvornModel/AppVersion.h"
#include "HalvornModel/VersionCheck.h"
#include "VersionCheckPrinting.h"

#include <gtest/gtest.h>

using namespace Halvorn;

namespace {

struct ParseCase {
    // Used as the end of the test's name, here and in the other two tables, so it must be unique
    // within its table and free of blanks and punctuation.
    const char* name;
    QString text;
    // None means that the text must be refused.
    std::optional<AppVersion> expected;
};

class ParsesVersionText : public ::testing::TestWithParam<ParseCase> {};

TEST_P(ParsesVersionText, IntoThreeNumbersOrNone)
{
    EXPECT_EQ(AppVersion::parse(GetParam().text), GetParam().expected);
}

// White space around the text is dropped, but inside it refuses the text: " 1.2.3\n" reads and "1.
// 2.3" does not. There must be exactly three parts, each made of the digits 0 to 9 only, so signs
// and digits of other scripts are refused while leading zeros are fine. The largest part is the
// top of a signed 64-bit integer: 9223372036854775807 reads, and one more gives none instead of
// wrapping round.
INSTANTIATE_TEST_SUITE_P(
    Texts, ParsesVersionText,
    ::testing::Values(
        ParseCase{"Plain", QStringLiteral("1.2.3"), AppVersion{1, 2, 3}},
        ParseCase{"AllZero", QStringLiteral("0.0.0"), AppVersion{0, 0, 0}},
        ParseCase{"LeadingSpaceAndTrailingLineBreak", QStringLiteral(" 1.2.3\n"), AppVersion{1, 2, 3}},
        ParseCase{"TabsAndUnicodeSpacesAround", QStringLiteral("\t\u00a01.2.3\u2028\r\n"), AppVersion{1, 2, 3}},
        ParseCase{"LeadingZeros", QStringLiteral("01.002.3"), AppVersion{1, 2, 3}},
        ParseCase{"LargestPart", QStringLiteral("9223372036854775807.0.1"), AppVersion{9223372036854775807, 0, 1}},
        ParseCase{"TwoParts", QStringLiteral("1.2"), std::nullopt},
        ParseCase{"FourParts", QStringLiteral("1.2.3.4"), std::nullopt},
        ParseCase{"EmptyMiddlePart", QStringLiteral("1..3"), std::nullopt},
        ParseCase{"LeadingDot", QStringLiteral(".1.2"), std::nullopt},
        ParseCase{"TrailingDot", QStringLiteral("1.2."), std::nullopt},
        ParseCase{"Letter", QStringLiteral("1.2.x"), std::nullopt},
        ParseCase{"MinusSign", QStringLiteral("1.2.-3"), std::nullopt},
        ParseCase{"PlusSign", QStringLiteral("+1.2.3"), std::nullopt},
        ParseCase{"InnerSpace", QStringLiteral("1. 2.3"), std::nullopt},
        ParseCase{"InnerLineBreak", QStringLiteral("1.2\n.3"), std::nullopt},
        ParseCase{"ArabicIndicDigit", QStringLiteral("1.2.\u0663"), std::nullopt},
        ParseCase{"FullwidthDigit", QStringLiteral("1.2.\uff13"), std::nullopt},
        ParseCase{"TwentyNines", QStringLiteral("1.99999999999999999999.0"), std::nullopt},
        ParseCase{"OneAboveTheLargestPart", QStringLiteral("9223372036854775808.0.0"), std::nullopt},
        ParseCase{"Empty", QString(), std::nullopt}, ParseCase{"OnlyBlanks", QStringLiteral(" \n\t"), std::nullopt},
        ParseCase{"OnlyDots", QStringLiteral(".."), std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

struct OrderCase {
    const char* name;
    const char* lower;
    const char* higher;
};

class OrdersVersions : public ::testing::TestWithParam<OrderCase> {};

TEST_P(OrdersVersions, ByMajorThenMinorThenPatchAsNumbers)
{
    const auto lower = AppVersion::parse(QString::fromLatin1(GetParam().lower));
    const auto higher = AppVersion::parse(QString::fromLatin1(GetParam().higher));
    // Stops the test here when a text does not parse, since the lines below dereference both
    // values.
    ASSERT_TRUE(lower && higher);
    // Each operator is checked by itself, so that one written separately from the others cannot
    // disagree with them unnoticed.
    EXPECT_TRUE(*lower < *higher);
    EXPECT_TRUE(*lower <= *higher);
    EXPECT_TRUE(*higher > *lower);
    EXPECT_TRUE(*higher >= *lower);
    EXPECT_FALSE(*lower == *higher);
    // The reverse must fail as well; an operator that is true for every pair would pass the checks
    // above.
    EXPECT_FALSE(*higher < *lower);
}

// Each pair is a trap for one wrong way to compare. As text "1.10.0" sorts before "1.9.9", because
// "1" comes before "9", but as numbers 10 is above 9. In 1.99.99 against 2.0.0 the later parts are
// larger and must not matter. The two large numbers differ by one and would become equal if they
// went through a double.
INSTANTIATE_TEST_SUITE_P(Pairs, OrdersVersions,
                         ::testing::Values(OrderCase{"PatchDecides", "1.2.3", "1.2.4"},
                                           OrderCase{"MinorAsANumberNotAsText", "1.9.9", "1.10.0"},
                                           OrderCase{"MajorOutweighsTheRest", "1.99.99", "2.0.0"},
                                           OrderCase{"MinorOutweighsPatch", "1.1.900", "1.2.0"},
                                           OrderCase{"LargeNumbers", "9223372036854775806.0.0", "9223372036854775807.0.0"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(AppVersionOrder, VersionsWithEqualNumbersAreEqualWhateverTheirText)
{
    // Both texts read as 1, 2 and 3; the zeros in front leave no trace in the value.
    const auto padded = AppVersion::parse(u"01.002.3");
    const auto plain = AppVersion::parse(u"1.2.3");
    ASSERT_TRUE(padded && plain);
    EXPECT_TRUE(*padded == *plain);
    // Equal versions must satisfy both inclusive operators and, on the next line, neither strict
    // one.
    EXPECT_TRUE(*padded <= *plain && *padded >= *plain);
    EXPECT_FALSE(*padded < *plain || *padded > *plain);
}

// --- the verdict

const QUrl page(QStringLiteral("https://example.com/get"));

struct VerdictCase {
    const char* name;
    const char* current;
    // Kept as text, so that a case can hold a minimum or latest that does not parse.
    const char* minimum;
    const char* latest;
    std::optional<QUrl> updateURL;
    // The expected verdict carries its URL, so a case also checks that the entry's page is passed
    // on.
    VersionVerdict expected;
};

class JudgesRunningVersion : public ::testing::TestWithParam<VerdictCase> {};

TEST_P(JudgesRunningVersion, AgainstTheEntry)
{
    const VerdictCase& c = GetParam();
    // The last field is the package, which verdict does not look at.
    const AppVersionInfo info{QString::fromLatin1(c.minimum), QString::fromLatin1(c.latest), c.updateURL, std::nullopt};
    EXPECT_EQ(info.verdict(QString::fromLatin1(c.current)), c.expected);
}

// The cases follow the order of the decisions in verdict. A running version that does not parse
// ends it at once: "dev" is current even with a minimum of 9.0.0. Then the minimum decides,
// whatever the latest says, even when that is "soon". With the minimum "1.x" that step is skipped,
// and 1.0.0 below the latest 2.0.0 gives an available update. The cases without a page show that a
// missing URL does not soften the verdict; it is only passed on as none.
INSTANTIATE_TEST_SUITE_P(
    Entries, JudgesRunningVersion,
    ::testing::Values(
        VerdictCase{"BelowMinimumIsRequired", "1.2.3", "1.2.4", "1.2.4", page, VersionVerdict::updateRequired(page)},
        VerdictCase{"BelowMinimumIsRequiredWhateverLatestSays", "1.2.3", "1.2.4", "1.0.0", page,
                    VersionVerdict::updateRequired(page)},
        VerdictCase{"BelowMinimumWithALatestThatDoesNotParse", "1.2.3", "1.2.4", "soon", page,
                    VersionVerdict::updateRequired(page)},
        VerdictCase{"AtMinimumAndLatestIsCurrent", "1.2.3", "1.2.3", "1.2.3", page, VersionVerdict::current()},
        VerdictCase{"AtMinimumBelowLatestIsAvailable", "1.2.3", "1.2.3", "1.3.0", page,
                    VersionVerdict::updateAvailable(page)},
        VerdictCase{"AboveLatestIsCurrent", "1.10.0", "1.0.0", "1.9.9", page, VersionVerdict::current()},
        VerdictCase{"CurrentThatDoesNotParseIsCurrent", "dev", "9.0.0", "9.0.0", page, VersionVerdict::current()},
        VerdictCase{"EmptyCurrentIsCurrent", "", "9.0.0", "9.0.0", page, VersionVerdict::current()},
        VerdictCase{"MinimumThatDoesNotParseIsSkipped", "1.0.0", "1.x", "2.0.0", page,
                    VersionVerdict::updateAvailable(page)},
        VerdictCase{"LatestThatDoesNotParseIsCurrent", "1.5.0", "1.0.0", "", page, VersionVerdict::current()},
        VerdictCase{"MinimumAboveLatestStillRequires", "1.5.0", "2.0.0", "1.0.0", page,
                    VersionVerdict::updateRequired(page)},
        VerdictCase{"RequiredWithoutPage", "1.0.0", "1.1.0", "1.1.0", std::nullopt,
                    VersionVerdict::updateRequired(std::nullopt)},
        VerdictCase{"AvailableWithoutPage", "1.0.0", "1.0.0", "1.1.0", std::nullopt,
                    VersionVerdict::updateAvailable(std::nullopt)},
        VerdictCase{"RunningTextIsTrimmed", " 1.2.3\n", "1.2.3", "1.2.3", page, VersionVerdict::current()}),
    [](const auto& info) { return std::string(info.param.name); });

// The verdict table compares with this equality, so if it ignored the URL or the case, wrong
// verdicts there would pass.
TEST(VersionVerdictEquality, NeedsTheSameCaseAndTheSameUrl)
{
    const QUrl other(QStringLiteral("https://example.com/other"));
    EXPECT_EQ(VersionVerdict::updateAvailable(std::nullopt), VersionVerdict::updateAvailable(std::nullopt));
    EXPECT_NE(VersionVerdict::updateAvailable(page), VersionVerdict::updateAvailable(other));
    EXPECT_NE(VersionVerdict::updateAvailable(page), VersionVerdict::updateAvailable(std::nullopt));
    // The URL is the same on both sides, so only the case can tell the two apart.
    EXPECT_NE(VersionVerdict::updateAvailable(page), VersionVerdict::updateRequired(page));
    // Neither side is given a URL here, and the case alone must still make them differ.
    EXPECT_NE(VersionVerdict::updateRequired(std::nullopt), VersionVerdict::current());
}

} // namespace
