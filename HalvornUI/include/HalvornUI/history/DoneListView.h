#pragma once

#include <PlatformFoundation/Date.h>

#include <QPointer>
#include <QWidget>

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

class RollingNumber;
class WeekBars;

// A small section header: the title upper-cased on the leading side, the count on the trailing side,
// read by screen readers as one heading.
class CountedHeader final : public QWidget {
    Q_OBJECT

public:
    CountedHeader(const QString& title, int count, QWidget* parent = nullptr);
    void setCount(int count);

private:
    QString m_title;
    Platform::View::TextView* m_count;
};

// The look back at the week: the count and bars of tasks done since Monday, then one card per day
// with the tasks done that day. A row's tick takes its task back; its text opens the task.
class DoneListView final : public QWidget {
    Q_OBJECT

public:
    explicit DoneListView(Platform::Date now, QWidget* parent = nullptr);
    ~DoneListView() override;

    void redraw();
    // Takes a finished task back, inside the motion mode's animation; nothing is reported.
    void reopen(TaskItem& task);

protected:
    void showEvent(QShowEvent* event) override;

private:
    void connectStore();

    Platform::Date m_now;
    QPointer<QObject> m_connectedContext;
    Platform::View::LiveQuery<TaskItem>* m_tasks = nullptr;
    RollingNumber* m_count;
    // The number and its caption, read as one.
    QWidget* m_countBlock;
    // The count rolls only from a number the reader has seen, not from the blank one of the first draw.
    bool m_countShown = false;
    WeekBars* m_bars;
    QWidget* m_emptyCard;
    Platform::View::KeyedList* m_days;
};

} // namespace Halvorn::UI
