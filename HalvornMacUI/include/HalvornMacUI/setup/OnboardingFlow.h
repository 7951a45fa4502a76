#pragma once

#include "HalvornMacUI/setup/OnboardingProbe.h"
#include "HalvornMacUI/setup/OnboardingStep.h"

#include <optional>

namespace Halvorn {

// Which setup step the user still has to complete. Built fresh each time the model recomputes the
// step; it keeps nothing between calls.
struct OnboardingFlow {
    bool acknowledgedPrivacy = false;

    // The first step, in order, whose test fails; none when all pass. Later tests are not run once
    // one fails: an unacknowledged privacy step touches nothing of the system.
    std::optional<OnboardingStep> firstUnsatisfiedStep(const OnboardingProbe& probe) const;

    // The test of one step. Contacts and Calendar passes once the user has answered both prompts,
    // either way; the calendar is not asked about while contacts are not determined.
    bool isSatisfied(OnboardingStep step, const OnboardingProbe& probe) const;
};

} // namespace Halvorn
