#pragma once

#include "HalvornMacUI/model/AppTypes.h"

#include <HalvornReaders/MailDownloadProgress.h>
#include <HalvornUI/components/HalvornRoute.h>
#include <PlatformFoundation/Date.h>
#include <PlatformView/Typography.h>

#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QAction;
class QToolBar;

namespace Platform::View {
class MinuteTicker;
class NavigationStack;
} // namespace Platform::View

namespace Halvorn {

class AppModel;
class MacStatus;
class MailDownloadNotice;

namespace UI {
class StatusBannerView;
}

// What one toolbar button shows: its title, its help text and whether it takes a click.
struct ToolbarButtonState {
    QString title;
    QString hint;
    bool enabled = false;

    friend bool operator==(const ToolbarButtonState&, const ToolbarButtonState&) = default;
};

// The main window's toolbar buttons as the model has them at `now`: Replan follows the re-plan
// cool-down and a waiting request, Check now the run cool-down and a run in progress.
ToolbarButtonState replanButtonState(const AppModel& model);
ToolbarButtonState checkNowButtonState(const AppModel& model, Platform::Date now);

// The right column of the main window: the toolbar, the banner area, the notice area and the screen of
// the selected place. Each screen is built when its place is selected and destroyed when another is,
// so that nothing hidden keeps a live query or a minute tick. Now keeps its navigation path equal to
// the window's, both ways.
class DetailColumn final : public QWidget {
public:
    using NowPathChanged = std::function<void(const std::vector<UI::HalvornRoute>&)>;
    using NewestStatus = std::function<std::shared_ptr<MacStatus>()>;

    static constexpr int areaMaximumWidth = 704;

    DetailColumn(AppModel& model, NewestStatus newestStatus, QWidget* parent = nullptr);
    ~DetailColumn() override;

    // Shows the place (none shows Now, but counts as another place for the areas); the screen is
    // built only when the place changes. `nowPath` is the path a newly built Now starts with.
    void showSelection(std::optional<SidebarItem> selection, const std::vector<UI::HalvornRoute>& nowPath);
    // The window changed the Now path; Now follows when it is on show.
    void setNowPath(const std::vector<UI::HalvornRoute>& path);
    // Told whenever the user moves Now's stack (a link pushed, a back button).
    void setNowPathChanged(NowPathChanged changed) { m_nowPathChanged = std::move(changed); }

    // Works out the areas and the toolbar again (the store, the model and the minute tick do this).
    void refresh();

    QToolBar* toolbar() const { return m_toolbar; }
    QAction* replanAction() const { return m_replan; }
    QAction* checkNowAction() const { return m_checkNow; }
    // The areas above the screen; hidden while they have nothing to show.
    QWidget* bannerArea() const { return m_bannerArea; }
    QWidget* noticeArea() const { return m_noticeArea; }
    // The red line of a startup problem; null while there is none.
    QWidget* problemLine() const { return m_problemLine; }
    // The status banner of the banner area; null while the area does not carry one.
    UI::StatusBannerView* statusBanner() const { return m_banner; }
    // The notice above the screen, or inside Now below its banner; null where there is none.
    MailDownloadNotice* noticeAbove() const { return m_notice; }
    MailDownloadNotice* noticeInNow() const;
    // The root screen of the shown place (NowView, ReviewView, TasksView, ActivityView or the
    // settings) and the navigation stack it sits in (none for Activity and Settings).
    QWidget* screen() const { return m_screen; }
    Platform::View::NavigationStack* navigationStack() const;
    std::vector<UI::HalvornRoute> navigationPath() const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void buildScreen(SidebarItem place, const std::vector<UI::HalvornRoute>& nowPath);
    void refreshBanner();
    void refreshNotice();
    void refreshToolbar();
    void sizeToolbarText();
    void applyToolbarTextSize(Platform::View::TypeSize size);
    int toolbarWidthNeeded() const;
    // The height the screen on show needs at `width` for what of it does not scroll.
    int screenLeastHeight(int width) const;
    bool showsNow() const { return m_selection == SidebarItem::now; }

    QPointer<AppModel> m_model;
    NewestStatus m_newestStatus;
    NowPathChanged m_nowPathChanged;
    std::optional<SidebarItem> m_selection;
    std::optional<SidebarItem> m_place;
    bool m_applyingPath = false;

    Platform::View::MinuteTicker* m_ticker = nullptr;
    QToolBar* m_toolbar = nullptr;
    QAction* m_replan = nullptr;
    QAction* m_checkNow = nullptr;
    std::optional<Platform::View::TypeSize> m_toolbarTextSize;
    int m_toolbarFittedWidth = -1;
    bool m_fittingToolbar = false;
    QWidget* m_areas = nullptr;
    QWidget* m_bannerArea = nullptr;
    QWidget* m_bannerColumn = nullptr;
    QWidget* m_problemLine = nullptr;
    QWidget* m_bannerHolder = nullptr;
    UI::StatusBannerView* m_banner = nullptr;
    QWidget* m_noticeArea = nullptr;
    QWidget* m_noticeColumn = nullptr;
    MailDownloadNotice* m_notice = nullptr;
    std::optional<MailDownloadProgress> m_noticeProgress;
    QWidget* m_screenHost = nullptr;
    // The page that owns the screen (and its navigator); deleted when the place changes.
    QPointer<QWidget> m_page;
    QPointer<QWidget> m_screen;
    QPointer<QWidget> m_nowNoticeHolder;
    QPointer<MailDownloadNotice> m_nowNotice;
    std::optional<MailDownloadProgress> m_nowNoticeProgress;
};

} // namespace Halvorn
