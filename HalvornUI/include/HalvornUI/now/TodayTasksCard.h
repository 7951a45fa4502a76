#pragma once

#include "HalvornUI/effects/RewardCenter.h"
#include "HalvornUI/components/UIEnvironment.h"

#include <PlatformFoundation/Date.h>
#include <PlatformView/Binding.h>
#include <PlatformView/Motion.h>

#include <QPointer>
#include <QSet>
#include <QUuid>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace Platform::Store {
class Context;
}

namespace Platform::View {
class KeyedList;
class TextView;
template <class T>
class LiveQuery;
} // namespace Platform::View

namespace Halvorn {
class TaskItem;
}

namespace Halvorn::UI {

class PendingTickWork;
class RewardFeedback;
class TaskRowView;

// What is left to do today, at most three tasks, ticked off in place. A ticked task stays a moment,
// shown done, then leaves; the tick rewards at once, and a tick that cleared the day celebrates a
// little later if the day is still cleared then. With nothing open and nothing done today the card is
// absent altogether.
class TodayTasksCard final : public QWidget {
    Q_OBJECT

public:
    using Tasks = std::vector<std::shared_ptr<TaskItem>>;
    // Opens a task by its id; empty makes each row a link to the task's route.
    using OpenAction = std::function<void(const QUuid&)>;

    static constexpr int shownAtMost = 3;
    static constexpr double holdSeconds = 0.8;
    static constexpr double clearedDelaySeconds = 1.15;

    TodayTasksCard(Platform::Date now, Platform::View::Binding<std::shared_ptr<TaskItem>> lastDone,
                   std::optional<QString> header, QString tickID, QString rowID, bool isShowing, OpenAction open,
                   QWidget* parent = nullptr);
    ~TodayTasksCard() override;

    // The active tasks of today that are not put off, in order, at most three.
    static Tasks openToday(const Tasks& tasks, Platform::Date now);
    // Bucket now before today before the rest, then earlier due (undated last), then title.
    static bool order(const TaskItem& a, const TaskItem& b);
    // openToday plus the held tasks (after the cap), in order.
    static Tasks rows(const Tasks& tasks, const QList<QUuid>& closing, Platform::Date now);

    // A row's tick.
    void tick(const std::shared_ptr<TaskItem>& task);
    // The delayed celebration of a cleared day: plays only while the day is still cleared.
    static void clearedMoment(const std::shared_ptr<TaskItem>& task, Platform::Store::Context* context, const Clock& clock,
                              QPointer<RewardCenter> center, const std::shared_ptr<RewardFeedback>& feedback);

    void setNow(Platform::Date now);
    // Finds the store again (the card may have hidden itself before it had one) and redraws if the
    // store is another one.
    void refresh();
    // The owner's use of the card; turning false drops every hold and the waiting celebration.
    void setShowing(bool showing);
    // Whether the card follows the store and the present (it does until told otherwise). An owner that
    // hides turns it off: the card then reads and draws nothing, and turned on again it draws once if
    // the store or the present changed meanwhile.
    void setFollowing(bool following);

    // Whether the card shows anything at all (heading included).
    bool isPresent() const { return m_present; }
    // The task ids of the rows on show, in order (held rows included, leaving rows not).
    std::vector<QUuid> rowIDs() const { return m_rowIDs; }
    PendingTickWork& pending() const { return *m_pending; }
    // How often the card has worked out its rows, which reads every task of the store.
    int redrawCount() const { return m_redraws; }

protected:
    void hideEvent(QHideEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    bool attachQuery();
    void redraw(std::optional<Platform::View::Animation> animation = std::nullopt);
    void showEmptyTexts(bool shown, bool animated);
    void collapseLeavingRows(const Platform::View::Animation& animation);
    std::optional<Platform::View::Animation> holdAnimation() const;

    Platform::Date m_now;
    Platform::View::Binding<std::shared_ptr<TaskItem>> m_lastDone;
    QString m_tickID;
    QString m_rowID;
    bool m_showing;
    OpenAction m_open;
    bool m_following = true;
    // A redraw was asked for while the card did not follow.
    bool m_stale = false;

    QPointer<QObject> m_connectedContext;
    Platform::View::LiveQuery<TaskItem>* m_tasks = nullptr;
    PendingTickWork* m_pending;
    QWidget* m_rowsCard;
    Platform::View::KeyedList* m_rows;
    QWidget* m_emptyCard;
    bool m_emptyShown = false;
    bool m_present = true;
    // Set while the card hides itself for having nothing to show, which is no reason to cancel.
    bool m_hidingItself = false;
    std::vector<QUuid> m_rowIDs;
    QSet<QWidget*> m_collapsing;
    int m_redraws = 0;
};

} // namespace Halvorn::UI
