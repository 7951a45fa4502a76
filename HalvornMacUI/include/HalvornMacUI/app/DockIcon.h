#pragma once

#include <PlatformDesktop/ActivationPolicy.h>

#include <QObject>
#include <QString>

#include <functional>
#include <optional>
#include <set>

class QWidget;

namespace Halvorn {

// Halvorn lives in its status item and shows in the taskbar only while the main window or the setup
// window is open. The activation policy follows the set of those windows now open: regular while
// one is, accessory when none is; the same policy is never applied twice in a row, and the first
// evaluation always applies.
class DockIcon final : public QObject {
public:
    using Apply = std::function<void(Platform::Desktop::ActivationPolicy)>;

    // Follows every window's activation and close through the desktop layer's window events.
    explicit DockIcon(Apply apply);

    // The process's instance, made on first use with the desktop layer's policy setter.
    static DockIcon& shared();
    // What the windows' contents report when they are shown and no longer shown.
    static void opened(const QString& windowID);
    static void closed(const QString& windowID);

    // "main" for "main" and "main-…", "onboarding" likewise; none for any other window.
    static std::optional<QString> key(const QString& identifier);

    void windowChanged(const QString& identifier, bool opened);
    const std::set<QString>& open() const { return m_open; }
    std::optional<Platform::Desktop::ActivationPolicy> applied() const { return m_applied; }

private:
    void update();

    Apply m_apply;
    std::set<QString> m_open;
    std::optional<Platform::Desktop::ActivationPolicy> m_applied;
};

// Ctrl+Q on the main and setup windows closes those windows ("Close Halvorn Windows") and leaves the
// application running in its status item.
namespace CloseInsteadOfQuit {

inline const QString title = QStringLiteral("Close Halvorn Windows");

// Adds the command to a window.
void install(QWidget* window);
// Closes every visible main and setup window as its close button would; other windows (the panel
// among them) stay, and nothing quits.
void closeWindows();

} // namespace CloseInsteadOfQuit

} // namespace Halvorn
