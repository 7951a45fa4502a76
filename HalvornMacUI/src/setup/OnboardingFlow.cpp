/*
 * Finds the first setup step still open by testing the steps in list order against the probe's
 * answers.
 */
#include "HalvornMacUI/setup/OnboardingFlow.h"

namespace Halvorn {

std::optional<OnboardingStep> OnboardingFlow::firstUnsatisfiedStep(const OnboardingProbe& probe) const
{
    for (OnboardingStep step : allOnboardingSteps) {
        if (!isSatisfied(step, probe))
            return step;
    }
    return std::nullopt;
}

bool OnboardingFlow::isSatisfied(OnboardingStep step, const OnboardingProbe& probe) const
{
    switch (step) {
    case OnboardingStep::privacy:
        return acknowledgedPrivacy;
    case OnboardingStep::fullDiskAccess:
        return probe.hasFullDiskAccess();
    case OnboardingStep::mail:
        return probe.mailHealth() == ReaderHealth::ok;
    case OnboardingStep::contactsAndCalendar:
        // Any state but notDetermined will do, whatever the answer was, but both permissions must
        // have left that state before the step counts as done.
        if (probe.permissions().contacts() == PermissionState::notDetermined)
            return false;
        return probe.permissions().calendar() != PermissionState::notDetermined;
    case OnboardingStep::iCloud:
        return probe.hasICloud();
    }
    return false;
}

} // namespace Halvorn
