#include "HalvornModel/PendingAction.h"
#include "HalvornModel/RequestStages.h"
#include "HalvornModel/TaskQuestion.h"
#include "HalvornModel/WaitingSummary.h"

#include <gtest/gtest.h>

using namespace Halvorn;
using Platform::Date;

namespace Halvorn {
inline void PrintTo(const LineState& state, std::ostream* os)
{
    std::visit(
        [os](const auto& c) {
            using C = std::decay_t<decltype(c)>;
            if constexpr (std::is_same_v<C, LineState::Today>)
                *os << "today(" << c.summary.answers << ", " << c.summary.replan << ')';
            else if constexpr (std::is_same_v<C, LineState::Stage>)
                *os << "stage(" << c.summary.answers << ", " << c.summary.replan << ", "
                    << (c.stage == RequestStage::sent ? "sent" : "notSent") << ')';
            else if constexpr (std::is_same_v<C, LineState::Updating>)
                *os << "updating(" << c.at.secondsSince1970() << ')';
            else if constexpr (std::is_same_v<C, LineState::CouldNotPlan>)
                *os << "couldNotPlan(" << Platform::rawValue(c.kind).toStdString() << ')';
            else
                *os << "none";
        },
        state.lineCase());
}
} // namespace Halvorn

namespace {

const Date base(1'750'000'000);

using Requests = std::vector<std::shared_ptr<PendingAction>>;

std::shared_ptr<PendingAction> request(const char* kind, std::optional<double> processedAfterBase = std::nullopt)
{
    auto action = std::make_shared<PendingAction>();
    action->setKindRaw(QString::fromLatin1(kind));
    action->setCreatedAt(base);
    if (processedAfterBase)
        action->setProcessedAt(base.addingSeconds(*processedAfterBase));
    return action;
}

struct SummaryCase {
    const char* name;
    std::vector<std::pair<const char*, bool>> requests; // kind, processed
    WaitingSummary expected;
};

class WaitingSummaryOf : public ::testing::TestWithParam<SummaryCase> {};

} // namespace

TEST_P(WaitingSummaryOf, CountsOpenAnswersAndReplans)
{
    Requests requests;
    for (const auto& [kind, processed] : GetParam().requests)
        requests.push_back(request(kind, processed ? std::optional<double>(1) : std::nullopt));
    EXPECT_EQ(Waiting::summary(requests), GetParam().expected);
    EXPECT_EQ(Waiting::summary(requests).isEmpty(), GetParam().expected.answers == 0 && !GetParam().expected.replan);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, WaitingSummaryOf,
    ::testing::Values(SummaryCase{"Nothing", {}, {0, false}},
                      SummaryCase{"AnswerAndReplan", {{"answer", false}, {"replan", false}}, {1, true}},
                      SummaryCase{"TwoReplansAreOneFlag", {{"replan", false}, {"replan", false}}, {0, true}},
                      SummaryCase{"CapitalisedReplanIsAnAnswer", {{"Replan", false}}, {1, false}},
                      SummaryCase{"UnknownKindIsAnAnswer", {{"", false}, {"note", false}}, {2, false}},
                      SummaryCase{"FinishedRequestsAreNotOpen", {{"answer", true}, {"replan", true}}, {0, false}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Waiting, OpenAnswerIsAnUnfinishedAnswerToThatQuestion)
{
    const auto question = TaskQuestion::make(std::nullopt, QStringLiteral("Which one?"), base);
    const auto other = TaskQuestion::make(std::nullopt, QStringLiteral("When?"), base);

    const auto answer = request("answer");
    answer->setQuestionID(question->id());
    const auto replan = request("replan");
    replan->setQuestionID(question->id());
    const auto toOther = request("answer");
    toOther->setQuestionID(other->id());
    const auto withoutQuestion = request("answer");
    const auto finished = request("answer", 5);
    finished->setQuestionID(question->id());

    EXPECT_TRUE(Waiting::isOpenAnswer(*answer, *question));
    EXPECT_FALSE(Waiting::isOpenAnswer(*replan, *question));
    EXPECT_FALSE(Waiting::isOpenAnswer(*toOther, *question));
    EXPECT_FALSE(Waiting::isOpenAnswer(*withoutQuestion, *question));
    EXPECT_FALSE(Waiting::isOpenAnswer(*finished, *question));

    EXPECT_FALSE(Waiting::hasOpenAnswer(*question, Requests{replan, toOther, withoutQuestion, finished}));
    EXPECT_TRUE(Waiting::hasOpenAnswer(*question, Requests{replan, toOther, answer, finished}));
    EXPECT_FALSE(Waiting::hasOpenAnswer(*question, Requests{}));
}

TEST(RequestStages, StageIsKnownOnlyForOwnRequests)
{
    const QUuid own = QUuid::createUuid();
    const QUuid ownSent = QUuid::createUuid();
    const QUuid othersSent = QUuid::createUuid();
    const RequestSignals signalValues{{own, ownSent}, {ownSent, othersSent}, std::nullopt, false};
    EXPECT_EQ(RequestStages::stage(own, signalValues), RequestStage::notSent);
    EXPECT_EQ(RequestStages::stage(ownSent, signalValues), RequestStage::sent);
    EXPECT_EQ(RequestStages::stage(othersSent, signalValues), std::nullopt);
    EXPECT_EQ(RequestStages::stage(QUuid::createUuid(), signalValues), std::nullopt);
}

TEST(RequestStages, RecentlyProcessedKeepsTheLastDayInOrder)
{
    const Date now = base.addingSeconds(100'000);
    const auto tooOld = request("answer", 100'000 - 86'401);
    const auto exactlyADay = request("replan", 100'000 - 86'400);
    const auto open = request("answer");
    const auto justNow = request("answer", 100'000 - 5);
    const auto inTheFuture = request("answer", 100'010);
    const Requests recent = RequestStages::recentlyProcessed(Requests{inTheFuture, tooOld, exactlyADay, open, justNow}, now);
    EXPECT_EQ(recent, (Requests{inTheFuture, exactlyADay, justNow}));
}

namespace {

// One request of a line-state scenario; times are seconds after `base`.
struct Spec {
    const char* kind = "answer";
    bool own = false;
    bool sent = false;
    std::optional<double> statusAt = std::nullopt;
    const char* outcome = nullptr;
};

struct LineCase {
    const char* name;
    std::vector<Spec> open;
    std::vector<Spec> recent;
    bool withSignals;
    std::optional<double> macStatusUpdatedAt;
    LineState expected;
};

class LineStateOf : public ::testing::TestWithParam<LineCase> {};

LineState::Today today(qint64 answers, bool replan)
{
    return {{answers, replan}};
}

LineState::Stage stage(qint64 answers, bool replan, RequestStage requestStage)
{
    return {{answers, replan}, requestStage};
}

} // namespace

TEST_P(LineStateOf, FollowsTheFirstBranchThatApplies)
{
    const LineCase& c = GetParam();
    RequestSignals signalValues;
    if (c.macStatusUpdatedAt)
        signalValues.macStatusUpdatedAt = base.addingSeconds(*c.macStatusUpdatedAt);
    const auto build = [&signalValues](const std::vector<Spec>& specs, bool processed) {
        Requests requests;
        for (const Spec& spec : specs) {
            auto action = request(spec.kind, processed ? std::optional<double>(spec.statusAt.value_or(0))
                                                       : std::nullopt);
            if (processed && spec.statusAt)
                action->setStatusAt(base.addingSeconds(*spec.statusAt));
            if (spec.outcome)
                action->setOutcomeRaw(QString::fromLatin1(spec.outcome));
            if (spec.own)
                signalValues.ownIDs.insert(action->id());
            if (spec.sent)
                signalValues.sentIDs.insert(action->id());
            requests.push_back(std::move(action));
        }
        return requests;
    };
    const Requests open = build(c.open, false);
    const Requests recent = build(c.recent, true);
    const std::optional<RequestSignals> given = c.withSignals ? std::optional(signalValues) : std::nullopt;
    EXPECT_EQ(RequestStages::lineState(open, recent, given), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LineStateOf,
    ::testing::Values(
        LineCase{"WithoutSignalsOpenRequestsShowToday", {{"answer"}, {"replan"}}, {}, false, {}, today(1, true)},
        LineCase{"WithoutSignalsRecentOutcomesAreNotLookedAt",
                 {},
                 {{"replan", true, true, 100, "planned"}},
                 false,
                 {},
                 LineState::Nothing{}},
        LineCase{"CapitalisedReplanCountsAsAnAnswer", {{"Replan"}}, {}, false, {}, today(1, false)},
        LineCase{"OwnRequestsNotAllSent",
                 {{"answer", true, true}, {"answer", true, false}},
                 {},
                 true,
                 {},
                 stage(2, false, RequestStage::notSent)},
        LineCase{"OwnRequestsAllSent",
                 {{"answer", true, true}, {"replan", true, true}},
                 {},
                 true,
                 {},
                 stage(1, true, RequestStage::sent)},
        LineCase{"SummaryCountsOtherDevicesRequestsToo",
                 {{"replan"}, {"answer", true, true}, {"answer", false, false}},
                 {},
                 true,
                 {},
                 stage(2, true, RequestStage::sent)},
        LineCase{"SentButNotOwnIsNotOwn", {{"answer", false, true}}, {}, true, {}, today(1, false)},
        LineCase{"OthersOpenRequestsShowTodayBeforeAnyOutcome",
                 {{"answer"}},
                 {{"replan", true, true, 100, "planned"}},
                 true,
                 {},
                 today(1, false)},
        LineCase{"PlannedAfterTheMacStatusShowsUpdating",
                 {},
                 {{"replan", true, true, 100, "planned"}},
                 true,
                 50,
                 LineState::Updating{base.addingSeconds(100)}},
        LineCase{"PlannedAtTheMacStatusTimeShowsNothing",
                 {},
                 {{"replan", true, true, 50, "planned"}},
                 true,
                 50,
                 LineState::Nothing{}},
        LineCase{"WithoutMacStatusTimeEveryOutcomeCounts",
                 {},
                 {{"replan", true, true, -1e9, "planned"}},
                 true,
                 {},
                 LineState::Updating{base.addingSeconds(-1e9)}},
        LineCase{"LatestOutcomeWins",
                 {},
                 {{"replan", true, true, 0, "planned"}, {"answer", true, true, 300, "gaveUp"}},
                 true,
                 {},
                 LineState::CouldNotPlan{PendingKind::answer}},
        LineCase{"GaveUpOnReplanNamesItsKind",
                 {},
                 {{"replan", true, true, 300, "gaveUp"}, {"answer", true, true, 0, "planned"}},
                 true,
                 {},
                 LineState::CouldNotPlan{PendingKind::replan}},
        LineCase{"NothingToPlanIsNeverChosen",
                 {},
                 {{"replan", true, true, 400, "nothingToPlan"}, {"replan", true, true, 300, "planned"}},
                 true,
                 {},
                 LineState::Updating{base.addingSeconds(300)}},
        LineCase{"OnlyNothingToPlanShowsNothing",
                 {},
                 {{"replan", true, true, 400, "nothingToPlan"}},
                 true,
                 {},
                 LineState::Nothing{}},
        LineCase{"TieGoesToTheFirstInTheList",
                 {},
                 {{"replan", true, true, 200, "planned"}, {"answer", true, true, 200, "gaveUp"}},
                 true,
                 {},
                 LineState::Updating{base.addingSeconds(200)}},
        LineCase{"UnreadableOrForeignOutcomesAreIgnored",
                 {},
                 {{"replan", true, true, 100, "Planned"},
                  {"replan", true, true, 100, nullptr},
                  {"replan", true, true, std::nullopt, "planned"},
                  {"replan", false, true, 100, "planned"}},
                 true,
                 {},
                 LineState::Nothing{}}),
    [](const auto& info) { return std::string(info.param.name); });
