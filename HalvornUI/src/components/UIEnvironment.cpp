/*
 * Supplies widgets with the time, passing on a fixed date from their environment where one is set,
 * and opens links through the desktop.
 */
#include "HalvornUI/components/UIEnvironment.h"

#include <PlatformDesktop/DesktopEffects.h>
#include <PlatformView/UiScheduler.h>

#include <cmath>

namespace Halvorn::UI {

Clock Clock::of(const QWidget* widget)
{
    return Clock{Platform::View::Environment::value(widget, halvornNow), &Platform::Date::wallNow};
}

// Differs from `of` only in its live source, the UI scheduler instead of the wall clock.
Clock Clock::ofScreen(const QWidget* widget)
{
    return Clock{Platform::View::Environment::value(widget, halvornNow), [] { return Platform::View::uiScheduler().now(); }};
}

Platform::Date timelineNow(const QWidget* widget)
{
    if (const auto fixed = Platform::View::Environment::value(widget, halvornNow))
        return *fixed;
    const double seconds = Platform::View::uiScheduler().now().secondsSince1970();
    // Rounds down to the whole minute: 125 seconds become 120. A fixed date is returned above
    // unrounded.
    return Platform::Date(std::floor(seconds / 60) * 60);
}

void openWithDesktop(const QUrl& url)
{
    // Only the browser is asked for here; the login-item names of the effects are never used.
    Platform::Desktop::SystemDesktopEffects(QStringLiteral("halvorn"), QStringLiteral("Halvorn")).openURL(url);
}

} // namespace Halvorn::UI
