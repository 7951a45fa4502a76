/*
 * Gives scroll bars a thin look: a rounded translucent handle with no arrows and no groove. A
 * single proxy style is shared by the bars, and its subControlRect() supplies the handle's place
 * both for Qt's hit testing and for the painting here, so the two agree. Other controls and
 * metrics fall through to the base style.
 */
#include "PlatformView/ScrollBars.h"

#include "PlatformView/Colors.h"
#include "PlatformView/Environment.h"

#include <QAbstractScrollArea>
#include <QApplication>
#include <QPainter>
#include <QPointer>
#include <QProxyStyle>
#include <QScrollBar>
#include <QStyleOptionSlider>
#include <algorithm>

namespace Platform::View {

namespace {

class ThinScrollBarStyle final : public QProxyStyle {
public:
    int pixelMetric(PixelMetric metric, const QStyleOption* option, const QWidget* widget) const override
    {
        if (metric == PM_ScrollBarExtent)
            return thinScrollBarExtent;
        if (metric == PM_ScrollBarSliderMin)
            return 32;
        return QProxyStyle::pixelMetric(metric, option, widget);
    }

    QRect subControlRect(ComplexControl control, const QStyleOptionComplex* option, SubControl part, const QWidget* widget) const override
    {
        const auto* bar = qstyleoption_cast<const QStyleOptionSlider*>(option);
        if (control != CC_ScrollBar || !bar)
            return QProxyStyle::subControlRect(control, option, part, widget);
        const QRect r = bar->rect;
        const bool horizontal = bar->orientation == Qt::Horizontal;
        const int length = horizontal ? r.width() : r.height();
        // Widened to 64 bits because the difference of two int limits can overflow an int.
        const qint64 range = static_cast<qint64>(bar->maximum) - bar->minimum;
        int handle = length;
        if (range > 0) {
            // The handle takes the page's share of the content: length 200, range 300 and page
            // step 100 give 200 * 100 / 400 = 50.
            handle = static_cast<int>(static_cast<qint64>(length) * bar->pageStep / (range + bar->pageStep));
            // A long document would shrink the handle to a few pixels, so it is raised to the
            // minimum; the bar's length is the last word, so a very short bar never gets a handle
            // longer than itself.
            handle = std::min(length, std::max(pixelMetric(PM_ScrollBarSliderMin, option, widget), handle));
        }
        // The handle can travel only over what it leaves free. With length 200 and handle 50,
        // position 150 of 300 lands at 75.
        const int start = sliderPositionFromValue(bar->minimum, bar->maximum, bar->sliderPosition, length - handle, bar->upsideDown);
        const auto span = [&](int from, int extent) {
            return horizontal ? QRect(r.x() + from, r.y(), extent, r.height()) : QRect(r.x(), r.y() + from, r.width(), extent);
        };
        QRect result;
        switch (part) {
        case SC_ScrollBarSubLine:
        case SC_ScrollBarAddLine:
        case SC_ScrollBarFirst:
        case SC_ScrollBarLast:
            // Empty rectangles leave the arrows and end buttons no area to be clicked.
            return {};
        case SC_ScrollBarGroove:
            return r;
        case SC_ScrollBarSlider:
            result = span(start, handle);
            break;
        case SC_ScrollBarSubPage:
            // The page areas fill the rest on both sides of the handle: in the example above 0 to
            // 75 before it and 125 to 200 after it.
            result = span(0, start);
            break;
        case SC_ScrollBarAddPage:
            result = span(start + handle, length - start - handle);
            break;
        default:
            return QProxyStyle::subControlRect(control, option, part, widget);
        }
        // Positions were computed left to right; this mirrors them for right-to-left layouts.
        return visualRect(bar->direction, r, result);
    }

    void drawComplexControl(ComplexControl control, const QStyleOptionComplex* option, QPainter* painter,
                            const QWidget* widget) const override
    {
        const auto* bar = qstyleoption_cast<const QStyleOptionSlider*>(option);
        if (control != CC_ScrollBar || !bar) {
            QProxyStyle::drawComplexControl(control, option, painter, widget);
            return;
        }
        // With nothing to scroll no handle is drawn, though the bar keeps its space.
        if (bar->maximum <= bar->minimum)
            return;
        const ColorScheme scheme = widget ? Environment::value(widget, colorScheme) : ColorScheme::light;
        // The handle darkens or brightens only when it is itself hovered or pressed, not when the
        // pointer is elsewhere on the bar.
        const bool active = (bar->activeSubControls & SC_ScrollBarSlider) && (bar->state & (State_Sunken | State_MouseOver));
        QColor color = scheme == ColorScheme::dark ? QColor(Qt::white) : QColor(Qt::black);
        color.setAlphaF(active ? 0.5f : 0.3f);
        // The inset leaves 2.5 free on each side, and a radius of half the shorter side makes the
        // ends round.
        const QRectF handle = QRectF(subControlRect(control, option, SC_ScrollBarSlider, widget)).adjusted(2.5, 2.5, -2.5, -2.5);
        const double radius = std::min(handle.width(), handle.height()) / 2;
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        painter->setPen(Qt::NoPen);
        painter->setBrush(color);
        painter->drawRoundedRect(handle, radius, radius);
        painter->restore();
    }
};

// QWidget::setStyle() does not take ownership, so the application object becomes the parent. When
// it deletes the style the QPointer clears, and a later call creates a new one.
QStyle* thinStyle()
{
    static QPointer<QStyle> style;
    if (!style) {
        style = new ThinScrollBarStyle;
        if (QCoreApplication::instance())
            style->setParent(QCoreApplication::instance());
    }
    return style;
}

} // namespace

void useThinScrollBar(QScrollBar* bar)
{
    bar->setStyle(thinStyle());
    // The style paints only the handle, so Qt must not assume the bar covers its whole area, and
    // has to paint what lies behind it.
    bar->setAttribute(Qt::WA_OpaquePaintEvent, false);
    bar->setAutoFillBackground(false);
    // The handle changes its colour with the appearance.
    Environment::observe<ColorScheme>(bar, colorScheme, [bar](const ColorScheme&) { bar->update(); });
}

// Styles the bars the area has now; a bar given to it later needs its own call.
void useThinScrollBars(QAbstractScrollArea* area)
{
    useThinScrollBar(area->verticalScrollBar());
    useThinScrollBar(area->horizontalScrollBar());
}

} // namespace Platform::View
