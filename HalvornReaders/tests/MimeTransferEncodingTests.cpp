/*
 * Checks that Base64 decoding skips characters outside the alphabet, needs no padding and drops
 * bits that do not fill a byte.
 */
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

class Base64 : public ::testing::TestWithParam<DecodeCase> {};

} // namespace

TEST_P(Base64, Decodes)
{
    EXPECT_EQ(MIME::decodeBase64(GetParam().encoded), GetParam().decoded);
}

// In PaddingInTheMiddleIsDropped the six letters left, QQQUJD, carry 36 bits: four bytes come out
// and the last 4 bits are dropped.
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
