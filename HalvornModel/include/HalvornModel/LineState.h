#pragma once

#include <HalvornModel/ModelEnums.h>
#include <HalvornModel/WaitingSummary.h>
#include <PlatformFoundation/Date.h>

#include <concepts>
#include <variant>

namespace Halvorn {

// How far one of this device's own requests has got.
enum class RequestStage {
    // Made here and not in the cloud yet.
    notSent,
    // In the cloud, waiting for the Mac.
    sent,
};

// The state of the one-line status of the user's requests.
class LineState {
public:
    // Requests are open, and none of them is known as this device's own.
    struct Today {
        WaitingSummary summary;
        friend bool operator==(const Today&, const Today&) = default;
    };
    // This device's own requests are open; `stage` is sent only when all of them have been sent.
    // The summary counts every open request, own or not.
    struct Stage {
        WaitingSummary summary;
        RequestStage stage;
        friend bool operator==(const Stage&, const Stage&) = default;
    };
    // The Mac re-planned for one of this device's requests at `at`.
    struct Updating {
        Platform::Date at;
        friend bool operator==(const Updating&, const Updating&) = default;
    };
    // The Mac gave up on one of this device's requests, of that kind.
    struct CouldNotPlan {
        PendingKind kind;
        friend bool operator==(const CouldNotPlan&, const CouldNotPlan&) = default;
    };
    // Nothing to show.
    struct Nothing {
        friend bool operator==(const Nothing&, const Nothing&) = default;
    };

    using Case = std::variant<Today, Stage, Updating, CouldNotPlan, Nothing>;

    template <class C>
        requires std::constructible_from<Case, C>
    LineState(C lineCase) // implicit, so that `return LineState::Nothing{};` reads naturally
        : m_case(std::move(lineCase))
    {
    }

    const Case& lineCase() const { return m_case; }
    // The case's payload when the state is that case, else null.
    template <class C>
    const C* as() const
    {
        return std::get_if<C>(&m_case);
    }

    friend bool operator==(const LineState&, const LineState&) = default;

private:
    Case m_case;
};

} // namespace Halvorn
