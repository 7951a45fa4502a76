#include "HalvornUI/components/ScreenshotRenderer.h"

#include <PlatformView/Rendering.h>

#include <QVBoxLayout>
#include <memory>

namespace Halvorn::UI::ScreenshotRenderer {

std::optional<QByteArray> render(std::unique_ptr<QWidget> view, bool dark, int width, int height, double devicePixelRatio)
{
    if (!view)
        return std::nullopt;
    // A host of our own carries the forced appearance, so the view's own settings below still win.
    auto host = std::make_unique<QWidget>();
    auto* layout = new QVBoxLayout(host.get());
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(view.release());
    const QByteArray png = Platform::View::renderPng(host.get(), QSize(width, height),
                                                     dark ? Platform::View::ColorScheme::dark : Platform::View::ColorScheme::light,
                                                     devicePixelRatio);
    if (png.isEmpty())
        return std::nullopt;
    return png;
}

} // namespace Halvorn::UI::ScreenshotRenderer
