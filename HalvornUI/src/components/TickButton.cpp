/*
 * Draws and animates a round tick button. setAppearance turns a change of state into targets for
 * several animated values, and paintEvent draws fill, ring and check from whatever those values
 * hold at that moment. Layout hint, click area and painting all start from diameter(), which
 * scales the base size by the type size in the environment, so they grow together.
 */
#include "HalvornUI/components/TickButton.h"

#include "HalvornUI/components/Palette.h"
#include "HalvornUI/effects/RewardFeedback.h"

#include <PlatformView/FocusRing.h>
#include <PlatformView/Identity.h>
#include <PlatformView/Typography.h>
#include <PlatformView/UiScheduler.h>

#include <QPainter>
#include <cmath>

namespace Halvorn::UI {

using namespace Platform::View;

// The three corners are fractions of the rectangle, so the mark scales with it. In a 100 by 100
// box at the origin it runs from (12, 55) down to (40, 82) and up to (92, 18).
QPainterPath tickMarkPath(const QRectF& r)
{
    QPainterPath path;
    path.moveTo(r.left() + 0.12 * r.width(), r.top() + 0.55 * r.height());
    path.lineTo(r.left() + 0.40 * r.width(), r.top() + 0.82 * r.height());
    path.lineTo(r.left() + 0.92 * r.width(), r.top() + 0.18 * r.height());
    return path;
}

namespace {

// The first `fraction` of a path's length, so the check is drawn along its path, not faded in.
QPainterPath trimmed(const QPainterPath& path, double fraction)
{
    QPainterPath result;
    if (fraction <= 0 || path.elementCount() == 0)
        return result;
    const double total = path.length();
    double remaining = total * std::min(fraction, 1.0);
    QPointF previous = path.elementAt(0);
    result.moveTo(previous);
    // Takes each element as the end of a straight line, so it suits paths without curves. With
    // segments of 10 and 30 and a fraction of 0.5, 20 is to be drawn: the first segment goes in
    // whole and the second is cut at 10/30 of its way.
    for (int i = 1; i < path.elementCount() && remaining > 0; ++i) {
        const QPointF next = path.elementAt(i);
        const double length = std::hypot(next.x() - previous.x(), next.y() - previous.y());
        // A segment of length 0 lands here, so the division below never has 0 under it.
        if (length <= remaining) {
            result.lineTo(next);
            remaining -= length;
        } else {
            result.lineTo(previous + (next - previous) * (remaining / length));
            remaining = 0;
        }
        previous = next;
    }
    return result;
}


} // namespace

// The animated values start at rest for the given appearance, so a button made as done has its
// check from the start and does not pop.
TickButton::TickButton(Appearance appearance, const QString& label, const QString& identifier, double size, QWidget* parent)
    : QAbstractButton(parent)
    , m_appearance(appearance)
    , m_size(size)
    , m_fill(this, appearance == Appearance::done ? 1 : 0)
    , m_urgent(this, appearance == Appearance::urgent ? 1 : 0)
    , m_ring(this, appearance == Appearance::done ? 0 : 1)
    , m_check(this, appearance == Appearance::done ? 1 : 0)
    , m_pop(this, 1)
    , m_press(this, 1)
    , m_scheduler(sharedUiScheduler())
{
    Platform::View::setFocusRingRadius(this, -1);
    identify(this, identifier, label);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setCursor(Qt::PointingHandCursor);
    Environment::observe<ColorScheme>(this, colorScheme, [this](const ColorScheme&) { update(); });
    Environment::observe<TypeSize>(this, typeSize, [this](const TypeSize&) { updateGeometry(); update(); });
    connect(this, &QAbstractButton::pressed, this, [this] {
        // Without full motion the target stays at 1.0, so holding the button does not shrink the
        // disc.
        m_press.animateTo(motionMode(this) == MotionMode::full ? 0.86 : 1.0, Animation::curve(easeOut, 0.12));
    });
    connect(this, &QAbstractButton::released, this, [this] { m_press.animateTo(1.0, Animation::curve(easeOut, 0.12)); });
}

TickButton::~TickButton()
{
    // A pending reset uses m_pop through this, so it is called off before the members are
    // destroyed.
    for (const auto token : m_popResets)
        m_scheduler->cancel(token);
}

double TickButton::diameter() const
{
    return m_size * scaleFactor(Environment::value(this, typeSize));
}

QSize TickButton::sizeHint() const
{
    // Room for the pop: the disc grows to 1.2 times its size and must not be clipped.
    const int side = static_cast<int>(std::ceil(diameter() * 1.2));
    return {side, side};
}

void TickButton::setAppearance(Appearance appearance)
{
    // Setting the same appearance again starts nothing, so a repeated call cannot cause a second
    // pop.
    if (appearance == m_appearance)
        return;
    const Appearance old = m_appearance;
    m_appearance = appearance;
    const MotionMode mode = motionMode(this);
    const Animation look = animationFor(mode, Animation::curve(easeOut, 0.12));
    const bool done = appearance == Appearance::done;
    m_fill.animateTo(done ? 1 : 0, look);
    m_ring.animateTo(done ? 0 : 1, look);
    // On the way to done the urgency is left as it was, so an urgent ring fades out in its own
    // colour instead of shifting to the plain one first.
    if (appearance != Appearance::done)
        m_urgent.animateTo(appearance == Appearance::urgent ? 1 : 0, look);
    // The check moves only on the way into or out of done. A change between two looks that are not
    // done just recolours the ring.
    if (done != (old == Appearance::done))
        m_check.animateTo(done ? 1 : 0, animationFor(mode, Animation::curve(easeOut, 0.25, 0.12)));
    if (done && old != Appearance::done && mode == MotionMode::full) {
        m_pop.animateTo(1.2, Animation::curve(easeOut, 0.15));
        // Each pop ends by springing back to 1, whatever else happened meanwhile.
        m_popResets.push_back(m_scheduler->after(0.15, this, [this] { m_pop.animateTo(1.0, Animation::spring({0.3, 0.65})); }));
    }
}

// Only the disc takes clicks, not the corners or the margin kept for the pop. The radius leaves
// out the pop and press scale, so the target holds still while the disc moves.
bool TickButton::hitButton(const QPoint& pos) const
{
    const QPointF centre = QRectF(rect()).center();
    const double radius = diameter() / 2;
    // Half a pixel is added to measure from the pixel's middle. In a 24 by 24 widget with a
    // diameter of 20, pixel (12, 2) lies (0.5, -9.5) from the centre; that gives 90.5 against 100,
    // a hit.
    const QPointF d = QPointF(pos) + QPointF(0.5, 0.5) - centre;
    return d.x() * d.x() + d.y() * d.y() <= radius * radius;
}

void TickButton::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const ColorScheme scheme = Environment::value(this, colorScheme);
    const double side = diameter();
    const QPointF centre = QRectF(rect()).center();
    painter.translate(centre);
    // The origin is now the centre, so the disc scales in place. The two factors multiply: a full
    // pop of 1.2 on a disc held at 0.86 gives 1.032.
    const double scale = m_pop.value() * m_press.value();
    painter.scale(scale, scale);
    const QRectF disc(-side / 2, -side / 2, side, side);

    if (m_fill.value() > 0) {
        QColor fill = Palette::done().resolved(scheme);
        fill.setAlphaF(static_cast<float>(std::clamp(m_fill.value(), 0.0, 1.0)));
        painter.setPen(Qt::NoPen);
        painter.setBrush(fill);
        painter.drawEllipse(disc);
    }
    if (m_ring.value() > 0) {
        QColor ring = mixColors(systemColor(SystemColor::tertiaryLabel, scheme), Palette::urgent().resolved(scheme), m_urgent.value());
        // The fade multiplies the colour's own alpha, so a translucent ring colour stays
        // translucent when the ring is fully shown.
        ring.setAlphaF(static_cast<float>(ring.alphaF() * std::clamp(m_ring.value(), 0.0, 1.0)));
        painter.setPen(QPen(ring, 1.7, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin));
        painter.setBrush(Qt::NoBrush);
        // Half the pen width of 1.7 comes off each side, so the outer edge of the stroke meets the
        // edge of the filled disc.
        painter.drawEllipse(disc.adjusted(0.85, 0.85, -0.85, -0.85));
    }
    if (m_check.value() > 0) {
        const double markSide = side * 0.54;
        const QPainterPath mark = trimmed(tickMarkPath(QRectF(-markSide / 2, -markSide / 2, markSide, markSide)), m_check.value());
        painter.setPen(QPen(Qt::white, side * 0.16, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        painter.setBrush(Qt::NoBrush);
        painter.drawPath(mark);
    }
}

} // namespace Halvorn::UI
