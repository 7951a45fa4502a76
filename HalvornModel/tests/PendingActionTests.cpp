#include "HalvornModel/PendingAction.h"

#include <gtest/gtest.h>

using namespace Halvorn;
using Platform::Date;

namespace {

struct PendingCase {
    const char* name;
    std::optional<QString> raw;
    PendingKind kind;
    std::optional<RequestOutcome> outcome;
};

class PendingActionRaw : public ::testing::TestWithParam<PendingCase> {};

TEST_P(PendingActionRaw, ReadsKindAndOutcomeFromTheRawFields)
{
    const PendingCase& c = GetParam();
    const auto action = std::make_shared<PendingAction>();
    action->setKindRaw(c.raw.value_or(QString()));
    action->setOutcomeRaw(c.raw);
    EXPECT_EQ(action->kind(), c.kind);
    EXPECT_EQ(action->outcome(), c.outcome);
    EXPECT_EQ(action->outcomeRaw(), c.raw);
}

INSTANTIATE_TEST_SUITE_P(
    Strings, PendingActionRaw,
    ::testing::Values(PendingCase{"Replan", QStringLiteral("replan"), PendingKind::replan, std::nullopt},
                      PendingCase{"ReplanCapitals", QStringLiteral("REPLAN"), PendingKind::answer, std::nullopt},
                      PendingCase{"ReplanLeadingSpace", QStringLiteral(" replan"), PendingKind::answer, std::nullopt},
                      PendingCase{"ReplanHyphen", QStringLiteral("re-plan"), PendingKind::answer, std::nullopt},
                      PendingCase{"Empty", QString(), PendingKind::answer, std::nullopt},
                      PendingCase{"Absent", std::nullopt, PendingKind::answer, std::nullopt},
                      PendingCase{"Planned", QStringLiteral("planned"), PendingKind::answer, RequestOutcome::planned},
                      PendingCase{"PlannedAndSpace", QStringLiteral("planned "), PendingKind::answer, std::nullopt},
                      PendingCase{"NothingToPlan", QStringLiteral("nothingToPlan"), PendingKind::answer,
                                  RequestOutcome::nothingToPlan},
                      PendingCase{"GaveUp", QStringLiteral("gaveUp"), PendingKind::answer, RequestOutcome::gaveUp}),
    [](const ::testing::TestParamInfo<PendingCase>& info) { return std::string(info.param.name); });

TEST(PendingAction, ClearingTheOutcomeStoresNoneAndKeepsProcessedAt)
{
    const auto action = PendingAction::make(PendingKind::answer, QUuid::createUuid(), Date(1));
    action->setProcessedAt(Date(2));
    action->setOutcome(RequestOutcome::gaveUp);
    EXPECT_EQ(action->outcomeRaw(), QStringLiteral("gaveUp"));
    action->setOutcome(std::nullopt);
    EXPECT_FALSE(action->outcomeRaw().has_value());
    EXPECT_EQ(action->processedAt(), Date(2));
}

TEST(PendingAction, MakeKeepsWhatItIsGiven)
{
    const QUuid question = QUuid::createUuid();
    const auto a = PendingAction::make(PendingKind::replan, question, Date(5));
    const auto b = PendingAction::make(PendingKind::replan, question, Date(5));
    EXPECT_EQ(a->kindRaw(), QStringLiteral("replan"));
    EXPECT_EQ(a->questionID(), question);
    EXPECT_EQ(a->createdAt(), b->createdAt());
    EXPECT_NE(a->id(), b->id());
    EXPECT_FALSE(a->processedAt() || a->statusAt() || a->outcomeRaw());
    a->setKind(PendingKind::answer);
    EXPECT_EQ(a->kindRaw(), QStringLiteral("answer"));
}

} // namespace
