#pragma once

#include "HalvornTelemetry/AnalyticsCodes.h"
#include "HalvornTelemetry/AnalyticsValue.h"

#include <HalvornModel/ModelEnums.h>

#include <QString>
#include <concepts>
#include <variant>

namespace Halvorn {

// One usage event. Events carry only counts, flags, codes and version texts: never message text,
// names or identifiers of the user's data. Each case is a small struct; an event is one of them.
class AnalyticsEvent {
public:
    struct ReaderStatus {
        SourceCode source;
        ReaderHealth health;
        friend bool operator==(const ReaderStatus&, const ReaderStatus&) = default;
    };
    struct TriageRun {
        qint64 read = 0;
        qint64 sentToLLM = 0;
        qint64 calls = 0;
        qint64 tasks = 0;
        qint64 suggestions = 0;
        qint64 questions = 0;
        friend bool operator==(const TriageRun&, const TriageRun&) = default;
    };
    struct RunFailed {
        FailureCode code;
        friend bool operator==(const RunFailed&, const RunFailed&) = default;
    };
    struct PlanRun {
        qint64 slotCount = 0; // "slots" is a Qt keyword macro
        friend bool operator==(const PlanRun&, const PlanRun&) = default;
    };
    struct UserAction {
        Halvorn::UserAction action;
        friend bool operator==(const UserAction&, const UserAction&) = default;
    };
    struct OnboardingStep {
        qint64 step = 0;
        bool passed = false;
        friend bool operator==(const OnboardingStep&, const OnboardingStep&) = default;
    };
    struct PhoneRequestHandled {
        qint64 seconds = 0;
        friend bool operator==(const PhoneRequestHandled&, const PhoneRequestHandled&) = default;
    };
    struct DayCleared {
        qint64 done = 0;
        friend bool operator==(const DayCleared&, const DayCleared&) = default;
    };
    struct SyncProblem {
        SyncProblemKind kind;
        qint64 code = 0;
        friend bool operator==(const SyncProblem&, const SyncProblem&) = default;
    };
    struct UpdateStaged {
        QString to;
        friend bool operator==(const UpdateStaged&, const UpdateStaged&) = default;
    };
    struct UpdateInstalled {
        QString from;
        QString to;
        UpdateTrigger trigger;
        friend bool operator==(const UpdateInstalled&, const UpdateInstalled&) = default;
    };
    struct UpdateFailed {
        QString to;
        UpdateStep step;
        friend bool operator==(const UpdateFailed&, const UpdateFailed&) = default;
    };
    struct UpdateBlocked {
        UpdateBlockReason reason;
        friend bool operator==(const UpdateBlocked&, const UpdateBlocked&) = default;
    };

    using Case = std::variant<ReaderStatus, TriageRun, RunFailed, PlanRun, UserAction, OnboardingStep,
                              PhoneRequestHandled, DayCleared, SyncProblem, UpdateStaged, UpdateInstalled,
                              UpdateFailed, UpdateBlocked>;

    template <class C>
        requires std::constructible_from<Case, C>
    AnalyticsEvent(C eventCase) // implicit, so that track(AnalyticsEvent::PlanRun{3}) reads naturally
        : m_case(std::move(eventCase))
    {
    }

    const Case& eventCase() const { return m_case; }

    // The wire name, a lower-case snake_case text by which the analytics service groups events.
    QString name() const;
    AnalyticsProperties properties() const;

    friend bool operator==(const AnalyticsEvent&, const AnalyticsEvent&) = default;

private:
    Case m_case;
};

} // namespace Halvorn
