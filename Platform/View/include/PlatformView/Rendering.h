#pragma once

#include <PlatformView/Colors.h>

#include <QByteArray>
#include <QImage>
#include <QWidget>

namespace Platform::View {

// Draws a widget into an image without showing it on screen: the widget gets the colour scheme in its
// environment, the given size, a few turns of the event loop to lay itself out, and is painted at the
// pixel ratio (1 for pictures compared by pixel, 2 for pictures people look at). A null image when the
// size is empty.
QImage renderWidget(QWidget* widget, QSize size, ColorScheme scheme, double devicePixelRatio = 1.0);

// The same, encoded as PNG; empty when no image could be made or encoded.
QByteArray renderPng(QWidget* widget, QSize size, ColorScheme scheme, double devicePixelRatio = 1.0);

} // namespace Platform::View
