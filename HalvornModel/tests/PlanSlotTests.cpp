#include "HalvornModel/PlanSlot.h"

#include <gtest/gtest.h>

using namespace Halvorn;
using Platform::Date;

namespace {

TEST(PlanSlot, MakeStoresExactlyWhatItIsGiven)
{
    const QUuid task = QUuid::createUuid();
    const auto a = PlanSlot::make(QStringLiteral("2027-01-05"), task, QString(), Date(200), Date(100), false);
    const auto b = PlanSlot::make(QStringLiteral("2027-01-05"), task, QString(), Date(200), Date(100), false);
    EXPECT_NE(a->id(), b->id());
    EXPECT_EQ(a->day(), QStringLiteral("2027-01-05"));
    EXPECT_EQ(a->taskID(), task);
    EXPECT_EQ(a->label(), QString());
    EXPECT_EQ(a->start(), Date(200));
    EXPECT_EQ(a->end(), Date(100));
    EXPECT_FALSE(a->isTravel());
    EXPECT_EQ(std::vector(a->values().begin() + 1, a->values().end()),
              std::vector(b->values().begin() + 1, b->values().end()));
}

TEST(PlanSlot, TravelSlotHasNoTask)
{
    const auto slot = PlanSlot::make(QStringLiteral("2026-03-07"), std::nullopt, QStringLiteral("Drive to office"),
                                     Date(1), Date(2), true);
    EXPECT_TRUE(slot->isTravel());
    EXPECT_FALSE(slot->taskID().has_value());
    EXPECT_EQ(slot->label(), QStringLiteral("Drive to office"));
}

TEST(PlanSlot, BlankSlotBelongsToNoDay)
{
    const auto slot = std::make_shared<PlanSlot>();
    EXPECT_EQ(slot->day(), QString());
    EXPECT_EQ(slot->start(), Date(0));
    EXPECT_EQ(slot->end(), Date(0));
}

} // namespace
