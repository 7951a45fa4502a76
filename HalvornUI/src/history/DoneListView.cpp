/*
 * Shows what was finished this week: a card with a rolling count and a bar for each day, then a
 * section per day whose rows open a task or mark it as not done. connectStore() follows the store
 * context from the environment and keeps one live query on it; a change in its results runs
 * redraw(), which recomputes the numbers and groups and updates the nested keyed lists. A tick
 * goes through reopen(), which changes the task and leaves the removal of the row to the next
 * redraw. Week and "Today" are measured against m_now, not the clock.
 */
#include "HalvornUI/history/DoneListView.h"

#include "HalvornUI/components/AXID.h"
#include "HalvornUI/components/Charts.h"
#include "HalvornUI/history/DoneList.h"
#include "HalvornUI/components/HalvornRoute.h"
#include "HalvornUI/effects/RewardFeedback.h"
#include "HalvornUI/effects/RollingNumber.h"
#include "HalvornUI/components/SectionHeader.h"
#include "HalvornUI/components/Styles.h"
#include "HalvornUI/components/TextFunctions.h"
#include "HalvornUI/components/TickButton.h"
#include "HalvornUI/components/UIEnvironment.h"

#include <HalvornModel/CalendarDay.h>
#include <HalvornModel/DayNumbers.h>
#include <HalvornModel/TaskActions.h>
#include <HalvornModel/TaskItem.h>
#include <PlatformText/LocaleDates.h>
#include <PlatformView/Identity.h>
#include <PlatformView/KeyedList.h>
#include <PlatformView/LiveQuery.h>
#include <PlatformView/Motion.h>
#include <PlatformView/TextView.h>
#include <PlatformView/Typography.h>

#include <QAbstractButton>
#include <QBoxLayout>
#include <QHash>

namespace Halvorn::UI {

namespace {

using Platform::View::SystemColor;
using Platform::View::TextStyle;
using Platform::View::TextView;

// Relies on the order of the TypeSize values: accessibility1 and whatever ranks above it count.
bool accessibilitySize(const QWidget* widget)
{
    return Platform::View::Environment::value(widget, Platform::View::typeSize) >= Platform::View::TypeSize::accessibility1;
}

// The text side of a row: a plain button over the title and the detail line.
class RowLink final : public QAbstractButton {
public:
    explicit RowLink(QWidget* parent)
        : QAbstractButton(parent)
    {
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
        auto* column = new QVBoxLayout(this);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(3);
        m_title = new TextView({}, TextStyle::body, this);
        m_title->setLineLimit(2);
        m_title->setColor(Platform::View::systemColor(SystemColor::secondaryLabel));
        column->addWidget(m_title);
        m_detail = new QBoxLayout(QBoxLayout::LeftToRight);
        column->addLayout(m_detail);
        m_source = new TextView({}, TextStyle::subheadline, this);
        m_time = new TextView({}, TextStyle::subheadline, this);
        for (auto* text : {m_source, m_time})
            text->setColor(Platform::View::systemColor(SystemColor::secondaryLabel));
        // Kept as a member because show() resizes it when the direction changes. The layout owns
        // it once it is added.
        m_gap = new QSpacerItem(8, 0, QSizePolicy::Expanding, QSizePolicy::Minimum);
        m_detail->addWidget(m_source);
        m_detail->addItem(m_gap);
        m_detail->addWidget(m_time);
    }

    // Every redraw of the list comes here for every row: only what changed is touched, so an
    // unchanged row keeps its layout and texts.
    void show(const TaskItem& task, bool stacked, const QTimeZone& zone)
    {
        // m_stacked starts without a value, which differs from both true and false, so the first
        // call always sets up the direction.
        if (stacked != m_stacked) {
            m_stacked = stacked;
            m_detail->setDirection(stacked ? QBoxLayout::TopToBottom : QBoxLayout::LeftToRight);
            m_detail->setSpacing(stacked ? 2 : 8);
            m_detail->setAlignment(m_source, stacked ? Qt::AlignLeft : Qt::AlignVCenter);
            // Side by side, the gap stretches and pushes the time to the far edge. Stacked, it
            // shrinks to nothing, so it adds no blank between source and time.
            m_gap->changeSize(stacked ? 0 : 8, 0, stacked ? QSizePolicy::Fixed : QSizePolicy::Expanding, QSizePolicy::Fixed);
            m_source->setLineLimit(stacked ? 2 : 1);
            // A layout does not notice changeSize() on a spacer by itself; without this it would
            // go on using the old size.
            m_detail->invalidate();
        }
        m_title->setText(task.title());
        m_source->setText(sourceLine(task));
        const auto doneAt = task.doneAt();
        m_time->setVisible(doneAt.has_value());
        // The zone is compared too, as the same moment reads as another time of day in another
        // zone.
        if (!m_timeShown || *m_timeShown != doneAt || m_timeZone != zone) {
            m_timeShown = doneAt;
            m_timeZone = zone;
            m_time->setText(doneAt ? Platform::LocaleDates::shortTime(*doneAt, QLocale(), zone) : QString());
        }
        Platform::View::identify(this, AXID::doneRow, task.title());
    }

protected:
    // QAbstractButton leaves this pure virtual, so it must be defined. The text children paint
    // themselves and the button adds nothing of its own.
    void paintEvent(QPaintEvent*) override {}

private:
    TextView* m_title;
    QBoxLayout* m_detail;
    TextView* m_source;
    TextView* m_time;
    QSpacerItem* m_gap;
    std::optional<bool> m_stacked;
    // The outer optional says whether a time has been set at all, the inner one is the task's own
    // finishing time. With one level, a first call for a task without a time would look the same
    // as no change.
    std::optional<std::optional<Platform::Date>> m_timeShown;
    QTimeZone m_timeZone;
};

// One finished task, with the tick on the left and the link to the task beside it. The constructor
// only stores the task and wires the clicks; show() has to follow to give the row its texts.
class DoneRow final : public QWidget {
public:
    DoneRow(DoneListView* list, std::shared_ptr<TaskItem> task)
        : m_task(std::move(task))
    {
        auto* column = new QVBoxLayout(this);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(0);
        m_divider = new Divider(36, this);
        column->addWidget(m_divider);
        auto* content = new QHBoxLayout;
        content->setContentsMargins(0, 8, 0, 8);
        content->setSpacing(12);
        auto* tick = new TickButton(TickButton::Appearance::done, tr("Not done"), QString::fromLatin1(AXID::doneTick), 24, this);
        content->addWidget(tick, 0, Qt::AlignTop);
        m_link = new RowLink(this);
        content->addWidget(m_link, 1, Qt::AlignTop);
        column->addLayout(content);
        // Turns null if the list is destroyed first, and a click then does nothing.
        QPointer<DoneListView> guard(list);
        // Reads m_task when clicked, not when connected, so the click acts on the task last handed
        // to show().
        connect(tick, &QAbstractButton::clicked, this, [this, guard] {
            if (guard)
                guard->reopen(*m_task);
        });
        connect(m_link, &QAbstractButton::clicked, this, [this] {
            // The route comes from the surrounding environment at the time of the click. Where
            // none is provided the function is empty, and calling it would throw.
            if (const auto open = Platform::View::Environment::value(this, openRoute))
                open(HalvornRoute::task(m_task->id()));
        });
    }

    void show(std::shared_ptr<TaskItem> task, int index, bool stacked, const QTimeZone& zone)
    {
        m_task = std::move(task);
        m_divider->setVisible(index > 0);
        m_link->show(*m_task, stacked, zone);
    }

private:
    std::shared_ptr<TaskItem> m_task;
    Divider* m_divider;
    RowLink* m_link;
};

// The title stays as built, since it is the section's key in the list of days. The count starts at
// 0 and is set by the fill step of redraw().
class DaySection final : public QWidget {
public:
    explicit DaySection(const QString& title)
    {
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(8);
        m_header = new CountedHeader(title, 0, this);
        layout->addWidget(m_header);
        auto* card = new Card(12, this);
        m_rows = new Platform::View::KeyedList(card);
        m_rows->setSpacing(0);
        card->contentLayout()->addWidget(m_rows);
        layout->addWidget(card);
    }
    CountedHeader* header() const { return m_header; }
    Platform::View::KeyedList* rows() const { return m_rows; }

private:
    CountedHeader* m_header;
    Platform::View::KeyedList* m_rows;
};

// Asks for the motion mode on each call, so a changed setting takes effect with the next redraw or
// reopen.
Platform::View::Animation rowAnimation(const QWidget* widget)
{
    return animationFor(motionMode(widget), Platform::View::Animation::curve(Platform::View::easeInOut, 0.25));
}

} // namespace

// Title and count are two labels but are announced as a single heading. The title is kept in
// m_title because setCount() composes the spoken name again for each new count.
CountedHeader::CountedHeader(const QString& title, int count, QWidget* parent)
    : QWidget(parent)
    , m_title(title)
{
    Platform::View::combineAccessibility(this, QAccessible::Heading);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(2, 0, 2, 0);
    auto* text = sectionHeader(title, this);
    m_count = sectionHeader({}, this);
    row->addWidget(text);
    row->addStretch(1);
    row->addWidget(m_count);
    // Comes last, because setCount() writes into m_count.
    setCount(count);
}

void CountedHeader::setCount(int count)
{
    m_count->setText(QLocale().toString(count));
    // The title "Today" with a count of 3 is read as "Today 3", with the number in the form the
    // locale gives it.
    setAccessibleName(m_title + QLatin1Char(' ') + m_count->text());
}

DoneListView::DoneListView(Platform::Date now, QWidget* parent)
    : QWidget(parent)
    , m_now(now)
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(16);

    auto* weekCard = new Card(13, this);
    auto* week = new QWidget(weekCard);
    Platform::View::identify(week, AXID::doneWeekCard);
    auto* weekRow = new QHBoxLayout(week);
    weekRow->setContentsMargins(0, 0, 0, 0);
    weekRow->setSpacing(14);
    m_countBlock = new QWidget(week);
    Platform::View::combineAccessibility(m_countBlock);
    auto* countBlock = new QVBoxLayout(m_countBlock);
    countBlock->setContentsMargins(0, 0, 0, 0);
    countBlock->setSpacing(3);
    m_count = new RollingNumber(TextStyle::largeTitle, QFont::Bold, m_countBlock);
    auto* caption = new TextView(tr("done this week"), TextStyle::subheadline, m_countBlock);
    caption->setColor(Platform::View::systemColor(SystemColor::secondaryLabel));
    countBlock->addWidget(m_count);
    countBlock->addWidget(caption);
    weekRow->addWidget(m_countBlock, 0, Qt::AlignVCenter);
    weekRow->addStretch(1);
    // Seven zeros stand in until the redraw() at the end of the constructor sets the real days.
    m_bars = new WeekBars(std::vector<int>(7, 0), 0, 34, true, week);
    weekRow->addWidget(m_bars, 0, Qt::AlignVCenter);
    weekCard->contentLayout()->addWidget(week);
    layout->addWidget(weekCard);

    m_emptyCard = new Card(12, this);
    auto* empty = new TextView(tr("Nothing finished yet this week."), TextStyle::body, m_emptyCard);
    empty->setColor(Platform::View::systemColor(SystemColor::secondaryLabel));
    static_cast<Card*>(m_emptyCard)->contentLayout()->addWidget(empty);
    layout->addWidget(m_emptyCard);

    m_days = new Platform::View::KeyedList(this);
    m_days->setSpacing(16);
    layout->addWidget(m_days);
    layout->addStretch(1);

    Platform::View::Environment::observe<QPointer<Platform::Store::Context>>(
        this, modelContext, [this](const QPointer<Platform::Store::Context>&) { connectStore(); });
    // The type size decides whether the rows are stacked, so a change has to pass through all of
    // them again.
    Platform::View::Environment::observe<Platform::View::TypeSize>(
        this, Platform::View::typeSize, [this](const Platform::View::TypeSize&) { redraw(); });
    // Gives the view its first content even when no store is connected yet: a count of 0 and the
    // card for an empty week.
    redraw();
}

DoneListView::~DoneListView() = default;

// A view is often given its parent after construction, so the context may become reachable only by
// now. Showing it repeatedly costs little, as connectStore() returns early when nothing has
// changed.
void DoneListView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    connectStore();
}

void DoneListView::connectStore()
{
    Platform::Store::Context* context = Platform::View::Environment::value(this, modelContext).data();
    // Both the environment observer and showEvent() lead here, often with the same context. A
    // query that already serves it is kept; having no context and no query counts as settled too.
    if (context == m_connectedContext.data() && (context == nullptr || m_tasks))
        return;
    // The old query goes before the new one is made, so it can no longer trigger redraw(). On the
    // first connection there is nothing to delete, and deleting null does nothing.
    delete m_tasks;
    m_tasks = nullptr;
    m_connectedContext = context;
    if (context) {
        m_tasks = new Platform::View::LiveQuery<TaskItem>(context, {}, this);
        connect(m_tasks, &Platform::View::LiveQueryBase::resultsChanged, this, &DoneListView::redraw);
    }
    // The signal is connected after the query has been created, so results it already holds are
    // drawn here. Without a context this same call empties the list.
    redraw();
}

void DoneListView::reopen(TaskItem& task)
{
    // The store tells the list on its next turn; the rows leave with the animation chosen now.
    const auto animation = rowAnimation(this);
    m_days->setTransitions(Platform::View::Transition::fade(), Platform::View::Transition::fade(), animation);
    TaskActions::reopen(task);
}

// Works with or without a query, and works out everything anew from the current results. The
// numbers and the groups use the same m_now and zone, so the count, the bars and the sections
// speak of the same week.
void DoneListView::redraw()
{
    const auto tasks = m_tasks ? m_tasks->results() : std::vector<std::shared_ptr<TaskItem>>{};
    const QTimeZone zone = CalendarDay::userTimeZone();
    const DayNumbers numbers = DayNumbers::compute(tasks, m_now, zone);
    const auto groups = DoneList::groups(tasks, m_now, zone);
    QHash<QUuid, std::shared_ptr<TaskItem>> byId;
    for (const auto& task : tasks) {
        // The first task with an id is kept, as insert() alone would replace it with a later
        // duplicate.
        if (!byId.contains(task->id()))
            byId.insert(task->id(), task);
    }

    const auto animation = rowAnimation(this);
    const bool stacked = accessibilitySize(this);
    // The first number from a store appears at once and does not roll up from the 0 of the empty
    // view. If the results hold 12 on connecting, 12 is simply there; one more finished task then
    // rolls it to 13.
    m_count->setValue(numbers.doneThisWeek, m_countShown ? motionMode(this) : MotionMode::instant, animation);
    // Updated after its use above, so it describes the previous redraw. It goes back to false when
    // the store is gone, and the next store starts without rolling again.
    m_countShown = m_tasks != nullptr;
    m_countBlock->parentWidget()->setAccessibleName(m_count->text() + QLatin1Char(' ') + tr("done this week"));
    m_bars->setDays(std::vector<int>(numbers.weekDays.begin(), numbers.weekDays.end()), static_cast<int>(numbers.todayIndex));
    m_emptyCard->setVisible(groups.empty());

    // Titles alone can serve as keys here, unlike in ActivityView, because the days of one week
    // all have different titles. A section therefore keeps its widget when a newer day appears
    // above it.
    std::vector<QString> titles;
    for (const auto& group : groups)
        titles.push_back(group.title);
    // Serves new sections and existing ones alike. It borrows the groups, the map and the settings
    // of this redraw, so it must not outlive the update() call it is passed to.
    const auto fill = [&](QWidget* widget, int index) {
        std::vector<std::shared_ptr<TaskItem>> resolved;
        for (const auto& id : groups[static_cast<std::size_t>(index)].taskIDs) {
            if (auto found = byId.find(id); found != byId.end())
                resolved.push_back(*found);
        }
        auto* section = static_cast<DaySection*>(widget);
        // Counts the tasks found, not the ids in the group, so the header always agrees with the
        // rows below it.
        section->header()->setCount(static_cast<int>(resolved.size()));
        std::vector<QString> keys;
        for (const auto& task : resolved)
            keys.push_back(task->id().toString(QUuid::WithoutBraces));
        // Has to precede update(), so that rows entering or leaving in this pass already use the
        // current animation.
        section->rows()->setTransitions(Platform::View::Transition::fade(), Platform::View::Transition::fade(), animation);
        section->rows()->update(
            keys,
            [&](int position) {
                auto* row = new DoneRow(this, resolved[static_cast<std::size_t>(position)]);
                row->show(resolved[static_cast<std::size_t>(position)], position, stacked, zone);
                return row;
            },
            [&](QWidget* row, int position) {
                // Refreshing also hands over the task object from the latest results, which the
                // row's click handlers then use.
                static_cast<DoneRow*>(row)->show(resolved[static_cast<std::size_t>(position)], position, stacked, zone);
            });
    };
    m_days->setTransitions(Platform::View::Transition::fade(), Platform::View::Transition::fade(), animation);
    m_days->update(
        titles,
        [&](int index) {
            // A new section is filled straight away, so it enters the list with its count and rows
            // in place.
            auto* section = new DaySection(groups[static_cast<std::size_t>(index)].title);
            fill(section, index);
            return section;
        },
        fill);
}

} // namespace Halvorn::UI
