#include "HalvornUI/UIEnvironment.h"

#include <PlatformView/UiScheduler.h>

#include <cmath>

namespace Halvorn::UI {

Clock Clock::of(const QWidget* widget)
{
    return Clock{Platform::View::Environment::value(widget, halvornNow), &Platform::Date::wallNow};
}

Clock Clock::ofScreen(const QWidget* widget)
{
    return Clock{Platform::View::Environment::value(widget, halvornNow), [] { return Platform::View::uiScheduler().now(); }};
}

Platform::Date timelineNow(const QWidget* widget)
{
    if (const auto fixed = Platform::View::Environment::value(widget, halvornNow))
        return *fixed;
    const double seconds = Platform::View::uiScheduler().now().secondsSince1970();
    return Platform::Date(std::floor(seconds / 60) * 60);
}

} // namespace Halvorn::UI
