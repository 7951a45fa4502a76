#pragma once

#include <QWidget>

namespace Halvorn::UI {

// The square application icon: the accent colour edge to edge with the brand mark in white over
// 73 % of the side, centred.
class AppIconView final : public QWidget {
public:
    explicit AppIconView(double size, QWidget* parent = nullptr);

    double side() const { return m_size; }
    QSize sizeHint() const override;
    // Paints the icon into any square, for window and desktop icons.
    static void paint(QPainter& painter, const QRectF& square, const QColor& accent);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    double m_size;
};

} // namespace Halvorn::UI
