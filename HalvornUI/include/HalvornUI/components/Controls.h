#pragma once

#include <QCheckBox>
#include <QDateTimeEdit>
#include <QLineEdit>

class QPainter;
class QPainterPath;

namespace Halvorn::UI {

// The ring round a control that has the keyboard focus: the accent, 2 points wide, following the
// control's shape, drawn just inside the widget's bounds.
void paintFocusRing(QPainter& painter, const QWidget* control, double cornerRadius);

// What every field of the app shares, for a Qt field that draws itself: it shows its own focus, has no
// panel of Qt's under its text and takes the body font; and its frame, the background inside a rounded
// border, or the focus ring in the border's place.
void takeFieldLook(QWidget* field);
void paintFieldFrame(QPainter& painter, const QWidget* field, double radius);

// The app's text field: body text on the control background inside a rounded border, the border
// turning into the focus ring while the field has the focus. As tall as the buttons beside it.
class TextField final : public QLineEdit {
public:
    explicit TextField(QWidget* parent = nullptr);

    static constexpr double cornerRadius = 8;
    static constexpr int minimumHeight = 34;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void changeEvent(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void followLayoutDirection();
};

// The app's check box: a rounded box filled with the accent and a white tick when checked, its title in
// body text.
class CheckBox final : public QCheckBox {
public:
    explicit CheckBox(const QString& title, QWidget* parent = nullptr);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    bool hitButton(const QPoint& pos) const override;
    void paintEvent(QPaintEvent* event) override;

private:
    double boxSide() const;
};

// The app's date and time field: the text field's look, with a calendar symbol in place of Qt's arrow
// and step buttons; the calendar still opens from it.
class DatePicker final : public QDateTimeEdit {
public:
    explicit DatePicker(QWidget* parent = nullptr);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }
    // Where the calendar symbol is drawn, in the picker's coordinates.
    QRectF calendarSymbolRect() const;

protected:
    void changeEvent(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void keepRoomForTheCalendar();
};

} // namespace Halvorn::UI
