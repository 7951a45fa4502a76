#include "PlatformDesktop/ActivationPolicy.h"

#include "PlatformDesktop/Windows.h"

#include <QApplication>
#include <QWidget>

namespace Platform::Desktop {

namespace {

std::optional<ActivationPolicy> current;

} // namespace

void setActivationPolicy(ActivationPolicy policy)
{
    current = policy;
    if (policy != ActivationPolicy::regular)
        return;
    // A window of ours already has the focus: the application is in front, and asking for it again
    // would take the focus back from a window activated after it.
    if (QApplication::activeWindow())
        return;
    QWidget* front = nullptr;
    for (QWidget* window : QApplication::topLevelWidgets()) {
        if (window->isVisible() && !windowId(window).isEmpty()) {
            front = window;
            break;
        }
    }
    if (front) {
        front->raise();
        front->activateWindow();
    }
}

std::optional<ActivationPolicy> activationPolicy()
{
    return current;
}

} // namespace Platform::Desktop
