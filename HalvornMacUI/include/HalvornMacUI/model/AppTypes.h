#pragma once

#include <PlatformFoundation/RawEnum.h>

#include <QUrl>

#include <array>
#include <memory>
#include <optional>
#include <string_view>

namespace Halvorn {

class UpdateController;

// The pages of the main window's sidebar, in their order.
enum class SidebarItem { now, review, tasks, activity, settings };

// The full-window gate over the main window and the panel. Two gates are equal when both lack a
// download page or both name the same one.
struct MacGate {
    enum class Kind { updateRequired };
    Kind kind = Kind::updateRequired;
    std::optional<QUrl> downloadURL;

    static MacGate updateRequired(std::optional<QUrl> url = std::nullopt) { return {Kind::updateRequired, std::move(url)}; }
    friend bool operator==(const MacGate&, const MacGate&) = default;
};

// The updater of a normal launch and whether this launch follows an update whose relaunch asked for
// the window. The model keeps only the controller; the flag is the delegate's.
struct LaunchedUpdater {
    std::shared_ptr<UpdateController> controller;
    bool reopensWindow = false;
};

} // namespace Halvorn

template <>
struct Platform::RawEnumTraits<Halvorn::SidebarItem> {
    using E = Halvorn::SidebarItem;
    static constexpr std::array cases{E::now, E::review, E::tasks, E::activity, E::settings};
    static constexpr std::array<std::string_view, 5> names{"now", "review", "tasks", "activity", "settings"};
};
