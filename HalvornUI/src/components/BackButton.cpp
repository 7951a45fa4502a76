/*
 * Draws a button made of a chevron and a label in the accent colour and runs the given action on a
 * click. sizeHint and paintEvent both measure through labelFont and symbolSide, so the space asked
 * for matches what is painted. Pressing and colour changes only repaint, while a new text size
 * also asks for a new layout.
 */
#include "HalvornUI/components/BackButton.h"
#include "HalvornUI/components/Styles.h"

#include "HalvornUI/components/Palette.h"

#include <PlatformView/FocusRing.h>
#include <PlatformView/Environment.h>
#include <PlatformView/Identity.h>
#include <PlatformView/Symbols.h>
#include <PlatformView/Typography.h>

#include <QFontMetricsF>
#include <QPainter>
#include <cmath>

namespace Halvorn::UI {

using namespace Platform::View;

namespace {

constexpr double symbolGap = 4;

} // namespace

BackButton::BackButton(const QString& id, std::function<void()> action, QWidget* parent) : QAbstractButton(parent)
{
    // Set before identify, which is handed text().
    setText(tr("Back"));
    setCursor(Qt::PointingHandCursor);
    Platform::View::setFocusRingRadius(this, 6);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    identify(this, id, text());
    // An empty std::function throws when called, so a button without an action has to be checked
    // for here.
    connect(this, &QAbstractButton::clicked, this, [action = std::move(action)] {
        if (action)
            action();
    });
    // QWidget::update has several overloads, and qOverload picks the one without arguments.
    connect(this, &QAbstractButton::pressed, this, qOverload<>(&QWidget::update));
    connect(this, &QAbstractButton::released, this, qOverload<>(&QWidget::update));
    Environment::observe<ColorScheme>(this, colorScheme, [this](const ColorScheme&) { update(); });
    Environment::observe<TypeSize>(this, typeSize, [this](const TypeSize&) {
        // The size policy is fixed, so the button takes a new size only when the layout asks for
        // the hint again.
        updateGeometry();
        update();
    });
}

QFont BackButton::labelFont() const
{
    return Platform::View::font(this, TextStyle::body);
}

double BackButton::symbolSide() const
{
    // A symbol set in a font stands a little taller than the font's capitals.
    return QFontMetricsF(labelFont()).capHeight() * 1.2;
}

QSize BackButton::sizeHint() const
{
    const QFontMetricsF metrics(labelFont());
    const double width = symbolSide() + symbolGap + metrics.horizontalAdvance(text());
    // A symbol of 12, the gap of 4 and a text of 30.3 make 46.3, which rounds up to 47 and gets
    // one more to spare.
    return {static_cast<int>(std::ceil(width)) + 1, static_cast<int>(std::ceil(std::max(metrics.height(), symbolSide())))};
}

void BackButton::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setOpacity(isDown() ? pressedOpacity : 1.0);
    const QColor colour = Palette::accent().resolved(this);
    const QFont font = labelFont();
    const double symbol = symbolSide();
    const double centre = height() / 2.0;
    // The chevron stands at the leading edge and points the way back, which turns round right to left.
    const bool rightToLeft = isRightToLeft();
    const double symbolX = rightToLeft ? width() - symbol : 0;
    Symbols::paint(painter, directionalSymbol(QStringLiteral("chevron.left"), this),
                   QRectF(symbolX, centre - symbol / 2, symbol, symbol), colour);
    painter.setFont(font);
    painter.setPen(colour);
    // The label takes what the symbol and gap leave. With a width of 48 and a symbol of 12 it runs
    // from 16 to 48, or from 0 to 32 right to left.
    const QRectF label = rightToLeft ? QRectF(0, 0, width() - symbol - symbolGap, height())
                                     : QRectF(symbol + symbolGap, 0, width() - symbol - symbolGap, height());
    painter.drawText(label, (rightToLeft ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignVCenter, text());
}

} // namespace Halvorn::UI
