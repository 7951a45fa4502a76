#pragma once

#include "HalvornMacUI/guides/GuideOpener.h"
#include "HalvornMacUI/main/MainWindow.h"
#include "HalvornMacUI/setup/OnboardingView.h"

#include <QIcon>
#include <QObject>
#include <QPointer>
#include <QRect>
#include <QString>

#include <memory>
#include <optional>

namespace Platform::Desktop {
class LifeCycle;
class StatusItem;
class WindowRegistry;
} // namespace Platform::Desktop

namespace Halvorn {

class AppModel;

// Brings the window `id` (or a second one of its kind, "main-2") to the front once it shows: up to 20
// looks 50 ms apart on the interface scheduler, as long as `owner` lives; when none shows by then,
// nothing happens.
void bringWindowToFront(const QString& id, const QObject* owner);

// The application's windows: "main" and "onboarding", each made anew at every opening and gone when
// closed, and the status item with its panel. Opens what a launch shows and every window the model
// asks for. Main thread only; the registry and the model outlive it.
class HalvornScenes final : public QObject {
public:
    struct Options {
        MainWindowHooks hooks;
        // In the demo: open the panel a second after launch.
        bool demoOpensMenu = false;
        // Off in tests that look at windows only.
        bool statusItem = true;
        // The setup window's re-check on activation and its relaunch, and where the panel's "Quit Halvorn"
        // asks to quit; none: neither, and the panel's quit only hides the panel.
        Platform::Desktop::LifeCycle* lifeCycle = nullptr;
        // Where the setup window's settings buttons lead; none: they do nothing.
        std::shared_ptr<GuideOpener> guides;
    };

    HalvornScenes(AppModel& model, Platform::Desktop::WindowRegistry& registry, Options options,
                  QObject* parent = nullptr);
    ~HalvornScenes() override;

    // The launch's windows: "main" in the demo only, "onboarding" only while a setup step is pending.
    void launch();

    Platform::Desktop::StatusItem* statusItem() const { return m_statusItem.get(); }
    static constexpr QSize mainDefaultSize{1000, 720};
    static constexpr double demoMenuDelay = 1.0;
    // The command of the main and setup windows that opens the panel (F10) with the focus in it.
    static inline const QString panelKeyTitle = QStringLiteral("Open the Halvorn Panel");

private:
    QWidget* makeMain();
    QWidget* makeOnboarding();
    void openRequested();
    void addPanelKey(QWidget* window);
    // The status item's icon in the panel's text colour.
    QIcon panelInk() const;

    QPointer<AppModel> m_model;
    Platform::Desktop::WindowRegistry& m_registry;
    Options m_options;
    // A top-level widget the application may delete with its other windows first.
    QPointer<QWidget> m_panel;
    std::unique_ptr<Platform::Desktop::StatusItem> m_statusItem;
    // Where the user left the last main window: its frame's position and its size.
    std::optional<QRect> m_mainPlacement;
};

} // namespace Halvorn
