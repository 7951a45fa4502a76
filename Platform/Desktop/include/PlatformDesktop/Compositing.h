#pragma once

namespace Platform::Desktop {

// Whether a compositing manager draws the application's windows, so that what a window leaves
// transparent shows what lies under it (a window may then draw its own soft shadow). Known on X11,
// where the manager owns the _NET_WM_CM_S<screen> selection; false on any other platform, where
// a window keeps to what it can draw opaque.
bool compositingManagerRunning();

} // namespace Platform::Desktop
