/*
 * Ties the application's activation policy to its two counted windows, main and onboarding, and
 * gives windows a Ctrl+Q command that closes those two. Activation and closing events, like the
 * static calls, run through windowChanged into the open set, and update applies the policy that
 * follows from it. install also sets up an event filter that hands the same command to dialogs and
 * sheets as they show over the window.
 */
#include "HalvornMacUI/app/DockIcon.h"

#include "HalvornMacUI/app/WindowIDs.h"

#include <PlatformDesktop/Windows.h>

#include <QAction>
#include <QEvent>
#include <QApplication>
#include <QKeySequence>
#include <QPointer>
#include <QWidget>

namespace Halvorn {

using Platform::Desktop::ActivationPolicy;

DockIcon::DockIcon(Apply apply) : m_apply(std::move(apply))
{
    // Activation stands for opening, so it arrives many times for one window; windowChanged has to
    // bear repeats. Nothing is applied until a counted window opens or closes.
    auto& events = Platform::Desktop::WindowEvents::instance();
    connect(&events, &Platform::Desktop::WindowEvents::windowActivated, this,
            [this](const QString& id) { windowChanged(id, true); });
    connect(&events, &Platform::Desktop::WindowEvents::windowAboutToClose, this,
            [this](const QString& id) { windowChanged(id, false); });
}

DockIcon& DockIcon::shared()
{
    static auto* instance = new DockIcon(&Platform::Desktop::setActivationPolicy);
    return *instance;
}

void DockIcon::opened(const QString& windowID)
{
    shared().windowChanged(windowID, true);
}

void DockIcon::closed(const QString& windowID)
{
    shared().windowChanged(windowID, false);
}

std::optional<QString> DockIcon::key(const QString& identifier)
{
    for (const QString& id : {WindowID::main, WindowID::onboarding}) {
        if (Platform::Desktop::windowIdMatches(identifier, id))
            return id;
    }
    return std::nullopt;
}

void DockIcon::windowChanged(const QString& identifier, bool opened)
{
    // Windows that match neither identifier leave the policy as it is.
    const auto counted = key(identifier);
    if (!counted)
        return;
    if (opened)
        m_open.insert(*counted);
    else
        m_open.erase(*counted);
    update();
}

void DockIcon::update()
{
    // Opening onboarding beside main keeps the policy regular and applies nothing; closing both
    // applies accessory once, at the second closing.
    const ActivationPolicy policy = m_open.empty() ? ActivationPolicy::accessory : ActivationPolicy::regular;
    if (m_applied == policy)
        return;
    m_applied = policy;
    if (m_apply)
        m_apply(policy);
}

namespace CloseInsteadOfQuit {

namespace {

// Gives the command of a window to each dialog or sheet that shows over it, at its first showing.
class CloseInsteadOfQuitSheets final : public QObject {
public:
    // Being a child of the window, the filter goes with it, and Qt then drops it from the
    // application.
    CloseInsteadOfQuitSheets(QWidget* window, QAction* action) : QObject(window), m_window(window), m_action(action) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // The filter sits on the application and sees the events of its other objects too, so the
        // cheap tests come first. It returns false throughout, so the event still reaches its
        // receiver.
        if (event->type() != QEvent::Show || !watched->isWidgetType() || !m_action)
            return false;
        auto* shown = static_cast<QWidget*>(watched);
        const Qt::WindowType type = shown->windowType();
        if (!shown->isWindow() || (type != Qt::Dialog && type != Qt::Sheet) || shown->actions().contains(m_action))
            return false;
        // parentWidget() crosses window borders, so a dialog opened from another dialog of this
        // window is found too; one without a parent leading here gets nothing.
        for (QWidget* up = shown->parentWidget(); up; up = up->parentWidget())
            if (up == m_window) {
                shown->addAction(m_action);
                break;
            }
        return false;
    }

private:
    QWidget* m_window;
    // The action belongs to the window as well and may be deleted before this filter; the pointer
    // is then null and the filter does nothing.
    QPointer<QAction> m_action;
};

} // namespace

void install(QWidget* window)
{
    auto* action = new QAction(title, window);
    action->setObjectName(QStringLiteral("closeInsteadOfQuit"));
    // Written out: the standard Quit key is empty under some platform themes (offscreen among them).
    action->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
    // The shortcut works while a window holding the action is active, which is why adding the
    // action to a dialog is enough.
    action->setShortcutContext(Qt::WindowShortcut);
    QObject::connect(action, &QAction::triggered, [] { closeWindows(); });
    window->addAction(action);
    // The command is the application's: it works in the window's sheets and dialogs too, which are
    // windows of their own as far as shortcuts go.
    auto* sheets = new CloseInsteadOfQuitSheets(window, action);
    qApp->installEventFilter(sheets);
}

void closeWindows()
{
    // The windows are held by QPointer because closing one can delete another before its turn.
    QList<QPointer<QWidget>> closing;
    for (QWidget* window : QApplication::topLevelWidgets()) {
        if (window->isVisible() && DockIcon::key(Platform::Desktop::windowId(window)))
            closing.append(window);
    }
    for (const QPointer<QWidget>& window : closing) {
        if (window)
            window->close();
    }
}

} // namespace CloseInsteadOfQuit

} // namespace Halvorn
