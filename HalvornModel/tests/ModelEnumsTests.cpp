#include "HalvornModel/EnumCoding.h"
#include "HalvornModel/ModelEnums.h"
#include "TestSupport/RawEnumChecks.h"
#include "TestSupport/Thrown.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <gtest/gtest.h>

#include <functional>
#include <set>

using namespace Halvorn;
using Platform::rawValue;

namespace {

template <class E>
std::optional<E> readStored(const QString& raw);
template <> std::optional<TaskStatus> readStored(const QString& raw) { return taskStatusFromStored(raw); }
template <> std::optional<Bucket> readStored(const QString& raw) { return bucketFromStored(raw); }
template <> std::optional<TaskSource> readStored(const QString& raw) { return taskSourceFromStored(raw); }
template <> std::optional<ReaderHealth> readStored(const QString& raw) { return readerHealthFromStored(raw); }
template <> std::optional<Blocker> readStored(const QString& raw) { return blockerFromStored(raw); }
template <> std::optional<ActivityKind> readStored(const QString& raw) { return activityKindFromStored(raw); }
template <> std::optional<PendingKind> readStored(const QString& raw) { return pendingKindFromStored(raw); }
template <> std::optional<RequestOutcome> readStored(const QString& raw) { return requestOutcomeFromStored(raw); }

// These raw strings are what stores, the phone and other versions hold, so the fallback reader of
// stored strings must also read each case's own name as that case.
template <class E>
void expectStoredCaseNames(std::initializer_list<TestSupport::NamedCase<E>> declared)
{
    TestSupport::expectRawValuesAreCaseNames<E>(
        declared, [](E value, const QString& name) { EXPECT_EQ(readStored<E>(name), value); });
}

} // namespace

TEST(ModelEnums, RawValueIsTheCaseNameAndReadsBackAsThatCase)
{
    expectStoredCaseNames<TaskStatus>(
        {NAMED(TaskStatus, suggested), NAMED(TaskStatus, active), NAMED(TaskStatus, done), NAMED(TaskStatus, dismissed)});
    expectStoredCaseNames<Bucket>(
        {NAMED(Bucket, now), NAMED(Bucket, today), NAMED(Bucket, week), NAMED(Bucket, later)});
    expectStoredCaseNames<TaskSource>(
        {NAMED(TaskSource, manual), NAMED(TaskSource, messages), NAMED(TaskSource, mail)});
    expectStoredCaseNames<ReaderHealth>({NAMED(ReaderHealth, ok), NAMED(ReaderHealth, noAccess),
                                         NAMED(ReaderHealth, notSetUp), NAMED(ReaderHealth, formatNotRecognised),
                                         NAMED(ReaderHealth, nothingFound)});
    expectStoredCaseNames<Blocker>({NAMED(Blocker, updateRequired), NAMED(Blocker, backendUnreachable)});
    expectStoredCaseNames<ActivityKind>(
        {NAMED(ActivityKind, taskAdded), NAMED(ActivityKind, suggestionAdded), NAMED(ActivityKind, seenAgain),
         NAMED(ActivityKind, looksDone), NAMED(ActivityKind, answeredFromMessage), NAMED(ActivityKind, planMade)});
    expectStoredCaseNames<PendingKind>({NAMED(PendingKind, answer), NAMED(PendingKind, replan)});
    expectStoredCaseNames<RequestOutcome>(
        {NAMED(RequestOutcome, planned), NAMED(RequestOutcome, nothingToPlan), NAMED(RequestOutcome, gaveUp)});
}

namespace {

// A stored-field reader under test, giving the raw value of what it read or "<none>".
using StoredReader = std::function<QString(const std::optional<QString>&)>;

template <class E, E (*read)(const QString&)>
QString required(const std::optional<QString>& stored)
{
    return rawValue(read(*stored));
}

template <class E, std::optional<E> (*read)(const std::optional<QString>&)>
QString optional(const std::optional<QString>& stored)
{
    const std::optional<E> value = read(stored);
    return value ? rawValue(*value) : QStringLiteral("<none>");
}

const StoredReader status = required<TaskStatus, taskStatusFromStored>;
const StoredReader bucket = required<Bucket, bucketFromStored>;
const StoredReader source = required<TaskSource, taskSourceFromStored>;
const StoredReader health = required<ReaderHealth, readerHealthFromStored>;
const StoredReader activity = required<ActivityKind, activityKindFromStored>;
const StoredReader pending = required<PendingKind, pendingKindFromStored>;
const StoredReader blocker = optional<Blocker, blockerFromStored>;
const StoredReader outcome = optional<RequestOutcome, requestOutcomeFromStored>;

struct StoredCase {
    const char* name;
    StoredReader read;
    std::optional<QString> stored;
    QString expected;
};

class StoredFallback : public ::testing::TestWithParam<StoredCase> {};

} // namespace

TEST_P(StoredFallback, ReadsAFixedCaseForAStringThatNamesNone)
{
    EXPECT_EQ(GetParam().read(GetParam().stored), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StoredFallback,
    ::testing::Values(
        StoredCase{"StatusWithCapitalFirstLetter", status, "Active", "active"},
        StoredCase{"StatusEmpty", status, "", "active"},
        StoredCase{"StatusOtherWord", status, "finished", "active"},
        StoredCase{"StatusDoneStaysDone", status, "done", "done"},
        StoredCase{"BucketEmptyIsLaterNotTheStoredDefault", bucket, "", "later"},
        StoredCase{"BucketUnknownIsLater", bucket, "tomorrow", "later"},
        StoredCase{"BucketToday", bucket, "today", "today"},
        StoredCase{"SourceUnknownIsManual", source, "email", "manual"},
        StoredCase{"SourceCapitalisedIsManual", source, "Mail", "manual"},
        StoredCase{"HealthUnknownIsNotSetUp", health, "formatNotRecognized", "notSetUp"},
        StoredCase{"HealthEmptyIsNotSetUp", health, "", "notSetUp"},
        StoredCase{"ActivityLowerCaseIsTaskAdded", activity, "planmade", "taskAdded"},
        StoredCase{"ActivityUnknownIsTaskAdded", activity, "deleted", "taskAdded"},
        StoredCase{"PendingReplan", pending, "replan", "replan"},
        StoredCase{"PendingReplanInCapitalsIsAnswer", pending, "REPLAN", "answer"},
        StoredCase{"PendingReplanWithLeadingSpaceIsAnswer", pending, " replan", "answer"},
        StoredCase{"PendingReplanWithTrailingSpaceIsAnswer", pending, "replan ", "answer"},
        StoredCase{"PendingUnknownIsAnswer", pending, "refresh", "answer"},
        StoredCase{"BlockerAbsentIsNone", blocker, std::nullopt, "<none>"},
        StoredCase{"BlockerEmptyIsNone", blocker, "", "<none>"},
        StoredCase{"BlockerCapitalisedIsNone", blocker, "UpdateRequired", "<none>"},
        StoredCase{"BlockerBackendUnreachable", blocker, "backendUnreachable", "backendUnreachable"},
        StoredCase{"OutcomeAbsentIsNone", outcome, std::nullopt, "<none>"},
        StoredCase{"OutcomeCapitalisedIsNone", outcome, "Planned", "<none>"},
        StoredCase{"OutcomeOtherTextIsNone", outcome, "failed", "<none>"},
        StoredCase{"OutcomeGaveUp", outcome, "gaveUp", "gaveUp"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(EnumCoding, EncodesAsABareJsonString)
{
    const QJsonArray encoded{encodeEnum(PendingKind::replan), encodeEnum(RequestOutcome::nothingToPlan)};
    EXPECT_EQ(QJsonDocument(encoded).toJson(QJsonDocument::Compact), QByteArray(R"(["replan","nothingToPlan"])"));
}

TEST(EnumCoding, DecodesEveryCaseFromItsString)
{
    for (const PendingKind kind : Platform::allCases<PendingKind>())
        EXPECT_EQ(decodeEnum<PendingKind>(QJsonValue(rawValue(kind))), kind);
    for (const RequestOutcome outcome : Platform::allCases<RequestOutcome>())
        EXPECT_EQ(decodeEnum<RequestOutcome>(QJsonValue(rawValue(outcome))), outcome);
    EXPECT_EQ(decodeEnum<PendingKind>(QJsonValue(QStringLiteral("answer"))), PendingKind::answer);
}

namespace {

struct BadJsonCase {
    const char* name;
    QJsonValue json;
    EnumDecodingError::Kind kind;
};

class EnumDecodingRejects : public ::testing::TestWithParam<BadJsonCase> {};

constexpr auto notAString = EnumDecodingError::Kind::notAString;
constexpr auto unknownCase = EnumDecodingError::Kind::unknownCase;

} // namespace

TEST_P(EnumDecodingRejects, ValueThatNamesNoCase)
{
    const auto pending = TestSupport::thrownBy<EnumDecodingError>([this] { decodeEnum<PendingKind>(GetParam().json); });
    const auto outcome = TestSupport::thrownBy<EnumDecodingError>([this] { decodeEnum<RequestOutcome>(GetParam().json); });
    ASSERT_TRUE(pending.has_value());
    ASSERT_TRUE(outcome.has_value());
    EXPECT_EQ(pending->kind(), GetParam().kind);
    EXPECT_EQ(outcome->kind(), GetParam().kind);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, EnumDecodingRejects,
    ::testing::Values(BadJsonCase{"UnknownString", QJsonValue(QStringLiteral("later")), unknownCase},
                      BadJsonCase{"CapitalisedCase", QJsonValue(QStringLiteral("Replan")), unknownCase},
                      BadJsonCase{"EmptyString", QJsonValue(QString()), unknownCase},
                      BadJsonCase{"Number", QJsonValue(1), notAString},
                      BadJsonCase{"Boolean", QJsonValue(true), notAString},
                      BadJsonCase{"Null", QJsonValue(QJsonValue::Null), notAString},
                      BadJsonCase{"Array", QJsonValue(QJsonArray{QStringLiteral("replan")}), notAString},
                      BadJsonCase{"Object", QJsonValue(QJsonObject{{QStringLiteral("kind"), QStringLiteral("replan")}}),
                                  notAString}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(EnumCoding, ErrorNamesTheTextAndTheKnownCases)
{
    try {
        decodeEnum<RequestOutcome>(QJsonValue(QStringLiteral("failed")));
        FAIL() << "decoding should fail";
    } catch (const EnumDecodingError& error) {
        EXPECT_STREQ(error.what(), "\"failed\" is not one of planned, nothingToPlan, gaveUp");
    }
}
