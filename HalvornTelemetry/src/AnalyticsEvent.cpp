/*
 * Turns a typed event into the name and property map that are sent for it. Both public methods
 * visit the stored case, and overload resolution picks the wire function for its type, which
 * builds name and properties together. Nothing is cached, so each call builds the whole record
 * again and keeps one half. A case added to the variant without a wire overload does not compile.
 */
#include "HalvornTelemetry/AnalyticsEvent.h"

#include <initializer_list>
#include <utility>

namespace Halvorn {

namespace {

struct Wire {
    Wire(const char* eventName, std::initializer_list<std::pair<const char*, AnalyticsValue>> eventProperties)
        : name(QString::fromLatin1(eventName))
    {
        // If a key were listed twice, the later value would win.
        for (const auto& [key, value] : eventProperties)
            properties.insert_or_assign(QString::fromLatin1(key), value);
    }

    QString name;
    AnalyticsProperties properties;
};

AnalyticsValue integer(qint64 value)
{
    return AnalyticsValue::integer(value);
}

// Takes enums and plain texts alike: an enum becomes its raw case name, while a QString, such as a
// version, passes through unchanged.
template <class T>
AnalyticsValue code(const T& value)
{
    return AnalyticsValue::code(value);
}

using E = AnalyticsEvent;

// Every event's wire name and property keys, in one place. The analytics service groups by these
// texts, so once released none of them may change.
Wire wire(const E::ReaderStatus& e) { return {"reader_status", {{"source", code(e.source)}, {"health", code(e.health)}}}; }
Wire wire(const E::TriageRun& e)
{
    return {"triage_run",
            {{"read", integer(e.read)},
             {"sent_to_llm", integer(e.sentToLLM)},
             {"calls", integer(e.calls)},
             {"tasks", integer(e.tasks)},
             {"suggestions", integer(e.suggestions)},
             {"questions", integer(e.questions)}}};
}
Wire wire(const E::RunFailed& e) { return {"run_failed", {{"code", code(e.code)}}}; }
// The key differs from the field name because Qt defines slots as a macro; inside a string literal
// the macro has no effect.
Wire wire(const E::PlanRun& e) { return {"plan_run", {{"slots", integer(e.slotCount)}}}; }
Wire wire(const E::UserAction& e) { return {"user_action", {{"action", code(e.action)}}}; }
Wire wire(const E::OnboardingStep& e)
{
    return {"onboarding_step", {{"step", integer(e.step)}, {"passed", AnalyticsValue::boolean(e.passed)}}};
}
Wire wire(const E::PhoneRequestHandled& e) { return {"phone_request_handled", {{"seconds", integer(e.seconds)}}}; }
Wire wire(const E::DayCleared& e) { return {"day_cleared", {{"done", integer(e.done)}}}; }
// For example, SyncProblem{SyncProblemKind::reset, 2} gives kind "reset" as text and code 2 as an
// integer.
Wire wire(const E::SyncProblem& e) { return {"sync_problem", {{"kind", code(e.kind)}, {"code", integer(e.code)}}}; }
Wire wire(const E::UpdateStaged& e) { return {"update_staged", {{"to", code(e.to)}}}; }
Wire wire(const E::UpdateInstalled& e)
{
    return {"update_installed", {{"from", code(e.from)}, {"to", code(e.to)}, {"trigger", code(e.trigger)}}};
}
Wire wire(const E::UpdateFailed& e) { return {"update_failed", {{"to", code(e.to)}, {"step", code(e.step)}}}; }
Wire wire(const E::UpdateBlocked& e) { return {"update_blocked", {{"reason", code(e.reason)}}}; }

} // namespace

QString AnalyticsEvent::name() const
{
    return std::visit([](const auto& e) { return wire(e).name; }, m_case);
}

AnalyticsProperties AnalyticsEvent::properties() const
{
    return std::visit([](const auto& e) { return wire(e).properties; }, m_case);
}

} // namespace Halvorn
