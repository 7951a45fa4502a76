#pragma once

#include <PlatformView/Colors.h>

#include <QImage>
#include <QPainterPath>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <optional>
#include <vector>

namespace Platform::View {

// One shadow of a shape: its colour per appearance, blur radius (standard deviation) and offset.
struct ShadowSpec {
    DynamicColor color;
    double radius;
    QPointF offset;
};

// Marks a widget that paints a surface of its own (a card, a screen's background): shadows of widgets
// inside it lie on it, not on what is behind it.
void markShadowSurface(QWidget* widget);
// The surface a widget lies on: its nearest marked ancestor, the content of the scroll area it is in,
// or its window; null for a widget without a parent.
QWidget* surfaceOf(const QWidget* widget);

// A layer drawn for a target widget on the target's surface, over or under it: it follows the target
// wherever it moves, and moves along to the new surface when the target or a widget between changes
// parent. It takes no input and is invisible to accessibility and the harness.
class SurfaceLayer : public QWidget {
public:
    QWidget* target() const { return m_target; }

protected:
    explicit SurfaceLayer(QWidget* target);
    // Places the layer on the target's surface, `margin` beyond the target on every side, shown while
    // the target would show there. Gives the surface; without one the layer waits hidden on its own, so
    // no old surface takes it along when that goes.
    QWidget* placeAround(int margin);
    // Runs whenever the target or a widget between it and its surface moves, is resized, shows, hides,
    // restacks or changes parent.
    virtual void follow() = 0;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void watchPath();

    QPointer<QWidget> m_target;
    std::vector<QPointer<QWidget>> m_watched;
};

// Draws shadows of a widget's shape outside the widget's own bounds, as a layer under it that follows
// its geometry and visibility; layout stays untouched, as shadows do not take space. The layer lies in
// the nearest surface the widget sits on (a marked surface, the content of a scroll area, or the
// window), so the containers between, which draw nothing, do not cut the shadow off at their edges.
// The layer takes no input and is invisible to accessibility and the harness.
class ShadowLayer final : public SurfaceLayer {
public:
    using Shape = std::function<QPainterPath(const QRectF& bounds)>;

    // Attaches to target; the layer moves to whatever parent the target gets and goes with it.
    static ShadowLayer* attach(QWidget* target, Shape shape, std::vector<ShadowSpec> shadows);

    void setShadows(std::vector<ShadowSpec> shadows);
    const std::vector<ShadowSpec>& shadows() const { return m_shadows; }
    // For shapes whose edges run straight between corners of at most `cornerRadius` (rounded
    // rectangles): the shadows are blurred once for a small copy of the shape and their straight
    // middle stretched to the target's size, so a tall card costs what a short one does.
    void setStretchable(double cornerRadius);

protected:
    void follow() override;
    void paintEvent(QPaintEvent* event) override;

private:
    ShadowLayer(QWidget* target, Shape shape, std::vector<ShadowSpec> shadows);
    int margin() const;
    // The shadows of the shape at `core` size (the target's, or the small stand-in when stretchable),
    // with the shape itself left clear; kept until the size, appearance or pixel ratio changes.
    const QImage& piece(QSize core, double ratio, ColorScheme scheme);

    Shape m_shape;
    std::vector<ShadowSpec> m_shadows;
    std::optional<double> m_stretchCorner;
    QImage m_piece;
    QSize m_pieceCore;
    double m_pieceRatio = 0;
    std::optional<ColorScheme> m_pieceScheme;
};

} // namespace Platform::View
