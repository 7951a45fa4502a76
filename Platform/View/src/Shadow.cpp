/*
 * Draws a widget's shadow in a separate layer widget that lies under it on an ancestor, the
 * surface, so the shadow can reach beyond the widget's own bounds. SurfaceLayer filters events on
 * the widgets from the target up to the surface, and a move, resize or similar change leads to
 * follow(), which places and restacks the layer. ShadowLayer paints from a cached image; for a
 * stretchable shape that image is small and is spread out in nine slices.
 */
#include "PlatformView/Shadow.h"

#include "PlatformView/Drawing.h"
#include "PlatformView/Identity.h"

#include <QAbstractScrollArea>
#include <QEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QTransform>
#include <algorithm>
#include <cmath>
#include <vector>

namespace Platform::View {

namespace {

const char* const surfaceProperty = "platformViewShadowSurface";

// True for a widget sitting directly in a scroll area's viewport. A layer placed on it scrolls
// along with the content.
bool isScrollContent(const QWidget* widget)
{
    const QWidget* viewport = widget->parentWidget();
    const auto* area = viewport ? qobject_cast<const QAbstractScrollArea*>(viewport->parentWidget()) : nullptr;
    return area && area->viewport() == viewport;
}

} // namespace

// Takes the nearest ancestor that is a window, a marked surface or scroll content. The target
// itself does not count, so one without a parent has no surface.
QWidget* surfaceOf(const QWidget* target)
{
    for (QWidget* w = target->parentWidget(); w; w = w->parentWidget()) {
        if (w->isWindow() || w->property(surfaceProperty).toBool() || isScrollContent(w))
            return w;
    }
    return nullptr;
}

// Layers already in place look for their surface again the next time they are positioned.
void markShadowSurface(QWidget* widget)
{
    widget->setProperty(surfaceProperty, true);
}

// The layer is not the caller's to delete: it belongs to the surface and goes away with its
// target.
ShadowLayer* ShadowLayer::attach(QWidget* target, Shape shape, std::vector<ShadowSpec> shadows)
{
    if (!target)
        return nullptr;
    return new ShadowLayer(target, std::move(shape), std::move(shadows));
}

SurfaceLayer::SurfaceLayer(QWidget* target)
    : QWidget(surfaceOf(target))
    , m_target(target)
{
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
    markDecorative(this);
    watchPath();
    // The layer is a child of the surface, not of the target, so the target's end has to be tied
    // to it explicitly.
    connect(target, &QObject::destroyed, this, &QObject::deleteLater);
}

// The target's place on the surface changes when any widget between them moves, so each one on the
// way is filtered.
void SurfaceLayer::watchPath()
{
    // Filters on the former path are removed first, or widgets no longer involved would go on
    // triggering follow().
    for (const QPointer<QWidget>& watched : m_watched) {
        if (watched)
            watched->removeEventFilter(this);
    }
    m_watched.clear();
    if (!m_target)
        return;
    // The surface too: it may itself move under another one.
    QWidget* surface = surfaceOf(m_target);
    for (QWidget* w = m_target; w; w = w->parentWidget()) {
        w->installEventFilter(this);
        m_watched.emplace_back(w);
        if (w == surface)
            break;
    }
}

// Moves the layer over the target, widened by margin on each side, and returns the surface, or
// null when there is none and the layer was hidden.
QWidget* SurfaceLayer::placeAround(int margin)
{
    QWidget* surface = m_target ? surfaceOf(m_target) : nullptr;
    if (!surface) {
        // Detached so that a former surface neither shows nor deletes the layer while the target
        // has no place.
        if (parentWidget())
            setParent(nullptr);
        hide();
        return nullptr;
    }
    if (surface != parentWidget()) {
        // Changing the parent hides a widget; setVisible() below brings it back. The new path
        // needs new filters as well.
        setParent(surface);
        watchPath();
    }
    // A target at (20, 30) sized 100 by 40 with a margin of 10 gives a layer at (10, 20) sized 120
    // by 60.
    setGeometry(QRect(m_target->mapTo(surface, QPoint(0, 0)), m_target->size()).adjusted(-margin, -margin, margin, margin));
    // Asks whether the target would show if the surface did, so the layer is already right before
    // the window opens.
    setVisible(m_target->isVisibleTo(surface));
    return surface;
}

bool SurfaceLayer::eventFilter(QObject* watched, QEvent* event)
{
    if (watched->isWidgetType()) {
        switch (event->type()) {
        case QEvent::Move:
        case QEvent::Resize:
        case QEvent::Show:
        case QEvent::Hide:
        // Raising or lowering a widget can part the layer from its target's branch, so it is
        // stacked again.
        case QEvent::ZOrderChange:
            follow();
            break;
        case QEvent::ParentChange:
            // The path is rebuilt before placing, because the old one may no longer lead to the
            // surface.
            watchPath();
            follow();
            break;
        default:
            break;
        }
    }
    // The event is only observed; it goes on to the watched widget unless the base class stops it.
    return QWidget::eventFilter(watched, event);
}

ShadowLayer::ShadowLayer(QWidget* target, Shape shape, std::vector<ShadowSpec> shadows)
    : SurfaceLayer(target)
    , m_shape(std::move(shape))
    , m_shadows(std::move(shadows))
{
    Environment::observe<ColorScheme>(target, colorScheme, [this](const ColorScheme&) { update(); });
    // Placed here and not in the base constructor, where this class's follow() and its shadows
    // would not exist yet.
    follow();
}

void ShadowLayer::setShadows(std::vector<ShadowSpec> shadows)
{
    m_shadows = std::move(shadows);
    // The cache is not keyed by the shadows, so it is dropped by hand; follow() then resizes the
    // layer for the new margin.
    m_piece = QImage();
    follow();
    update();
}

// The caller vouches that the shape is uniform between corners of this radius, since painting
// repeats its middle row and column. A radius of 0 still turns stretching on.
void ShadowLayer::setStretchable(double cornerRadius)
{
    m_stretchCorner = std::max(0.0, cornerRadius);
    m_piece = QImage();
    update();
}

// How far the layer extends past the target. One shadow of radius 8 with offset (0, 4) reaches 24
// + 4 = 28, and one more is added for soft edges.
int ShadowLayer::margin() const
{
    double reach = 0;
    for (const ShadowSpec& s : m_shadows)
        reach = std::max(reach, s.radius * 3 + std::max(std::abs(s.offset.x()), std::abs(s.offset.y())));
    return static_cast<int>(std::ceil(reach)) + 1;
}

void ShadowLayer::follow()
{
    QWidget* surface = placeAround(margin());
    if (!surface)
        return;
    // Under the part of the surface the target is in, so the target and everything in that part
    // draw over the shadow.
    QWidget* branch = target();
    // The surface is an ancestor of the target, so the climb ends at its direct child. Only
    // siblings can be stacked against each other, and the layer is a child of the surface too.
    while (branch->parentWidget() != surface)
        branch = branch->parentWidget();
    stackUnder(branch);
}

// Returns the shadow image for a shape of size core with the margin around it, redrawn only when
// size, pixel ratio or colour scheme differ from the last call.
const QImage& ShadowLayer::piece(QSize core, double ratio, ColorScheme scheme)
{
    if (!m_piece.isNull() && m_pieceCore == core && m_pieceRatio == ratio && m_pieceScheme == scheme)
        return m_piece;
    const int m = margin();
    // Rounded up so that a fractional pixel ratio does not cut off the last row or column.
    m_piece = QImage(static_cast<int>(std::ceil((core.width() + 2 * m) * ratio)),
                     static_cast<int>(std::ceil((core.height() + 2 * m) * ratio)), QImage::Format_ARGB32_Premultiplied);
    m_piece.setDevicePixelRatio(ratio);
    m_piece.fill(Qt::transparent);
    m_pieceCore = core;
    m_pieceRatio = ratio;
    m_pieceScheme = scheme;
    QPainter painter(&m_piece);
    painter.setRenderHint(QPainter::Antialiasing);
    const QPainterPath shape = m_shape(QRectF(m, m, core.width(), core.height()));
    for (const ShadowSpec& s : m_shadows)
        drawShadow(painter, shape, s.color.resolved(scheme), s.radius, s.offset);
    // A shadow lies only outside its shape: a translucent widget (a disabled button) must not show it
    // through itself.
    punchOut(painter, shape);
    return m_piece;
}

void ShadowLayer::paintEvent(QPaintEvent* event)
{
    if (!target())
        return;
    QPainter painter(this);
    const double ratio = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
    const ColorScheme scheme = Environment::value(target(), colorScheme);
    const QSize targetSize = target()->size();
    QSize core = targetSize;
    if (m_stretchCorner) {
        // Past the corners and the blur's reach every row (column) of the middle is the same.
        const int small = 2 * (static_cast<int>(std::ceil(*m_stretchCorner)) + margin()) + 2;
        // Corner 10 and margin 29 give 2 * 39 + 2 = 80, so a target of 300 by 200 uses an 80 by 80
        // core, and resizing it above that reuses the cached image.
        core = QSize(std::min(targetSize.width(), small), std::min(targetSize.height(), small));
    }
    const QImage& image = piece(core, ratio, scheme);
    if (core == targetSize) {
        painter.drawImage(QPointF(0, 0), image);
        return;
    }
    // Nine slices: the corners as they are, one middle row and column of pixels stretched between.
    const int w = image.width();
    const int h = image.height();
    // A split at the full width means this axis is not stretched; otherwise the middle pixel is
    // the one to repeat.
    const int cx = core.width() == targetSize.width() ? w : w / 2;
    const int cy = core.height() == targetSize.height() ? h : h / 2;
    const double layerW = width();
    const double layerH = height();
    const auto spans = [ratio](int split, int total, double length) {
        // Source pixel ranges and where they go: before the split, the stretched pixel, after it.
        struct Span {
            double from, to, target, targetEnd;
        };
        std::vector<Span> result;
        if (split >= total) {
            result.push_back({0, double(total), 0, length});
            return result;
        }
        // An image 138 pixels wide split at 69, for a layer 358 wide at ratio 1, leaves 68 after
        // the split: the spans are 0 to 69, 69 to 290 and 290 to 358.
        const double after = (total - split - 1) / ratio;
        result.push_back({0, double(split), 0, split / ratio});
        result.push_back({double(split), double(split + 1), split / ratio, length - after});
        result.push_back({double(split + 1), double(total), length - after, length});
        return result;
    };
    // Whatever is redrawn on the target (text typed into a field on a card) repaints the layer under
    // it too. Inside the shape the shadows are punched out and there is nothing to draw: only what
    // lies outside that is drawn, slice by slice.
    QRegion dirty = event->region();
    const int m = margin();
    // m_stretchCorner is set whenever this point is reached, because only then can core differ
    // from the target's size.
    dirty -= roundedInterior(QRect(QPoint(m, m), targetSize), *m_stretchCorner, 1);
    if (dirty.isEmpty())
        return;
    painter.setClipRegion(dirty);
    for (const auto& column : spans(cx, w, layerW))
        for (const auto& row : spans(cy, h, layerH)) {
            // A layer too small for both corners yields empty or reversed spans, which are
            // skipped.
            if (column.to <= column.from || row.to <= row.from || column.targetEnd <= column.target || row.targetEnd <= row.target)
                continue;
            const QRectF target(column.target, row.target, column.targetEnd - column.target, row.targetEnd - row.target);
            if (!dirty.intersects(target.toAlignedRect()))
                continue;
            const QRectF source(column.from, row.from, column.to - column.from, row.to - row.from);
            const QRectF device(target.topLeft() * ratio, target.size() * ratio);
            const QTransform toDevice = painter.deviceTransform();
            // Copying pixels unscaled matches the scaled drawing only if the slice starts and ends
            // on whole device pixels and the painter does nothing but scale by the ratio and shift
            // by whole pixels.
            const bool whole = device.toRect() == device && toDevice.type() <= QTransform::TxScale
                               && toDevice.m11() == ratio && toDevice.m22() == ratio
                               && toDevice.dx() == std::round(toDevice.dx()) && toDevice.dy() == std::round(toDevice.dy());
            const bool wide = source.width() == 1 && device.width() > 1;
            const bool tall = source.height() == 1 && device.height() > 1;
            // Equal flags mean a corner, stretched neither way, or the centre, stretched both
            // ways; these take the general route.
            if (wide == tall || !whole) {
                painter.drawImage(target, image, source);
                continue;
            }
            // A slice stretched one way repeats one column (row) of pixels. Scaling it is most of what
            // a tall card's shadow costs; a short run of the repeated pixels, copied as it is along the
            // slice, gives the same pixels for far less.
            const int run = 64;
            const QImage piece = image.copy(source.toRect());
            QImage strip(tall ? piece.width() : run, tall ? run : piece.height(), image.format());
            for (int y = 0; y < strip.height(); ++y) {
                // Reading pixels as QRgb relies on the 32-bit format piece() creates, which the
                // copy and the strip share.
                auto* line = reinterpret_cast<QRgb*>(strip.scanLine(y));
                const auto* from = reinterpret_cast<const QRgb*>(piece.constScanLine(tall ? 0 : y));
                if (tall)
                    std::copy(from, from + piece.width(), line);
                else
                    std::fill(line, line + strip.width(), from[0]);
            }
            painter.save();
            // From here one unit is one device pixel, so the strip is copied without scaling.
            painter.scale(1 / ratio, 1 / ratio);
            const QRect area = device.toRect();
            // The last part is cut to fit: a slice 221 pixels long is drawn as 64, 64, 64 and 29.
            for (int along = 0; along < (tall ? area.height() : area.width()); along += run) {
                const int length = std::min(run, (tall ? area.height() : area.width()) - along);
                const QRect part = tall ? QRect(area.left(), area.top() + along, area.width(), length)
                                        : QRect(area.left() + along, area.top(), length, area.height());
                painter.drawImage(part.topLeft(), strip, QRect(QPoint(0, 0), part.size()));
            }
            painter.restore();
        }
}

} // namespace Platform::View
