/*
 * Detects an X11 compositing manager by its selection having an owner; without a connection,
 * reports none.
 */
#include "PlatformDesktop/Compositing.h"

#include "X11Selections.h"

namespace Platform::Desktop {

bool compositingManagerRunning()
{
    xcb_connection_t* connection = X11::connection();
    return connection && X11::selectionOwner(connection, "_NET_WM_CM_S") != XCB_WINDOW_NONE;
}

} // namespace Platform::Desktop
