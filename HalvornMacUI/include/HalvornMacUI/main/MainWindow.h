#pragma once

#include "HalvornMacUI/model/AppTypes.h"
#include "HalvornMacUI/main/SidebarStatus.h"

#include <HalvornModel/ModelEnums.h>

#include <QFont>
#include <QPointer>
#include <QRectF>
#include <QUuid>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QAbstractButton;
class QListWidget;
class QSplitter;

namespace Platform::View {
class MinuteTicker;
template <class T>
class LiveQuery;
} // namespace Platform::View

namespace Halvorn {

class AppModel;
class DetailColumn;
class GateScreen;
class MacStatus;
class PendingAction;
class TaskItem;
class TaskQuestion;

namespace UI {
class HalvornRoute;
}

// What the main window asks of the model beyond its published values; each may be left empty.
struct MainWindowHooks {
    // The gate over the window for the newest status's blocker; without a function the model's gate.
    std::function<std::optional<MacGate>(std::optional<Blocker>)> gate;
    // Whether the required update is downloading, staged or installing.
    std::function<bool()> isInstallingRequiredUpdate;
    // Remembers a pending action a screen has just inserted as the application's own; without a
    // function the model does.
    std::function<void(const std::shared_ptr<PendingAction>&)> rememberOwnPendingAction;
};

// Where a sidebar label's parts go within `bounds`: the symbol at the leading edge, the count's pill
// (none at zero) at the trailing edge, and between them the title, cut short with "…" to its room.
struct SidebarLabelLayout {
    QRectF symbol;
    QRectF title;
    QString shownTitle;
    std::optional<QRectF> badge;
};
SidebarLabelLayout layOutSidebarLabel(const QRectF& bounds, double symbolSide, const QFont& titleFont, const QFont& badgeFont,
                                      const QString& title, int count, Qt::LayoutDirection direction);
// The width layOutSidebarLabel needs to show the title whole.
double sidebarLabelWidth(double symbolSide, const QFont& titleFont, const QFont& badgeFont, const QString& title, int count);

// The sidebar's footer: the Settings button over the status line.
class SidebarFooter final : public QWidget {
public:
    SidebarFooter(std::function<void()> openSettings, QWidget* parent = nullptr);

    void setStatus(const SidebarStatus& status);
    void setSettingsSelected(bool selected);
    bool isSettingsSelected() const;
    const SidebarStatus& status() const { return m_status; }
    QAbstractButton* settingsButton() const { return m_settings; }
    // How the Settings button lays out its label, in the button's coordinates.
    SidebarLabelLayout settingsLabelLayout() const;
    // The line: a button only while the status opens Settings.
    QWidget* statusLine() const { return m_line; }

private:
    void rebuildLine();

    std::function<void()> m_openSettings;
    QAbstractButton* m_settings = nullptr;
    QWidget* m_line = nullptr;
    SidebarStatus m_status;
    bool m_hasStatus = false;
};

// The four everyday places with the Review count, and the footer. Settings has no row.
class Sidebar final : public QWidget {
public:
    Sidebar(std::function<void(std::optional<SidebarItem>)> select, QWidget* parent = nullptr);

    void showSelection(std::optional<SidebarItem> selection);
    void setReviewCount(int count);
    int reviewCount() const { return m_reviewCount; }
    QListWidget* list() const { return m_list; }
    SidebarFooter* footer() const { return m_footer; }
    // How the list's row lays out its label, in the list viewport's coordinates.
    SidebarLabelLayout rowLayout(int row) const;

    // The ideal width, or wider where the text size needs it for every title whole beside its count.
    QSize sizeHint() const override;
    static constexpr int columnMinimumWidth = 170;
    static constexpr int columnPreferredWidth = 190;
    // Called when the ideal width may have changed (the text size, the count's digits).
    void setIdealWidthChanged(std::function<void()> changed) { m_idealWidthChanged = std::move(changed); }

private:
    void idealWidthMayHaveChanged();

    std::function<void(std::optional<SidebarItem>)> m_select;
    std::function<void()> m_idealWidthChanged;
    QListWidget* m_list = nullptr;
    SidebarFooter* m_footer = nullptr;
    int m_reviewCount = 0;
    bool m_showing = false;
};

// The main window's content: the gate alone while there is one, else the sidebar and the detail side
// by side. Applies the model's requests to show a place or a task and clears them.
class MainWindowContent final : public QWidget {
public:
    MainWindowContent(AppModel& model, SidebarItem initial, MainWindowHooks hooks, QWidget* parent = nullptr);
    ~MainWindowContent() override;

    std::optional<SidebarItem> selection() const { return m_selection; }
    void setSelection(std::optional<SidebarItem> selection);
    const std::vector<UI::HalvornRoute>& nowPath() const;
    // Null while the gate shows.
    Sidebar* sidebar() const { return m_sidebar; }
    GateScreen* gateScreen() const { return m_gateScreen; }
    // The detail column with the toolbar; null while the gate shows.
    DetailColumn* detail() const { return m_detail; }

    // Computes the gate, the badge and the footer again (the store and the minute tick do this).
    void refresh();

private:
    void buildSplit();
    // Opens the sidebar to its ideal width when it is narrower (at a larger text size).
    void widenSidebar();
    void buildGate(const MacGate& gate);
    // The hook's answer, else the model's.
    bool installingRequiredUpdate() const;
    void showDetail();
    void applyRequestedItem();
    void applyRequestedTask();
    void refreshBadge();
    void refreshFooter();
    std::shared_ptr<MacStatus> newestStatus() const;

    QPointer<AppModel> m_model;
    MainWindowHooks m_hooks;
    std::optional<SidebarItem> m_selection;
    std::unique_ptr<std::vector<UI::HalvornRoute>> m_nowPath;
    std::unique_ptr<Platform::View::LiveQuery<TaskItem>> m_tasks;
    std::unique_ptr<Platform::View::LiveQuery<TaskQuestion>> m_questions;
    std::unique_ptr<Platform::View::LiveQuery<MacStatus>> m_statuses;
    Platform::View::MinuteTicker* m_ticker = nullptr;
    std::optional<MacGate> m_gate;
    QSplitter* m_split = nullptr;
    Sidebar* m_sidebar = nullptr;
    DetailColumn* m_detail = nullptr;
    GateScreen* m_gateScreen = nullptr;
};

// The root of the window "main": the content with what every screen inside reads from above (reward
// effects and feedback, the problem fixes, the store context, analytics, the pending-action hook), each
// holding the model weakly. Titled "Halvorn" ("Halvorn (demo)" in the demo); at least 780 by 560.
// Every show makes it the active window.
class MainWindow final : public QWidget {
public:
    MainWindow(AppModel& model, SidebarItem initial, MainWindowHooks hooks = {}, QWidget* parent = nullptr);

    MainWindowContent* content() const { return m_content; }

    static constexpr int contentMinimumWidth = 780;
    static constexpr int contentMinimumHeight = 560;

protected:
    void showEvent(QShowEvent* event) override;

private:
    MainWindowContent* m_content = nullptr;
};

} // namespace Halvorn
