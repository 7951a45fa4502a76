/*
 * Runs decode over a table of encoded and expected bytes, each row a test of its own, and checks
 * separately which characters hexDigitValue takes as digits.
 */
#include <PlatformText/QuotedPrintable.h>

#include <gtest/gtest.h>

#include <string>

namespace {

struct DecodeCase {
    // Becomes part of the test's name, so it must be unique in the table and, as GoogleTest
    // requires, hold only letters, digits and underscores.
    const char* name;
    // Built from a string literal, which QByteArray reads up to the first zero byte; a case with a
    // zero inside needs an explicit length.
    QByteArray encoded;
    // A \x escape in C++ takes in every hex digit that follows, so an 'e' straight after \xE9 has
    // to be written as \x65.
    QByteArray decoded;
};

class QuotedPrintable : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(QuotedPrintable, Decodes)
{
    EXPECT_EQ(Platform::QuotedPrintable::decode(GetParam().encoded), GetParam().decoded);
}

// Mail bodies bring soft line breaks; vCard values arrive already unfolded, one logical line each, with
// the escapes of old address-book exports.
INSTANTIATE_TEST_SUITE_P(
    Cases, QuotedPrintable,
    ::testing::Values(
        DecodeCase{"HexPairGivesItsByte", "a=3Db=3db=C3=A9", "a=b=b\xC3\xA9"},
        DecodeCase{"LowerCaseHex", "M=c3=bcller=e9", "M\xC3\xBCller\xE9"},
        DecodeCase{"SoftBreakJoinsLines", "one=\ntwo=\r\nthree", "onetwothree"},
        DecodeCase{"SoftBreakWithTrailingBlanks", "one= \t\ntwo= \r\nthree", "onetwothree"},
        DecodeCase{"EqualsBeforeNonHexIsWrittenOut", "a=ZZb=4", "a=ZZb=4"},
        DecodeCase{"EqualsBeforeOneHexDigitAndANonHexOne", "=4G=G4", "=4G=G4"},
        DecodeCase{"EqualsBeforeAnEscape", "==41", "=A"},
        DecodeCase{"EqualsAmongTheLastTwoBytes", "ab=", "ab="},
        DecodeCase{"EqualsAndOneHexDigitAtTheEnd", "ab=4", "ab=4"},
        DecodeCase{"EqualsBlanksThenTextIsWrittenOut", "a= b", "a= b"},
        DecodeCase{"EqualsAndBlanksAtTheEnd", "a= \t", "a= \t"},
        DecodeCase{"LoneCarriageReturnIsNoSoftBreak", "a=\rb", "a=\rb"},
        DecodeCase{"HardLineBreaksStay", "a\r\nb\n", "a\r\nb\n"},
        DecodeCase{"NonAsciiAfterEqualsStays", "a=\xC3\xA9", "a=\xC3\xA9"},
        DecodeCase{"UnfoldedVCardName", "M=C3=BCller;J=C3=B6rg", "M\xC3\xBCller;J\xC3\xB6rg"},
        DecodeCase{"LatinOneVCardName", "M=FCller;Ren=E9e", "M\xFCller;Ren\xE9\x65"},
        DecodeCase{"Empty", "", ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(HexDigitValue, ReadsBothCasesAndNothingElse)
{
    EXPECT_EQ(Platform::hexDigitValue(u'0'), 0);
    EXPECT_EQ(Platform::hexDigitValue(u'9'), 9);
    EXPECT_EQ(Platform::hexDigitValue(u'a'), 10);
    EXPECT_EQ(Platform::hexDigitValue(u'F'), 15);
    // These are the neighbours of the accepted ranges, such as '/' and ':' around the decimal
    // digits, and digits of other scripts, which must not count.
    for (const char16_t other : {u'g', u'G', u'/', u':', u'@', u'`', u' ', u'\u0660', u'\uFF11'})
        EXPECT_EQ(Platform::hexDigitValue(other), -1) << static_cast<int>(other);
}

} // namespace
