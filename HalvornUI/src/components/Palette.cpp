/*
 * Supplies the interface's colours as light and dark pairs, taken from fixed values, system
 * colours or another role. Callers resolve a pair against a scheme or widget when they paint.
 */
#include "HalvornUI/components/Palette.h"

namespace Halvorn::UI {

using Platform::View::DynamicColor;
using Platform::View::SystemColor;
using Platform::View::systemColor;

DynamicColor dynamicColor(std::uint32_t light, std::uint32_t dark)
{
    // The mask drops the top byte, so 0xFF4B5BF0 and 0x4B5BF0 give the same opaque colour.
    return {QColor::fromRgb(light & 0xFFFFFF), QColor::fromRgb(dark & 0xFFFFFF)};
}

namespace Palette {

DynamicColor accent()
{
    static const DynamicColor color = dynamicColor(0x4B5BF0, 0x7C89FF);
    return color;
}

DynamicColor done()
{
    static const DynamicColor color = dynamicColor(0x30B566, 0x3CCB78);
    return color;
}

DynamicColor urgent()
{
    return systemColor(SystemColor::red);
}

DynamicColor attention()
{
    static const DynamicColor color{QColor::fromRgb(0xD98A1F), systemColor(SystemColor::orange).dark};
    return color;
}

DynamicColor suggestion()
{
    // Follows the accent, so a change there reaches suggestions too.
    static const DynamicColor color = accent();
    return color;
}

DynamicColor looksDone()
{
    static const DynamicColor color = done();
    return color;
}

DynamicColor track()
{
    // The alpha is 30.6 + 0.5 = 31.1, cut to 31; the added half makes the cast round.
    static const DynamicColor color{QColor::fromRgb(0xE6E8F5), QColor(255, 255, 255, static_cast<int>(0.12 * 255 + 0.5))};
    return color;
}

DynamicColor windowBackground()
{
    return systemColor(SystemColor::windowBackground);
}

DynamicColor controlBackground()
{
    return systemColor(SystemColor::controlBackground);
}

} // namespace Palette

} // namespace Halvorn::UI
