/*
 * Checks the two ways of shortening text to a number of characters, where a character is what a
 * reader sees as one and not a UTF-16 unit. Clipping trims white space at both ends first and then
 * cuts, while taking a prefix cuts without trimming. Both tables look at what happens right at the
 * cut, with spaces, flags, joined emoji, combining marks and line breaks.
 */
#include "HalvornModel/Caps.h"

#include <gtest/gtest.h>

using namespace Halvorn;

struct ClipCase {
    const char* name;
    QString text;
    int limit;
    QString expected;
};

class Clip : public ::testing::TestWithParam<ClipCase> {};

TEST_P(Clip, TrimsThenKeepsTheFirstCharacters)
{
    EXPECT_EQ(Caps::clip(GetParam().text, GetParam().limit), GetParam().expected);
}

// Trimming comes before the cut and is not repeated after it: "ab cd" with limit 3 gives "ab "
// with its space. A flag consists of two regional indicators, four UTF-16 units, yet uses up only
// one of the limit.
INSTANTIATE_TEST_SUITE_P(
    Cases, Clip,
    ::testing::Values(
        ClipCase{"LeadingSpacesAndTrailingBreak", "   Call the plumber\n", Caps::title, "Call the plumber"},
        ClipCase{"OnlyWhitespace", " \n\t \r\n", Caps::title, ""},
        ClipCase{"LeadingSpaceDoesNotUseTheLimit", "   abc", 3, "abc"},
        ClipCase{"TrailingSpaceAfterCutStays", "ab cd", 3, "ab "},
        ClipCase{"ExactlyTheLimit", "abc", 3, "abc"},
        ClipCase{"LimitZero", "abc", 0, ""},
        ClipCase{"UnicodeSeparatorsTrimmed", QString::fromUtf16(u"\u2028\u00a0\u0085x\u3000\u2029"), 5, "x"},
        ClipCase{"InnerWhitespaceKept", "a \n b", 10, "a \n b"},
        ClipCase{"FlagIsOneCharacter", QString::fromUtf16(u"\U0001F1F3\U0001F1F4ab"), 2,
                 QString::fromUtf16(u"\U0001F1F3\U0001F1F4a")},
        ClipCase{"CombiningMarksStayWithTheirLetter", QString::fromUtf16(u"e\u0301e\u0301e\u0301"), 2,
                 QString::fromUtf16(u"e\u0301e\u0301")}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Clip, DropsATrailingEmojiWithModifierWhole)
{
    // The thumb and its skin tone form one character, the 121st. It has to go as a whole, since
    // cutting inside it would leave a plain thumb or half a surrogate pair.
    const QString title = QString(120, QLatin1Char('x')) + QString::fromUtf16(u"\U0001F44D\U0001F3FD");
    EXPECT_EQ(Caps::clip(title, Caps::title), QString(120, QLatin1Char('x')));
}

struct PrefixCase {
    const char* name;
    QString text;
    int limit;
    QString expected;
};

class Prefix : public ::testing::TestWithParam<PrefixCase> {};

TEST_P(Prefix, KeepsTheFirstWholeCharactersAndTrimsNothing)
{
    EXPECT_EQ(Caps::prefix(GetParam().text, GetParam().limit), GetParam().expected);
}

// Regional indicators pair up from the left, so six of them are three flags and limit 2 keeps the
// first four code points.
INSTANTIATE_TEST_SUITE_P(
    Cases, Prefix,
    ::testing::Values(
        PrefixCase{"ShorterTextWhole", "  ab  ", 10, "  ab  "},
        PrefixCase{"TrailingSpaceAtTheCutKept", "ab cd", 3, "ab "},
        PrefixCase{"LeadingSpaceCounts", " abc", 2, " a"},
        PrefixCase{"LimitZero", "abc", 0, ""},
        // A family: four people joined by zero-width joiners, one character.
        PrefixCase{"JoinedEmojiStaysWhole",
                   QString::fromUtf16(u"a\U0001F468\u200D\U0001F469\u200D\U0001F467\u200D\U0001F466b"), 2,
                   QString::fromUtf16(u"a\U0001F468\u200D\U0001F469\u200D\U0001F467\u200D\U0001F466")},
        PrefixCase{"FlagPairsStayWhole", QString::fromUtf16(u"\U0001F1E9\U0001F1EA\U0001F1EB\U0001F1F7\U0001F1EE\U0001F1F9"), 2,
                   QString::fromUtf16(u"\U0001F1E9\U0001F1EA\U0001F1EB\U0001F1F7")},
        PrefixCase{"CombiningMarksAtTheCutStay", QString::fromUtf16(u"ae\u0301\u0323b"), 2,
                   QString::fromUtf16(u"ae\u0301\u0323")},
        PrefixCase{"LineBreakPairIsOneCharacter", QString::fromUtf16(u"a\r\nb"), 2, QString::fromUtf16(u"a\r\n")}),
    [](const auto& info) { return std::string(info.param.name); });
