#pragma once

#include <QColor>
#include <QImage>
#include <QRect>
#include <QWidget>

namespace Halvorn::UI::Testing {

// Where a widget lies in a picture of `root` rendered at `ratio` (the harness renders at 2).
inline QRect boxIn(const QWidget* root, const QWidget* widget, int ratio = 2)
{
    return {widget->mapTo(root, QPoint(0, 0)) * ratio, widget->size() * ratio};
}

// The most saturated pixel in a box: the colour of a tinted symbol or text, whatever its antialiasing.
inline QColor mostSaturated(const QImage& image, const QRect& box)
{
    QColor best;
    for (int y = box.top(); y <= box.bottom(); ++y)
        for (int x = box.left(); x <= box.right(); ++x) {
            const QColor c = image.pixelColor(x, y);
            if (!best.isValid() || c.hsvSaturation() > best.hsvSaturation())
                best = c;
        }
    return best;
}

} // namespace Halvorn::UI::Testing
