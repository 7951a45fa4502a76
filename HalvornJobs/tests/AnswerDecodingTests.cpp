#include "HalvornJobs/AccountWire.h"
#include "HalvornJobs/PlanWire.h"
#include "HalvornJobs/TriageWire.h"
#include "HalvornJobs/WireCoding.h"

#include "WireTestValues.h"

#include <gtest/gtest.h>

using namespace Halvorn;
using WireCoding::DecodingError;
using WireTestValues::utc;

namespace {

constexpr const char* usageJson =
    R"({"model":"model-a","inputTokens":1200,"outputTokens":340,"cacheReadTokens":1000,"cacheWriteTokens":0,"costMicros":4321})";
constexpr const char* minimalItem = R"({"msgRef":1,"title":"Call Ana","confidence":"high","bucket":"today","reason":"asked"})";

QByteArray triageBody(const QString& items, const QString& rest = QStringLiteral(R"("needMore":[])"))
{
    return QStringLiteral(R"({"items":[%1],"done":[],"answered":[],"people":[],%2,"usage":%3})")
        .arg(items, rest, QLatin1String(usageJson))
        .toUtf8();
}

TEST(TriageAnswer, DecodesEveryField)
{
    const QByteArray body = QStringLiteral(
        R"({"items":[{"msgRef":4,"title":"Call Ana","confidence":"medium","dueAt":"2025-03-05T10:00:00.5Z","bucket":"week",)"
        R"("durationMin":15,"reason":"asked","question":"When?","sameAsTaskRef":7,"context":"ctx","future":1}],)"
        R"("done":[{"taskRef":7,"msgRef":2}],"answered":[{"questionRef":3,"msgRef":2,"answer":"Acme"}],)"
        R"("people":[{"tag":"p1","note":"prefers mail"}],"needMore":[1,2],"usage":%1,"extra":{"x":null}})")
                                .arg(QLatin1String(usageJson))
                                .toUtf8();
    const TriageResponse expected{
        {{4, "Call Ana", Confidence::medium, utc(2025, 3, 5, 10, 0, 0, 0.5), Jobs::Bucket::week, 15, "asked", "When?", 7, "ctx"}},
        {{7, 2}},
        {{3, 2, "Acme"}},
        {{"p1", "prefers mail"}},
        {1, 2},
        WireTestValues::sampleUsage()};
    EXPECT_EQ(WireCoding::decode<TriageResponse>(body), expected);
}

TEST(TriageAnswer, AnItemWithoutOptionalsHasNoneSet)
{
    const TriageItem bare{1, "Call Ana", Confidence::high, std::nullopt, Jobs::Bucket::today, std::nullopt, "asked",
                          std::nullopt, std::nullopt, std::nullopt};
    EXPECT_EQ(WireCoding::decode<TriageResponse>(triageBody(minimalItem)).items.at(0), bare);
    const QString nulls = QStringLiteral(R"({"msgRef":1,"title":"Call Ana","confidence":"high","bucket":"today","reason":"asked",)"
                                         R"("dueAt":null,"durationMin":null,"question":null,"sameAsTaskRef":null,"context":null})");
    EXPECT_EQ(WireCoding::decode<TriageResponse>(triageBody(nulls)).items.at(0), bare);
}

struct RefusedAnswer {
    const char* name;
    QByteArray body;
    DecodingError::Kind kind;
};

class RefusesTriageAnswer : public ::testing::TestWithParam<RefusedAnswer> {};

TEST_P(RefusesTriageAnswer, AsAWhole)
{
    try {
        WireCoding::decode<TriageResponse>(GetParam().body);
        ADD_FAILURE() << "decoded";
    } catch (const DecodingError& error) {
        EXPECT_EQ(error.kind(), GetParam().kind) << error.what();
    }
}

QByteArray withItem(const char* item)
{
    return triageBody(QStringLiteral("%1,%2").arg(QLatin1String(minimalItem), QString::fromUtf8(item)));
}

INSTANTIATE_TEST_SUITE_P(
    TriageAnswer, RefusesTriageAnswer,
    ::testing::Values(
        RefusedAnswer{"NeedMoreMissing", triageBody(minimalItem, R"("other":[])"), DecodingError::Kind::keyNotFound},
        RefusedAnswer{"NeedMoreNull", triageBody(minimalItem, R"("needMore":null)"), DecodingError::Kind::valueNotFound},
        RefusedAnswer{"NeedMoreOfTexts", triageBody(minimalItem, R"("needMore":["1"])"), DecodingError::Kind::typeMismatch},
        RefusedAnswer{"ConfidenceOutsideItsWords",
                      withItem(R"({"msgRef":2,"title":"t","confidence":"certain","bucket":"today","reason":"r"})"),
                      DecodingError::Kind::dataCorrupted},
        RefusedAnswer{"ConfidenceInCapitals",
                      withItem(R"({"msgRef":2,"title":"t","confidence":"High","bucket":"today","reason":"r"})"),
                      DecodingError::Kind::dataCorrupted},
        RefusedAnswer{"BucketWithCapital",
                      withItem(R"({"msgRef":2,"title":"t","confidence":"low","bucket":"Today","reason":"r"})"),
                      DecodingError::Kind::dataCorrupted},
        RefusedAnswer{"BucketEmpty", withItem(R"({"msgRef":2,"title":"t","confidence":"low","bucket":"","reason":"r"})"),
                      DecodingError::Kind::dataCorrupted},
        RefusedAnswer{"DueDateOnly",
                      withItem(R"({"msgRef":2,"title":"t","confidence":"low","bucket":"now","reason":"r","dueAt":"2025-03-04"})"),
                      DecodingError::Kind::dataCorrupted},
        RefusedAnswer{"TitleNull", withItem(R"({"msgRef":2,"title":null,"confidence":"low","bucket":"now","reason":"r"})"),
                      DecodingError::Kind::valueNotFound},
        RefusedAnswer{"ItemIsNull", withItem("null"), DecodingError::Kind::valueNotFound},
        RefusedAnswer{"DoneWithoutMessage",
                      QStringLiteral(R"({"items":[],"done":[{"taskRef":1}],"answered":[],"people":[],"needMore":[],"usage":%1})")
                          .arg(QLatin1String(usageJson))
                          .toUtf8(),
                      DecodingError::Kind::keyNotFound},
        RefusedAnswer{"AnswerNull",
                      QStringLiteral(R"({"items":[],"done":[],"answered":[{"questionRef":1,"msgRef":1,"answer":null}],"people":[],)"
                                     R"("needMore":[],"usage":%1})")
                          .arg(QLatin1String(usageJson))
                          .toUtf8(),
                      DecodingError::Kind::valueNotFound},
        RefusedAnswer{"PersonWithoutNote",
                      QStringLiteral(R"({"items":[],"done":[],"answered":[],"people":[{"tag":"p1"}],"needMore":[],"usage":%1})")
                          .arg(QLatin1String(usageJson))
                          .toUtf8(),
                      DecodingError::Kind::keyNotFound},
        RefusedAnswer{"UsageWithoutCost",
                      R"({"items":[],"done":[],"answered":[],"people":[],"needMore":[],"usage":{"model":"m","inputTokens":1,)"
                      R"("outputTokens":1,"cacheReadTokens":1,"cacheWriteTokens":1}})",
                      DecodingError::Kind::keyNotFound},
        RefusedAnswer{"UsageNotAnObject",
                      R"({"items":[],"done":[],"answered":[],"people":[],"needMore":[],"usage":"free"})",
                      DecodingError::Kind::typeMismatch},
        RefusedAnswer{"ItemsNotAnArray",
                      QStringLiteral(R"({"items":{},"done":[],"answered":[],"people":[],"needMore":[],"usage":%1})")
                          .arg(QLatin1String(usageJson))
                          .toUtf8(),
                      DecodingError::Kind::typeMismatch}),
    [](const auto& info) { return std::string(info.param.name); });

// --- plan

QByteArray planBody(const QString& tasks, const QString& rest = QStringLiteral(R"("slots":[],"travel":[])"))
{
    return QStringLiteral(R"({"tasks":[%1],%2,"usage":%3})").arg(tasks, rest, QLatin1String(usageJson)).toUtf8();
}

TEST(PlanAnswer, DecodesSlotsTravelAndTasks)
{
    const QByteArray body = planBody(
        R"({"ref":1,"bucket":"today","dueAt":"2025-03-04T17:00:00+01:00","durationMin":45,"reason":"due today"},)"
        R"({"ref":2,"bucket":"later","reason":"can wait","dueAt":null,"durationMin":null})",
        R"("slots":[{"taskRef":1,"start":"2025-03-04T11:00:00Z","end":"2025-03-04T10:00:00Z"}],)"
        R"("travel":[{"label":"To the office","start":"2025-03-04T08:00:00Z","end":"2025-03-04T08:30:00Z","mode":"bike"}])");
    const PlanResponse expected{{{1, Jobs::Bucket::today, utc(2025, 3, 4, 16, 0, 0), 45, "due today"},
                                 {2, Jobs::Bucket::later, std::nullopt, std::nullopt, "can wait"}},
                                {{1, utc(2025, 3, 4, 11, 0, 0), utc(2025, 3, 4, 10, 0, 0)}},
                                {{"To the office", utc(2025, 3, 4, 8, 0, 0), utc(2025, 3, 4, 8, 30, 0)}},
                                WireTestValues::sampleUsage()};
    EXPECT_EQ(WireCoding::decode<PlanResponse>(body), expected);
    EXPECT_TRUE(WireCoding::decode<PlanResponse>(planBody({})).planSlots.empty());
}

class RefusesPlanAnswer : public ::testing::TestWithParam<RefusedAnswer> {};

TEST_P(RefusesPlanAnswer, AsAWhole)
{
    try {
        WireCoding::decode<PlanResponse>(GetParam().body);
        ADD_FAILURE() << "decoded";
    } catch (const DecodingError& error) {
        EXPECT_EQ(error.kind(), GetParam().kind) << error.what();
    }
}

INSTANTIATE_TEST_SUITE_P(
    PlanAnswer, RefusesPlanAnswer,
    ::testing::Values(RefusedAnswer{"TravelMissing", planBody({}, R"("slots":[])"), DecodingError::Kind::keyNotFound},
                      RefusedAnswer{"TaskWithoutBucket", planBody(R"({"ref":1,"reason":"r"})"), DecodingError::Kind::keyNotFound},
                      RefusedAnswer{"BucketOutsideItsWords", planBody(R"({"ref":1,"bucket":"soon","reason":"r"})"),
                                    DecodingError::Kind::dataCorrupted},
                      RefusedAnswer{"SlotWithBadDate",
                                    planBody({}, R"("slots":[{"taskRef":1,"start":"noon","end":"2025-03-04T10:00:00Z"}],"travel":[])"),
                                    DecodingError::Kind::dataCorrupted}),
    [](const auto& info) { return std::string(info.param.name); });

// --- account and error bodies

struct ErrorBodyCase {
    const char* name;
    QByteArray body;
    std::optional<ErrorResponse> expected;
};

class ReadsErrorBody : public ::testing::TestWithParam<ErrorBodyCase> {};

TEST_P(ReadsErrorBody, OrRefusesIt)
{
    std::optional<ErrorResponse> decoded;
    try {
        decoded = WireCoding::decode<ErrorResponse>(GetParam().body);
    } catch (const DecodingError&) {
    }
    EXPECT_EQ(decoded, GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    ErrorBody, ReadsErrorBody,
    ::testing::Values(
        ErrorBodyCase{"CodeAlone", R"({"code":"refused"})", ErrorResponse{ErrorCode::refused, std::nullopt}},
        ErrorBodyCase{"NullReason", R"({"code":"refused","reason":null})", ErrorResponse{ErrorCode::refused, std::nullopt}},
        ErrorBodyCase{"ReasonAndUnknownKey", R"({"code":"bad_output","reason":"no JSON","trace":"x"})",
                      ErrorResponse{ErrorCode::badOutput, "no JSON"}},
        ErrorBodyCase{"EverySnakeCaseCode", R"({"code":"update_required"})", ErrorResponse{ErrorCode::updateRequired, std::nullopt}},
        ErrorBodyCase{"CodeInCapitals", R"({"code":"REFUSED"})", std::nullopt},
        ErrorBodyCase{"CaseNameInsteadOfWireWord", R"({"code":"badOutput"})", std::nullopt},
        ErrorBodyCase{"CodeWithSpace", R"({"code":" refused"})", std::nullopt},
        ErrorBodyCase{"CodeAsNumber", R"({"code":422})", std::nullopt},
        ErrorBodyCase{"CodeMissing", R"({"reason":"x"})", std::nullopt},
        ErrorBodyCase{"CodeNull", R"({"code":null})", std::nullopt},
        ErrorBodyCase{"ReasonNotText", R"({"code":"refused","reason":5})", std::nullopt},
        ErrorBodyCase{"NotAnObject", R"("refused")", std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(MeAnswer, TakesAnEmptyIdentifierAndNeedsTheKey)
{
    EXPECT_EQ(WireCoding::decode<MeResponse>(R"({"analyticsID":"","plan":"pro"})"), MeResponse{""});
    EXPECT_THROW(WireCoding::decode<MeResponse>(R"({"analyticsId":"u-1"})"), DecodingError);
    EXPECT_THROW(WireCoding::decode<MeResponse>(R"({"analyticsID":7})"), DecodingError);
}

} // namespace
