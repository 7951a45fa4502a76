#include "HalvornUI/UIEnvironment.h"

#include <PlatformDesktop/DesktopEffects.h>

namespace Halvorn::UI {

Clock Clock::of(const QWidget* widget)
{
    return Clock{Platform::View::Environment::value(widget, halvornNow), &Platform::Date::wallNow};
}

void openWithDesktop(const QUrl& url)
{
    // Only the browser is asked for here; the login-item names of the effects are never used.
    Platform::Desktop::SystemDesktopEffects(QStringLiteral("halvorn"), QStringLiteral("Halvorn")).openURL(url);
}

} // namespace Halvorn::UI
