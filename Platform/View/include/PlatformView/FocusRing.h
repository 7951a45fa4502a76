#pragma once

#include <PlatformView/Colors.h>
#include <PlatformView/Shadow.h>

#include <QPointer>
#include <QWidget>
#include <vector>

namespace Platform::View {

// The ring round the control that has the keyboard focus: in the given colour, 2 points wide, outside
// the control, following its shape (a rounded rectangle with the control's focus corner radius, or a
// capsule). Shown when the focus came from the keyboard or the program, not from a click; controls that
// show their focus themselves (text fields) are left alone. Turned on once for the whole application.
void showFocusRings(DynamicColor color);

// The corner radius of a control's ring; a negative radius makes it a capsule (a circle when square).
void setFocusRingRadius(QWidget* control, double radius);
// Marks a control that draws its own focus state.
void markOwnFocusRing(QWidget* control);

// The ring over a control, in the control's surface above it; follows the control while it moves.
class FocusRingLayer final : public SurfaceLayer {
public:
    explicit FocusRingLayer(QWidget* control);

    QWidget* control() const { return target(); }
    static constexpr double gap = 1;
    static constexpr double width = 2;
    // The ring's outline in the control's coordinates.
    static QRectF ringRect(const QWidget* control);
    static double ringRadius(const QWidget* control);

protected:
    void follow() override;
    void paintEvent(QPaintEvent* event) override;
};

// The layer showing now, if any.
FocusRingLayer* currentFocusRing();

} // namespace Platform::View
