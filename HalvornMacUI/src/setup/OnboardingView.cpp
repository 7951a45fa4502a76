#include "HalvornMacUI/setup/OnboardingView.h"

#include "HalvornMacUI/model/AppModel.h"
#include "HalvornMacUI/app/Relaunch.h"
#include "HalvornMacUI/setup/SetupPages.h"
#include "HalvornMacUI/setup/SetupRail.h"
#include "HalvornMacUI/app/WindowIDs.h"

#include <HalvornUI/components/Palette.h>
#include <HalvornUI/effects/RewardCenter.h>
#include <PlatformDesktop/LifeCycle.h>
#include <PlatformView/Identity.h>
#include <PlatformView/Colors.h>
#include <PlatformView/Environment.h>
#include <PlatformView/FocusRing.h>
#include <PlatformView/GrowingScrollArea.h>
#include <PlatformView/Keyboard.h>

#include <QAbstractButton>
#include <QEvent>
#include <QHBoxLayout>
#include <QPainter>
#include <QScreen>
#include <QVBoxLayout>

namespace Halvorn {

using namespace Platform::View;

void SetupStepWatch::firstShown(std::optional<OnboardingStep> step)
{
    m_shown = true;
    m_last = step;
}

bool SetupStepWatch::changed(std::optional<OnboardingStep> step)
{
    if (!m_shown)
        return false;
    const bool completes = m_last.has_value() && !step.has_value();
    m_last = step;
    return completes;
}

OnboardingView::OnboardingView(AppModel& model, std::optional<OnboardingStep> forcedStep, QWidget* parent)
    : OnboardingView(model, forcedStep, OnboardingHooks{}, parent)
{
}

OnboardingView::OnboardingView(AppModel& model, std::optional<OnboardingStep> forcedStep, OnboardingHooks hooks,
                               QWidget* parent)
    : QWidget(parent)
    , m_model(&model)
    , m_forcedStep(forcedStep)
    , m_hooks(std::move(hooks))
{
    // The setup window may be the first the application shows, before any screen turned these on.
    Platform::View::showFocusRings(UI::Palette::accent());
    Platform::View::pressButtonsWithReturn();
    Platform::View::exposeWindowsAndMenus();
    auto* stack = new QHBoxLayout(this);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(0);
    m_rail = new SetupRail(shownStep(), this);
    // On a screen too short for it at a large text size the rail scrolls on its own, beside the page.
    auto* railScroll = new GrowingScrollArea(this);
    railScroll->setContent(m_rail);
    m_rail->setAutoFillBackground(false);
    railScroll->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
    m_railScroll = railScroll;
    stack->addWidget(m_railScroll);
    m_content = new QWidget(this);
    m_content->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    auto* column = new QVBoxLayout(m_content);
    column->setContentsMargins(paddingSides, paddingTop, paddingSides, paddingBottom);
    column->setSpacing(0);
    column->addStretch(1);
    stack->addWidget(m_content, 1);
    setFixedWidth(windowWidth);
    setMinimumHeight(minimumHeight);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);

    connect(&model, &AppModel::onboardingStepChanged, this, [this] { stepChanged(); });
    if (m_hooks.lifeCycle)
        connect(m_hooks.lifeCycle, &Platform::Desktop::LifeCycle::applicationBecameActive, this, [this] { recheck(); });
    Environment::observe<ColorScheme>(this, colorScheme, [this](const ColorScheme&) { update(); });
    showPage();
}

OnboardingView::~OnboardingView() = default;

std::optional<OnboardingStep> OnboardingView::shownStep() const
{
    if (m_forcedStep)
        return m_forcedStep;
    return m_model ? m_model->onboardingStep() : std::nullopt;
}

void OnboardingView::recheck()
{
    if (m_model)
        m_model->refreshOnboardingStep();
}

bool OnboardingView::event(QEvent* event)
{
    const bool handled = QWidget::event(event);
    // Shown or moved, it knows its frame and its screen; a new page or a new text size asks for
    // another height.
    switch (event->type()) {
    case QEvent::LayoutRequest:
    case QEvent::Show:
    case QEvent::Move:
    case QEvent::ScreenChangeInternal:
        fitWindow();
        break;
    default:
        break;
    }
    return handled;
}

// A window as tall as its page at its width, at least its minimum, and never taller than its screen
// has room for (its frame left out): there the page scrolls above its buttons.
void OnboardingView::fitWindow()
{
    if (!isWindow() || !layout())
        return;
    int height = std::max(minimumHeight, layout()->totalHeightForWidth(windowWidth));
    if (const QScreen* shownOn = screen(); shownOn && !shownOn->availableGeometry().isEmpty()) {
        const int frame = std::max(0, frameGeometry().height() - QWidget::height());
        height = std::min(height, std::max(1, shownOn->availableGeometry().height() - frame));
    }
    if (QWidget::minimumHeight() != height || maximumHeight() != height)
        setFixedHeight(height);
}

void OnboardingView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    if (m_watch.hasShown())
        return;
    recheck();
    m_watch.firstShown(shownStep());
    window()->raise();
    window()->activateWindow();
}

void OnboardingView::stepChanged()
{
    if (m_forcedStep)
        return;
    const std::optional<OnboardingStep> step = shownStep();
    m_rail->setCurrent(step);
    if (!m_hasPage || step != m_pageStep)
        showPage();
    if (m_watch.changed(step))
        if (const QPointer<UI::RewardCenter> center = Environment::value(this, UI::rewardCenter))
            center->play(UI::RewardEffect::cleared, UI::RewardSourceID(SetupDonePage::rewardSourceName));
}

void OnboardingView::showPage()
{
    const std::optional<OnboardingStep> step = shownStep();
    SetupActions actions;
    const QPointer<OnboardingView> self(this);
    actions.recheck = [self] {
        if (self)
            self->recheck();
    };
    const QPointer<AppModel> model = m_model;
    actions.acknowledgePrivacy = [model] {
        if (model)
            model->acknowledgePrivacy();
    };
    // The request waits for the system's prompts; the task goes on by itself and the model checks
    // that it is still there when it resumes.
    actions.requestContactsAndCalendar = [model] {
        if (model)
            (void)model->requestContactsAndCalendar();
    };
    if (m_hooks.relaunch) {
        actions.relaunch = m_hooks.relaunch;
    } else if (m_hooks.lifeCycle) {
        actions.relaunch = [lifeCycle = QPointer<Platform::Desktop::LifeCycle>(m_hooks.lifeCycle)] {
            if (lifeCycle)
                Relaunch::perform(*lifeCycle);
        };
    }
    actions.guides = m_hooks.guides;
    actions.openHalvorn = [self] {
        if (self)
            self->openHalvorn();
    };

    SetupPage* page = nullptr;
    if (!step) {
        page = new SetupDonePage(actions, m_content);
    } else {
        switch (*step) {
        case OnboardingStep::privacy: page = new PrivacyStep(actions, m_content); break;
        case OnboardingStep::fullDiskAccess: page = new FullDiskAccessStep(actions, m_content); break;
        case OnboardingStep::mail: page = new MailStep(*m_model, actions, m_content); break;
        case OnboardingStep::contactsAndCalendar: page = new ContactsAndCalendarStep(actions, m_content); break;
        case OnboardingStep::iCloud: page = new ICloudStep(*m_model, actions, m_content); break;
        }
    }
    auto* column = static_cast<QVBoxLayout*>(m_content->layout());
    if (m_page) {
        // The old page may be the one whose button asked for this change: it goes once that is over.
        column->removeWidget(m_page);
        m_page->hide();
        m_page->deleteLater();
    }
    m_page = page;
    m_pageStep = step;
    m_hasPage = true;
    column->insertWidget(0, page);
    page->show();
    // The old page took the focus with it: the new one gives it to its main button, which a keyboard
    // user presses next.
    if (QAbstractButton* main = page->mainButton())
        main->setFocus(Qt::OtherFocusReason);
}

void OnboardingView::openHalvorn()
{
    if (m_hooks.openWindow)
        m_hooks.openWindow(WindowID::main);
    if (m_hooks.dismissWindow)
        m_hooks.dismissWindow(WindowID::onboarding);
}

void OnboardingView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), systemColor(SystemColor::windowBackground).resolved(this));
    // Beside a rail that scrolls, its bar lies on the rail's tint too.
    const QRect rail = m_railScroll->geometry();
    if (rail.width() > SetupRail::railWidth) {
        const QRect bar = layoutDirection() == Qt::RightToLeft ? QRect(rail.left(), rail.top(), rail.width() - SetupRail::railWidth, rail.height())
                                                               : QRect(rail.left() + SetupRail::railWidth, rail.top(), rail.width() - SetupRail::railWidth, rail.height());
        painter.fillRect(bar, SetupRail::wash(this));
    }
}

} // namespace Halvorn
