#pragma once

#include "HalvornUI/components/Screen.h"

#include <HalvornModel/ModelEnums.h>
#include <PlatformFoundation/Date.h>
#include <PlatformView/Binding.h>
#include <PlatformView/Motion.h>

#include <QList>
#include <array>
#include <QPointer>
#include <QUuid>
#include <QWidget>
#include <memory>
#include <optional>
#include <vector>

class QAbstractButton;
class QScrollArea;
class QStackedWidget;

namespace Platform::View {
class FittedScrollArea;
class TextView;
} // namespace Platform::View

namespace Halvorn {
class TaskItem;
}

namespace Halvorn::UI {

class AddButtonRoom;
class PendingTickWork;
class UndoPillHost;
class DoneListView;

namespace TaskList {
class Column;
}

// The task list: every active task in its section (Now, Today, This week, and Later folded away),
// each ordered by due date, with ticks that hold a finished row for a moment before it fades; or,
// switched to done, the week's finished tasks. Rows are made only near the visible part of the list.
class TasksView final : public Screen {
    Q_OBJECT

public:
    enum class Mode { todo, done };

    explicit TasksView(Mode mode = Mode::todo, QWidget* parent = nullptr);
    ~TasksView() override;

    // The tasks of one section from tasks in creation order: active ones and those held in closing,
    // dated before undated, earlier first, then by title (composed, then code point), then creation.
    static std::vector<std::shared_ptr<TaskItem>> bucketTasks(const std::vector<std::shared_ptr<TaskItem>>& tasks, Bucket bucket,
                                                              const QList<QUuid>& closing);
    // The four sections at once, Now to Later, by the same rule.
    static std::array<std::vector<std::shared_ptr<TaskItem>>, 4> sections(const std::vector<std::shared_ptr<TaskItem>>& tasks,
                                                                         const QList<QUuid>& closing);

    // The actions of a row and of the Later row.
    void tick(const std::shared_ptr<TaskItem>& task);
    void remove(const std::shared_ptr<TaskItem>& task);
    void open(const QUuid& id);
    void toggleLater();

    Mode mode() const { return m_mode; }
    void setMode(Mode mode);
    bool showsLater() const { return m_showLater; }
    bool lastCleared() const { return m_lastCleared; }
    std::optional<QUuid> opened() const { return m_opened; }
    PendingTickWork& pending() const { return *m_pending; }
    // Draws the screen again from the query, the held rows and the present.
    void redraw() override;
    bool hasHeightForWidth() const override;
    // The height the screen needs at a width: its header, the first row of the list and the add
    // button's room.
    int heightForWidth(int width) const override;

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void makeQueries(Platform::Store::Context* context) override;

private:
    void showDoneList();
    void placeAddButton();
    void placeHeader();
    void presentAddSheet();
    // The screen's ease-in-out of the given length in full motion, 0.2 s under reduced motion, else none.
    Platform::View::Animation motionAnimation(double fullDuration) const;

    Mode m_mode;
    bool m_showLater = false;
    bool m_lastCleared = false;
    bool m_adding = false;
    std::optional<QUuid> m_opened;
    Platform::View::State<std::shared_ptr<TaskItem>> m_lastDone;
    PendingTickWork* m_pending;

    Platform::View::LiveQuery<TaskItem>* m_tasks = nullptr;

    UndoPillHost* m_pillHost = nullptr;
    QAbstractButton* m_todoSegment = nullptr;
    QAbstractButton* m_doneSegment = nullptr;
    QWidget* m_modeSwitch = nullptr;
    QWidget* m_header = nullptr;
    // The header lies over the list and scrolls with it, in a screen too short for both.
    bool m_headerScrolls = false;
    QStackedWidget* m_pages = nullptr;
    QScrollArea* m_listScroll = nullptr;
    TaskList::Column* m_column = nullptr;
    Platform::View::FittedScrollArea* m_doneScroll = nullptr;
    QPointer<DoneListView> m_doneList;
    std::optional<Platform::Date> m_doneListNow;
    QWidget* m_addButton = nullptr;
    AddButtonRoom* m_addRoom = nullptr;
    // The animation rows come and go with during the redraw in progress.
    Platform::View::Animation m_rowAnimation = Platform::View::Animation::none();
};

} // namespace Halvorn::UI
