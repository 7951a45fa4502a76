/*
 * Switches the application's activation policy: regular while the main or the onboarding window is
 * open, accessory once neither is. Window events and the static opened and closed calls end in
 * windowChanged, which maps an identifier to one of the two, changes the open set and lets update
 * pass on a policy that differs from the last. The Ctrl+Q command uses the same mapping to pick
 * the windows it closes.
 */
#include "HalvornMacUI/DockIcon.h"

#include "HalvornMacUI/WindowIDs.h"

#include <PlatformDesktop/Windows.h>

#include <QAction>
#include <QApplication>
#include <QKeySequence>
#include <QPointer>
#include <QWidget>

namespace Halvorn {

using Platform::Desktop::ActivationPolicy;

DockIcon::DockIcon(Apply apply) : m_apply(std::move(apply))
{
    auto& events = Platform::Desktop::WindowEvents::instance();
    connect(&events, &Platform::Desktop::WindowEvents::windowActivated, this,
            [this](const QString& id) { windowChanged(id, true); });
    connect(&events, &Platform::Desktop::WindowEvents::windowAboutToClose, this,
            [this](const QString& id) { windowChanged(id, false); });
}

DockIcon& DockIcon::shared()
{
    // Made at the first use and not deleted: it hears of window events from then on, and no
    // destructor runs at exit.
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
    // Returns the matching constant, not the identifier passed in, so opening and closing meet at
    // the same entry.
    for (const QString& id : {WindowID::main, WindowID::onboarding}) {
        if (Platform::Desktop::windowIdMatches(identifier, id))
            return id;
    }
    return std::nullopt;
}

void DockIcon::windowChanged(const QString& identifier, bool opened)
{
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
    const ActivationPolicy policy = m_open.empty() ? ActivationPolicy::accessory : ActivationPolicy::regular;
    if (m_applied == policy)
        return;
    // Recorded before the call, so an update set off from inside m_apply finds the policy
    // unchanged and stops.
    m_applied = policy;
    if (m_apply)
        m_apply(policy);
}

namespace CloseInsteadOfQuit {

void install(QWidget* window)
{
    auto* action = new QAction(title, window);
    action->setObjectName(QStringLiteral("closeInsteadOfQuit"));
    // Written out: the standard Quit key is empty under some platform themes (offscreen among them).
    action->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
    action->setShortcutContext(Qt::WindowShortcut);
    QObject::connect(action, &QAction::triggered, [] { closeWindows(); });
    window->addAction(action);
}

void closeWindows()
{
    // Collected first, closed after: closing one window may delete another, whose QPointer is then
    // null instead of dangling.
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
