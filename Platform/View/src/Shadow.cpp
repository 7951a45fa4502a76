#include "PlatformView/Shadow.h"

#include "PlatformView/Drawing.h"
#include "PlatformView/Identity.h"

#include <QEvent>
#include <QPainter>
#include <cmath>

namespace Platform::View {

ShadowLayer* ShadowLayer::attach(QWidget* target, Shape shape, std::vector<ShadowSpec> shadows)
{
    if (!target)
        return nullptr;
    return new ShadowLayer(target, std::move(shape), std::move(shadows));
}

ShadowLayer::ShadowLayer(QWidget* target, Shape shape, std::vector<ShadowSpec> shadows)
    : QWidget(target->parentWidget())
    , m_target(target)
    , m_shape(std::move(shape))
    , m_shadows(std::move(shadows))
{
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
    markDecorative(this);
    target->installEventFilter(this);
    connect(target, &QObject::destroyed, this, &QObject::deleteLater);
    Environment::observe<ColorScheme>(target, colorScheme, [this](const ColorScheme&) { update(); });
    follow();
}

void ShadowLayer::setShadows(std::vector<ShadowSpec> shadows)
{
    m_shadows = std::move(shadows);
    follow();
    update();
}

int ShadowLayer::margin() const
{
    double reach = 0;
    for (const ShadowSpec& s : m_shadows)
        reach = std::max(reach, s.radius * 3 + std::max(std::abs(s.offset.x()), std::abs(s.offset.y())));
    return static_cast<int>(std::ceil(reach)) + 1;
}

void ShadowLayer::follow()
{
    if (!m_target || !parentWidget()) {
        hide();
        return;
    }
    const int m = margin();
    setGeometry(m_target->geometry().adjusted(-m, -m, m, m));
    setVisible(!m_target->isHidden());
    stackUnder(m_target);
}

bool ShadowLayer::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_target) {
        switch (event->type()) {
        case QEvent::Move:
        case QEvent::Resize:
        case QEvent::Show:
        case QEvent::Hide:
        case QEvent::ZOrderChange:
            follow();
            break;
        case QEvent::ParentChange:
            setParent(m_target->parentWidget());
            follow();
            break;
        default:
            break;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void ShadowLayer::paintEvent(QPaintEvent*)
{
    if (!m_target)
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const int m = margin();
    const QPainterPath shape = m_shape(QRectF(m, m, m_target->width(), m_target->height()));
    const ColorScheme scheme = Environment::value(m_target.data(), colorScheme);
    // A shadow lies only outside its shape: a translucent widget (a disabled button) must not show it
    // through itself. Clipped, not cut out: the layer paints straight onto what lies behind it.
    QPainterPath outside;
    outside.addRect(QRectF(rect()));
    painter.setClipPath(outside.subtracted(shape));
    for (const ShadowSpec& s : m_shadows)
        drawShadow(painter, shape, s.color.resolved(scheme), s.radius, s.offset);
}

} // namespace Platform::View
