#include "PlatformView/Colors.h"

#include <algorithm>

namespace Platform::View {

QColor mixColors(const QColor& a, const QColor& b, double t)
{
    t = std::clamp(t, 0.0, 1.0);
    return QColor::fromRgbF(static_cast<float>(a.redF() + (b.redF() - a.redF()) * t),
                            static_cast<float>(a.greenF() + (b.greenF() - a.greenF()) * t),
                            static_cast<float>(a.blueF() + (b.blueF() - a.blueF()) * t),
                            static_cast<float>(a.alphaF() + (b.alphaF() - a.alphaF()) * t));
}

DynamicColor systemColor(SystemColor role)
{
    // Adwaita's window, view and card colours, its foreground at the opacities its dimmed labels use,
    // and the red, orange and purple of the GNOME palette (lighter shades on dark backgrounds).
    switch (role) {
    case SystemColor::windowBackground: return {QColor(0xfa, 0xfa, 0xfa), QColor(0x24, 0x24, 0x24)};
    case SystemColor::controlBackground: return {QColor(0xff, 0xff, 0xff), QColor(0x30, 0x30, 0x30)};
    case SystemColor::separator: return {QColor(0, 0, 0, 38), QColor(255, 255, 255, 38)};
    case SystemColor::label: return {QColor(0, 0, 0, 204), QColor(255, 255, 255, 255)};
    case SystemColor::secondaryLabel: return {QColor(0, 0, 0, 140), QColor(255, 255, 255, 140)};
    case SystemColor::tertiaryLabel: return {QColor(0, 0, 0, 97), QColor(255, 255, 255, 97)};
    case SystemColor::quaternaryLabel: return {QColor(0, 0, 0, 64), QColor(255, 255, 255, 64)};
    case SystemColor::quaternaryFill: return {QColor(0, 0, 0, 13), QColor(255, 255, 255, 20)};
    case SystemColor::red: return {QColor(0xe0, 0x1b, 0x24), QColor(0xff, 0x7b, 0x63)};
    case SystemColor::orange: return {QColor(0xe6, 0x61, 0x00), QColor(0xff, 0xa3, 0x48)};
    case SystemColor::purple: return {QColor(0x91, 0x41, 0xac), QColor(0xdc, 0x8a, 0xdd)};
    }
    return {Qt::black, Qt::white};
}

QPalette schemePalette(ColorScheme scheme)
{
    const QColor window = systemColor(SystemColor::windowBackground, scheme);
    const QColor view = systemColor(SystemColor::controlBackground, scheme);
    // Adwaita's button face: a step away from the window towards the foreground. The style derives its
    // bevels, grooves and scroll bar handles from it and from the window colour.
    const QColor button = scheme == ColorScheme::dark ? QColor(0x3a, 0x3a, 0x3a) : QColor(0xf6, 0xf5, 0xf4);
    QPalette palette(button, window);
    const QColor text = systemColor(SystemColor::label, scheme);
    const QColor faint = systemColor(SystemColor::tertiaryLabel, scheme);
    palette.setColor(QPalette::Base, view);
    palette.setColor(QPalette::AlternateBase, window);
    palette.setColor(QPalette::ToolTipBase, view);
    palette.setColor(QPalette::ToolTipText, text);
    for (const QPalette::ColorRole role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText}) {
        palette.setColor(QPalette::Active, role, text);
        palette.setColor(QPalette::Inactive, role, text);
        palette.setColor(QPalette::Disabled, role, faint);
    }
    palette.setColor(QPalette::PlaceholderText, faint);
    palette.setColor(QPalette::BrightText, scheme == ColorScheme::dark ? Qt::black : Qt::white);
    // The darker of the palette's blues in both schemes: white text on the lighter one reads at 3.8:1
    // only, below what body text needs.
    palette.setColor(QPalette::Highlight, QColor(0x1c, 0x71, 0xd8));
    palette.setColor(QPalette::HighlightedText, Qt::white);
    palette.setColor(QPalette::Link, scheme == ColorScheme::dark ? QColor(0x78, 0xae, 0xed) : QColor(0x1a, 0x5f, 0xb4));
    return palette;
}

} // namespace Platform::View
