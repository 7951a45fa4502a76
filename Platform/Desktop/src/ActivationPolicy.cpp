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
    QWidget* front = QApplication::activeWindow();
    if (!front) {
        for (QWidget* window : QApplication::topLevelWidgets()) {
            if (window->isVisible() && !windowId(window).isEmpty()) {
                front = window;
                break;
            }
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
