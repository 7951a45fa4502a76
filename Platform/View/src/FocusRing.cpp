/*
 * Draws a ring around the widget that takes the focus, unless a mouse click or a popup gave it. An
 * event filter on the application ends the old ring at each FocusIn and, where the widget
 * qualifies, makes a new FocusRingLayer; FocusOut takes the ring down. The filter keeps its one
 * ring in a shared guarded pointer, which reads null once the layer is gone.
 */
#include "PlatformView/FocusRing.h"

#include "PlatformView/Colors.h"
#include "PlatformView/Environment.h"
#include "PlatformView/Identity.h"
#include "PlatformView/Shadow.h"

#include <QApplication>
#include <QFocusEvent>
#include <QPainter>
#include <QPainterPath>
#include <algorithm>
#include <cmath>

namespace Platform::View {

namespace {

const char* const radiusProperty = "platformViewFocusRingRadius";
const char* const ownProperty = "platformViewOwnFocusRing";

DynamicColor& ringColor()
{
    static DynamicColor color{QColor(Qt::blue), QColor(Qt::blue)};
    return color;
}

QPointer<FocusRingLayer>& current()
{
    static QPointer<FocusRingLayer> layer;
    return layer;
}

class FocusWatch final : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (!watched->isWidgetType())
            return false;
        auto* widget = static_cast<QWidget*>(watched);
        if (event->type() == QEvent::FocusIn) {
            const Qt::FocusReason reason = static_cast<QFocusEvent*>(event)->reason();
            // The guarded pointer goes null with the delete, so a widget that gets no ring leaves
            // none behind.
            delete current().data();
            const bool keyboard = reason != Qt::MouseFocusReason && reason != Qt::PopupFocusReason;
            if (keyboard && !widget->property(ownProperty).toBool() && !widget->isWindow())
                current() = new FocusRingLayer(widget);
        } else if (event->type() == QEvent::FocusOut) {
            // A popup taking the focus, such as a menu opened from the control, leaves the ring
            // up.
            if (current() && current()->control() == widget && static_cast<QFocusEvent*>(event)->reason() != Qt::PopupFocusReason)
                delete current().data();
        }
        return false;
    }
};

} // namespace

void showFocusRings(DynamicColor color)
{
    // Set ahead of the early return, so a later call still changes the colour though the filter is
    // installed once.
    ringColor() = color;
    static QPointer<QObject> watch;
    if (watch || !QCoreApplication::instance())
        return;
    watch = new FocusWatch(QCoreApplication::instance());
    QCoreApplication::instance()->installEventFilter(watch);
}

void setFocusRingRadius(QWidget* control, double radius)
{
    control->setProperty(radiusProperty, radius);
}

void markOwnFocusRing(QWidget* control)
{
    control->setProperty(ownProperty, true);
}

FocusRingLayer* currentFocusRing()
{
    return current().data();
}

FocusRingLayer::FocusRingLayer(QWidget* control)
    : SurfaceLayer(control)
{
    follow();
}

QRectF FocusRingLayer::ringRect(const QWidget* control)
{
    // The pen is centred on its path: going half its width further out keeps the whole gap clear.
    const double out = gap + width / 2;
    return QRectF(control->rect()).adjusted(-out, -out, out, out);
}

double FocusRingLayer::ringRadius(const QWidget* control)
{
    const QVariant set = control->property(radiusProperty);
    const double radius = set.isValid() ? set.toDouble() : 6;
    const QRectF ring = ringRect(control);
    // A negative radius asks for fully rounded ends: a ring of 40 by 20 gets 10.
    if (radius < 0)
        return std::min(ring.width(), ring.height()) / 2;
    return radius + gap + width / 2;
}

void FocusRingLayer::follow()
{
    if (placeAround(static_cast<int>(std::ceil(gap + width)) + 1))
        raise();
}

void FocusRingLayer::paintEvent(QPaintEvent*)
{
    if (!control())
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Has to equal the margin in follow(), as it shifts the ring from the control's coordinates to
    // the layer's.
    const int margin = static_cast<int>(std::ceil(gap + width)) + 1;
    const QRectF ring = ringRect(control()).translated(margin, margin);
    const double radius = ringRadius(control());
    painter.setPen(QPen(ringColor().resolved(control()), width));
    painter.setBrush(Qt::NoBrush);
    painter.drawRoundedRect(ring, radius, radius);
}

} // namespace Platform::View
