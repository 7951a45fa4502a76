/*
 * Draws the brand mark as a square icon in a given colour, with an optional black or white rim
 * around it. The icon is built from two renderings of the same image; each lays down the rim first
 * and then the mark on top. No state is kept between calls, so a new colour or theme needs a new
 * icon.
 */
#include "HalvornMacUI/panel/MenuBarIcon.h"

#include <HalvornUI/BrandMark.h>

#include <QGuiApplication>
#include <QPainter>
#include <QPainterPath>
#include <QPen>
#include <QPalette>
#include <QPixmap>

#include <cmath>

namespace Halvorn::MenuBarIcon {

bool draw(QPainter* painter, const QRectF& rect, const QColor& color)
{
    if (!painter || !painter->isActive())
        return false;
    const QPainterPath path = UI::BrandMark(UI::BrandMark::Weight::light).path(rect);
    QPainterPath filled = path;
    // A path fills odd-even by default, which would leave holes where parts wound the same way
    // overlap.
    filled.setFillRule(Qt::WindingFill);
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    painter->fillPath(filled, color);
    painter->restore();
    return true;
}

QColor contrasting(const QColor& color)
{
    // Relative luminance as the accessibility guidelines define it; the contrast with black and with
    // white meet at about 0.18.
    const auto linear = [](qreal channel) {
        return channel <= 0.03928 ? channel / 12.92 : std::pow((channel + 0.055) / 1.055, 2.4);
    };
    const qreal luminance =
        0.2126 * linear(color.redF()) + 0.7152 * linear(color.greenF()) + 0.0722 * linear(color.blueF());
    // Mid grey (0.5 per channel) has luminance 0.21: about 5.3 against black and 4.0 against
    // white, so black wins. Alpha plays no part.
    return (luminance + 0.05) / 0.05 >= 1.05 / (luminance + 0.05) ? QColor(Qt::black) : QColor(Qt::white);
}

QImage image(qreal devicePixelRatio, const QColor& color, Rim rim)
{
    const int side = static_cast<int>(std::lround(pointSize * devicePixelRatio));
    QImage result(side, side, QImage::Format_ARGB32_Premultiplied);
    // From here the painter measures in points, so the rectangles below use pointSize, not side.
    result.setDevicePixelRatio(devicePixelRatio);
    // A new QImage holds uninitialised pixels.
    result.fill(Qt::transparent);
    QPainter painter(&result);
    // The mark shrinks by the rim's width on each side, so that the rim stays inside the square.
    const QRectF square(0, 0, pointSize, pointSize);
    const QRectF markRect = rim == Rim::contrasting ? square.adjusted(rimWidth, rimWidth, -rimWidth, -rimWidth) : square;
    if (rim == Rim::contrasting) {
        QPainterPath mark = UI::BrandMark(UI::BrandMark::Weight::light).path(markRect);
        mark.setFillRule(Qt::WindingFill);
        painter.setRenderHint(QPainter::Antialiasing);
        // The stroke is centred on the outline, so only half of its double width, one rimWidth,
        // shows outside the mark.
        painter.strokePath(mark, QPen(contrasting(color), 2 * rimWidth, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        painter.fillPath(mark, contrasting(color));
    }
    draw(&painter, markRect, color);
    painter.end();
    return result;
}

QIcon icon(const QColor& color, Rim rim)
{
    QIcon result;
    for (qreal ratio : {1.0, 2.0})
        result.addPixmap(QPixmap::fromImage(image(ratio, color, rim)));
    return result;
}

QColor themeForeground()
{
    return QGuiApplication::palette().color(QPalette::Active, QPalette::WindowText);
}

} // namespace Halvorn::MenuBarIcon
