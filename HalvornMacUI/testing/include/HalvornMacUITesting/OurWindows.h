#pragma once

#include <PlatformDesktop/Windows.h>

#include <QApplication>
#include <QList>
#include <QPointer>
#include <QWidget>

namespace Halvorn::Testing {

// Deletes every top-level window that carries one of the application's identifiers, and no other (the
// test harness's, Qt's own). A window takes its own top-level children (menus, popups) with it, so
// only those still alive are deleted.
inline void deleteOurWindows()
{
    QList<QPointer<QWidget>> windows;
    for (QWidget* window : QApplication::topLevelWidgets())
        if (!Platform::Desktop::windowId(window).isEmpty())
            windows.push_back(window);
    for (const QPointer<QWidget>& window : windows)
        delete window.data();
}

} // namespace Halvorn::Testing
