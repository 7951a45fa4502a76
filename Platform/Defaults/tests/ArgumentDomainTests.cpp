/*
 * Checks how command-line arguments become typed property list values. One parameterised test
 * feeds single texts to parseValue, and two plain tests feed whole argument lists to parse, which
 * pairs keys with the arguments after them. Results and expectations both go through
 * PlistOracle::describe, whose tags name the kind, so an integer 3 does not pass for a real 3.0.
 */
#include "PlistOracle.h"

#include <PlatformDefaults/ArgumentDomain.h>

#include <gtest/gtest.h>

using Platform::PlistValue;
namespace ArgumentDomain = Platform::ArgumentDomain;

namespace {

struct ValueCase {
    std::string name;
    QString text;
    PlistValue expected;
};

class ArgumentValue : public testing::TestWithParam<ValueCase> {};

TEST_P(ArgumentValue, IsReadWithItsKind)
{
    EXPECT_EQ(PlistOracle::describe(ArgumentDomain::parseValue(GetParam().text)),
              PlistOracle::describe(GetParam().expected));
}

// Text that only resembles a value must stay a string, with nothing trimmed or dropped: " 5",
// "1.4.0" and the unclosed array. 99999999999999999999 does not fit in 64 bits, so it becomes the
// real 1e20.
INSTANTIATE_TEST_SUITE_P(
    CommandLineTexts, ArgumentValue,
    testing::Values(
        ValueCase{"Yes", "YES", true}, ValueCase{"No", "NO", false}, ValueCase{"True", "true", true},
        ValueCase{"False", "false", false}, ValueCase{"LowerYesStaysText", "yes", QStringLiteral("yes")},
        ValueCase{"Integer", "42", 42}, ValueCase{"NegativeInteger", "-7", -7},
        ValueCase{"IntegerTooLargeForSixtyFourBits", "99999999999999999999", 1e20},
        ValueCase{"Decimal", "2.5", 2.5}, ValueCase{"Exponent", "-1e3", -1000.0},
        ValueCase{"LeadingPoint", ".5", 0.5}, ValueCase{"InfinityStaysText", "inf", QStringLiteral("inf")},
        ValueCase{"PaddedNumberStaysText", " 5", QStringLiteral(" 5")},
        ValueCase{"VersionStaysText", "1.4.0", QStringLiteral("1.4.0")},
        ValueCase{"PlistTrue", "<true/>", true}, ValueCase{"PlistInteger", "<integer>3</integer>", 3},
        ValueCase{"PlistArray", "<array><string>a</string><real>1</real></array>",
                  PlistValue::Array{QStringLiteral("a"), 1.0}},
        ValueCase{"BrokenPlistStaysText", "<array>", QStringLiteral("<array>")},
        ValueCase{"Empty", "", QString()}),
    [](const auto& info) { return info.param.name; });

TEST(ArgumentDomainParse, TakesSingleDashKeysWithTheFollowingArgument)
{
    // -Offset takes -3 as its value although that starts with a dash too. The path after
    // --rollback belongs to no key, and -Dangling has no argument after it, so neither leaves an
    // entry.
    const auto domain = ArgumentDomain::parse({QStringLiteral("/app/Halvorn"), QStringLiteral("-HalvornDemo"),
                                               QStringLiteral("YES"), QStringLiteral("--after-update"),
                                               QStringLiteral("--rollback"), QStringLiteral("/old/Halvorn.app"),
                                               QStringLiteral("-Offset"), QStringLiteral("-3"),
                                               QStringLiteral("-Dangling")});
    const PlistValue::Dictionary expected{{QStringLiteral("HalvornDemo"), true}, {QStringLiteral("Offset"), -3}};
    EXPECT_EQ(PlistOracle::describe(domain), PlistOracle::describe(expected));
}

TEST(ArgumentDomainParse, NeverTakesTheProgramItself)
{
    // If the first element were not skipped, this list would give the key weird-program-name with
    // the value x.
    EXPECT_TRUE(ArgumentDomain::parse({QStringLiteral("-weird-program-name"), QStringLiteral("x")}).isEmpty());
}

} // namespace
