/*
 * Builds the mark as one fillable path: a stroked glyph with a four-pointed sparkle added, both
 * laid out on a 24-unit grid scaled to the largest centred square in the rectangle. The weight
 * changes only the stroke width and the sparkle.
 */
#include "HalvornUI/BrandMark.h"

#include <QPainterPathStroker>
#include <algorithm>

namespace Halvorn::UI {

namespace {

struct WeightParameters {
    double strokeWidth;
    double sparkleX;
    double sparkleY;
    double sparkleRadius;
};

constexpr WeightParameters parametersOf(BrandMark::Weight weight)
{
    switch (weight) {
    case BrandMark::Weight::light:
        return {2.3, 19.3, 8.55, 3.7};
    case BrandMark::Weight::regular:
        break;
    }
    return {3.25, 19.55, 8.28, 4.15};
}

} // namespace

QPainterPath BrandMark::path(const QRectF& rect) const
{
    const double side = std::min(rect.width(), rect.height());
    // Written as a negation so that a NaN side is rejected along with zero and negative ones.
    if (!(side > 0))
        return {};
    const double u = side / 24.0;
    const QPointF origin(rect.center().x() - side / 2, rect.center().y() - side / 2);
    const auto at = [&](double x, double y) { return origin + QPointF(x * u, y * u); };
    const WeightParameters parameters = parametersOf(m_weight);

    QPainterPath glyph;
    glyph.moveTo(at(6, 5));
    glyph.lineTo(at(6, 17));
    // Qt counts angles anticlockwise on screen; the bowl turns from the left of (8, 17) down through
    // its lowest point to 45° below the right, a 135° anticlockwise sweep on screen.
    glyph.arcTo(QRectF(at(6, 15), at(10, 19)), 180, 135);
    // The arc ends near (9.414, 18.414), so this line rises at exactly 45° and continues the bowl
    // without a corner.
    glyph.lineTo(at(16, 11.828));
    glyph.moveTo(at(2.2, 9.4));
    glyph.lineTo(at(10, 9.4));

    QPainterPathStroker stroker;
    stroker.setWidth(parameters.strokeWidth * u);
    stroker.setCapStyle(Qt::RoundCap);
    stroker.setJoinStyle(Qt::RoundJoin);
    stroker.setMiterLimit(10);
    QPainterPath mark = stroker.createStroke(glyph);
    // The crossbar crosses the stem; with the default odd-even rule such overlaps could show as
    // holes.
    mark.setFillRule(Qt::WindingFill);

    const QPointF centre = at(parameters.sparkleX, parameters.sparkleY);
    const double r = parameters.sparkleRadius * u;
    // Control points this close to the centre bend each side inwards: its midpoint lies about 0.34
    // r out on both axes, against 0.5 r for a straight edge.
    const double a = 0.125 * r;
    const double b = 0.4375 * r;
    const auto c = [&](double dx, double dy) { return centre + QPointF(dx, dy); };
    QPainterPath sparkle;
    sparkle.moveTo(c(0, -r));
    sparkle.cubicTo(c(a, -b), c(b, -a), c(r, 0));
    sparkle.cubicTo(c(b, a), c(a, b), c(0, r));
    sparkle.cubicTo(c(-a, b), c(-b, a), c(-r, 0));
    sparkle.cubicTo(c(-b, -a), c(-a, -b), c(0, -r));
    sparkle.closeSubpath();
    mark.addPath(sparkle);
    return mark;
}

} // namespace Halvorn::UI
