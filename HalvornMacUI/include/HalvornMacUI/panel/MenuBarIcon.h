#pragma once

#include <QColor>
#include <QIcon>
#include <QImage>
#include <QRectF>
#include <QString>

class QPainter;

// The status item's icon: the product's mark in its light weight, drawn at run time for any size.
// Trays here do not tint template images, so the mark is drawn in a given colour: the tray host's own
// icon colour where it publishes one, else the panel's text colour with a contrasting rim.
namespace Halvorn::MenuBarIcon {

inline constexpr int pointSize = 18;
inline const QString accessibleText = QStringLiteral("Halvorn");

// Fills the mark for `rect` in `color`. False, drawing nothing, without an active painter.
bool draw(QPainter* painter, const QRectF& rect, const QColor& color);

// Whether the mark gets a rim in the colour that stands out most from its own (black or white). The
// tray's colour is unknown unless the tray host publishes its icon colour; a mark in the panel's
// text colour alone would vanish on a tray of the opposite scheme (white on a light tray), while one
// of the mark and its rim stands out at better than 4.5:1 from any tray.
enum class Rim { none, contrasting };
inline constexpr qreal rimWidth = 1.25;

// The 18-point icon at a device pixel ratio, transparent but for the mark (and its rim).
QImage image(qreal devicePixelRatio, const QColor& color, Rim rim = Rim::none);

// The icon at ratios 1 and 2 in the given colour.
QIcon icon(const QColor& color, Rim rim = Rim::none);
// The colour of black and white that stands out more from `color`.
QColor contrasting(const QColor& color);
// The foreground colour of the application's current palette: dark on light panels, light on dark.
QColor themeForeground();

} // namespace Halvorn::MenuBarIcon
