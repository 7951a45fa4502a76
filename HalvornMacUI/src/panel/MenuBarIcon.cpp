#include "HalvornMacUI/panel/MenuBarIcon.h"

#include <HalvornUI/BrandMark.h>

#include <QGuiApplication>
#include <QPainter>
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
    filled.setFillRule(Qt::WindingFill);
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    painter->fillPath(filled, color);
    painter->restore();
    return true;
}

QImage image(qreal devicePixelRatio, const QColor& color)
{
    const int side = static_cast<int>(std::lround(pointSize * devicePixelRatio));
    QImage result(side, side, QImage::Format_ARGB32_Premultiplied);
    result.setDevicePixelRatio(devicePixelRatio);
    result.fill(Qt::transparent);
    QPainter painter(&result);
    draw(&painter, QRectF(0, 0, pointSize, pointSize), color);
    painter.end();
    return result;
}

QIcon icon(const QColor& color)
{
    QIcon result;
    for (qreal ratio : {1.0, 2.0})
        result.addPixmap(QPixmap::fromImage(image(ratio, color)));
    return result;
}

QColor themeForeground()
{
    return QGuiApplication::palette().color(QPalette::Active, QPalette::WindowText);
}

} // namespace Halvorn::MenuBarIcon
