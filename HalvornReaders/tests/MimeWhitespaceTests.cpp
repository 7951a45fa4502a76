#include "HalvornReaders/Mime.h"
#include "MimePrinting.h"

#include <gtest/gtest.h>

using namespace Halvorn;

namespace {

struct WhitespaceCase {
    const char* name;
    QString text;
    QString cleaned;
};

class Whitespace : public ::testing::TestWithParam<WhitespaceCase> {};

} // namespace

TEST_P(Whitespace, IsNormalised)
{
    EXPECT_EQ(MIME::normalizeWhitespace(GetParam().text), GetParam().cleaned);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Whitespace,
    ::testing::Values(
        WhitespaceCase{"Empty", "", ""},
        WhitespaceCase{"RunsOfBlanksFoldAndLinesAreTrimmed", "  a \t  b  \n\tc", "a b\nc"},
        WhitespaceCase{"AllLineEndingsBecomeLineFeeds", "a\r\nb\rc\nd", "a\nb\nc\nd"},
        WhitespaceCase{"CarriageReturnLineFeedIsOneBreak", "a\r\n\r\nb", "a\n\nb"},
        WhitespaceCase{"ThreeEmptyLinesBecomeOne", "one\n\n\n\ntwo", "one\n\ntwo"},
        WhitespaceCase{"LineOfBlanksCountsAsEmpty", "one\n \t \ntwo", "one\n\ntwo"},
        WhitespaceCase{"LeadingAndTrailingEmptyLinesVanish", "\n\n  \none\n\n \n", "one"},
        WhitespaceCase{"QuotedLinesVanish", "Yes.\n  > earlier\n>> older\nBye", "Yes.\nBye"},
        WhitespaceCase{"QuotedLinesDoNotChangeTheGap", "a\n\n> q\n\nb\n> q\nc", "a\n\nb\nc"},
        WhitespaceCase{"NoBreakSpaceBecomesASpace", QString::fromUtf16(u"a\u00A0\u00A0b\u00A0"), "a b"},
        WhitespaceCase{"OtherSpacesAreLeftAlone", QString::fromUtf16(u"a\u3000b"), QString::fromUtf16(u"a\u3000b")},
        WhitespaceCase{"OnlyQuotedLines", "> a\n> b", ""}),
    [](const auto& info) { return std::string(info.param.name); });
