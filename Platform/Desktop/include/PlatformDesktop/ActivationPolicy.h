#pragma once

#include <optional>

namespace Platform::Desktop {

// Whether the application shows in the taskbar and the window switcher (regular) or only as its
// status item (accessory). The desktop has no switch for this: the choice is kept for whoever asks,
// and regular brings the application to the front, as on the platform where it means something.
enum class ActivationPolicy { regular, accessory };

void setActivationPolicy(ActivationPolicy policy);
// None until the application first sets one.
std::optional<ActivationPolicy> activationPolicy();

} // namespace Platform::Desktop
