#pragma once

#include <PlatformView/Environment.h>

#include <QPointer>
#include <algorithm>
#include <QStackedLayout>
#include <QWidget>
#include <functional>
#include <vector>

class QDialog;
class QKeyEvent;

namespace Platform::View {

// Closes whatever presented the widget that reads it: pops a navigator's page, closes a sheet.
// Unset (empty) at the root of a window.
inline const EnvironmentKey<std::function<void()>> dismiss{"dismiss", {}};

// Calls the environment's dismiss of a widget when one is set; false when nothing presented it.
bool dismissFrom(QWidget* widget);

// The page stack underneath a Navigator: a root page and one widget per route on the path. Escape
// leaves a pushed page as its Back does, and the focus goes back to the control that opened the page.
class NavigationStack final : public QWidget {
    Q_OBJECT

public:
    explicit NavigationStack(QWidget* root, QWidget* parent = nullptr);

    int depth() const { return m_layout->count() - 1; }
    QWidget* page(int level) const { return m_layout->widget(level); }
    QWidget* top() const { return m_layout->currentWidget(); }

    void pushPage(QWidget* page);
    // Drops pages above `depth` (0 keeps only the root).
    void truncate(int depth);

signals:
    void pathChanged();

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    // Where the focus was on the page under each pushed page, and whether the keyboard put it there.
    struct Return {
        QPointer<QWidget> control;
        bool keyboard = false;
    };

    QStackedLayout* m_layout;
    std::vector<Return> m_returns;
};

// A navigation stack over a typed route path: push and pop routes; the builder makes the page for a
// route. Each pushed page finds a `dismiss` in its environment that pops it (and what lies above it).
template <class Route>
class Navigator {
public:
    using Builder = std::function<QWidget*(const Route&)>;

    Navigator(QWidget* root, Builder builder, QWidget* parent = nullptr)
        : m_stack(new NavigationStack(root, parent))
        , m_builder(std::move(builder))
    {
    }

    NavigationStack* widget() const { return m_stack; }
    // Replaces what builds the page of a route; pages already on the stack stay.
    void setBuilder(Builder builder) { m_builder = std::move(builder); }
    const std::vector<Route>& path() const { return m_path; }

    void push(const Route& route)
    {
        QWidget* page = m_builder(route);
        const int level = static_cast<int>(m_path.size()) + 1;
        m_path.push_back(route);
        QPointer<NavigationStack> stack(m_stack);
        Environment::set(page, dismiss, std::function<void()>([this, stack, level] {
            if (stack && stack->depth() >= level)
                popTo(level - 1);
        }));
        m_stack->pushPage(page);
    }

    void pop()
    {
        if (!m_path.empty())
            popTo(static_cast<int>(m_path.size()) - 1);
    }

    void popTo(int depth)
    {
        depth = std::clamp(depth, 0, static_cast<int>(m_path.size()));
        m_path.erase(m_path.begin() + depth, m_path.end());
        m_stack->truncate(depth);
    }

    // Makes the path `path`, keeping the pages of the longest common prefix.
    void setPath(const std::vector<Route>& path)
    {
        std::size_t common = 0;
        while (common < path.size() && common < m_path.size() && path[common] == m_path[common])
            ++common;
        popTo(static_cast<int>(common));
        for (std::size_t i = common; i < path.size(); ++i)
            push(path[i]);
    }

private:
    NavigationStack* m_stack;
    Builder m_builder;
    std::vector<Route> m_path;
};

// Presents content in a window-modal sheet over parent's window. The content finds a `dismiss` in its
// environment that closes the sheet; onDismiss runs once however the sheet closes. The sheet deletes
// itself when closed.
QDialog* presentSheet(QWidget* parent, QWidget* content, std::function<void()> onDismiss = {});

} // namespace Platform::View
