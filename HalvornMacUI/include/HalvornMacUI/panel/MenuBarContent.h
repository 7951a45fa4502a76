#pragma once

#include "HalvornMacUI/model/AppTypes.h"
#include "HalvornMacUI/setup/OnboardingStep.h"

#include <HalvornReaders/MailDownloadProgress.h>
#include <PlatformFoundation/Date.h>
#include <PlatformView/Binding.h>

#include <QPointer>
#include <QString>
#include <QStringList>
#include <QUuid>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class QAbstractButton;
class QMenu;
class QScrollArea;
class QToolButton;
class QVBoxLayout;

namespace Platform::Desktop {
class LifeCycle;
class WindowRegistry;
} // namespace Platform::Desktop

namespace Platform::View {
class MinuteTicker;
template <class T>
class LiveQuery;
} // namespace Platform::View

namespace Halvorn {

class AppModel;
class GateScreen;
class MacStatus;
class TaskItem;
class TaskQuestion;

namespace UI {
class DayCardView;
class SoundPlayer;
class TodayTasksCard;
class UndoPillHost;
} // namespace UI

// What the panel reaches beyond the model; each may be left empty.
struct MenuBarHooks {
    // Opens the windows "main" and "onboarding".
    Platform::Desktop::WindowRegistry* registry = nullptr;
    // Where "Quit Halvorn" asks to quit, so that the quit guard decides.
    Platform::Desktop::LifeCycle* lifeCycle = nullptr;
    std::function<bool()> isInstallingRequiredUpdate;
    std::function<bool()> isOutsideApplications;
    std::function<void()> revealApplication;
    // Plays the panel's sounds; none: the interface's own player.
    std::shared_ptr<UI::SoundPlayer> soundPlayer;
    // Whether a compositing manager shows what the panel's window leaves transparent; none: asks the
    // desktop.
    std::function<bool()> compositing;
};

// The panel's three states: the gate wins over a pending setup step, which wins over the rest.
enum class MenuBarState { gate, setup, normal };
MenuBarState menuBarState(const std::optional<MacGate>& gate, const std::optional<OnboardingStep>& onboardingStep);

// "Running…" during a run, else "Check now" with the minutes of the cool-down left.
QString menuBarCheckNowTitle(bool isRunning, std::optional<Platform::Date> runAvailableAt, Platform::Date now);

// Only the exact attention line becomes the link to the settings.
bool isAttentionStatusLine(const QString& line);

// The More menu's items in order; an empty string stands for the separator.
QStringList menuBarMoreItems(MenuBarState state);

// What the panel's controls open.
enum class MenuBarAction { openHalvorn, continueSetup, taskRow, reviewRow, attentionLink, settingsItem };
// The window an action opens, after publishing what the main window is to show: the model's routes
// for a task, Review and the attention link; Settings asks for its place and opens "main".
QString menuBarWindowFor(AppModel& model, MenuBarAction action, const QUuid& taskID = {});

// The menu-bar panel: 320 wide (wider at the accessibility text sizes), the header with the gate or the setup prompt, or the day at a glance
// with today's tasks, the review row and the actions. Redrawn at every minute, every change the model
// announces and every change of its three live queries while it shows; hidden, it follows nothing and
// is brought up to date when shown. Opening a window or quitting hides it.
class MenuBarContent final : public QWidget {
public:
    static constexpr int panelWidth = 320;
    static constexpr int padding = 14;
    // The room around the body of a frameless panel window where, under a compositing manager, it
    // draws its shadow.
    static constexpr int shadowSize = 16;
    static constexpr double cornerRadius = 10;

    explicit MenuBarContent(AppModel& model, MenuBarHooks hooks = {}, QWidget* parent = nullptr);
    ~MenuBarContent() override;

    MenuBarState state() const { return m_state; }
    QToolButton* moreButton() const { return m_more; }
    QMenu* moreMenu() const;
    QAbstractButton* checkNowButton() const { return m_checkNow; }
    QAbstractButton* openButton() const { return m_open; }
    QAbstractButton* reviewRow() const { return m_reviewRow; }
    QAbstractButton* attentionLink() const { return m_attention; }
    UI::DayCardView* dayCard() const { return m_dayCard; }
    UI::TodayTasksCard* todayCard() const { return m_todayCard; }
    UI::UndoPillHost* undoHost() const { return m_undoHost; }
    // The status line as last computed (the day card's trailing text or the link's).
    const QString& statusLine() const { return m_line; }
    int reviewCount() const { return m_reviewCount; }
    // How many times the day numbers and the review count were worked out (the count may come from a
    // queue another window computed for the same store state).
    int refreshCount() const { return m_refreshes; }
    bool isFollowing() const { return m_following; }

    QSize sizeHint() const override;
    // The body's width: 320 below the accessibility text sizes; at them wider with the text, up to
    // the screen's width (its shadow's room left out).
    int widthForTextSize() const;
    // Whether the panel draws a soft shadow round its body: a frameless window under a compositing
    // manager; any other panel draws only its edge.
    bool hasShadow() const { return m_shadowed; }
    // The room the shadow takes on each side, 0 without one.
    int shadowMargin() const { return m_shadowed ? shadowSize : 0; }
    // Where the panel's body lies in it: all of it, or inside its shadow (its contents margins).
    QRect bodyRect() const;
    void setVisible(bool visible) override;

    // Draws the panel again from the model, the queries and the present minute.
    void refresh();

protected:
    bool event(QEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void decideShadow();
    void setShadowed(bool shadowed);
    void follow(bool on);
    void scheduleRefresh();
    // Takes the width of the present text size (and shadow).
    void fitWidth();
    void build(MenuBarState state);
    void buildGate(QVBoxLayout* column);
    void buildSetup(QVBoxLayout* column);
    void buildNormal(QVBoxLayout* column);
    QWidget* makeHeader();
    QToolButton* makeMore(bool withSettings);
    void refreshNormal();
    void refreshLines();
    void openFor(MenuBarAction action, const QUuid& taskID = {});
    void quit();
    bool isShowing() const;

    QPointer<AppModel> m_model;
    MenuBarHooks m_hooks;
    std::optional<MenuBarState> m_built;
    MenuBarState m_state = MenuBarState::normal;
    std::optional<MacGate> m_gate;
    bool m_following = false;
    bool m_shadowed = false;
    bool m_refreshPending = false;
    int m_refreshes = 0;

    std::unique_ptr<Platform::View::LiveQuery<TaskItem>> m_tasks;
    std::unique_ptr<Platform::View::LiveQuery<TaskQuestion>> m_questions;
    std::unique_ptr<Platform::View::LiveQuery<MacStatus>> m_statuses;
    Platform::View::MinuteTicker* m_ticker = nullptr;
    Platform::View::State<std::shared_ptr<TaskItem>> m_lastDone;

    // The rows scroll over the actions, which stay in view.
    QScrollArea* m_scroll = nullptr;
    QWidget* m_body = nullptr;
    QVBoxLayout* m_footerSlot = nullptr;
    QWidget* m_footer = nullptr;
    // Kept, not searched for: the gate screen has no meta-object of its own, so a search by type would
    // answer the first widget of any kind.
    GateScreen* m_gateScreen = nullptr;
    QToolButton* m_more = nullptr;
    QAbstractButton* m_open = nullptr;
    QAbstractButton* m_checkNow = nullptr;
    QWidget* m_statusRow = nullptr;
    QVBoxLayout* m_statusSlot = nullptr;
    UI::DayCardView* m_dayCard = nullptr;
    QAbstractButton* m_attention = nullptr;
    QString m_line;
    bool m_hasLine = false;
    bool m_stackedLine = false;
    QWidget* m_updateLine = nullptr;
    QWidget* m_moveLine = nullptr;
    QVBoxLayout* m_noticeSlot = nullptr;
    QWidget* m_notice = nullptr;
    std::optional<MailDownloadProgress> m_noticeProgress;
    UI::TodayTasksCard* m_todayCard = nullptr;
    QWidget* m_reviewCard = nullptr;
    QAbstractButton* m_reviewRow = nullptr;
    int m_reviewCount = 0;
    UI::UndoPillHost* m_undoHost = nullptr;
};

} // namespace Halvorn
