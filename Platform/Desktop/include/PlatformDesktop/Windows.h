#pragma once

#include <QList>
#include <QObject>
#include <QSet>
#include <QString>

#include <QRect>
#include <QSize>

#include <functional>
#include <map>
#include <optional>

class QWidget;

// Top-level windows by identifier, as the application's scenes name them ("main", "onboarding").
// A window matches an identifier when its own equals it or begins with it followed by "-" (a second
// window of the same kind); "mainX" is no "main".
namespace Platform::Desktop {

void setWindowId(QWidget* window, const QString& id);
QString windowId(const QWidget* window);
bool windowIdMatches(const QString& actual, const QString& wanted);

// The first top-level window, in the application's order, whose identifier matches; visible ones
// only unless asked otherwise.
QWidget* findWindow(const QString& wanted, bool visibleOnly = true);
// Shows the window, raises it and gives it the focus.
void bringToFront(QWidget* window);

// Where a new top-level window opens: at `last` (where the user left the previous one of its kind,
// frame position and size) when that lies inside its screen's free room, else at `preferred` size
// bounded by that room and centred in it; never below the window's minimum, unless the room, frame
// counted, cannot hold that minimum: then the minimum gives way to the room. The window manager's frame
// is known only once the window shows, so the window is fitted again then, its frame counted.
void placeInsideScreen(QWidget* window, QSize preferred, std::optional<QRect> last = std::nullopt);
// Where the window lies now, as placeInsideScreen takes it back: its frame's position and its size.
QRect placement(const QWidget* window);

// Tells of every top-level window with an identifier that becomes active or closes; a close the
// window refuses is not told. One per process, watching every window of the application from its
// first use.
class WindowEvents final : public QObject {
    Q_OBJECT

public:
    static WindowEvents& instance();

signals:
    void windowActivated(const QString& id);
    void windowAboutToClose(const QString& id);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    WindowEvents();

    // Windows sent a close in this turn of the event loop, compared only, never dereferenced.
    QSet<const QObject*> m_closing;
};

// Opens, finds and closes the application's windows by identifier, making them on first use.
class WindowRegistry final : public QObject {
    Q_OBJECT

public:
    using Factory = std::function<QWidget*()>;

    explicit WindowRegistry(QObject* parent = nullptr);

    // How the window of `id` is made when it is opened and none exists. The registry does not own
    // the windows; a factory gives them a parent or deletes them on close as it sees fit.
    void setFactory(const QString& id, Factory factory);

    // Shows the existing window (visible or not; one with exactly this id first) or makes one;
    // none when there is no factory.
    QWidget* open(const QString& id);
    // Closes every visible matching window as its close button would. Returns how many.
    int close(const QString& id);
    // Opens the window and brings it to the front.
    QWidget* show(const QString& id);

    // The status item's panel, which never counts as one of the application's windows.
    void setPanel(QWidget* panel) { m_panel = panel; }
    // Visible top-level windows other than the panel.
    QList<QWidget*> visibleWindowsOtherThanPanel() const;

private:
    std::map<QString, Factory> m_factories;
    QWidget* m_panel = nullptr;
};

} // namespace Platform::Desktop
