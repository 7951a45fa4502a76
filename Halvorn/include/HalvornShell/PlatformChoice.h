#pragma once

#include <QByteArray>

#include <optional>

namespace Halvorn {

// The windowing plugin to ask Qt for when the user named none: xcb wherever an X display is there
// (XWayland included), because on native Wayland Qt 6.4 can neither place the tray's panel nor raise
// a window. None when the user chose a plugin or no X display is there. Empty values count as unset.
std::optional<QByteArray> platformPluginToChoose(const QByteArray& qpaPlatform, const QByteArray& display);

// Sets QT_QPA_PLATFORM as above from this process's environment; before the application object.
void choosePlatformPlugin();

} // namespace Halvorn
