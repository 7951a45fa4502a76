#pragma once

#include <QColor>
#include <QIcon>
#include <QImage>
#include <QRectF>
#include <QString>

class QPainter;

// The status item's icon: the product's mark in its light weight, drawn at run time for any size.
// Trays here do not tint template images, so the mark is drawn in a given colour (the scenes use the
// panel's text colour, as symbolic icons do); only its shape (the alpha) carries the mark, as with a
// template image.
namespace Halvorn::MenuBarIcon {

inline constexpr int pointSize = 18;
inline const QString accessibleText = QStringLiteral("Halvorn");

// Fills the mark for `rect` in `color`. False, drawing nothing, without an active painter.
bool draw(QPainter* painter, const QRectF& rect, const QColor& color);

// The 18-point icon at a device pixel ratio, transparent but for the mark.
QImage image(qreal devicePixelRatio, const QColor& color);

// The icon at ratios 1 and 2 in the given colour.
QIcon icon(const QColor& color);
// The foreground colour of the application's current palette: dark on light panels, light on dark.
QColor themeForeground();

} // namespace Halvorn::MenuBarIcon
