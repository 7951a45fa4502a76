/*
 * Finds the step that carries a given number, and gives each step the title shown for it.
 */
#include "HalvornMacUI/setup/OnboardingStep.h"
#include <HalvornModel/PlatformWords.h>

namespace Halvorn {

std::optional<OnboardingStep> onboardingStepFromNumber(int number)
{
    for (OnboardingStep step : allOnboardingSteps) {
        if (stepNumber(step) == number)
            return step;
    }
    // A number that no step carries gives an empty optional, not the nearest step, so callers must
    // test the result.
    return std::nullopt;
}

QString title(OnboardingStep step)
{
    switch (step) {
    case OnboardingStep::privacy:
        return QStringLiteral("What Halvorn reads");
    case OnboardingStep::fullDiskAccess:
        return QStringLiteral("Messages and Mail access");
    case OnboardingStep::mail:
        return QStringLiteral("Apple Mail");
    case OnboardingStep::contactsAndCalendar:
        return QStringLiteral("Contacts and Calendar");
    case OnboardingStep::iCloud:
        return QStringLiteral("%1 and %2").arg(PlatformWords::ours(PlatformWords::cloud, true),
                                               PlatformWords::ours(PlatformWords::phone));
    }
    // Reached only for a value outside the named cases; the title is then a null string.
    return {};
}

} // namespace Halvorn
