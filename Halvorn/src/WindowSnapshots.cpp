/*
 * Takes one picture per window id, started by an event filter on the whole application. A show
 * event marks the id as done and starts a countdown of event loop turns, after which the window is
 * drawn and written as a PNG.
 */
#include "HalvornShell/WindowSnapshots.h"

#include <PlatformDesktop/Windows.h>

#include <QApplication>
#include <QBuffer>
#include <QDir>
#include <QEvent>
#include <QImage>
#include <QPixmap>
#include <QPointer>
#include <QSaveFile>
#include <QTimer>
#include <QWidget>

#include <cstdio>

namespace Halvorn {

namespace {
// Turns of the event loop after the show before the picture is taken: the posted layout requests
// and the first paint settle within them.
constexpr int snapshotSettleTurns = 3;
} // namespace

WindowSnapshots::WindowSnapshots(QString folder, QObject* parent) : QObject(parent), m_folder(std::move(folder))
{
    // QSaveFile does not create missing folders, so the folder is made before the first picture.
    QDir().mkpath(m_folder);
    qApp->installEventFilter(this);
}

bool WindowSnapshots::save(QWidget* window, const QString& path)
{
    const QImage image = window->grab().toImage();
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    if (!image.save(&file, "PNG")) {
        // Drops the partly written data, so an earlier picture at this path stays as it was.
        file.cancelWriting();
        return false;
    }
    return file.commit();
}

bool WindowSnapshots::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::Show && watched->isWidgetType()) {
        auto* widget = static_cast<QWidget*>(watched);
        const QString id = Platform::Desktop::windowId(widget);
        if (widget->isWindow() && !id.isEmpty() && !m_done.contains(id)) {
            // Marked at the show, not after the save, so showing the window again during the
            // countdown or later starts no second picture.
            m_done.insert(id);
            snapshotLater(widget, snapshotSettleTurns);
        }
    }
    // The base class answers false, so the event still reaches its window.
    return QObject::eventFilter(watched, event);
}

void WindowSnapshots::snapshotLater(QWidget* window, int turns)
{
    // Each call waits one turn: 3, 2, then the save at 1. The QPointer covers a window deleted in
    // between, which then gets no picture.
    QTimer::singleShot(0, this, [this, guard = QPointer<QWidget>(window), turns] {
        if (!guard)
            return;
        if (turns > 1) {
            snapshotLater(guard, turns - 1);
            return;
        }
        const QString path = QDir(m_folder).filePath(Platform::Desktop::windowId(guard) + QStringLiteral(".png"));
        if (save(guard, path)) {
            std::fprintf(stderr, "Halvorn: saved %s\n", qPrintable(path));
            emit saved(path);
        } else {
            std::fprintf(stderr, "Halvorn: could not save %s\n", qPrintable(path));
        }
    });
}

} // namespace Halvorn
