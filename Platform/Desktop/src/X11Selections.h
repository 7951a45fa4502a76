#pragma once

#include <QByteArray>

#include <xcb/xcb.h>

// The X server's selections the desktop's managers own (the compositor's, the tray's), as seen through
// the application's own connection.
namespace Platform::Desktop::X11 {

// The application's connection to the X server; null on any other platform.
xcb_connection_t* connection();

// The window owning the selection `<prefix><screen>` of the screen the connection opened by default
// ("_NET_WM_CM_S" gives "_NET_WM_CM_S0"); none when nobody owns it.
xcb_window_t selectionOwner(xcb_connection_t* connection, const QByteArray& prefix);

// An atom that exists already; none when no client ever interned the name.
xcb_atom_t existingAtom(xcb_connection_t* connection, const QByteArray& name);

} // namespace Platform::Desktop::X11
