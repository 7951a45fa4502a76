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

} // namespace Platform::View
