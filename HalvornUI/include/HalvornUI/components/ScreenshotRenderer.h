#pragma once

#include <QByteArray>
#include <QWidget>
#include <memory>
#include <optional>

namespace Halvorn::UI {

// Pictures of interface widgets without a window on screen, in the light or dark appearance whatever
// the desktop uses. Nothing in the running application calls it; main thread only, and it turns the
// event loop so that queued work may run during a render.
namespace ScreenshotRenderer {

// PNG data of the view at width × height points (pixel ratio 2: pictures are for people), on the
// window background; none when no picture could be made or encoded. The view is used up.
std::optional<QByteArray> render(std::unique_ptr<QWidget> view, bool dark, int width, int height,
                                 double devicePixelRatio = 2.0);

} // namespace ScreenshotRenderer

} // namespace Halvorn::UI
