#include "HalvornMacUI/app/DesktopLook.h"

#include <PlatformView/Environment.h>
#include <PlatformView/Motion.h>

#include <QApplication>
#include <QEvent>
#include <QWidget>

#include <cmath>

namespace Halvorn {

using namespace Platform::View;
using Platform::Desktop::DesktopAppearance;

namespace {

// Tool tips and popup menus read what their window reads through their parent.
bool isWindowRoot(const QWidget* widget)
{
    if (!widget->isWindow())
        return false;
    const Qt::WindowType type = widget->windowType();
    return type != Qt::ToolTip && type != Qt::Popup;
}

} // namespace

DesktopLook::DesktopLook(const DesktopAppearance& appearance, QObject* parent)
    : QObject(parent)
    , m_appearance(&appearance)
{
    connect(&appearance, &DesktopAppearance::changed, this, [this] { applyEverywhere(); });
    qApp->installEventFilter(this);
    applyEverywhere();
}

DesktopLook::~DesktopLook()
{
    if (qApp)
        qApp->removeEventFilter(this);
}

ColorScheme DesktopLook::colorSchemeOf(DesktopAppearance::ColorScheme scheme)
{
    return scheme == DesktopAppearance::ColorScheme::dark ? ColorScheme::dark : ColorScheme::light;
}

TypeSize DesktopLook::nearestTypeSize(double textScalingFactor)
{
    TypeSize best = TypeSize::large;
    if (!std::isfinite(textScalingFactor))
        return best;
    double bestDistance = std::abs(scaleFactor(best) - textScalingFactor);
    for (int i = 0; i <= static_cast<int>(TypeSize::accessibility5); ++i) {
        const auto size = static_cast<TypeSize>(i);
        const double distance = std::abs(scaleFactor(size) - textScalingFactor);
        if (distance < bestDistance) {
            best = size;
            bestDistance = distance;
        }
    }
    return best;
}

ColorScheme DesktopLook::colorScheme() const
{
    return m_appearance ? colorSchemeOf(m_appearance->colorScheme()) : ColorScheme::light;
}

bool DesktopLook::reduceMotion() const
{
    return m_appearance ? !m_appearance->animationsEnabled() : false;
}

TypeSize DesktopLook::typeSize() const
{
    return m_appearance ? nearestTypeSize(m_appearance->textScalingFactor()) : TypeSize::large;
}

void DesktopLook::applyTo(QWidget* root) const
{
    // Equal values are no change: windows that already show this look are left alone.
    Environment::set(root, Platform::View::colorScheme, colorScheme());
    Environment::set(root, Platform::View::reduceMotion, reduceMotion());
    Environment::set(root, Platform::View::typeSize, typeSize());
}

void DesktopLook::applyEverywhere() const
{
    QApplication::setPalette(schemePalette(colorScheme()));
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (isWindowRoot(widget))
            applyTo(widget);
}

bool DesktopLook::eventFilter(QObject* watched, QEvent* event)
{
    // At the first polish too: a window measured before it first shows (the tray panel, placed from
    // its size) is measured in the desktop's look, not in the default one.
    if ((event->type() == QEvent::Show || event->type() == QEvent::Polish) && watched->isWidgetType()) {
        auto* widget = static_cast<QWidget*>(watched);
        if (isWindowRoot(widget))
            applyTo(widget);
    }
    return QObject::eventFilter(watched, event);
}

} // namespace Halvorn
