#pragma once

#include <QString>
#include <QWidget>

namespace Platform::View {

// Names a control for automation and screen readers: the identifier goes on the real control (its
// objectName, what the harness and accessibility tools look up), the label is what a screen reader
// says. An empty label leaves the accessible name alone.
void identify(QWidget* control, const QString& identifier, const QString& label = {});

// Marks a widget as decoration: screen readers and the harness skip it.
void markDecorative(QWidget* widget);
bool isDecorative(const QWidget* widget);

// A widget that is on its way out (playing its removal transition): it takes no input and the
// harness no longer finds it.
void markLeaving(QWidget* widget);
bool isLeaving(const QWidget* widget);

} // namespace Platform::View
