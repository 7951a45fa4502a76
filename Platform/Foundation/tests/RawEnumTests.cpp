/*
 * Checks that an enum with a RawEnumTraits specialization converts to and from its text. The two
 * arrays line up by position: index 1 ties Fruit::pearTree to "pearTree".
 */
#include "PlatformFoundation/RawEnum.h"

#include <gtest/gtest.h>

namespace {
enum class Fruit { apple, pearTree };
}

template <>
struct Platform::RawEnumTraits<Fruit> {
    static constexpr std::array cases{Fruit::apple, Fruit::pearTree};
    static constexpr std::array<std::string_view, 2> names{"apple", "pearTree"};
};

TEST(RawEnum, MatchesExactlyAndKeepsDeclarationOrder)
{
    EXPECT_EQ(Platform::rawValue(Fruit::pearTree), QStringLiteral("pearTree"));
    EXPECT_EQ(Platform::fromRaw<Fruit>(u"apple"), Fruit::apple);
    // Letter case and surrounding space count, and an empty string names no case.
    EXPECT_EQ(Platform::fromRaw<Fruit>(u"Apple"), std::nullopt);
    EXPECT_EQ(Platform::fromRaw<Fruit>(u" apple"), std::nullopt);
    EXPECT_EQ(Platform::fromRaw<Fruit>(u""), std::nullopt);
    ASSERT_EQ(Platform::allCases<Fruit>().size(), 2u);
    EXPECT_EQ(Platform::allCases<Fruit>()[1], Fruit::pearTree);
}
