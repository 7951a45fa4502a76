#pragma once

#include <PlatformFoundation/Scheduler.h>
#include <PlatformView/Colors.h>
#include <PlatformView/Environment.h>

#include <QString>

class QAction;
class QAbstractItemView;
#include <QModelIndex>
#include <QWidget>
#include <functional>
#include <memory>
#include <vector>

namespace Platform::View::Testing {

class GivenSize;

// Drives widgets the way a user would, in virtual time: a root window with environment values, the
// interface scheduler replaced by a VirtualScheduler for as long as the harness lives, controls found
// by their identifiers.
class Harness {
public:
    explicit Harness(Platform::Date start = Platform::Date(1'700'000'000.0), QSize size = QSize(420, 640));
    ~Harness();

    QWidget* root() const { return m_root.get(); }
    Platform::VirtualScheduler& scheduler() const { return *m_scheduler; }

    // Puts content into the root (replacing what was there) and shows it offscreen.
    void setContent(QWidget* content);
    template <class T>
    void setEnvironment(const EnvironmentKey<T>& key, T value)
    {
        Environment::set(m_root.get(), key, std::move(value));
    }

    // Where the finders look: below the root (until told otherwise), or in the visible top-level windows
    // of the whole application, all of them or those whose window identifier matches `windowId` the
    // way window routing matches it ("main" finds "main-2", not "mainX"). The root's own window, when
    // searched, comes first; then windows without a parent by identifier, then sheets and popups.
    void searchRoot() { m_searchWindows = false; }
    void searchAllWindows(const QString& windowId = {});

    // Every visible control with the identifier, in visual order (top to bottom, then leading to
    // trailing) within each searched window, including those in sheets; leaving and decorative
    // widgets are not found.
    std::vector<QWidget*> findAll(const QString& identifier) const;
    // The first of findAll; fails the test when there is none.
    QWidget* find(const QString& identifier) const;
    bool exists(const QString& identifier) const { return !findAll(identifier).empty(); }

    void click(const QString& identifier, int index = 0);
    // Menu items are actions, not widgets: the enabled actions with the identifier below the root
    // (menus and context menus included) whose control is on screen, in the visual order of that
    // control. trigger runs one as a user's choice would.
    std::vector<QAction*> findActions(const QString& identifier) const;
    void trigger(const QString& identifier, int index = 0);
    void click(QWidget* widget);
    // Enabled actions whose text, mnemonic marks left out, is `text`, found and ordered as findActions.
    std::vector<QAction*> findActionsByText(const QString& text) const;
    void triggerText(const QString& text, int index = 0);
    // A row of a visible list, table or tree whose displayed text is `text`; invalid when there is
    // none. `view` is set to the view that shows it.
    QModelIndex findRow(const QString& text, QAbstractItemView** view = nullptr) const;
    // Clicks the row in the middle of its visible rectangle, as the mouse picks it.
    void clickRow(const QString& text);
    void type(const QString& identifier, const QString& text);
    void pressReturn(const QString& identifier);

    // Moves virtual time on by `seconds`, delivering posted events (the store's change signals among
    // them) before and after every scheduled action that falls due.
    void advance(double seconds);
    // Delivers what is posted and due now without moving time.
    void settle() { advance(0); }

    // Renders the root into <build>/screenshots/<name>.png at pixel ratio 2; gives the file path. The
    // picture has the size the root was given (at construction or by a resize of the test's own),
    // grown to the minimum its content has now.
    QString render(const QString& name, ColorScheme scheme = ColorScheme::light) const;
    static QString screenshotDirectory();

private:
    // The widgets below which finders look, the root's window first.
    std::vector<QWidget*> searchedWindows() const;
    std::vector<QAction*> collectActions(const std::function<bool(const QAction*)>& wanted) const;

    std::shared_ptr<Platform::VirtualScheduler> m_scheduler;
    std::unique_ptr<QWidget> m_root;
    GivenSize* m_given = nullptr; // owned by the root
    QWidget* m_content = nullptr;
    bool m_searchWindows = false;
    QString m_windowId;
};

} // namespace Platform::View::Testing
