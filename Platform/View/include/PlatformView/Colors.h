#pragma once

#include <PlatformView/Environment.h>

#include <QColor>
#include <QPalette>

namespace Platform::View {

enum class ColorScheme { light, dark };

// The appearance the widgets below are drawn in; colours are resolved from it when painting, so a
// change needs no new colour values, only a repaint.
inline const EnvironmentKey<ColorScheme> colorScheme{"colorScheme", ColorScheme::light};

// The size class of controls below a widget (buttons pick their metrics from it).
enum class ControlSize { mini, small, regular, large, extraLarge };
inline const EnvironmentKey<ControlSize> controlSize{"controlSize", ControlSize::regular};

// A colour with one value per appearance.
struct DynamicColor {
    QColor light;
    QColor dark;

    QColor resolved(ColorScheme scheme) const { return scheme == ColorScheme::dark ? dark : light; }
    QColor resolved(const QWidget* widget) const { return resolved(Environment::value(widget, colorScheme)); }
    friend bool operator==(const DynamicColor&, const DynamicColor&) = default;
};

// The desktop's colours for the roles the interface names (the GNOME Adwaita palette).
enum class SystemColor {
    windowBackground,
    controlBackground,
    separator,
    label,
    secondaryLabel,
    tertiaryLabel,
    quaternaryLabel,
    quaternaryFill,
    red,
    orange,
    purple,
};

DynamicColor systemColor(SystemColor role);

// The colour a fraction t (0...1) of the way from a to b, alpha included, for animated colour changes.
QColor mixColors(const QColor& a, const QColor& b, double t);
inline QColor systemColor(SystemColor role, ColorScheme scheme)
{
    return systemColor(role).resolved(scheme);
}

// The Qt palette of an appearance, for what the style draws itself (scroll bars, text fields, menus).
// Setting `colorScheme` on a widget gives it this palette, which the widgets below it inherit.
QPalette schemePalette(ColorScheme scheme);

} // namespace Platform::View
