#include "HalvornUI/components/AddButton.h"

#include "HalvornUI/components/Palette.h"

#include <PlatformView/FocusRing.h>
#include <PlatformView/Environment.h>
#include <PlatformView/Identity.h>
#include <PlatformView/ScrollBars.h>
#include <PlatformView/Shadow.h>
#include <PlatformView/Symbols.h>
#include <PlatformView/Typography.h>

#include <QFontMetricsF>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <algorithm>
#include <cmath>

namespace Halvorn::UI {

using namespace Platform::View;

namespace {

QPainterPath circle(const QRectF& bounds)
{
    QPainterPath path;
    path.addEllipse(bounds);
    return path;
}

std::vector<ShadowSpec> shadows(double opacity)
{
    // The shadow belongs to the button's picture, so it dims with it while pressed.
    const QColor black(0, 0, 0, static_cast<int>(0.2 * opacity * 255 + 0.5));
    return {{{black, black}, 4, QPointF(0, 2)}};
}

} // namespace

AddButton::AddButton(const QString& id, std::function<void()> action, QWidget* parent) : QAbstractButton(parent)
{
    setFixedSize(side, side);
    setCursor(Qt::PointingHandCursor);
    Platform::View::setFocusRingRadius(this, -1);
    identify(this, id, tr("Add a task"));
    connect(this, &QAbstractButton::clicked, this, [action = std::move(action)] {
        if (action)
            action();
    });
    m_shadow = ShadowLayer::attach(this, circle, shadows(1));
    const auto pressChanged = [this] {
        m_shadow->setShadows(shadows(isDown() ? pressedOpacity : 1));
        update();
    };
    connect(this, &QAbstractButton::pressed, this, pressChanged);
    connect(this, &QAbstractButton::released, this, pressChanged);
    Environment::observe<ColorScheme>(this, colorScheme, [this](const ColorScheme&) { update(); });
    Environment::observe<TypeSize>(this, typeSize, [this](const TypeSize&) { update(); });
}

double AddButton::symbolSide() const
{
    // A symbol set in a font stands a little taller than the font's capitals; at the largest sizes it
    // stops 8 points short of the circle's edge, which stays the same size.
    const double grown = QFontMetricsF(Platform::View::font(this, TextStyle::title2, QFont::DemiBold)).capHeight() * 1.2;
    return std::min(grown, side - 16.0);
}

void AddButton::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    // Pressed, the circle and the plus dim as one picture: drawn one over the other at a lower opacity
    // each, the circle would show through the plus.
    const double ratio = std::max(painter.device()->devicePixelRatioF(), std::abs(painter.deviceTransform().m11()));
    QImage picture((QSizeF(size()) * ratio).toSize(), QImage::Format_ARGB32_Premultiplied);
    picture.setDevicePixelRatio(ratio);
    picture.fill(Qt::transparent);
    {
        QPainter layer(&picture);
        layer.setRenderHint(QPainter::Antialiasing);
        const QRectF bounds(rect());
        layer.fillPath(circle(bounds), Palette::accent().resolved(this));
        const double symbol = symbolSide();
        const QRectF box(bounds.center().x() - symbol / 2, bounds.center().y() - symbol / 2, symbol, symbol);
        Symbols::paint(layer, QStringLiteral("plus"), box, Qt::white);
    }
    painter.setOpacity(isDown() ? pressedOpacity : 1.0);
    painter.drawImage(QPointF(0, 0), picture);
}

AddButtonRoom::AddButtonRoom(int margin, QWidget* parent) : QWidget(parent), m_margin(margin)
{
    constexpr int air = 8;
    setFixedHeight(AddButton::side + margin + air);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    markDecorative(this);
}

bool AddButtonRoom::fitsBeside(int width, int columnWidth, int inset, int margin)
{
    // A scroll bar may stand at the trailing edge too.
    const int beside = (width - std::min(width, columnWidth)) / 2 + inset - thinScrollBarExtent;
    return beside >= AddButton::side + 2 * margin;
}

void AddButtonRoom::follow(int width, int columnWidth, int inset)
{
    const bool needed = !fitsBeside(width, columnWidth, inset, m_margin);
    if (isVisibleTo(parentWidget()) != needed)
        setVisible(needed);
}

} // namespace Halvorn::UI
