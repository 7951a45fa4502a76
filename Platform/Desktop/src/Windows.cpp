#include "PlatformDesktop/Windows.h"

#include <QApplication>
#include <QEvent>
#include <QPointer>
#include <QWidget>

namespace Platform::Desktop {

namespace {

constexpr const char* idProperty = "platformDesktopWindowId";

} // namespace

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
