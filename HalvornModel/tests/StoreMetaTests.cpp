#include "HalvornModel/HalvornStore.h"
#include "HalvornModel/StoreFormat.h"
#include "HalvornModel/StoreMeta.h"

#include <gtest/gtest.h>

using namespace Halvorn;

namespace {

TEST(StoreMeta, MakeGivesAFreshMarkerInNoContext)
{
    const auto a = StoreMeta::make(2);
    const auto b = StoreMeta::make(2);
    EXPECT_EQ(a->formatVersion(), 2);
    EXPECT_NE(a->id(), b->id());
    EXPECT_EQ(a->context(), nullptr);
    EXPECT_EQ(std::make_shared<StoreMeta>()->formatVersion(), 1);
}

struct FormatCase {
    const char* name;
    std::vector<qint64> versions;
    bool compatible;
};

class StoreFormatCompatibility : public ::testing::TestWithParam<FormatCase> {};

TEST_P(StoreFormatCompatibility, RefusesOnlyANewerFormat)
{
    const auto container = HalvornStore::makeContainer(true);
    auto& context = container->mainContext();
    for (const qint64 version : GetParam().versions)
        context.insert(StoreMeta::make(version));
    EXPECT_EQ(StoreFormat::isCompatible(context), GetParam().compatible);
    context.save();
    EXPECT_EQ(StoreFormat::isCompatible(*container->makeContext()), GetParam().compatible);
}

INSTANTIATE_TEST_SUITE_P(Markers, StoreFormatCompatibility,
                         ::testing::Values(FormatCase{"None", {}, true}, FormatCase{"OneAndTwo", {1, 2}, true},
                                           FormatCase{"ThreeAmongTwos", {2, 3, 2}, false},
                                           FormatCase{"Negative", {-1}, true}),
                         [](const ::testing::TestParamInfo<FormatCase>& info) { return std::string(info.param.name); });

TEST(StoreFormat, AFailedFetchCountsAsCompatible)
{
    const auto container = HalvornStore::makeContainer(true);
    auto& context = container->mainContext();
    context.insert(StoreMeta::make(3));
    context.save();
    container->failNextFetch(QStringLiteral("StoreMeta"));
    EXPECT_TRUE(StoreFormat::isCompatible(context));
    EXPECT_FALSE(StoreFormat::isCompatible(context));
}

} // namespace
