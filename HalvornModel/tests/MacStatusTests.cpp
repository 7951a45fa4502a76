#include "HalvornModel/HalvornStore.h"
#include "HalvornModel/MacStatus.h"

#include <PlatformStore/StoreError.h>
#include <gtest/gtest.h>

using namespace Halvorn;
using Platform::Date;

namespace {

TEST(MacStatus, NewRecordReadsAsNotSetUpAndUnblocked)
{
    const auto status = MacStatus::make(QStringLiteral("abc"), Date(9));
    EXPECT_EQ(status->messagesHealth(), ReaderHealth::notSetUp);
    EXPECT_EQ(status->mailHealth(), ReaderHealth::notSetUp);
    EXPECT_FALSE(status->blocker().has_value());
    EXPECT_EQ(status->failedRunsInARow(), 0);
    EXPECT_EQ(status->analyticsID(), QStringLiteral("abc"));
    EXPECT_EQ(status->updatedAt(), Date(9));
    EXPECT_FALSE(status->lastRunAt() || status->replanAt());
    EXPECT_FALSE(status->contactsGranted() || status->calendarGranted());
}

struct HealthCase {
    const char* name;
    QString raw;
    ReaderHealth expected;
};

class MacStatusHealth : public ::testing::TestWithParam<HealthCase> {};

TEST_P(MacStatusHealth, ReadsHealthFromTheRawField)
{
    const auto status = std::make_shared<MacStatus>();
    status->setMessagesHealthRaw(GetParam().raw);
    EXPECT_EQ(status->messagesHealth(), GetParam().expected);
    EXPECT_EQ(status->messagesHealthRaw(), GetParam().raw);
}

INSTANTIATE_TEST_SUITE_P(Strings, MacStatusHealth,
                         ::testing::Values(HealthCase{"Ok", "ok", ReaderHealth::ok},
                                           HealthCase{"OkInCapitals", "OK", ReaderHealth::notSetUp},
                                           HealthCase{"FormatNotRecognised", "formatNotRecognised",
                                                      ReaderHealth::formatNotRecognised},
                                           HealthCase{"Empty", "", ReaderHealth::notSetUp}),
                         [](const ::testing::TestParamInfo<HealthCase>& info) { return std::string(info.param.name); });

TEST(MacStatus, HealthSettersTouchOnlyTheirOwnField)
{
    const auto status = std::make_shared<MacStatus>();
    status->setMessagesHealth(ReaderHealth::ok);
    EXPECT_EQ(status->messagesHealthRaw(), QStringLiteral("ok"));
    EXPECT_EQ(status->mailHealthRaw(), QStringLiteral("notSetUp"));
    status->setMailHealth(ReaderHealth::noAccess);
    EXPECT_EQ(status->mailHealthRaw(), QStringLiteral("noAccess"));
    EXPECT_EQ(status->messagesHealthRaw(), QStringLiteral("ok"));
}

TEST(MacStatus, ClearingTheBlockerStoresNoneNotAnEmptyString)
{
    const auto status = std::make_shared<MacStatus>();
    status->setBlocker(Blocker::updateRequired);
    EXPECT_EQ(status->blockerRaw(), QStringLiteral("updateRequired"));
    status->setBlocker(std::nullopt);
    EXPECT_FALSE(status->blockerRaw().has_value());
    status->setBlockerRaw(QStringLiteral("somethingNew"));
    EXPECT_FALSE(status->blocker().has_value());
}

class MacStatusNewest : public ::testing::Test {
protected:
    std::shared_ptr<Platform::Store::Container> container = HalvornStore::makeContainer(true);
    Platform::Store::Context& context = container->mainContext();
};

TEST_F(MacStatusNewest, TheNewestByUpdatedAtIsTheStatus)
{
    EXPECT_EQ(MacStatus::newest(context), nullptr);
    const auto older = MacStatus::make({}, Date(100));
    const auto newer = MacStatus::make({}, Date(200.5));
    context.insert(newer);
    context.insert(older);
    EXPECT_EQ(MacStatus::newest(context), newer);
    context.save();
    EXPECT_EQ(MacStatus::newest(*container->makeContext())->id(), newer->id());
    older->setUpdatedAt(Date(300));
    EXPECT_EQ(MacStatus::newest(context), older);
}

TEST_F(MacStatusNewest, AFailedFetchIsReportedToTheCaller)
{
    container->failNextFetch(QStringLiteral("MacStatus"));
    EXPECT_THROW(MacStatus::newest(context), Platform::Store::StoreError);
}

} // namespace
