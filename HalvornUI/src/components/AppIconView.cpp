/*
 * Paints an app icon, the brand mark in white on an accent square, and repaints it when the colour
 * scheme changes.
 */
#include "HalvornUI/components/AppIconView.h"

#include "HalvornUI/BrandMark.h"
#include "HalvornUI/components/Palette.h"

#include <QPainter>
#include <cmath>

namespace Halvorn::UI {

AppIconView::AppIconView(double size, QWidget* parent)
    : QWidget(parent)
    , m_size(size)
{
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    Platform::View::Environment::observe<Platform::View::ColorScheme>(this, Platform::View::colorScheme,
                                                                      [this](const auto&) { update(); });
}

QSize AppIconView::sizeHint() const
{
    // Rounded up so that a fractional size is not cut off: 28.5 asks for 29, and paintEvent
    // centres the square in it.
    const int side = static_cast<int>(std::ceil(m_size));
    return {side, side};
}

void AppIconView::paint(QPainter& painter, const QRectF& square, const QColor& accent)
{
    // The painter belongs to the caller, so its state is put back at the end.
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.fillRect(square, accent);
    // A square of 100 gets a mark of 73, with 13.5 left on each side.
    const double markSide = square.width() * 0.73;
    const QRectF markSquare(square.center().x() - markSide / 2, square.center().y() - markSide / 2, markSide, markSide);
    painter.fillPath(BrandMark(BrandMark::Weight::regular).path(markSquare), Qt::white);
    painter.restore();
}

void AppIconView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    const QRectF square((width() - m_size) / 2, (height() - m_size) / 2, m_size, m_size);
    paint(painter, square, Palette::accent().resolved(this));
}

} // namespace Halvorn::UI
