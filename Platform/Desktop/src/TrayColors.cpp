#include "PlatformDesktop/TrayColors.h"

#include "X11Selections.h"

#include <algorithm>
#include <cstdlib>

namespace Platform::Desktop {

std::optional<QColor> trayForeground()
{
    xcb_connection_t* connection = X11::connection();
    if (!connection)
        return std::nullopt;
    const xcb_window_t tray = X11::selectionOwner(connection, "_NET_SYSTEM_TRAY_S");
    const xcb_atom_t colors = X11::existingAtom(connection, "_NET_SYSTEM_TRAY_COLORS");
    if (tray == XCB_WINDOW_NONE || colors == XCB_ATOM_NONE)
        return std::nullopt;
    // Twelve cardinals, red, green and blue from 0 to 65535 for the foreground, then the error,
    // warning and success colours; only the foreground is asked for.
    xcb_get_property_reply_t* reply =
        xcb_get_property_reply(connection, xcb_get_property(connection, 0, tray, colors, XCB_ATOM_CARDINAL, 0, 3), nullptr);
    if (!reply)
        return std::nullopt;
    std::optional<QColor> foreground;
    if (reply->format == 32 && reply->type == XCB_ATOM_CARDINAL && xcb_get_property_value_length(reply) >= 12) {
        const auto* values = static_cast<const uint32_t*>(xcb_get_property_value(reply));
        const auto channel = [](uint32_t value) { return static_cast<quint16>(std::min<uint32_t>(value, 0xffff)); };
        foreground = QColor::fromRgba64(channel(values[0]), channel(values[1]), channel(values[2]));
    }
    std::free(reply);
    return foreground;
}

} // namespace Platform::Desktop
