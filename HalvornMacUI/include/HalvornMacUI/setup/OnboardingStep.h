#pragma once

#include <QString>

#include <array>
#include <optional>

namespace Halvorn {

// The setup steps in the order the user walks them. The number is the one setup progress reports;
// 5 is not a step.
enum class OnboardingStep { privacy = 1, fullDiskAccess = 2, mail = 3, contactsAndCalendar = 4, iCloud = 6 };

inline constexpr std::array<OnboardingStep, 5> allOnboardingSteps{
    OnboardingStep::privacy, OnboardingStep::fullDiskAccess, OnboardingStep::mail,
    OnboardingStep::contactsAndCalendar, OnboardingStep::iCloud};

constexpr int stepNumber(OnboardingStep step)
{
    return static_cast<int>(step);
}

// The step with that number; none for any number that is not one.
std::optional<OnboardingStep> onboardingStepFromNumber(int number);

// The step's title in the setup window's rail.
QString title(OnboardingStep step);

} // namespace Halvorn
