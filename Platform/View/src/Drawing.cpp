/*
 * Paints soft shadows of vector shapes and offers two helpers for rounded shapes and masks. A
 * shadow starts as the shape filled in black on a transparent image, has its alpha blurred, and is
 * then tinted and drawn at its offset. The blurred masks stay in a cache shared by all calls to
 * drawShadow, so repainting an unchanged shape costs only the tinting. The region and punch-out
 * helpers use neither the blur nor the cache.
 */
#include "PlatformView/Drawing.h"

#include <QCache>
#include <algorithm>
#include <QImage>
#include <QPainter>
#include <cmath>
#include <vector>

namespace Platform::View {

// Blurs alpha only and drops colour: one pass along the rows, then one down the columns, which
// gives the same result as a square kernel at far less cost. A sigma of zero or less skips the
// blur and returns the converted copy, still in colour.
QImage gaussianBlurred(const QImage& source, double sigma)
{
    QImage image = source.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    if (sigma <= 0)
        return image;
    // Three standard deviations hold nearly all of the curve's weight: sigma 2 gives reach 6 and
    // 13 weights.
    const int reach = static_cast<int>(std::ceil(sigma * 3));
    std::vector<double> kernel(2 * reach + 1);
    double sum = 0;
    for (int i = -reach; i <= reach; ++i) {
        kernel[i + reach] = std::exp(-(i * i) / (2 * sigma * sigma));
        sum += kernel[i + reach];
    }
    // Weights that sum to 1 keep the inside of a large opaque area at full alpha.
    for (double& k : kernel)
        k /= sum;
    const int w = image.width();
    const int h = image.height();
    std::vector<double> alpha(static_cast<std::size_t>(w) * h);
    for (int y = 0; y < h; ++y) {
        const auto* row = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        for (int x = 0; x < w; ++x)
            alpha[y * w + x] = qAlpha(row[x]);
    }
    std::vector<double> pass(alpha.size());
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            double v = 0;
            // Pixels beyond the edge count as transparent, so alpha fades towards the image border
            // unless the caller leaves room around the shape.
            for (int i = -reach; i <= reach; ++i) {
                const int sx = x + i;
                if (sx >= 0 && sx < w)
                    v += kernel[i + reach] * alpha[y * w + sx];
            }
            pass[y * w + x] = v;
        }
    QImage result(w, h, QImage::Format_Alpha8);
    for (int y = 0; y < h; ++y) {
        uchar* row = result.scanLine(y);
        for (int x = 0; x < w; ++x) {
            double v = 0;
            for (int i = -reach; i <= reach; ++i) {
                const int sy = y + i;
                if (sy >= 0 && sy < h)
                    v += kernel[i + reach] * pass[sy * w + x];
            }
            row[x] = static_cast<uchar>(std::clamp(std::lround(v), 0L, 255L));
        }
    }
    result.setDevicePixelRatio(source.devicePixelRatio());
    return result;
}

namespace {

// Coordinates are rounded to two decimals, so shapes that differ by less than that can share an
// entry. Colour and offset are left out because they are applied after the blur.
QString cacheKey(const QPainterPath& shape, double radius, double ratio)
{
    QString key = QStringLiteral("%1/%2/").arg(radius).arg(ratio);
    for (int i = 0; i < shape.elementCount(); ++i) {
        const auto e = shape.elementAt(i);
        key += QStringLiteral("%1:%2,%3;").arg(int(e.type)).arg(e.x, 0, 'f', 2).arg(e.y, 0, 'f', 2);
    }
    return key;
}

} // namespace

void drawShadow(QPainter& painter, const QPainterPath& shape, const QColor& color, double radius, QPointF offset)
{
    if (color.alpha() == 0 || shape.isEmpty())
        return;
    const double ratio = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
    // Room for the blur's full reach plus one: radius 4 gives 13 on each side.
    const double margin = std::ceil(radius * 3) + 1;
    const QRectF bounds = shape.boundingRect().adjusted(-margin, -margin, margin, margin);
    static QCache<QString, QImage> cache(256);
    // Shapes are cached relative to their bounds so the same card at another position reuses it.
    const QPainterPath local = shape.translated(-bounds.topLeft());
    const QString key = cacheKey(local, radius, ratio);
    QImage* blurred = cache.object(key);
    if (!blurred) {
        QImage mask(static_cast<int>(std::ceil(bounds.width() * ratio)), static_cast<int>(std::ceil(bounds.height() * ratio)),
                    QImage::Format_ARGB32_Premultiplied);
        mask.setDevicePixelRatio(ratio);
        mask.fill(Qt::transparent);
        {
            QPainter p(&mask);
            p.setRenderHint(QPainter::Antialiasing);
            p.fillPath(local, Qt::black);
        }
        blurred = new QImage(gaussianBlurred(mask, radius * ratio));
        cache.insert(key, blurred);
    }
    // Colour the blurred alpha.
    QImage tinted(blurred->size(), QImage::Format_ARGB32_Premultiplied);
    // Must match the mask's ratio, or the two images would not line up pixel for pixel below.
    tinted.setDevicePixelRatio(ratio);
    tinted.fill(color);
    {
        QPainter p(&tinted);
        // Keeps the fill scaled by the mask's alpha, so a translucent colour stays translucent.
        p.setCompositionMode(QPainter::CompositionMode_DestinationIn);
        p.drawImage(0, 0, *blurred);
    }
    painter.drawImage(bounds.topLeft() + offset, tinted);
}

// Joins a wide, a tall and a diagonal rectangle that stay inside the rounded shape. With radius 12
// and inset 1, `along` is 12 and `diagonal` is ceil(12 - 9 / 1.414) = 6. Parts that bounds are too
// small for are skipped, so the region can be empty.
QRegion roundedInterior(const QRect& bounds, double radius, int inset)
{
    const int r = static_cast<int>(std::ceil(std::max(0.0, radius)));
    const int along = std::max(r, inset);
    // The square whose corner points lie on the arc with two pixels to spare; the curve drawn for the
    // arc strays from a circle by far less than that.
    const int diagonal =
        std::max(inset, static_cast<int>(std::ceil(r - std::max(0.0, r - inset - 2.0) / std::sqrt(2.0))));
    QRegion interior;
    for (const QRect& part : {bounds.adjusted(along, inset, -along, -inset), bounds.adjusted(inset, along, -inset, -along),
                              bounds.adjusted(diagonal, diagonal, -diagonal, -diagonal)})
        if (part.isValid())
            interior += part;
    return interior;
}

void punchOut(QPainter& painter, const QPainterPath& mask)
{
    painter.save();
    // Erases what is already painted under the mask; only the alpha of the black fill matters.
    painter.setCompositionMode(QPainter::CompositionMode_DestinationOut);
    painter.fillPath(mask, Qt::black);
    painter.restore();
}

} // namespace Platform::View
