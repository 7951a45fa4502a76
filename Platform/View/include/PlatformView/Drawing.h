#pragma once

#include <QColor>
#include <QPainterPath>
#include <QRegion>

class QPainter;

namespace Platform::View {

// Draws the shadow of a filled shape: the shape in `color`, blurred by a Gaussian whose standard
// deviation is `radius`, moved by `offset`, under whatever is drawn next. Blurred shapes are cached
// by shape, radius and device pixel ratio, so repaints of cards and buttons cost one image draw.
void drawShadow(QPainter& painter, const QPainterPath& shape, const QColor& color, double radius, QPointF offset);

// The alpha of `source` blurred by a Gaussian with the standard deviation `sigma` in pixels.
QImage gaussianBlurred(const QImage& source, double sigma);

// Clears what lies under `mask` in everything painted so far on the painter's device, so a shape can
// be cut out of a fill (a symbol knocked out of a disc).
void punchOut(QPainter& painter, const QPainterPath& mask);

// The pixels a rounded rectangle filling `bounds` with corners of `radius` covers whole, at least
// `inset` pixels in from its straight edges (clear of a border drawn along them) and well inside its
// corners. A repaint that lies in there sees the plain fill: no outline needs rasterising for it.
QRegion roundedInterior(const QRect& bounds, double radius, int inset);

} // namespace Platform::View
