/*
 * Pins down how analytics events look on the wire and when events and values are equal. A table of
 * cases runs through one parameterized test that compares an event's name and its full property
 * map with the expected ones, built with two small helpers. Separate tests cover AnalyticsValue's
 * equality and JSON encoding. The table relies on that equality: if an integer equalled a boolean,
 * a wrongly typed property could pass.
 */
#include "HalvornTelemetry/AnalyticsEvent.h"
#include "TelemetryPrinting.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <gtest/gtest.h>

using namespace Halvorn;

namespace {

AnalyticsValue integer(qint64 value)
{
    return AnalyticsValue::integer(value);
}

// Takes plain text, so the expected value stays a literal and does not move along with the enum's
// raw text.
AnalyticsValue code(const char* text)
{
    return AnalyticsValue::code(QString::fromUtf8(text));
}

struct EventCase {
    // Becomes the suffix of the generated test name, so it has to be unique in the table and hold
    // only letters, digits and underscores.
    const char* name;
    AnalyticsEvent event;
    QString wireName;
    AnalyticsProperties properties;
};

class EventWire : public ::testing::TestWithParam<EventCase> {};

} // namespace

TEST_P(EventWire, HasItsNameAndExactlyItsProperties)
{
    EXPECT_EQ(GetParam().event.name(), GetParam().wireName);
    // Comparing whole maps makes a missing property fail as well as an extra or misnamed one.
    EXPECT_EQ(GetParam().event.properties(), GetParam().properties);
}

// Counts within a case differ so that swapped fields show up: TriageRun uses 1 to 6, and giving
// tasks the value of calls would yield 3 where 4 is expected. Zero and false are included because
// they must still be sent and keep their kind.
INSTANTIATE_TEST_SUITE_P(
    Cases, EventWire,
    ::testing::Values(
        EventCase{"ReaderStatusOfCalendarNothingFound",
                  AnalyticsEvent::ReaderStatus{SourceCode::calendar, ReaderHealth::nothingFound},
                  "reader_status",
                  {{"source", code("calendar")}, {"health", code("nothingFound")}}},
        EventCase{"TriageRunCountsEachUnderItsOwnKey",
                  AnalyticsEvent::TriageRun{.read = 1, .sentToLLM = 2, .calls = 3, .tasks = 4, .suggestions = 5,
                                            .questions = 6},
                  "triage_run",
                  {{"read", integer(1)},
                   {"sent_to_llm", integer(2)},
                   {"calls", integer(3)},
                   {"tasks", integer(4)},
                   {"suggestions", integer(5)},
                   {"questions", integer(6)}}},
        EventCase{"RunFailedWithUpdateRequiredIsOneCode", AnalyticsEvent::RunFailed{FailureCode::updateRequired},
                  "run_failed", {{"code", code("updateRequired")}}},
        EventCase{"PlanRunCountsSlots", AnalyticsEvent::PlanRun{4}, "plan_run", {{"slots", integer(4)}}},
        EventCase{"UserActionLooksDoneKept", AnalyticsEvent::UserAction{UserAction::looksDoneKept}, "user_action",
                  {{"action", code("looksDoneKept")}}},
        EventCase{"OnboardingStepPassedIsABooleanNotZero", AnalyticsEvent::OnboardingStep{3, false}, "onboarding_step",
                  {{"step", integer(3)}, {"passed", AnalyticsValue::boolean(false)}}},
        EventCase{"PhoneRequestHandled", AnalyticsEvent::PhoneRequestHandled{42}, "phone_request_handled",
                  {{"seconds", integer(42)}}},
        EventCase{"DayCleared", AnalyticsEvent::DayCleared{7}, "day_cleared", {{"done", integer(7)}}},
        EventCase{"SyncProblemResetWithCodeZero", AnalyticsEvent::SyncProblem{SyncProblemKind::reset, 0}, "sync_problem",
                  {{"kind", code("reset")}, {"code", integer(0)}}},
        EventCase{"SyncProblemKeepsNegativeCodes", AnalyticsEvent::SyncProblem{SyncProblemKind::failed, -1009},
                  "sync_problem", {{"kind", code("failed")}, {"code", integer(-1009)}}},
        EventCase{"UpdateStaged", AnalyticsEvent::UpdateStaged{"1.4.0"}, "update_staged", {{"to", code("1.4.0")}}},
        EventCase{"UpdateInstalledKeepsFromAndToApart",
                  AnalyticsEvent::UpdateInstalled{"1.3.2", "1.4.0", UpdateTrigger::idle}, "update_installed",
                  {{"from", code("1.3.2")}, {"to", code("1.4.0")}, {"trigger", code("idle")}}},
        EventCase{"UpdateFailedAtSignature", AnalyticsEvent::UpdateFailed{"1.4.0", UpdateStep::signature},
                  "update_failed", {{"to", code("1.4.0")}, {"step", code("signature")}}},
        EventCase{"UpdateBlockedOnOtherVolume", AnalyticsEvent::UpdateBlocked{UpdateBlockReason::otherVolume},
                  "update_blocked", {{"reason", code("otherVolume")}}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(AnalyticsValue, KindIsPartOfTheValue)
{
    // Both hold a one, but the kind differs; an implicit bool-to-integer conversion in the
    // comparison would make them equal.
    EXPECT_NE(AnalyticsValue::integer(1), AnalyticsValue::boolean(true));
    EXPECT_NE(AnalyticsValue::integer(0), AnalyticsValue::boolean(false));
    EXPECT_NE(AnalyticsValue::code(QStringLiteral("1")), AnalyticsValue::integer(1));
    EXPECT_EQ(AnalyticsValue::integer(1), AnalyticsValue::integer(1));
    EXPECT_NE(AnalyticsValue::integer(1), AnalyticsValue::integer(2));
    // The enum overload must give the same value as its raw text, so an event built from
    // UpdateTrigger::quiet can be checked against "quiet".
    EXPECT_EQ(AnalyticsValue::code(UpdateTrigger::quiet), AnalyticsValue::code(QStringLiteral("quiet")));
}

TEST(AnalyticsValue, EncodesAsTheBareValue)
{
    // 9007199254740993 is 2^53 + 1, which a double cannot hold; passing through one would print
    // 9007199254740992.
    const QJsonArray encoded{AnalyticsValue::integer(-5).toJson(), AnalyticsValue::integer(9007199254740993).toJson(),
                             AnalyticsValue::boolean(true).toJson(), AnalyticsValue::code(QStringLiteral("mail")).toJson()};
    EXPECT_EQ(QJsonDocument(encoded).toJson(QJsonDocument::Compact),
              QByteArray(R"([-5,9007199254740993,true,"mail"])"));
}

TEST(AnalyticsEvent, EqualOnlyWithTheSameCaseAndValues)
{
    const AnalyticsEvent planRun = AnalyticsEvent::PlanRun{3};
    EXPECT_EQ(planRun, AnalyticsEvent(AnalyticsEvent::PlanRun{3}));
    EXPECT_NE(planRun, AnalyticsEvent(AnalyticsEvent::PlanRun{4}));
    // PlanRun and DayCleared each carry the single number 3 here, so only the case tells them
    // apart.
    EXPECT_NE(planRun, AnalyticsEvent(AnalyticsEvent::DayCleared{3}));
}
