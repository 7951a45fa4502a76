/*
 * Ties the application model to its windows, its tray panel and its status item. The constructor
 * hands the window registry a factory for the main window and one for onboarding and, if the
 * options ask for a status item, builds the panel first and then the item that shows it. When the
 * model signals a window request, openRequested reads the window's id, has the registry open it
 * and then searches for it until it can be raised. The status item holds the panel, so the
 * destructor takes them down in the opposite order.
 */
#include "HalvornMacUI/app/HalvornScenes.h"

#include "HalvornMacUI/model/AppModel.h"
#include "HalvornMacUI/panel/MenuBarContent.h"
#include "HalvornMacUI/app/DockIcon.h"
#include "HalvornMacUI/panel/MenuBarIcon.h"
#include "HalvornMacUI/app/WindowIDs.h"

#include <HalvornUI/effects/RewardCenter.h>
#include <HalvornUI/effects/RewardFeedback.h>
#include <HalvornUI/components/UIEnvironment.h>
#include <PlatformDesktop/StatusItem.h>
#include <PlatformDesktop/TrayColors.h>
#include <PlatformDesktop/Windows.h>
#include <PlatformView/Colors.h>
#include <PlatformView/Environment.h>
#include <PlatformView/TextView.h>
#include <PlatformView/UiScheduler.h>

#include <QAction>
#include <QApplication>

namespace Halvorn {

using namespace Platform::View;

namespace {

// The first scan runs at once and the others follow one interval apart, so 20 scans have 19 waits
// between them: the search gives up about 19 x 0.05 = 0.95 seconds after it began.
constexpr int frontScans = 20;
constexpr double frontScanInterval = 0.05;

// Looks for the window once and, if it is not there yet, schedules itself with one scan fewer. The
// search ends when the window is found, when the scans run out or when the owner is gone. A null
// owner looks the same as a destroyed one, so it ends the search before the first look.
void scanForWindow(const QString& id, QPointer<const QObject> owner, int scansLeft)
{
    if (!owner)
        return;
    if (QWidget* window = Platform::Desktop::findWindow(id)) {
        Platform::Desktop::bringToFront(window);
        return;
    }
    if (scansLeft <= 1)
        return;
    // The id and the guarded owner are captured by value, because this call has returned by the
    // time the next scan runs.
    uiScheduler().after(frontScanInterval, owner.data(), [id, owner, scansLeft] { scanForWindow(id, owner, scansLeft - 1); });
}

} // namespace

// The first scan happens inside this call, so a window that already exists is raised before it
// returns. The owner must not be null, or nothing is searched for.
void bringWindowToFront(const QString& id, const QObject* owner)
{
    scanForWindow(id, QPointer<const QObject>(owner), frontScans);
}

HalvornScenes::HalvornScenes(AppModel& model, Platform::Desktop::WindowRegistry& registry, Options options,
                             QObject* parent)
    : QObject(parent)
    , m_model(&model)
    , m_registry(registry)
    , m_options(std::move(options))
{
    // Both factories capture this object, so they can be called only while it lives.
    m_registry.setFactory(WindowID::main, [this] { return makeMain(); });
    m_registry.setFactory(WindowID::onboarding, [this] { return makeOnboarding(); });
    connect(&model, &AppModel::windowRequestsChanged, this, [this] { openRequested(); });
    if (m_options.statusItem) {
        MenuBarHooks panelHooks;
        panelHooks.registry = &m_registry;
        panelHooks.lifeCycle = m_options.lifeCycle;
        // The panel's hooks hold the model through a guarded pointer: once the model is gone the
        // questions answer false and the reveal does nothing.
        const QPointer<AppModel> weak(&model);
        panelHooks.isInstallingRequiredUpdate = m_options.hooks.isInstallingRequiredUpdate;
        // A check given in the options wins; the model is asked only when there is none.
        if (!panelHooks.isInstallingRequiredUpdate)
            panelHooks.isInstallingRequiredUpdate = [weak] { return weak && weak->isInstallingRequiredUpdate(); };
        panelHooks.isOutsideApplications = [weak] { return weak && weak->isOutsideApplications(); };
        panelHooks.revealApplication = [weak] {
            if (weak)
                weak->revealAppInFinder();
        };
        // The panel has no parent, so the destructor deletes it. It must exist before the status
        // item, which is given the panel and whose first icon may take its colour from it.
        m_panel = new MenuBarContent(model, std::move(panelHooks));
        Platform::Desktop::setWindowId(m_panel, QStringLiteral("panel"));
        m_registry.setPanel(m_panel);
        // Ctrl+Q in the panel closes the windows as it does in them; the panel stays.
        CloseInsteadOfQuit::install(m_panel);
        m_statusItem = std::make_unique<Platform::Desktop::StatusItem>(panelInk(), MenuBarIcon::accessibleText, m_panel);
        // A symbolic icon in the panel's text colour: drawn again when the desktop's scheme reaches the
        // panel, which may be long after launch (the portal answers late, the user switches).
        Environment::observe<ColorScheme>(m_panel, colorScheme, [this](const ColorScheme&) {
            // The observer is bound to the panel, which outlives the status item in the
            // destructor, so the item can be gone here.
            if (m_statusItem)
                m_statusItem->setIcon(panelInk());
        });
    }
}

QIcon HalvornScenes::panelInk() const
{
    // The tray's colours are not the application's: a light tray under a dark scheme is common.
    if (const std::optional<QColor> trayInk = Platform::Desktop::trayForeground())
        return MenuBarIcon::icon(*trayInk);
    // With no tray colour to go by, the label colour follows the panel's scheme and may not suit
    // the tray, so this icon asks for a contrasting rim.
    return MenuBarIcon::icon(systemColor(SystemColor::label).resolved(m_panel.data()), MenuBarIcon::Rim::contrasting);
}

HalvornScenes::~HalvornScenes()
{
    // The status item goes first because it was given the panel. The panel's guarded pointer may
    // already be null, and deleting null does nothing.
    m_statusItem.reset();
    delete m_panel.data();
}

// The conditions are separate, not alternatives: a demo that is also setting up gets both windows.
// The status item is shown first, so the delayed demo menu has an icon to open from.
void HalvornScenes::launch()
{
    if (!m_model)
        return;
    if (m_statusItem)
        m_statusItem->show();
    if (m_model->isDemo())
        m_registry.show(WindowID::main);
    if (m_model->isSettingUp())
        m_registry.show(WindowID::onboarding);
    if (m_model->isDemo() && m_options.demoOpensMenu && m_statusItem)
        uiScheduler().after(demoMenuDelay, this, [this] {
            if (m_statusItem)
                m_statusItem->showPanel();
        });
}

void HalvornScenes::openRequested()
{
    if (!m_model)
        return;
    // The id is read once, before anything is opened, so every later step acts on the same window.
    const QString id = m_model->windowToOpen();
    if (m_statusItem)
        m_statusItem->reopen();
    m_registry.open(id);
    if (QWidget* window = Platform::Desktop::findWindow(id, false))
        window->activateWindow();
    // Covers a window that the search above did not find: the scans go on for a moment and raise
    // it when it appears.
    bringWindowToFront(id, this);
}

void HalvornScenes::addPanelKey(QWidget* window)
{
    // Without a status item there is no panel to open, so the window gets no shortcut.
    if (!m_statusItem)
        return;
    // The panel holds Quit and the actions the tray icon offers; a keyboard user reaches the icon by no
    // key, so the windows open the panel by one.
    auto* action = new QAction(panelKeyTitle, window);
    action->setObjectName(QStringLiteral("openPanel"));
    action->setShortcut(QKeySequence(Qt::Key_F10));
    // The shortcut works only in the window that has the focus, so the main and onboarding windows
    // can both carry F10 without making it ambiguous.
    action->setShortcutContext(Qt::WindowShortcut);
    connect(action, &QAction::triggered, this, [this] {
        if (m_statusItem)
            m_statusItem->showPanelForKeyboard();
    });
    window->addAction(action);
}

QWidget* HalvornScenes::makeMain()
{
    auto* window = new MainWindow(*m_model, SidebarItem::now, m_options.hooks);
    // Closing deletes the window, and that deletion is what reports it closed to DockIcon below.
    // Without it the opened and closed calls would not pair up.
    window->setAttribute(Qt::WA_DeleteOnClose);
    Platform::Desktop::setWindowId(window, WindowID::main);
    Platform::Desktop::placeInsideScreen(window, mainDefaultSize, m_mainPlacement);
    // The next main window opens where the user left this one.
    connect(&Platform::Desktop::WindowEvents::instance(), &Platform::Desktop::WindowEvents::windowAboutToClose, window,
            [this, window](const QString& id) {
                // The signal carries the id of whichever window is closing, so another window's
                // close must not overwrite the main window's placement.
                if (id == Platform::Desktop::windowId(window))
                    m_mainPlacement = Platform::Desktop::placement(window);
            });
    CloseInsteadOfQuit::install(window);
    addPanelKey(window);
    DockIcon::opened(WindowID::main);
    // The handler captures nothing, so it is valid even if this object is destroyed before the
    // window.
    connect(window, &QObject::destroyed, [] { DockIcon::closed(WindowID::main); });
    return window;
}

QWidget* HalvornScenes::makeOnboarding()
{
    OnboardingHooks hooks;
    hooks.lifeCycle = m_options.lifeCycle;
    hooks.guides = m_options.guides;
    // Onboarding opens other windows the way openRequested does: through the registry first, then
    // the search that raises them.
    hooks.openWindow = [this](const QString& id) {
        m_registry.open(id);
        bringWindowToFront(id, this);
    };
    hooks.dismissWindow = [this](const QString& id) { m_registry.close(id); };
    // The view is the window itself, so that it can keep to its screen's room.
    auto* window = new OnboardingView(*m_model, std::nullopt, std::move(hooks));
    window->setAttribute(Qt::WA_DeleteOnClose);
    window->setWindowTitle(QStringLiteral("Set up Halvorn"));
    Platform::Desktop::setWindowId(window, WindowID::onboarding);
    Environment::set(window, UI::rewardEffects, true);
    UI::rewardLayer(window);
    CloseInsteadOfQuit::install(window);
    addPanelKey(window);
    DockIcon::opened(WindowID::onboarding);
    connect(window, &QObject::destroyed, [] { DockIcon::closed(WindowID::onboarding); });
    return window;
}

} // namespace Halvorn
