#include "PlatformView/Rendering.h"

#include <QApplication>
#include <QBuffer>
#include <QLayout>
#include <QPainter>

namespace Platform::View {

QImage renderWidget(QWidget* widget, QSize size, ColorScheme scheme, double devicePixelRatio)
{
    if (!widget || size.isEmpty() || devicePixelRatio <= 0)
        return {};
    Environment::set(widget, colorScheme, scheme);
    widget->setAttribute(Qt::WA_DontShowOnScreen);
    widget->resize(size);
    widget->show();
    // Layouts and style changes settle over posted events; a few turns let nested layouts follow.
    for (int turn = 0; turn < 3; ++turn) {
        if (widget->layout())
            widget->layout()->activate();
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
    }
    widget->resize(size);
    QImage image((QSizeF(size) * devicePixelRatio).toSize(), QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(devicePixelRatio);
    image.fill(systemColor(SystemColor::windowBackground, scheme));
    {
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        // The widgets paint through this painter, not through painters of their own begun on them,
        // which take the widget's direction: give it the direction they would have on screen.
        painter.setLayoutDirection(widget->layoutDirection());
        widget->render(&painter, QPoint(), QRegion(), QWidget::DrawChildren);
    }
    return image;
}

QByteArray renderPng(QWidget* widget, QSize size, ColorScheme scheme, double devicePixelRatio)
{
    const QImage image = renderWidget(widget, size, scheme, devicePixelRatio);
    if (image.isNull())
        return {};
    QByteArray data;
    QBuffer buffer(&data);
    buffer.open(QIODevice::WriteOnly);
    if (!image.save(&buffer, "PNG"))
        return {};
    return data;
}

} // namespace Platform::View
