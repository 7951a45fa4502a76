#include "HalvornReaders/Mime.h"
#include "MimePrinting.h"

#include <gtest/gtest.h>

using namespace Halvorn;

namespace {

struct DecodeCase {
    const char* name;
    QByteArray encoded;
    QByteArray decoded;
};

class QuotedPrintable : public ::testing::TestWithParam<DecodeCase> {};
class Base64 : public ::testing::TestWithParam<DecodeCase> {};

} // namespace

TEST_P(QuotedPrintable, Decodes)
{
    EXPECT_EQ(MIME::decodeQuotedPrintable(GetParam().encoded), GetParam().decoded);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, QuotedPrintable,
    ::testing::Values(
        DecodeCase{"HexPairGivesItsByte", "a=3Db=3db=C3=A9", "a=b=b\xC3\xA9"},
        DecodeCase{"SoftBreakJoinsLines", "one=\ntwo=\r\nthree", "onetwothree"},
        DecodeCase{"SoftBreakWithTrailingBlanks", "one= \t\ntwo= \r\nthree", "onetwothree"},
        DecodeCase{"EqualsBeforeNonHexIsWrittenOut", "a=ZZb=4", "a=ZZb=4"},
        DecodeCase{"EqualsAmongTheLastTwoBytes", "ab=", "ab="},
        DecodeCase{"EqualsAndOneHexDigitAtTheEnd", "ab=4", "ab=4"},
        DecodeCase{"EqualsBlanksThenTextIsWrittenOut", "a= b", "a= b"},
        DecodeCase{"LoneCarriageReturnIsNoSoftBreak", "a=\rb", "a=\rb"},
        DecodeCase{"HardLineBreaksStay", "a\r\nb\n", "a\r\nb\n"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_P(Base64, Decodes)
{
    EXPECT_EQ(MIME::decodeBase64(GetParam().encoded), GetParam().decoded);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Base64,
    ::testing::Values(
        DecodeCase{"Plain", "SGVsbG8=", "Hello"},
        DecodeCase{"LineBreaksAndMissingPadding", "SGVs\r\nbG8gV29y\nbGQ", "Hello World"},
        DecodeCase{"StrayCharactersAreDropped", "SG*Vs#bG8-_ =", "Hello"},
        DecodeCase{"LoneTrailingCharacterIsDropped", "SGVsbG8hQ", "Hello!"},
        DecodeCase{"PaddingInTheMiddleIsDropped", "QQ==QUJD", QByteArray("A\x04\x14$", 4)},
        DecodeCase{"Empty", "", ""},
        DecodeCase{"NothingUsable", "====\n", ""}),
    [](const auto& info) { return std::string(info.param.name); });
