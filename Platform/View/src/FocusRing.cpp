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
            delete current().data();
            const bool keyboard = reason != Qt::MouseFocusReason && reason != Qt::PopupFocusReason;
            if (keyboard && !widget->property(ownProperty).toBool() && !widget->isWindow())
                current() = new FocusRingLayer(widget);
        } else if (event->type() == QEvent::FocusOut) {
            if (current() && current()->control() == widget && static_cast<QFocusEvent*>(event)->reason() != Qt::PopupFocusReason)
                delete current().data();
        }
        return false;
    }
};

} // namespace

void showFocusRings(DynamicColor color)
{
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
    : QWidget(surfaceOf(control))
    , m_control(control)
{
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
    markDecorative(this);
    connect(control, &QObject::destroyed, this, &QObject::deleteLater);
    watchPath();
    follow();
}

QRectF FocusRingLayer::ringRect(const QWidget* control)
{
    const double out = gap + width / 2;
    return QRectF(control->rect()).adjusted(-out, -out, out, out);
}

double FocusRingLayer::ringRadius(const QWidget* control)
{
    const QVariant set = control->property(radiusProperty);
    const double radius = set.isValid() ? set.toDouble() : 6;
    const QRectF ring = ringRect(control);
    if (radius < 0)
        return std::min(ring.width(), ring.height()) / 2;
    return radius + gap + width / 2;
}

void FocusRingLayer::watchPath()
{
    for (const QPointer<QWidget>& watched : m_watched) {
        if (watched)
            watched->removeEventFilter(this);
    }
    m_watched.clear();
    if (!m_control)
        return;
    QWidget* surface = surfaceOf(m_control);
    for (QWidget* w = m_control; w; w = w->parentWidget()) {
        w->installEventFilter(this);
        m_watched.emplace_back(w);
        if (w == surface)
            break;
    }
}

void FocusRingLayer::follow()
{
    QWidget* surface = m_control ? surfaceOf(m_control) : nullptr;
    if (!surface) {
        hide();
        return;
    }
    if (surface != parentWidget()) {
        setParent(surface);
        watchPath();
    }
    const int margin = static_cast<int>(std::ceil(gap + width)) + 1;
    setGeometry(QRect(m_control->mapTo(surface, QPoint(0, 0)), m_control->size()).adjusted(-margin, -margin, margin, margin));
    setVisible(m_control->isVisibleTo(surface));
    raise();
}

bool FocusRingLayer::eventFilter(QObject* watched, QEvent* event)
{
    switch (event->type()) {
    case QEvent::Move:
    case QEvent::Resize:
    case QEvent::Show:
    case QEvent::Hide:
        follow();
        break;
    case QEvent::ParentChange:
        watchPath();
        follow();
        break;
    default:
        break;
    }
    return QWidget::eventFilter(watched, event);
}

void FocusRingLayer::paintEvent(QPaintEvent*)
{
    if (!m_control)
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const int margin = static_cast<int>(std::ceil(gap + width)) + 1;
    const QRectF ring = ringRect(m_control).translated(margin, margin);
    const double radius = ringRadius(m_control);
    painter.setPen(QPen(ringColor().resolved(m_control.data()), width));
    painter.setBrush(Qt::NoBrush);
    painter.drawRoundedRect(ring, radius, radius);
}

} // namespace Platform::View
