#include "PlatformDesktop/Windows.h"

#include <QApplication>
#include <QEvent>
#include <QPointer>
#include <QScreen>
#include <QWidget>

#include <algorithm>

namespace Platform::Desktop {

namespace {

constexpr const char* idProperty = "platformDesktopWindowId";

// The frame the window manager draws round the window, as far as it is known: none before it shows.
QMargins frameOf(const QWidget* window)
{
    const QRect frame = window->frameGeometry();
    const QRect inner = window->geometry();
    return {std::max(0, inner.left() - frame.left()), std::max(0, inner.top() - frame.top()),
            std::max(0, frame.right() - inner.right()), std::max(0, frame.bottom() - inner.bottom())};
}

QRect roomFor(const QWidget* window)
{
    const QScreen* screen = window->screen() ? window->screen() : QGuiApplication::primaryScreen();
    return screen ? screen->availableGeometry() : QRect();
}

// Moves and shrinks the window, frame counted, into the room; a window already inside stays as it is.
// A minimum the room cannot hold gives way to it (a small screen, a panel's strut and a title bar can
// leave less than a window's usual minimum): a window running past the screen's edge would hide its
// title bar or the controls at its foot.
void fitInto(QWidget* window, const QRect& room)
{
    if (room.isEmpty())
        return;
    const QMargins frame = frameOf(window);
    const QSize most = room.size().shrunkBy(frame);
    if (const QSize least = window->minimumSize().boundedTo(most); least != window->minimumSize())
        window->setMinimumSize(least);
    const QSize size = window->size().boundedTo(most).expandedTo(window->minimumSize());
    if (size != window->size())
        window->resize(size);
    const QSize outer = size.grownBy(frame);
    QPoint at = window->pos();
    at.setX(std::clamp(at.x(), room.left(), std::max(room.left(), room.right() + 1 - outer.width())));
    at.setY(std::clamp(at.y(), room.top(), std::max(room.top(), room.bottom() + 1 - outer.height())));
    if (at != window->pos())
        window->move(at);
}

// Fits the window again whenever it shows or the window manager moves it, until its frame is known:
// only then does the fit count the frame's room. It leaves the window alone from then on, so that the
// user may move it where they like.
class KeepInsideUntilFramed final : public QObject {
public:
    explicit KeepInsideUntilFramed(QWidget* window) : QObject(window), m_window(window) { window->installEventFilter(this); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched == m_window && (event->type() == QEvent::Show || event->type() == QEvent::Move)) {
            fitInto(m_window, roomFor(m_window));
            if (!frameOf(m_window).isNull())
                deleteLater();
        }
        return false;
    }

private:
    QWidget* m_window;
};

} // namespace

void placeInsideScreen(QWidget* window, QSize preferred, std::optional<QRect> last)
{
    if (!window)
        return;
    const QRect room = roomFor(window);
    if (last && !last->isEmpty() && (room.isEmpty() || room.contains(*last))) {
        window->resize(last->size().expandedTo(window->minimumSize()));
        window->move(last->topLeft());
    } else {
        const QSize size = (room.isEmpty() ? preferred : preferred.boundedTo(room.size())).expandedTo(window->minimumSize());
        window->resize(size);
        if (!room.isEmpty())
            window->move(room.left() + std::max(0, (room.width() - size.width()) / 2),
                         room.top() + std::max(0, (room.height() - size.height()) / 2));
    }
    if (!room.isEmpty())
        fitInto(window, room);
    new KeepInsideUntilFramed(window);
}

QRect placement(const QWidget* window)
{
    return window ? QRect(window->pos(), window->size()) : QRect();
}

void setWindowId(QWidget* window, const QString& id)
{
    window->setProperty(idProperty, id);
}

QString windowId(const QWidget* window)
{
    return window ? window->property(idProperty).toString() : QString();
}

bool windowIdMatches(const QString& actual, const QString& wanted)
{
    if (wanted.isEmpty() || actual.isEmpty())
        return false;
    return actual == wanted || (actual.startsWith(wanted) && actual.size() > wanted.size() && actual[wanted.size()] == u'-');
}

QWidget* findWindow(const QString& wanted, bool visibleOnly)
{
    for (QWidget* window : QApplication::topLevelWidgets()) {
        if ((!visibleOnly || window->isVisible()) && windowIdMatches(windowId(window), wanted))
            return window;
    }
    return nullptr;
}

void bringToFront(QWidget* window)
{
    if (!window)
        return;
    // show() leaves a minimised window where it is; asking for it means seeing it again.
    if (window->isMinimized())
        window->setWindowState(window->windowState() & ~Qt::WindowMinimized);
    window->show();
    window->raise();
    window->activateWindow();
}

WindowEvents& WindowEvents::instance()
{
    static auto* events = new WindowEvents;
    return *events;
}

WindowEvents::WindowEvents()
{
    qApp->installEventFilter(this);
}

bool WindowEvents::eventFilter(QObject* watched, QEvent* event)
{
    const QEvent::Type type = event->type();
    if (type != QEvent::WindowActivate && type != QEvent::Close && type != QEvent::Hide)
        return false;
    auto* widget = qobject_cast<QWidget*>(watched);
    if (!widget || !widget->isWindow())
        return false;
    const QString id = windowId(widget);
    if (id.isEmpty())
        return false;
    if (type == QEvent::WindowActivate) {
        emit windowActivated(id);
    } else if (type == QEvent::Close) {
        // The filter sees the close before the window does, and the window may refuse it. An accepted
        // close hides the window at once, within the same delivery; the note is dropped once the event
        // loop runs again, so a later hide that is no close is not taken for one.
        m_closing.insert(widget);
        QMetaObject::invokeMethod(this, [this, widget] { m_closing.remove(widget); }, Qt::QueuedConnection);
    } else if (m_closing.remove(widget)) {
        emit windowAboutToClose(id);
    }
    return false;
}

WindowRegistry::WindowRegistry(QObject* parent) : QObject(parent)
{
}

void WindowRegistry::setFactory(const QString& id, Factory factory)
{
    m_factories[id] = std::move(factory);
}

QWidget* WindowRegistry::open(const QString& id)
{
    // The window made for this id before, rather than a second one of its kind ("main-2").
    QWidget* window = nullptr;
    for (QWidget* candidate : QApplication::topLevelWidgets()) {
        if (windowId(candidate) == id) {
            window = candidate;
            break;
        }
    }
    if (!window)
        window = findWindow(id, false);
    if (!window) {
        const auto factory = m_factories.find(id);
        if (factory == m_factories.end() || !factory->second)
            return nullptr;
        window = factory->second();
        if (!window)
            return nullptr;
        if (windowId(window).isEmpty())
            setWindowId(window, id);
    }
    window->show();
    return window;
}

int WindowRegistry::close(const QString& id)
{
    // Collected first: closing may delete a window and change the list.
    QList<QPointer<QWidget>> matching;
    for (QWidget* window : QApplication::topLevelWidgets()) {
        if (window->isVisible() && windowIdMatches(windowId(window), id))
            matching.append(window);
    }
    int closed = 0;
    for (const QPointer<QWidget>& window : matching) {
        if (window && window->close())
            ++closed;
    }
    return closed;
}

QWidget* WindowRegistry::show(const QString& id)
{
    QWidget* window = open(id);
    bringToFront(window);
    return window;
}

QList<QWidget*> WindowRegistry::visibleWindowsOtherThanPanel() const
{
    QList<QWidget*> visible;
    for (QWidget* window : QApplication::topLevelWidgets()) {
        if (window->isVisible() && window != m_panel)
            visible.append(window);
    }
    return visible;
}

} // namespace Platform::Desktop
