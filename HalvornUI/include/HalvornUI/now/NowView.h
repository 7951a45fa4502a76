#pragma once

#include "HalvornUI/components/Screen.h"

#include <PlatformFoundation/Date.h>
#include <PlatformView/Binding.h>

#include <QPointer>
#include <QWidget>
#include <memory>
#include <optional>
#include <vector>

class QAbstractButton;
class QBoxLayout;
class QScrollArea;

namespace Platform::View {
class KeyedList;
class TextView;
} // namespace Platform::View

namespace Halvorn {
class PlanSlot;
class TaskItem;
class TaskQuestion;
} // namespace Halvorn

namespace Halvorn::UI {

class AddButtonRoom;
class Card;
class CentredColumn;
class DayCardView;
class StatusBannerView;
class TodayTasksCard;
class UndoPillHost;
class WaitingLineView;

// The home screen: what is wrong with the Mac side, the phone's waiting requests, the date and "Now",
// the day card, today's tasks, the review link and today's plan, with the add button floating over it
// and the undo pill for the task just ticked here. Everything it shows is worked out afresh from its
// live queries at each redraw (a store change, a new minute, a change of halvornNow); widgets are
// kept by key, so a redraw only touches what changed. On a wide window with a plan for today the
// plan moves beside the day.
class NowView final : public Screen {
    Q_OBJECT

public:
    enum class PlanState { past, next, later };

    // A caller's view under the status lines, or at the end of the column.
    struct BelowStatus {
        QWidget* view;
    };
    struct Footer {
        QWidget* view;
    };

    static constexpr int wideWidth = 720;
    static constexpr int wideColumnMaximum = 1040;
    static constexpr int narrowColumnMaximum = 680;
    static constexpr int sidePadding = 20;
    static constexpr int addButtonMargin = 20;

    explicit NowView(QWidget* parent = nullptr);
    explicit NowView(BelowStatus belowStatus, QWidget* parent = nullptr);
    explicit NowView(Footer footer, QWidget* parent = nullptr);
    ~NowView() override;

    // One state per slot, in order: ended (end at or before now) is past; the first not ended is
    // next; the rest later.
    static std::vector<PlanState> planStates(const std::vector<std::shared_ptr<PlanSlot>>& planSlots, Platform::Date now);

    void redraw() override;

    bool isWide() const { return m_wide; }
    // The scroll area's width less the side paddings.
    int contentWidth() const { return m_contentWidth; }
    int columnMaximumWidth() const;
    bool isAdding() const { return !m_sheet.isNull(); }
    TodayTasksCard* todayCard() const { return m_todayCard; }
    DayCardView* dayCard() const { return m_dayCard; }
    QWidget* planSection() const { return m_planSection; }
    QWidget* mainColumn() const { return m_mainColumn; }
    Platform::View::TextView* dateLine() const { return m_dateLine; }
    StatusBannerView* statusBanner() const { return m_banner; }
    QAbstractButton* addButton() const { return m_addButton; }
    QScrollArea* scrollArea() const { return m_scroll; }
    UndoPillHost* undoHost() const { return m_undoHost; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void makeQueries(Platform::Store::Context* context) override;

private:
    NowView(QWidget* belowStatus, QWidget* footer, QWidget* parent);
    void buildStatusBanner();
    void applyLayout(bool wide);
    void placeAddButton();
    void openAddSheet();

    QWidget* m_belowStatus;
    QWidget* m_footer;
    Platform::View::State<std::shared_ptr<TaskItem>> m_lastDone;
    int m_contentWidth = 0;
    bool m_wide = false;
    // Whether the last drawing had a plan for today, without which the screen is never wide.
    bool m_hasPlan = false;
    std::optional<bool> m_appliedWide;

    Platform::View::LiveQuery<TaskItem>* m_tasks = nullptr;
    Platform::View::LiveQuery<TaskQuestion>* m_questions = nullptr;
    Platform::View::LiveQuery<PlanSlot>* m_slots = nullptr;
    // The context the queries read, whose review count the screen shares with the window's others.
    QPointer<Platform::Store::Context> m_context;

    UndoPillHost* m_undoHost;
    QScrollArea* m_scroll;
    CentredColumn* m_canvas;
    QWidget* m_column;
    QBoxLayout* m_statusGroup;
    StatusBannerView* m_banner = nullptr;
    WaitingLineView* m_waitingLine;
    Platform::View::TextView* m_dateLine;
    QWidget* m_content;
    QBoxLayout* m_contentLayout;
    QWidget* m_mainColumn;
    Card* m_dayCardHolder;
    DayCardView* m_dayCard;
    bool m_dayCardFilled = false;
    TodayTasksCard* m_todayCard;
    QAbstractButton* m_reviewLink;
    QWidget* m_planSection;
    Platform::View::KeyedList* m_planRows;
    QAbstractButton* m_addButton = nullptr;
    AddButtonRoom* m_addRoom = nullptr;
    QPointer<QWidget> m_sheet;
};

} // namespace Halvorn::UI
