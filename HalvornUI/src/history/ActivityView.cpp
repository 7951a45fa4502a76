/*
 * Shows the newest activity entries as a page of day blocks, each a titled card of rows.
 * makeQueries() sets up live queries for entries and tasks; redraw() takes their results, has
 * groups() split the entries into titled runs, and feeds two levels of keyed lists, one for days
 * and one for the rows in a day. Groups carry ids alone, so redraw() finds the entries and their
 * tasks again through maps by id. The same fill functions serve new widgets and those being
 * refreshed.
 */
#include "HalvornUI/history/ActivityView.h"

#include "HalvornUI/components/AXID.h"
#include "HalvornUI/history/ActivityKinds.h"
#include "HalvornUI/history/DayTitles.h"
#include "HalvornUI/components/SectionHeader.h"
#include "HalvornUI/components/Styles.h"
#include "HalvornUI/components/UIEnvironment.h"

#include <HalvornModel/CalendarDay.h>
#include <HalvornModel/TaskItem.h>
#include <PlatformView/FittedScrollArea.h>
#include <PlatformView/Identity.h>
#include <PlatformView/KeyedList.h>
#include <PlatformView/LiveQuery.h>
#include <PlatformView/Symbols.h>
#include <PlatformView/Typography.h>

#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>
#include <QHash>

#include <HalvornModel/ActivityEntry.h>
#include <PlatformText/LocaleDates.h>

#include <algorithm>
#include <cmath>

namespace Halvorn::UI {

// Depends on its arguments alone, with the time, zone and locale passed in. With now on 10 May,
// entries of 10 and 9 May come under "Today" and "Yesterday", and one of 8 May under its month and
// day in the locale's form. The entries may come in any order, since runsNewestFirst() sorts them.
std::vector<ActivityView::Group> ActivityView::groups(const std::vector<std::shared_ptr<ActivityEntry>>& entries,
                                                      Platform::Date now, const QTimeZone& zone,
                                                      const QLocale& locale)
{
    std::vector<DatedId> items;
    items.reserve(entries.size());
    for (const auto& entry : entries) {
        if (entry)
            items.push_back({entry->at(), entry->id()});
    }
    std::vector<Group> result;
    for (auto& run : runsNewestFirst(std::move(items), [&](Platform::Date at) {
             return relativeDayTitle(at, now, zone).value_or(Platform::LocaleDates::withSkeleton(at, u"MMMd", locale, zone));
         }))
        result.push_back({std::move(run.title), std::move(run.ids)});
    return result;
}

} // namespace Halvorn::UI

namespace Halvorn::UI {

namespace {

using Platform::View::TextStyle;
using Platform::View::TextView;

// The kind's symbol on a faint disc of its colour; the symbol grows with the text, and the disc with it,
// keeping the room it has round the symbol at the default size (a disc grown in proportion would take
// the label's room in a narrow window).
class KindIcon final : public QWidget {
public:
    explicit KindIcon(QWidget* parent)
        : QWidget(parent)
    {
        // Fixed both ways, so the layout keeps the widget square and the ellipse in paintEvent()
        // stays a circle.
        setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
        Platform::View::markDecorative(this);
        Platform::View::followTypeSize(this);
    }
    QSize sizeHint() const override
    {
        // At a font size of 13 the symbol side is 15, and 15 + 2 * 7.5 gives a disc of 30. At 13.5
        // the sum is 30.5, rounded up to 31 so that the room round the symbol never falls below
        // symbolRoom.
        const int side = static_cast<int>(std::ceil(symbolSide() + 2 * symbolRoom));
        return {side, side};
    }
    QSize minimumSizeHint() const override { return sizeHint(); }
    void setKind(ActivityKind kind)
    {
        m_kind = kind;
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        const ActivityKindLook& look = activityKindLook(m_kind);
        // Resolved at each paint against this widget, not stored, because the look holds a colour
        // that depends on where it is drawn.
        const QColor color = look.color.resolved(this);
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QColor disc = color;
        disc.setAlphaF(0.15);
        painter.setPen(Qt::NoPen);
        painter.setBrush(disc);
        painter.drawEllipse(QRectF(rect()));
        const double size = symbolSide();
        // Centred from the real widget size, so what sizeHint() rounded up is shared evenly
        // between the sides.
        const QRectF symbol((width() - size) / 2, (height() - size) / 2, size, size);
        Platform::View::Symbols::paint(painter, look.symbol, symbol, color);
    }

private:
    static constexpr double symbolRoom = 7.5;
    double symbolSide() const { return Platform::View::font(this, TextStyle::subheadline).pointSizeF() + 2; }

    ActivityKind m_kind = ActivityKind::taskAdded;
};

// One entry: the kind's icon, up to three texts below each other, and the time at the right. The
// constructor builds the parts empty and show() fills them, which lets the list reuse a row for
// changed content.
class ActivityRow final : public QWidget {
public:
    explicit ActivityRow(QWidget* parent = nullptr)
        : QWidget(parent)
    {
        auto* column = new QVBoxLayout(this);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(0);
        m_divider = new Divider(40, this);
        column->addWidget(m_divider);
        m_line = new QWidget(this);
        // Assistive tools meet the line as one element; show() composes what it says.
        Platform::View::combineAccessibility(m_line);
        column->addWidget(m_line);
        auto* line = new QHBoxLayout(m_line);
        line->setContentsMargins(0, 6, 0, 6);
        line->setSpacing(12);
        m_icon = new KindIcon(m_line);
        line->addWidget(m_icon, 0, Qt::AlignTop);
        auto* texts = new QVBoxLayout;
        texts->setSpacing(2);
        m_label = new TextView({}, TextStyle::headline, m_line);
        m_title = new TextView({}, TextStyle::body, m_line);
        m_title->setLineLimit(2);
        m_detail = new TextView({}, TextStyle::subheadline, m_line);
        m_detail->setLineLimit(2);
        m_detail->setColor(Platform::View::systemColor(Platform::View::SystemColor::secondaryLabel));
        for (auto* text : {m_label, m_title, m_detail})
            texts->addWidget(text);
        line->addLayout(texts, 1);
        line->addSpacing(8);
        m_time = new TextView({}, TextStyle::caption, m_line);
        m_time->setColor(Platform::View::systemColor(Platform::View::SystemColor::secondaryLabel));
        line->addWidget(m_time, 0, Qt::AlignTop);
    }

    // Sets each part on every call, clearing the texts it hides, so nothing of the former content
    // survives when a row is refreshed. A null task is allowed: the title is then hidden and the
    // rest of the row still shows.
    void show(const ActivityEntry& entry, const TaskItem* task, int index, const QLocale& locale, const QTimeZone& zone)
    {
        const ActivityKind kind = entry.kind();
        // The index counts within one day. When a newer entry pushes a row from position 0 to 1,
        // the refresh gives it its divider.
        m_divider->setVisible(index > 0);
        m_icon->setKind(kind);
        m_label->setText(activityKindLook(kind).label);
        m_title->setVisible(task != nullptr);
        m_title->setText(task ? task->title() : QString());
        const bool detail = activityDetailShown(entry.detail(), kind, locale);
        m_detail->setVisible(detail);
        m_detail->setText(detail ? entry.detail() : QString());
        m_time->setText(Platform::LocaleDates::shortTime(entry.at(), locale, zone));
        QStringList spoken{m_label->text()};
        for (auto* text : {m_title, m_detail, m_time}) {
            // A new row is filled before it has a parent or is on screen, when isVisible() would
            // be false for all the texts. isHidden() tells whether the text itself was switched
            // off.
            if (!text->isHidden() && !text->text().isEmpty())
                spoken << text->text();
        }
        // For a task titled "Buy milk" without a detail this reads like "Task added, Buy milk,
        // 14:05".
        Platform::View::identify(m_line, AXID::activityRow, spoken.join(QStringLiteral(", ")));
    }

private:
    Divider* m_divider;
    QWidget* m_line;
    KindIcon* m_icon;
    TextView* m_label;
    TextView* m_title;
    TextView* m_detail;
    TextView* m_time;
};

// The title is fixed at construction. That is enough because redraw() puts the title into the
// day's key, so another title means another block.
class DayBlock final : public QWidget {
public:
    explicit DayBlock(const QString& title, QWidget* parent = nullptr)
        : QWidget(parent)
    {
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(8);
        auto* header = sectionHeader(title, this);
        header->setContentsMargins(2, 0, 2, 0);
        layout->addWidget(header);
        auto* card = new Card(12, this);
        m_rows = new Platform::View::KeyedList(card);
        m_rows->setSpacing(0);
        card->contentLayout()->addWidget(m_rows);
        layout->addWidget(card);
    }
    Platform::View::KeyedList* rows() const { return m_rows; }

private:
    Platform::View::KeyedList* m_rows;
};

// Indexes records by id. On a duplicate id the first record stays, where a plain insert() would
// let the last one win.
template <class T>
QHash<QUuid, std::shared_ptr<T>> firstById(const std::vector<std::shared_ptr<T>>& records)
{
    QHash<QUuid, std::shared_ptr<T>> byId;
    byId.reserve(static_cast<qsizetype>(records.size()));
    for (const auto& record : records)
        if (!byId.contains(record->id()))
            byId.insert(record->id(), record);
    return byId;
}

} // namespace

ActivityView::ActivityView(QWidget* parent)
    : Screen(parent)
{
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    const ScrollingPage page = makeScrollingPage(704, QMargins(12, 8, 12, 16));
    outer->addWidget(page.background);
    QWidget* column = page.column;
    auto* layout = page.layout;
    layout->setSpacing(16);
    auto* heading = new TextView(tr("Activity"), TextStyle::largeTitle, column);
    applyTitleStyle(heading);
    layout->addWidget(heading);
    m_empty = new TextView(tr("Nothing yet. Halvorn lists here what it finds and does."), TextStyle::body, column);
    m_empty->setColor(Platform::View::systemColor(Platform::View::SystemColor::secondaryLabel));
    layout->addWidget(m_empty);
    m_days = new Platform::View::KeyedList(column);
    m_days->setSpacing(16);
    layout->addWidget(m_days);
    layout->addStretch(1);
    // redraw() uses m_empty and m_days without checking them, so both have to exist before the
    // screen starts.
    start();
}

ActivityView::~ActivityView() = default;

// Replaces both queries together. Without a context both become null, which redraw() takes as
// empty lists.
void ActivityView::makeQueries(Platform::Store::Context* context)
{
    if (!context) {
        m_entries = nullptr;
        m_tasks = nullptr;
        return;
    }
    Platform::Store::FetchRequest newest;
    // The limit needs this order: it makes the 50 fetched entries the newest ones. groups() sorts
    // again for display and does not rely on it.
    newest.sortBy.emplace_back(ActivityEntry::Key::at, Platform::Store::SortOrder::descending);
    newest.limit = 50;
    m_entries = liveQuery<ActivityEntry>(context, newest);
    // Not limited like the entries, because a recent entry can refer to an old task.
    m_tasks = liveQuery<TaskItem>(context);
}

// Reads the clock, zone and locale afresh on each call, so "Today" and the times are right as of
// this redraw. Titles and row times use the same zone and locale, which keeps them in agreement.
void ActivityView::redraw()
{
    const auto entries = m_entries ? m_entries->results() : std::vector<std::shared_ptr<ActivityEntry>>{};
    const auto tasks = m_tasks ? m_tasks->results() : std::vector<std::shared_ptr<TaskItem>>{};
    const auto tasksById = firstById(tasks);
    const auto entriesById = firstById(entries);
    const QTimeZone zone = CalendarDay::userTimeZone();
    const QLocale locale;
    const auto dayGroups = groups(entries, Clock::of(this).now(), zone, locale);

    m_empty->setVisible(entries.empty());
    // Two runs may share a title (the same day and month of two years), so position is part of the key.
    std::vector<QString> dayKeys;
    // With entries from yesterday alone the key is "0|Yesterday". Once an entry of today arrives
    // the keys are "0|Today" and "1|Yesterday", so yesterday's block counts as new and is built
    // again.
    for (std::size_t i = 0; i < dayGroups.size(); ++i)
        dayKeys.push_back(QString::number(i) + QLatin1Char('|') + dayGroups[i].title);

    // Fills a new block as well as one that stays. It borrows the locals of this redraw by
    // reference, so it may run only while m_days->update() is working, and must not be kept.
    const auto fill = [&](QWidget* widget, int index) {
        const Group& group = dayGroups[static_cast<std::size_t>(index)];
        // Plain pointers suffice here: entries and entriesById hold the objects until redraw()
        // returns.
        std::vector<std::pair<QString, const ActivityEntry*>> rows;
        for (const auto& id : group.entryIDs) {
            if (auto found = entriesById.find(id); found != entriesById.end())
                rows.emplace_back(id.toString(QUuid::WithoutBraces), found->get());
        }
        std::vector<QString> rowKeys;
        for (const auto& row : rows)
            rowKeys.push_back(row.first);
        const auto showRow = [&](QWidget* rowWidget, int position) {
            const ActivityEntry& entry = *rows[static_cast<std::size_t>(position)].second;
            const TaskItem* task = nullptr;
            // An entry without a task id, or with one that matches no current task, leaves task
            // null, and the row then has no title line.
            if (const auto taskID = entry.taskID()) {
                if (auto found = tasksById.find(*taskID); found != tasksById.end())
                    task = found->get();
            }
            static_cast<ActivityRow*>(rowWidget)->show(entry, task, position, locale, zone);
        };
        // The cast holds because the blocks in m_days are made solely by the factory passed to
        // m_days->update() below. The same goes for ActivityRow inside a block.
        static_cast<DayBlock*>(widget)->rows()->update(
            rowKeys,
            [&](int position) {
                // Filled before it is handed over, so the list receives a row that already has its
                // texts and size.
                auto* row = new ActivityRow;
                showRow(row, position);
                return row;
            },
            showRow);
    };
    m_days->update(
        dayKeys,
        [&](int index) {
            auto* block = new DayBlock(dayGroups[static_cast<std::size_t>(index)].title);
            fill(block, index);
            return block;
        },
        fill);
}

} // namespace Halvorn::UI
