/*
 * Checks how handleKey reduces the spellings of an address or phone number to one key that can be
 * compared. Text with an @ becomes the email prefix and the trimmed, lower-cased text; other text
 * becomes the phone prefix and its last nine ASCII digits, or fewer if it has fewer. isPersonKey
 * then tells the bare phone prefix from keys with something behind it.
 */
#include "HalvornSystem/HandleKey.h"

#include <gtest/gtest.h>

namespace Halvorn {
namespace {

struct KeyCase {
    const char* name;
    QString handle;
    QString key;
};

void PrintTo(const KeyCase& testCase, std::ostream* os)
{
    *os << testCase.name;
}

class HandleKeys : public ::testing::TestWithParam<KeyCase> {};

TEST_P(HandleKeys, GiveOneFormPerPerson)
{
    EXPECT_EQ(handleKey(GetParam().handle), GetParam().key);
}

// 0049 170 1234567 has fourteen digits, of which the last nine are 701234567; dialled as 0170
// 1234567 it ends in the same nine. In the tel: row the extension's digits count too, so the key
// ends in 12.
const KeyCase keyCases[] = {
    {"AddressIsTrimmedAndLowered", QStringLiteral(" \n\tJane.Doe@Example.COM \r\n"),
     QStringLiteral("email:jane.doe@example.com")},
    {"AddressIsNotOtherwiseChecked", QStringLiteral("not an@address at all"),
     QStringLiteral("email:not an@address at all")},
    {"ElevenDigitsKeepTheLastNine", QStringLiteral("+1 (555) 123-4567"), QStringLiteral("phone:551234567")},
    {"NineDigitsStay", QStringLiteral("555-123-456"), QStringLiteral("phone:555123456")},
    {"EightDigitsStay", QStringLiteral("5551 2345"), QStringLiteral("phone:55512345")},
    {"CountryAndTrunkPrefixesMeet", QStringLiteral("0049 170 1234567"), QStringLiteral("phone:701234567")},
    {"NoDigitsGiveThePrefixAlone", QStringLiteral("Bank Alerts"), QStringLiteral("phone:")},
    {"DigitsOfOtherScriptsDoNotCount", QString::fromUtf8("１２３ ٤٥٦ 789"), QStringLiteral("phone:789")},
    {"LettersAndSignsAreDropped", QStringLiteral("tel:+44-20-7946-0958;ext=12"), QStringLiteral("phone:946095812")},
};

INSTANTIATE_TEST_SUITE_P(Cases, HandleKeys, ::testing::ValuesIn(keyCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Sharing the fixture's name causes no clash, because the parameterised tests run under
// Cases/HandleKeys.
TEST(HandleKeys, OnlyTheBarePhonePrefixStandsForNobody)
{
    EXPECT_FALSE(isPersonKey(handleKey(QStringLiteral("Short code"))));
    EXPECT_TRUE(isPersonKey(handleKey(QStringLiteral("12"))));
    EXPECT_TRUE(isPersonKey(handleKey(QStringLiteral("a@b"))));
}

} // namespace
} // namespace Halvorn
