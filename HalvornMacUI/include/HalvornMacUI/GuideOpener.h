#pragma once

#include <PlatformFoundation/RawEnum.h>

#include <array>
#include <string_view>

namespace Halvorn {

// The places where the user grants Halvorn what it reads. There is no system settings pane for any of
// them on this desktop, so each one is explained by a guide of our own.
enum class SettingsPane { fileAccess, contacts, calendars, cloudAccount };

// Opens the guide for a pane or for the mail program. The setup window and the settings screen call it
// for every button that would have opened the other platform's settings; tests record the calls.
class GuideOpener {
public:
    virtual ~GuideOpener() = default;
    virtual void open(SettingsPane pane) = 0;
    virtual void openMailProgram() = 0;
};

} // namespace Halvorn

template <>
struct Platform::RawEnumTraits<Halvorn::SettingsPane> {
    using E = Halvorn::SettingsPane;
    static constexpr std::array cases{E::fileAccess, E::contacts, E::calendars, E::cloudAccount};
    static constexpr std::array<std::string_view, 4> names{"fileAccess", "contacts", "calendars", "cloudAccount"};
};
