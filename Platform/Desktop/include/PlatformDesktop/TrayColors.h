#pragma once

#include <QColor>

#include <optional>

namespace Platform::Desktop {

// The colour the system tray asks its icons to draw symbolic images in, where the tray host publishes
// one (the `_NET_SYSTEM_TRAY_COLORS` property of the tray selection owner's window, on X11): the
// tray's own foreground, readable on the tray whatever scheme the application follows. None where no
// tray host owns the selection, where it publishes no colours, and on any platform other than X11.
std::optional<QColor> trayForeground();

} // namespace Platform::Desktop
