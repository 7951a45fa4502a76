#include "HalvornUI/components/Controls.h"

#include "HalvornUI/components/Palette.h"
#include "HalvornUI/components/Styles.h"
#include "HalvornUI/components/TickButton.h"

#include <PlatformView/FocusRing.h>
#include <PlatformView/Colors.h>
#include <PlatformView/Environment.h>
#include <PlatformView/Symbols.h>
#include <PlatformView/Typography.h>

#include <QEvent>
#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>
#include <QStyle>
#include <QStyleOptionFrame>
#include <cmath>

namespace Halvorn::UI {

using namespace Platform::View;

namespace {

// The field's border: a hairline that also shows on the dark background.
QColor fieldBorder(ColorScheme scheme)
{
    return scheme == ColorScheme::dark ? QColor(255, 255, 255, 46) : QColor(0, 0, 0, 38);
}

// Fields and check boxes use the app's typeface at the body size of their environment, whenever they
// were built.
void followBodyFont(QWidget* control)
{
    const auto apply = [control] { control->setFont(Platform::View::font(control, TextStyle::body)); };
    apply();
    Environment::observe<TypeSize>(control, typeSize, [apply](const TypeSize&) { apply(); });
    Environment::observe<ColorScheme>(control, colorScheme, [control](const ColorScheme&) { control->update(); });
}

} // namespace

void takeFieldLook(QWidget* field)
{
    markOwnFocusRing(field);
    field->setAttribute(Qt::WA_MacShowFocusRect, false);
    QPalette clear = field->palette();
    clear.setColor(QPalette::Base, Qt::transparent);
    field->setPalette(clear);
    followBodyFont(field);
}

void paintFieldFrame(QPainter& painter, const QWidget* field, double radius)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    const ColorScheme scheme = Environment::value(field, colorScheme);
    const QRectF bounds = QRectF(field->rect()).adjusted(1, 1, -1, -1);
    painter.fillPath(roundedRect(bounds, radius), Palette::controlBackground().resolved(scheme));
    if (field->hasFocus()) {
        painter.restore();
        paintFocusRing(painter, field, radius + 1);
        return;
    }
    painter.setPen(QPen(fieldBorder(scheme), 1));
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(roundedRect(bounds.adjusted(0.5, 0.5, -0.5, -0.5), radius - 0.5));
    painter.restore();
}

void paintFocusRing(QPainter& painter, const QWidget* control, double cornerRadius)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(Palette::accent().resolved(control), 2));
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(roundedRect(QRectF(control->rect()).adjusted(1, 1, -1, -1), std::max(0.0, cornerRadius - 1)));
    painter.restore();
}

TextField::TextField(QWidget* parent)
    : QLineEdit(parent)
{
    setFrame(false);
    setTextMargins(8, 0, 8, 0);
    takeFieldLook(this);
    followLayoutDirection();
}

void TextField::changeEvent(QEvent* event)
{
    QLineEdit::changeEvent(event);
    if (event->type() == QEvent::LayoutDirectionChange)
        followLayoutDirection();
}

void TextField::followLayoutDirection()
{
    // Qt sets a placeholder by the direction of its own text, so an English placeholder would stand at
    // the left of a right-to-left field. The leading edge holds it, and what is typed, whatever its
    // language.
    if (layoutDirection() == Qt::RightToLeft)
        setAlignment(Qt::AlignRight | Qt::AlignAbsolute | Qt::AlignVCenter);
    else
        setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
}

QSize TextField::sizeHint() const
{
    const QSize natural = QLineEdit::sizeHint();
    const int height = std::max(minimumHeight, static_cast<int>(std::ceil(QFontMetricsF(font()).height())) + 12);
    return {natural.width() + 16, height};
}

QSize TextField::minimumSizeHint() const
{
    return {QLineEdit::minimumSizeHint().width() + 16, sizeHint().height()};
}

void TextField::paintEvent(QPaintEvent* event)
{
    {
        QPainter painter(this);
        paintFieldFrame(painter, this, cornerRadius);
    }
    QLineEdit::paintEvent(event);
}

CheckBox::CheckBox(const QString& title, QWidget* parent)
    : QCheckBox(title, parent)
{
    setFocusPolicy(Qt::TabFocus);
    setCursor(Qt::PointingHandCursor);
    markOwnFocusRing(this);
    followBodyFont(this);
}

double CheckBox::boxSide() const
{
    return std::round(QFontMetricsF(font()).ascent() * 1.05);
}

QSize CheckBox::sizeHint() const
{
    const QFontMetricsF metrics(font());
    const double width = 4 + boxSide() + 8 + metrics.horizontalAdvance(text()) + 4;
    return {static_cast<int>(std::ceil(width)), static_cast<int>(std::ceil(std::max(metrics.height(), boxSide()) + 8))};
}

bool CheckBox::hitButton(const QPoint& pos) const
{
    return rect().contains(pos);
}

void CheckBox::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const ColorScheme scheme = Environment::value(this, colorScheme);
    const double side = boxSide();
    // The box leads, its title follows it: mirrored in a right-to-left interface.
    const bool rightToLeft = layoutDirection() == Qt::RightToLeft;
    const QRectF box(rightToLeft ? width() - 4 - side : 4, (height() - side) / 2, side, side);
    const QPainterPath shape = roundedRect(box, 5);
    if (isChecked()) {
        painter.fillPath(shape, Palette::accent().resolved(scheme));
        painter.setPen(QPen(Qt::white, side * 0.14, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        painter.drawPath(tickMarkPath(box.adjusted(side * 0.2, side * 0.2, -side * 0.2, -side * 0.2)));
    } else {
        painter.fillPath(shape, Palette::controlBackground().resolved(scheme));
        painter.setPen(QPen(fieldBorder(scheme), 1));
        painter.drawPath(roundedRect(box.adjusted(0.5, 0.5, -0.5, -0.5), 4.5));
    }
    if (hasFocus()) {
        painter.setPen(QPen(Palette::accent().resolved(scheme), 2));
        painter.setBrush(Qt::NoBrush);
        painter.drawPath(roundedRect(box.adjusted(-3, -3, 3, 3), 8));
    }
    painter.setFont(font());
    painter.setPen(systemColor(SystemColor::label, scheme));
    const QRectF title = rightToLeft ? QRectF(0, 0, box.left() - 8, height()) : QRectF(box.right() + 8, 0, width() - box.right() - 8, height());
    painter.drawText(title, static_cast<int>(QStyle::visualAlignment(layoutDirection(), Qt::AlignLeading) | Qt::AlignVCenter), text());
}

DatePicker::DatePicker(QWidget* parent)
    : QDateTimeEdit(parent)
{
    setFrame(false);
    setButtonSymbols(QAbstractSpinBox::NoButtons);
    setCalendarPopup(true);
    markOwnFocusRing(lineEdit());
    takeFieldLook(this);
    keepRoomForTheCalendar();
}

// The calendar grows with the text, so the room kept for it follows the font.
void DatePicker::keepRoomForTheCalendar()
{
    const double side = QFontMetricsF(font()).ascent();
    lineEdit()->setTextMargins(8, 0, static_cast<int>(std::ceil(side)) + 10 + 8, 0);
    updateGeometry();
}

void DatePicker::changeEvent(QEvent* event)
{
    QDateTimeEdit::changeEvent(event);
    if (event->type() == QEvent::FontChange)
        keepRoomForTheCalendar();
}

QSize DatePicker::sizeHint() const
{
    // Wide enough for the date and time it shows or a wide one (and a digit more, as month names differ), its margins,
    // the two points a line edit keeps on each side and the field's border.
    const QFontMetricsF metrics(font());
    const QMargins margins = lineEdit()->textMargins();
    const QString wide = textFromDateTime(QDateTime(QDate(2000, 12, 28), QTime(20, 48)));
    const double textWidth = std::max(metrics.horizontalAdvance(text()), metrics.horizontalAdvance(wide))
                        + metrics.horizontalAdvance(QLatin1Char('0'));
    const int width = static_cast<int>(std::ceil(textWidth)) + margins.left() + margins.right() + 4 + 2;
    const int height = std::max(TextField::minimumHeight, static_cast<int>(std::ceil(metrics.height())) + 12);
    return {std::max(QDateTimeEdit::sizeHint().width() + 16, width), height};
}

void DatePicker::paintEvent(QPaintEvent*)
{
    // Qt's drop-down arrow and step buttons are left out: the field, and a calendar at its end.
    QPainter painter(this);
    paintFieldFrame(painter, this, TextField::cornerRadius);
    painter.setRenderHint(QPainter::Antialiasing);
    Symbols::paint(painter, QStringLiteral("calendar"), calendarSymbolRect(), systemColor(SystemColor::secondaryLabel).resolved(this));
}

QRectF DatePicker::calendarSymbolRect() const
{
    const double side = QFontMetricsF(font()).ascent();
    return {width() - 10 - side, (height() - side) / 2, side, side};
}

} // namespace Halvorn::UI
