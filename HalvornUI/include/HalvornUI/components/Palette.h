#pragma once

#include <PlatformView/Colors.h>

#include <cstdint>

namespace Halvorn::UI {

// A colour from two 0xRRGGBB values (sRGB, opaque): light for the light appearance, dark for dark.
Platform::View::DynamicColor dynamicColor(std::uint32_t light, std::uint32_t dark);

// The interface's colours; every one has a light and a dark value, resolved when painting.
namespace Palette {
Platform::View::DynamicColor accent();
Platform::View::DynamicColor done();
Platform::View::DynamicColor urgent();
Platform::View::DynamicColor attention();
Platform::View::DynamicColor suggestion();
Platform::View::DynamicColor looksDone();
Platform::View::DynamicColor track();
Platform::View::DynamicColor windowBackground();
Platform::View::DynamicColor controlBackground();
} // namespace Palette

} // namespace Halvorn::UI
