#pragma once

#include <QAccessible>
#include <QString>

class QWidget;

namespace Platform::View {

// Names a control for automation and screen readers: the identifier goes on the real control (its
// objectName, what the harness and accessibility tools look up), the label is what a screen reader
// says. An empty label leaves the accessible name alone.
void identify(QWidget* control, const QString& identifier, const QString& label = {});

// Makes a widget and everything in it one element for screen readers, read as one: its children are
// no longer exposed, its role is `role` and its name, unless one is set, joins the names of its
// visible texts in the order they were added, separated by ", ". Call it before the widget is first
// shown or asked about.
void combineAccessibility(QWidget* widget, QAccessible::Role role = QAccessible::StaticText);
bool isCombined(const QWidget* widget);
// What a combined widget is read as.
QString combinedText(const QWidget* widget);

// Screen readers see the application's windows made of plain widgets as windows (dialogs where they
// are dialogs), not as panes, and its open menus among the application's children. Turned on once for
// the whole application, after it is made.
void exposeWindowsAndMenus();

// Marks a widget as decoration: screen readers and the harness skip it.
void markDecorative(QWidget* widget);
bool isDecorative(const QWidget* widget);

// A widget that is on its way out (playing its removal transition): it takes no input and the
// harness no longer finds it.
void markLeaving(QWidget* widget);
bool isLeaving(const QWidget* widget);

} // namespace Platform::View
