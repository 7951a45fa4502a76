#pragma once

#include "HalvornMacUI/guides/GuideOpener.h"
#include "HalvornMacUI/setup/OnboardingStep.h"

#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

namespace Platform::Desktop {
class LifeCycle;
}

namespace Halvorn {

class AppModel;
class SetupPage;
class SetupRail;

// When the completion effect plays: only when a step the window remembers turns into none while the
// window is open. Nothing is remembered before the first showing, so neither the value the window
// opens with nor what the first re-check makes of it counts.
class SetupStepWatch {
public:
    // The step shown once the first re-check is through.
    void firstShown(std::optional<OnboardingStep> step);
    // A change of the shown step; true when the effect plays.
    bool changed(std::optional<OnboardingStep> step);

    bool hasShown() const { return m_shown; }
    std::optional<OnboardingStep> remembered() const { return m_last; }

private:
    bool m_shown = false;
    std::optional<OnboardingStep> m_last;
};

// What the setup window reaches beyond the model; every member may be left empty.
struct OnboardingHooks {
    // Where the settings buttons lead; none: they do nothing.
    std::shared_ptr<GuideOpener> guides;
    // Tells when the application becomes active (the window re-checks then) and is what the default
    // relaunch quits.
    Platform::Desktop::LifeCycle* lifeCycle = nullptr;
    // "Relaunch"; empty: Relaunch::perform on the life cycle, nothing without one.
    std::function<void()> relaunch;
    // The window actions "Open Halvorn" runs: open "main", then close "onboarding".
    std::function<void(const QString&)> openWindow;
    std::function<void(const QString&)> dismissWindow;
};

// The setup window's content: the rail and the page of the shown step (the forced one, else the
// model's), or the done page once no step is left. Exactly 640 wide and at least 460 high; as a window
// of its own, as tall as its page and never taller than its screen has room for. It asks the
// model to compute the step again when first shown, whenever the application becomes active and from
// the pages' buttons; the page is built anew only when the shown step changes.
class OnboardingView final : public QWidget {
public:
    OnboardingView(AppModel& model, std::optional<OnboardingStep> forcedStep, QWidget* parent = nullptr);
    OnboardingView(AppModel& model, std::optional<OnboardingStep> forcedStep, OnboardingHooks hooks,
                   QWidget* parent = nullptr);
    ~OnboardingView() override;

    std::optional<OnboardingStep> shownStep() const;
    SetupRail* rail() const { return m_rail; }
    SetupPage* page() const { return m_page; }
    const SetupStepWatch& watch() const { return m_watch; }

    static constexpr int windowWidth = 640;
    static constexpr int minimumHeight = 460;
    static constexpr int paddingTop = 40;
    static constexpr int paddingSides = 30;
    static constexpr int paddingBottom = 24;

protected:
    bool event(QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void fitWindow();
    void recheck();
    void stepChanged();
    void showPage();
    void openHalvorn();

    QPointer<AppModel> m_model;
    std::optional<OnboardingStep> m_forcedStep;
    OnboardingHooks m_hooks;
    SetupStepWatch m_watch;
    std::optional<OnboardingStep> m_pageStep;
    bool m_hasPage = false;
    SetupRail* m_rail = nullptr;
    QWidget* m_railScroll = nullptr;
    QWidget* m_content = nullptr;
    SetupPage* m_page = nullptr;
};

} // namespace Halvorn
