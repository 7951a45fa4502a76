/*
 * Checks the reduction of an HTML part to plain text and the decoding of character references.
 * Markup goes first and references are decoded afterwards in one pass, so an escaped "&lt;b&gt;"
 * survives as visible text instead of being taken for a tag. htmlToText is tested on whole
 * snippets and a length limit, decodeEntities on references within text, and entityValue on bare
 * names.
 */
#include "HalvornReaders/Html.h"
#include "MimePrinting.h"

#include <gtest/gtest.h>

using namespace Halvorn;

namespace {

struct HtmlCase {
    const char* name;
    QString html;
    QString text;
};

class HtmlText : public ::testing::TestWithParam<HtmlCase> {};

} // namespace

TEST_P(HtmlText, KeepsTheTextAndItsBreaks)
{
    EXPECT_EQ(MIME::htmlToText(GetParam().html), GetParam().text);
}

// A tag runs from "<" to the next ">", whatever lies between: in "1 < 2 <b>x</b>" the stretch "< 2
// <b>" is dropped, leaving "1 x". Breaks come from br and from closing tags: after "12" in the
// table row, </tr> and </table> add one each, while </td> and </ul> add none.
INSTANTIATE_TEST_SUITE_P(
    Cases, HtmlText,
    ::testing::Values(
        HtmlCase{"BrInAnyFormGivesALineBreak", "a<br>b<BR/>c</br>d<Br class=\"x\">e", "a\nb\nc\nd\ne"},
        HtmlCase{"ClosingBlockTagsGiveBreaksOpeningOnesDoNot", "<p>one</P><DIV>two</div><h1>t</h1>x",
                 "one\ntwo\nt\nx"},
        HtmlCase{"ListsAndTables", "<ul><li>a</li><li>b</li></ul><table><tr><td>1</td><td>2</td></tr></table>",
                 "a\nb\n12\n\n"},
        HtmlCase{"SkippedElementsVanishWhole",
                 "<head><title>T</title><style>p { color: red }</style></head>"
                 "<script type=\"text/javascript\">if (a < b) x();</SCRIPT>body",
                 "body"},
        HtmlCase{"UnclosedSkippedElementEndsTheText", "before<style>p {}", "before"},
        HtmlCase{"SkippedElementClosingTagWithoutBracketEndsTheText", "a<title>t</title", "a"},
        HtmlCase{"CommentVanishes", "a<!-- <p>hidden</p> -->b", "ab"},
        HtmlCase{"UnclosedCommentEndsTheText", "a<!-- open", "a"},
        HtmlCase{"LessThanWithoutGreaterThanStays", "1 < 2 and more", "1 < 2 and more"},
        HtmlCase{"LessThanBeforeALaterTagIsMarkup", "1 < 2 <b>x</b>", "1 x"},
        HtmlCase{"GreaterThanInAttributeEndsTheTag", "<a title=\"x>y\">link</a>", "y\">link"},
        HtmlCase{"DoctypeVanishes", "<!DOCTYPE html><html>x</html>", "x"},
        HtmlCase{"ReferencesAreDecodedAfterTheMarkup", "&lt;b&gt;bold&lt;/b&gt;", "<b>bold</b>"},
        HtmlCase{"DecodingIsOnePass", "&amp;lt;", "&lt;"},
        HtmlCase{"WhiteSpaceOfTheSourceIsKept", "a\n  b\r\n", "a\n  b\r\n"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(HtmlText, ReadsOnlyTheFirstScalarsOfALongPart)
{
    // A supplementary character is one scalar but two UTF-16 units.
    const QString head = QString::fromUtf16(u"\U0001F600").repeated(MIME::htmlScalarLimit - 1);
    // The head is one scalar short of the limit, so "a" is the last one read and "b" is cut.
    // Counting UTF-16 units instead would stop about halfway through the head, as each of its
    // characters takes two.
    const QString text = MIME::htmlToText(head + "ab");
    EXPECT_EQ(text, head + "a");
}

namespace {

struct ReferenceCase {
    const char* name;
    QString text;
    QString decoded;
};

class References : public ::testing::TestWithParam<ReferenceCase> {};

} // namespace

TEST_P(References, AreDecoded)
{
    EXPECT_EQ(MIME::decodeEntities(GetParam().text), GetParam().decoded);
}

// The longest numeric forms have eight characters between "&" and ";": "#0000065" with seven
// decimal digits and "#x000041" with six hex digits. One more leading zero leaves the reference as
// it was. A reference that can't be decoded stays in the text, and scanning goes on inside it, so
// "&a&amp;" becomes "&a&".
INSTANTIATE_TEST_SUITE_P(
    Cases, References,
    ::testing::Values(
        ReferenceCase{"HexAndDecimal", "&#x41;&#65;&#X42;", "AAB"},
        ReferenceCase{"NamedInAnyCase", "&AMP;&Copy;&euro;", QString::fromUtf16(u"&\u00A9\u20AC")},
        ReferenceCase{"NbspIsAPlainSpace", "a&nbsp;b", "a b"},
        ReferenceCase{"InvisibleOnesAreRemoved", "a&shy;b&zwnj;c&zwj;d", "abcd"},
        ReferenceCase{"UnknownNameStays", "caf&eacute;", "caf&eacute;"},
        ReferenceCase{"SurrogateStays", "&#xD800;&#55296;", "&#xD800;&#55296;"},
        ReferenceCase{"BeyondUnicodeStays", "&#x110000;&#1114112;", "&#x110000;&#1114112;"},
        ReferenceCase{"HighestScalar", "&#x10FFFF;", QString::fromUcs4(U"\U0010FFFF", 1)},
        ReferenceCase{"TooManyDigitsStay", "&#x0000041;&#00000065;", "&#x0000041;&#00000065;"},
        ReferenceCase{"SemicolonTooFarAwayStays", "&#0000000065;", "&#0000000065;"},
        ReferenceCase{"LongestNumericReferences", "&#0000065;&#x000041;", "AA"},
        ReferenceCase{"NoSemicolonStays", "AT&T and &amp", "AT&T and &amp"},
        ReferenceCase{"AmpersandInsideTheNameStays", "&a&amp;", "&a&"},
        ReferenceCase{"EmptyNameStays", "&;&#;&#x;", "&;&#;&#x;"},
        ReferenceCase{"NulReferenceIsReplaced", "a&#0;b&#x0;c", QString::fromUtf16(u"a\uFFFDb\uFFFDc")}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(References, NameLookupGivesNothingForUnknownNames)
{
    // The name is passed without "&" and ";".
    EXPECT_EQ(MIME::entityValue(u"HELLIP"), QString::fromUtf16(u"\u2026"));
    EXPECT_EQ(MIME::entityValue(u"#x20AC"), QString::fromUtf16(u"\u20AC"));
    EXPECT_EQ(MIME::entityValue(u"nosuch"), std::nullopt);
    // A digit that doesn't belong spoils the whole number; the valid "12" before it is not used.
    EXPECT_EQ(MIME::entityValue(u"#x12G"), std::nullopt);
    // A sign must be refused explicitly or by digit checks, since common number parsers accept
    // one.
    EXPECT_EQ(MIME::entityValue(u"#-1"), std::nullopt);
}
