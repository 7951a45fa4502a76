#include "HalvornUI/tasks/TasksView.h"

#include "HalvornUI/components/AXID.h"
#include "HalvornUI/components/AddButton.h"
#include "HalvornUI/tasks/AddTaskSheet.h"
#include "HalvornUI/components/Completion.h"
#include "HalvornUI/history/DoneListView.h"
#include "HalvornUI/components/HalvornRoute.h"
#include "HalvornUI/components/Palette.h"
#include "HalvornUI/components/Screen.h"
#include "HalvornUI/components/PendingTickWork.h"
#include "HalvornUI/effects/RewardCenter.h"
#include "HalvornUI/effects/RewardFeedback.h"
#include "HalvornUI/components/ScreenQueries.h"
#include "HalvornUI/components/SectionHeader.h"
#include "HalvornUI/components/Styles.h"
#include "HalvornUI/components/TaskRow.h"
#include "HalvornUI/components/TextFunctions.h"
#include "HalvornUI/components/UIEnvironment.h"
#include "HalvornUI/components/UndoPill.h"

#include <HalvornModel/CalendarDay.h>
#include <HalvornModel/DayNumbers.h>
#include <HalvornModel/TaskActions.h>
#include <HalvornModel/TaskItem.h>
#include <HalvornTelemetry/AnalyticsEvent.h>
#include <HalvornTelemetry/AnalyticsSink.h>
#include <PlatformStore/Value.h>
#include <PlatformView/FocusRing.h>
#include <PlatformView/FittedScrollArea.h>
#include <PlatformView/ScrollBars.h>
#include <PlatformView/Identity.h>
#include <PlatformView/LiveQuery.h>
#include <PlatformView/Navigation.h>
#include <PlatformView/Symbols.h>
#include <PlatformView/TextView.h>
#include <PlatformView/Typography.h>
#include <PlatformView/UiScheduler.h>

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QBoxLayout>
#include <QButtonGroup>
#include <QHash>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QSet>
#include <QStackedWidget>
#include <algorithm>
#include <array>
#include <functional>

namespace Halvorn::UI {

namespace {

using Platform::View::ColorScheme;
using Platform::View::SystemColor;
using Platform::View::TextStyle;
using Platform::View::TextView;

constexpr int listMaximumWidth = 704;
constexpr int sidePadding = 20;
constexpr int rowInset = 12;
constexpr double sliceExtension = 24;

// The keys of the list's own entries, apart from the random ids of tasks.
QUuid fixedKey(uint kind)
{
    return QUuid(0xffffffffu, 0xffff, 0xffff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, static_cast<uchar>(kind));
}

// The piece of a section's card that lies behind one row: the whole card drawn taller than the row
// by 24 points on each side that continues, then cut to the row, so only the first row shows the top
// corners and only the last the bottom ones.
void paintCardSlice(QPainter& painter, const QRect& row, bool first, bool last, ColorScheme scheme)
{
    const double top = first ? 0 : sliceExtension;
    const double bottom = last ? 0 : sliceExtension;
    painter.save();
    painter.setClipRect(row);
    paintCardShape(painter, QRectF(row).adjusted(0, -top, 0, bottom), scheme);
    painter.restore();
}

// A small symbol button, for the row's Remove that shows on hover and focus.
class SymbolButton final : public QAbstractButton {
public:
    SymbolButton(const QString& symbol, const QString& label, QWidget* parent)
        : QAbstractButton(parent)
        , m_symbol(symbol)
    {
        setFocusPolicy(Qt::StrongFocus);
        setCursor(Qt::PointingHandCursor);
        Platform::View::setFocusRingRadius(this, 7);
        setAccessibleName(label);
        setToolTip(label);
    }
    QSize sizeHint() const override { return {28, 28}; }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QColor red = Platform::View::systemColor(SystemColor::red).resolved(this);
        // It lies over the end of the row: the card's own colour under it keeps the two apart.
        painter.setPen(Qt::NoPen);
        painter.setBrush(Palette::controlBackground().resolved(this));
        painter.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 7, 7);
        if (hasFocus() || isDown()) {
            QColor fill = red;
            fill.setAlphaF(0.15);
            painter.setPen(Qt::NoPen);
            painter.setBrush(fill);
            painter.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 7, 7);
        }
        Platform::View::Symbols::paint(painter, m_symbol, QRectF(rect()).adjusted(6, 6, -6, -6), red);
    }

private:
    QString m_symbol;
};

} // namespace

namespace TaskList {

struct Entry {
    enum class Kind { header, row, later, empty, gap };
    Kind kind;
    QUuid key;
    Bucket bucket = Bucket::today;
    std::shared_ptr<TaskItem> task;
    bool first = false;
    bool last = false;
    int count = 0;
    int height = 0; // gaps only
    // The present the row is drawn for.
    double now = 0;
};

// What an entry's widget shows; a kept widget is refreshed and measured again only when it changes.
// Asked only for entries that have a widget, so a long list costs nothing here.
std::size_t signatureOf(const Entry& entry)
{
    switch (entry.kind) {
    case Entry::Kind::row: {
        const TaskItem& task = *entry.task;
        const auto seconds = [](std::optional<Platform::Date> date) { return date ? date->secondsSince1970() : -1.0; };
        return qHashMulti(0, task.title(), task.statusRaw(), task.sourceRaw(), task.sourceLabel(), seconds(task.dueAt()),
                          seconds(task.notBefore()), entry.now, entry.first, entry.last);
    }
    case Entry::Kind::header:
    case Entry::Kind::later:
        return qHashMulti(0, entry.count, entry.last);
    case Entry::Kind::empty:
    case Entry::Kind::gap:
        break;
    }
    return 0;
}

// One task's row: the task row on its slice of the section's card, the divider above every row but
// the card's first, and Remove from the context menu and from a trash button shown on hover and focus.
class RowShell final : public QWidget {
public:
    RowShell(TasksView* view, const Entry& entry, Platform::Date now, QWidget* parent)
        : QWidget(parent)
        , m_task(entry.task)
    {
        QPointer<TasksView> guard(view);
        const QUuid id = m_task->id();
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(rowInset, 4, rowInset, 4);
        row->setSpacing(6);
        m_row = new TaskRowView(
            m_task, now, QString::fromLatin1(AXID::tasksTick), QString::fromLatin1(AXID::tasksRow),
            TaskRowView::OpenAction{[guard, id] {
                if (guard)
                    guard->open(id);
            }},
            [this, guard] {
                if (guard)
                    guard->tick(m_task);
            },
            this);
        row->addWidget(m_row, 1);
        // The row takes the card's whole width; the trash button lies over its end while shown, so
        // the title never reflows on hover.
        m_trash = new SymbolButton(QStringLiteral("trash"), TasksView::tr("Remove"), this);
        Platform::View::identify(m_trash, AXID::tasksDismissButton, TasksView::tr("Remove"));
        m_trash->hide();
        connect(m_trash, &QAbstractButton::clicked, this, [this, guard] {
            if (guard)
                guard->remove(m_task);
        });

        auto* removeItem = new QAction(TasksView::tr("Remove"), this);
        removeItem->setObjectName(QString::fromLatin1(AXID::tasksRemoveMenuItem));
        removeItem->setProperty("destructive", true);
        connect(removeItem, &QAction::triggered, this, [this, guard] {
            if (guard)
                guard->remove(m_task);
        });
        addAction(removeItem);
        setContextMenuPolicy(Qt::ActionsContextMenu);
        connect(qApp, &QApplication::focusChanged, this, [this] { updateTrash(); });
        show(entry, now);
    }

    void show(const Entry& entry, Platform::Date now)
    {
        m_task = entry.task;
        m_first = entry.first;
        m_last = entry.last;
        m_row->setNow(now);
        update();
    }
    TaskRowView* row() const { return m_row; }
    bool first() const { return m_first; }
    bool last() const { return m_last; }

protected:
    void enterEvent(QEnterEvent* event) override
    {
        QWidget::enterEvent(event);
        m_hovered = true;
        updateTrash();
    }
    void leaveEvent(QEvent* event) override
    {
        QWidget::leaveEvent(event);
        m_hovered = false;
        updateTrash();
    }
    void resizeEvent(QResizeEvent* event) override
    {
        QWidget::resizeEvent(event);
        const QSize size = m_trash->sizeHint();
        const int x = layoutDirection() == Qt::RightToLeft ? rowInset : width() - rowInset - size.width();
        m_trash->setGeometry(x, (height() - size.height()) / 2, size.width(), size.height());
        m_trash->raise();
    }
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        const ColorScheme scheme = Platform::View::Environment::value(this, Platform::View::colorScheme);
        paintCardSlice(painter, rect(), m_first, m_last, scheme);
        if (!m_first) {
            // Indented to the title, past the tick.
            painter.fillRect(dividerLine(QRectF(rect()), rowInset + 36, rowInset, layoutDirection()),
                             Platform::View::systemColor(SystemColor::separator, scheme));
        }
    }

private:
    void updateTrash()
    {
        const QWidget* focus = QApplication::focusWidget();
        const bool focused = focus && (focus == this || isAncestorOf(focus));
        const bool shown = m_hovered || focused;
        // The button lies over the row's end: the due time under it moves aside while it shows.
        m_row->setTrailingRoom(shown ? m_trash->sizeHint().width() + 4 : 0);
        m_trash->setVisible(shown);
    }

    std::shared_ptr<TaskItem> m_task;
    TaskRowView* m_row;
    SymbolButton* m_trash;
    bool m_first = false;
    bool m_last = false;
    bool m_hovered = false;
};

// The Later row: the folded section's count and chevron; the first row of the Later card.
class LaterRow final : public QAbstractButton {
public:
    explicit LaterRow(QWidget* parent)
        : QAbstractButton(parent)
    {
        setCursor(Qt::PointingHandCursor);
        Platform::View::setFocusRingRadius(this, 8);
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(rowInset, 6, rowInset, 6);
        auto* title = new TextView(TasksView::tr("Later"), TextStyle::headline, this);
        m_count = new TextView({}, TextStyle::body, this);
        m_count->setColor(Platform::View::systemColor(SystemColor::secondaryLabel));
        m_chevron = new QWidget(this);
        m_chevron->setFixedSize(14, 14);
        m_chevron->installEventFilter(this);
        row->addWidget(title);
        row->addStretch(1);
        row->addWidget(m_count);
        row->addWidget(m_chevron);
        for (QWidget* child : {static_cast<QWidget*>(title), static_cast<QWidget*>(m_count), m_chevron})
            child->setAttribute(Qt::WA_TransparentForMouseEvents);
    }

    void show(int count, bool unfolded)
    {
        m_unfolded = unfolded;
        m_count->setText(QLocale().toString(count));
        const QString label = unfolded ? TasksView::tr("Hide later tasks")
                                       : TasksView::tr("Show ") + QString::number(count) + TasksView::tr(" later tasks");
        Platform::View::identify(this, AXID::tasksLaterToggle, label);
        // Named for whoever inspects the row; the chevron itself is drawn, not a child with a name.
        setProperty("symbol", symbol());
        m_chevron->update();
        update();
    }
    QString symbol() const { return m_unfolded ? QStringLiteral("chevron.down") : QStringLiteral("chevron.right"); }
    bool last() const { return !m_unfolded; }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        paintCardSlice(painter, rect(), true, !m_unfolded, Platform::View::Environment::value(this, Platform::View::colorScheme));
    }
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched == m_chevron && event->type() == QEvent::Paint) {
            QPainter painter(m_chevron);
            painter.setRenderHint(QPainter::Antialiasing);
            Platform::View::Symbols::paint(painter, directionalSymbol(symbol(), m_chevron), QRectF(m_chevron->rect()),
                                           Platform::View::systemColor(SystemColor::tertiaryLabel).resolved(this));
            return true;
        }
        return QAbstractButton::eventFilter(watched, event);
    }

private:
    TextView* m_count;
    QWidget* m_chevron;
    bool m_unfolded = false;
};

class SectionHead final : public QWidget {
public:
    SectionHead(const QString& title, int count, QWidget* parent)
        : QWidget(parent)
    {
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 8, 0, 6);
        m_header = new CountedHeader(title, count, this);
        layout->addWidget(m_header);
    }
    void setCount(int count) { m_header->setCount(count); }

private:
    CountedHeader* m_header;
};

// The list's column: lays every entry out by height, but makes widgets only for the entries in and
// near the visible part of the scroll area; the others count with the height last measured for them,
// or their kind's usual height until they are first shown.
class Column final : public QWidget {
public:
    using Factory = std::function<QWidget*(const Entry&)>;
    using Updater = std::function<void(QWidget*, const Entry&)>;

    Column(QScrollArea* scroll, Factory make, Updater refresh)
        : m_scroll(scroll)
        , m_make(std::move(make))
        , m_refresh(std::move(refresh))
    {
        connect(scroll->verticalScrollBar(), &QScrollBar::valueChanged, this, [this] { relayout(); });
        scroll->viewport()->installEventFilter(this);
    }

    void setEntries(std::vector<Entry> entries, const Platform::View::Animation& animation)
    {
        const bool animate = m_filled && (animation.duration > 0 || Platform::View::Environment::value(this, Platform::View::reduceMotion));
        const Platform::View::Animation effective = Platform::View::Environment::value(this, Platform::View::reduceMotion)
            ? Platform::View::Animation::curve(Platform::View::easeInOut, 0.2)
            : animation;
        QSet<QUuid> incoming;
        incoming.reserve(static_cast<qsizetype>(entries.size()));
        for (const Entry& entry : entries)
            incoming.insert(entry.key);
        for (auto it = m_realized.begin(); it != m_realized.end();) {
            if (incoming.contains(it.key())) {
                ++it;
                continue;
            }
            QWidget* widget = it.value();
            m_measured.remove(it.key());
            m_signatures.remove(it.key());
            it = m_realized.erase(it);
            if (animate) {
                Platform::View::markLeaving(widget);
                QPointer<QWidget> guard(widget);
                Platform::View::playTransition(widget, Platform::View::Transition::fade(), effective, false, [guard] {
                    if (guard)
                        guard->deleteLater();
                });
            } else {
                widget->hide();
                widget->deleteLater();
            }
        }
        m_fresh.clear();
        if (animate) {
            for (const Entry& entry : entries) {
                if (!m_keys.contains(entry.key))
                    m_fresh.insert(entry.key);
            }
            m_freshAnimation = effective;
        }
        // The same entries in the same order with no widget to refresh leave the layout as it is.
        bool same = entries.size() == m_entries.size() && m_fresh.isEmpty();
        for (std::size_t i = 0; same && i < entries.size(); ++i)
            same = entries[i].key == m_entries[i].key && entries[i].height == m_entries[i].height;
        m_keys = incoming;
        m_entries = std::move(entries);
        for (const Entry& entry : m_entries) {
            QWidget* widget = m_realized.value(entry.key);
            if (!widget)
                continue;
            const std::size_t signature = signatureOf(entry);
            if (m_signatures.value(entry.key) == signature)
                continue;
            m_refresh(widget, entry);
            m_signatures.insert(entry.key, signature);
            m_measured.remove(entry.key);
            same = false;
        }
        m_filled = true;
        if (!same)
            relayout();
        m_fresh.clear();
    }

    // The height from the top of the list to the end of its first task row (or of what stands in its
    // place): the least room that still shows the user a row of the list.
    int leastHeight() const
    {
        int height = topPadding;
        for (const Entry& entry : m_entries) {
            if (entry.kind == Entry::Kind::gap) {
                height += entry.height;
                continue;
            }
            const auto measured = m_measured.constFind(entry.key);
            height += measured != m_measured.constEnd() ? *measured : m_kindHeight[static_cast<std::size_t>(entry.kind)];
            if (entry.kind != Entry::Kind::header)
                break;
        }
        return height;
    }
    // Clear room above the first entry, for a header that scrolls with the list.
    void setTopInset(int inset)
    {
        if (inset == m_topInset)
            return;
        m_topInset = inset;
        relayout();
    }
    int topInset() const { return m_topInset; }
    // Told when leastHeight changes after a layout measured the rows anew.
    void setLeastHeightChanged(std::function<void()> changed) { m_leastHeightChanged = std::move(changed); }

    QWidget* widget(const QUuid& key) const { return m_realized.value(key); }
    int realizedCount() const { return static_cast<int>(m_realized.size()); }
    const std::vector<Entry>& entries() const { return m_entries; }

    void relayout()
    {
        if (m_inLayout)
            return;
        m_inLayout = true;
        const int viewportWidth = m_scroll->viewport()->width();
        const int frame = std::min(viewportWidth, listMaximumWidth);
        const int left = (viewportWidth - frame) / 2 + sidePadding;
        const int width = std::max(0, frame - 2 * sidePadding);
        if (width != m_width) {
            m_measured.clear();
            m_width = width;
        }
        const int top = m_scroll->verticalScrollBar()->value() - margin;
        const int bottom = m_scroll->verticalScrollBar()->value() + m_scroll->viewport()->height() + margin;

        // Measuring a row that comes into view can move everything below it; a second pass settles it.
        std::vector<int> ys(m_entries.size());
        std::vector<int> heights(m_entries.size());
        int total = 0;
        for (int pass = 0; pass < 3; ++pass) {
            bool changed = false;
            int y = topPadding + m_topInset;
            for (std::size_t i = 0; i < m_entries.size(); ++i) {
                const Entry& entry = m_entries[i];
                ys[i] = y;
                if (entry.kind == Entry::Kind::gap) {
                    // Clear space of a fixed height: nothing to make or measure.
                    heights[i] = entry.height;
                    y += entry.height;
                    continue;
                }
                const auto measuredHeight = m_measured.constFind(entry.key);
                const bool known = measuredHeight != m_measured.constEnd();
                int height = known ? *measuredHeight : m_kindHeight[static_cast<std::size_t>(entry.kind)];
                heights[i] = height;
                if (y + height >= top && y <= bottom && !(known && m_realized.contains(entry.key))) {
                    QWidget* widget = realize(entry);
                    const int measured = widget->hasHeightForWidth() ? widget->heightForWidth(width) : widget->sizeHint().height();
                    if (measured != height) {
                        m_measured.insert(entry.key, measured);
                        m_kindHeight[static_cast<std::size_t>(entry.kind)] = measured;
                        height = measured;
                        heights[i] = measured;
                        changed = true;
                    }
                }
                y += height;
            }
            total = y;
            if (!changed)
                break;
        }
        setFixedSize(viewportWidth, total);
        QSet<QUuid> shown;
        for (std::size_t i = 0; i < m_entries.size(); ++i) {
            const Entry& entry = m_entries[i];
            const int height = heights[i];
            if (entry.kind == Entry::Kind::gap || ys[i] + height < top || ys[i] > bottom)
                continue;
            QWidget* widget = m_realized.value(entry.key);
            if (!widget)
                continue;
            widget->setGeometry(left, ys[i], width, height);
            if (!widget->isVisible())
                widget->show();
            shown.insert(entry.key);
        }
        // Far from view: dropped, made again when the user scrolls back.
        for (auto it = m_realized.begin(); it != m_realized.end();) {
            if (shown.contains(it.key())) {
                ++it;
                continue;
            }
            it.value()->hide();
            it.value()->deleteLater();
            m_signatures.remove(it.key());
            it = m_realized.erase(it);
        }
        m_inLayout = false;
        if (const int least = leastHeight(); least != m_leastHeight) {
            m_leastHeight = least;
            if (m_leastHeightChanged)
                m_leastHeightChanged();
        }
    }

protected:
    bool event(QEvent* event) override
    {
        // A shown widget whose size hint changed (its texts followed a new type size) asks the column,
        // which has no layout, to lay out again: the heights measured before no longer hold for it.
        if (event->type() == QEvent::LayoutRequest) {
            for (auto it = m_realized.cbegin(); it != m_realized.cend(); ++it)
                m_measured.remove(it.key());
            relayout();
        }
        return QWidget::event(event);
    }
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched == m_scroll->viewport() && event->type() == QEvent::Resize)
            relayout();
        return QWidget::eventFilter(watched, event);
    }

private:
    static constexpr int margin = 320;
    static constexpr int topPadding = 8;

    QWidget* realize(const Entry& entry)
    {
        if (QWidget* existing = m_realized.value(entry.key))
            return existing;
        QWidget* widget = m_make(entry);
        widget->setParent(this);
        m_realized.insert(entry.key, widget);
        m_signatures.insert(entry.key, signatureOf(entry));
        m_measured.remove(entry.key);
        if (m_fresh.contains(entry.key))
            Platform::View::playTransition(widget, Platform::View::Transition::fade(), m_freshAnimation, true);
        return widget;
    }

    QScrollArea* m_scroll;
    Factory m_make;
    Updater m_refresh;
    std::vector<Entry> m_entries;
    QSet<QUuid> m_keys;
    QSet<QUuid> m_fresh;
    Platform::View::Animation m_freshAnimation = Platform::View::Animation::none();
    QHash<QUuid, QWidget*> m_realized;
    QHash<QUuid, int> m_measured;
    QHash<QUuid, std::size_t> m_signatures;
    // The usual height of each kind (header, row, later, empty), taken from the last one measured.
    std::array<int, 5> m_kindHeight{34, 56, 44, 40, 0};
    int m_width = -1;
    int m_leastHeight = -1;
    int m_topInset = 0;
    std::function<void()> m_leastHeightChanged;
    bool m_filled = false;
    bool m_inLayout = false;
};

} // namespace TaskList

namespace {

using TaskList::Entry;

// The two-segment switch of the header.
class Segment final : public QAbstractButton {
public:
    explicit Segment(QWidget* parent)
        : QAbstractButton(parent)
    {
        setCheckable(true);
        // One choice of two: read as radio buttons, the arrows moving the choice.
        setAutoExclusive(true);
        setCursor(Qt::PointingHandCursor);
        Platform::View::setFocusRingRadius(this, 6);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        // The title's size follows the text size, and its weight the choice: the room with them.
        Platform::View::Environment::observe<Platform::View::TypeSize>(this, Platform::View::typeSize,
                                                                       [this](const Platform::View::TypeSize&) { updateGeometry(); });
        connect(this, &QAbstractButton::toggled, this, [this] { updateGeometry(); });
    }
    QSize sizeHint() const override
    {
        const QFontMetrics metrics(labelFont());
        return {metrics.horizontalAdvance(text()) + 28, metrics.height() + 10};
    }

protected:
    // The size asked before the segment joined its screen used that moment's text size.
    bool event(QEvent* event) override
    {
        if (event->type() == QEvent::Polish)
            updateGeometry();
        return QAbstractButton::event(event);
    }
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const ColorScheme scheme = Platform::View::Environment::value(this, Platform::View::colorScheme);
        if (isChecked()) {
            painter.setPen(QPen(Platform::View::systemColor(SystemColor::separator, scheme), 0.5));
            // The chosen segment stands out of the track: lighter than it in both appearances.
            painter.setBrush(scheme == ColorScheme::dark ? QColor::fromRgb(0x63, 0x63, 0x66) : Palette::controlBackground().resolved(scheme));
            painter.drawRoundedRect(QRectF(rect()).adjusted(2, 2, -2, -2), 6, 6);
        }
        painter.setFont(labelFont());
        painter.setPen(Platform::View::systemColor(SystemColor::label, scheme));
        painter.drawText(rect(), Qt::AlignCenter, text());
    }

private:
    QFont labelFont() const
    {
        return Platform::View::font(this, TextStyle::callout, isChecked() ? std::optional(QFont::DemiBold) : std::nullopt);
    }
};

class SegmentTrack final : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(Platform::View::systemColor(SystemColor::quaternaryFill).resolved(this));
        painter.drawRoundedRect(QRectF(rect()), 8, 8);
    }
};

} // namespace

std::array<std::vector<std::shared_ptr<TaskItem>>, 4> TasksView::sections(const std::vector<std::shared_ptr<TaskItem>>& tasks,
                                                                           const QList<QUuid>& closing)
{
    struct Keyed {
        std::shared_ptr<TaskItem> task;
        double due;
        QString title;
    };
    // One pass over the tasks for all four sections: each record's bucket and status are read once.
    std::array<std::vector<Keyed>, 4> kept;
    for (const auto& task : tasks) {
        if (task->status() != TaskStatus::active && !closing.contains(task->id()))
            continue;
        const auto due = task->dueAt();
        // Composed once here, so the sort compares code points only.
        kept[static_cast<std::size_t>(task->bucket())].push_back(
            {task, due ? due->secondsSince1970() : std::numeric_limits<double>::infinity(), task->title().normalized(QString::NormalizationForm_C)});
    }
    std::array<std::vector<std::shared_ptr<TaskItem>>, 4> result;
    for (std::size_t bucket = 0; bucket < kept.size(); ++bucket) {
        auto& list = kept[bucket];
        std::stable_sort(list.begin(), list.end(), [](const Keyed& a, const Keyed& b) {
            if (a.due != b.due)
                return a.due < b.due;
            return Platform::Store::compareCodePoints(a.title, b.title) < 0;
        });
        result[bucket].reserve(list.size());
        for (auto& entry : list)
            result[bucket].push_back(std::move(entry.task));
    }
    return result;
}

std::vector<std::shared_ptr<TaskItem>> TasksView::bucketTasks(const std::vector<std::shared_ptr<TaskItem>>& tasks, Bucket bucket,
                                                              const QList<QUuid>& closing)
{
    return std::move(sections(tasks, closing)[static_cast<std::size_t>(bucket)]);
}

TasksView::TasksView(Mode mode, QWidget* parent)
    : Screen(parent)
    , m_mode(mode)
    , m_pending(new PendingTickWork(this))
{
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);

    auto* screen = new ScreenBackground;
    auto* stack = new QVBoxLayout(screen);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(0);

    // Header: the title and the mode switch.
    auto* headerFrame = new QWidget(screen);
    m_header = headerFrame;
    auto* headerCentre = new QHBoxLayout(headerFrame);
    headerCentre->setContentsMargins(0, 0, 0, 0);
    auto* header = new QWidget(headerFrame);
    header->setMaximumWidth(listMaximumWidth);
    header->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    // Full width up to the maximum, the rest shared on both sides.
    headerCentre->addStretch(0);
    headerCentre->addWidget(header, 1);
    headerCentre->addStretch(0);
    auto* headerLayout = new QVBoxLayout(header);
    headerLayout->setContentsMargins(sidePadding, 16, sidePadding, 0);
    headerLayout->setSpacing(10);
    auto* title = new TextView(tr("Tasks"), TextStyle::largeTitle, header);
    applyTitleStyle(title);
    headerLayout->addWidget(title, 0, Qt::AlignLeading);
    auto* track = new SegmentTrack(header);
    m_modeSwitch = track;
    Platform::View::identify(track, AXID::tasksModeSwitch, tr("Tasks"));
    auto* segments = new QHBoxLayout(track);
    segments->setContentsMargins(0, 0, 0, 0);
    segments->setSpacing(0);
    auto* todoSegment = new Segment(track);
    auto* doneSegment = new Segment(track);
    m_todoSegment = todoSegment;
    m_doneSegment = doneSegment;
    segments->addWidget(todoSegment);
    segments->addWidget(doneSegment);
    auto* group = new QButtonGroup(track);
    group->addButton(todoSegment);
    group->addButton(doneSegment);
    group->setExclusive(true);
    connect(todoSegment, &QAbstractButton::clicked, this, [this] { setMode(Mode::todo); });
    connect(doneSegment, &QAbstractButton::clicked, this, [this] { setMode(Mode::done); });
    headerLayout->addWidget(track, 0, Qt::AlignLeading);
    stack->addWidget(headerFrame);
    headerFrame->installEventFilter(this);

    m_pages = new QStackedWidget(screen);
    // The pages scroll, so they ask for no height of their own: a column too short for everything
    // takes its room from them first, never from the title or the mode switch. What room is left
    // goes to them by their stretch.
    m_pages->setSizePolicy(m_pages->sizePolicy().horizontalPolicy(), QSizePolicy::Ignored);
    stack->addWidget(m_pages, 1);

    m_listScroll = new QScrollArea(m_pages);
    m_listScroll->setFrameShape(QFrame::NoFrame);
    // The rows are the Tab stops, not the list round them (as on every scrolling page).
    m_listScroll->setFocusPolicy(Qt::NoFocus);
    m_listScroll->setWidgetResizable(false);
    m_listScroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_listScroll->viewport()->setAutoFillBackground(false);
    Platform::View::useThinScrollBars(m_listScroll);
    connect(m_listScroll->verticalScrollBar(), &QScrollBar::valueChanged, this, [this] { placeHeader(); });
    QPointer<TasksView> self(this);
    m_column = new TaskList::Column(
        m_listScroll,
        [this](const Entry& entry) -> QWidget* {
            switch (entry.kind) {
            case Entry::Kind::header: {
                static const std::array<QString, 3> titles{tr("Now"), tr("Today"), tr("This week")};
                return new TaskList::SectionHead(titles[static_cast<std::size_t>(entry.bucket)], entry.count, nullptr);
            }
            case Entry::Kind::row:
                return new TaskList::RowShell(this, entry, now(), nullptr);
            case Entry::Kind::later: {
                auto* later = new TaskList::LaterRow(nullptr);
                later->show(entry.count, m_showLater);
                connect(later, &QAbstractButton::clicked, this, &TasksView::toggleLater);
                return later;
            }
            case Entry::Kind::empty: {
                auto* empty = new TextView(tr("No tasks yet. Add one with +."), TextStyle::body);
                empty->setColor(Platform::View::systemColor(SystemColor::secondaryLabel));
                return empty;
            }
            case Entry::Kind::gap:
                break;
            }
            return new QWidget;
        },
        [this](QWidget* widget, const Entry& entry) {
            switch (entry.kind) {
            case Entry::Kind::header:
                static_cast<TaskList::SectionHead*>(widget)->setCount(entry.count);
                break;
            case Entry::Kind::row:
                static_cast<TaskList::RowShell*>(widget)->show(entry, now());
                break;
            case Entry::Kind::later:
                static_cast<TaskList::LaterRow*>(widget)->show(entry.count, m_showLater);
                break;
            default:
                break;
            }
        });
    m_column->setLeastHeightChanged([this] {
        // The column over the screen shares its room by the screen's least height, several layouts up.
        for (QWidget* widget = this; widget && !widget->isWindow(); widget = widget->parentWidget())
            widget->updateGeometry();
        placeHeader();
    });
    m_listScroll->setWidget(m_column);
    m_column->setAutoFillBackground(false);
    m_pages->addWidget(m_listScroll);

    // Sized at the viewport's width and measured once per change, not by QScrollArea's search over
    // widths, which wraps every text of the week's cards many times on each redraw.
    m_doneScroll = new Platform::View::FittedScrollArea(m_pages);
    m_doneScroll->viewport()->setAutoFillBackground(false);
    m_doneScroll->setFocusPolicy(Qt::NoFocus);
    m_pages->addWidget(m_doneScroll);

    m_pillHost = new UndoPillHost(screen, m_lastDone, false, QString::fromLatin1(AXID::tasksUndoButton), UndoPillHost::Placement::screen,
                                  this);
    outer->addWidget(m_pillHost);

    m_addButton = new AddButton(QString::fromLatin1(AXID::tasksAddButton), [this] { presentAddSheet(); }, this);
    m_addRoom = new AddButtonRoom(sidePadding, screen);
    stack->addWidget(m_addRoom);

    connect(m_pending, &PendingTickWork::closingChanged, this, [this](std::optional<Platform::View::Animation> animation) {
        m_rowAnimation = animation.value_or(Platform::View::Animation::none());
        redraw();
        m_rowAnimation = Platform::View::Animation::none();
    });
    start();
}

TasksView::~TasksView() = default;

void TasksView::showEvent(QShowEvent* event)
{
    // Back from the detail page.
    m_opened.reset();
    Screen::showEvent(event);
    placeAddButton();
}

void TasksView::hideEvent(QHideEvent* event)
{
    Screen::hideEvent(event);
    // Coming back must never show a finished task still held.
    m_pending->cancelAll();
}

void TasksView::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    placeAddButton();
    placeHeader();
}

bool TasksView::eventFilter(QObject* watched, QEvent* event)
{
    if (m_headerScrolls && watched != m_header) {
        // A control of the header scrolled away comes back into view with the focus.
        if (event->type() == QEvent::FocusIn)
            m_listScroll->verticalScrollBar()->setValue(0);
    }
    // The title or the switch asked for another size (the text size changed): the header is placed
    // anew, and whether it scrolls with the list decided again, at the height it needs now. While it
    // scrolls no layout holds it to hear of that.
    if (watched == m_header && event->type() == QEvent::LayoutRequest)
        QMetaObject::invokeMethod(this, [self = QPointer<TasksView>(this)] {
            if (self)
                self->placeHeader();
        }, Qt::QueuedConnection);
    if (m_headerScrolls && watched == m_header && event->type() == QEvent::Wheel) {
        // The header is part of the list while it scrolls with it.
        QCoreApplication::sendEvent(m_listScroll->viewport(), event);
        return true;
    }
    return Screen::eventFilter(watched, event);
}

void TasksView::placeHeader()
{
    QWidget* screen = m_header->parentWidget();
    auto* stack = static_cast<QVBoxLayout*>(screen->layout());
    const int headerHeight = m_header->hasHeightForWidth() ? m_header->heightForWidth(screen->width()) : m_header->sizeHint().height();
    const int listRoom = screen->height() - (m_addRoom->isVisibleTo(screen) ? m_addRoom->height() : 0);
    // A screen too short for the header and the list's first row lets the header scroll away with the
    // list: it lies over the top of the list, in room the list keeps clear for it, and moves with it.
    const bool scrolls = m_mode == Mode::todo && listRoom < headerHeight + m_column->leastHeight();
    if (scrolls != m_headerScrolls) {
        m_headerScrolls = scrolls;
        if (scrolls) {
            stack->removeWidget(m_header);
            m_header->installEventFilter(this);
            for (QWidget* control : {static_cast<QWidget*>(m_todoSegment), static_cast<QWidget*>(m_doneSegment)})
                control->installEventFilter(this);
        } else {
            stack->insertWidget(0, m_header);
            m_column->setTopInset(0);
        }
    }
    if (!scrolls)
        return;
    m_column->setTopInset(headerHeight);
    m_header->setGeometry(0, -m_listScroll->verticalScrollBar()->value(), screen->width(), headerHeight);
    m_header->raise();
}

bool TasksView::hasHeightForWidth() const
{
    return true;
}

int TasksView::heightForWidth(int width) const
{
    // The pages ask for no height, so that a short column takes its room from them first; yet a task
    // list with no room for one row shows nothing the screen is for. The room for the first row is
    // asked for on top, and the areas above the screen give way to it.
    const QLayout* outer = layout();
    int height = outer && outer->hasHeightForWidth() ? outer->totalHeightForWidth(width) : outer ? outer->totalMinimumSize().height() : 0;
    if (m_mode == Mode::todo)
        height += m_column->leastHeight();
    // A header that scrolls with the list is out of the layout, but the room asked is the same.
    if (m_headerScrolls)
        height += m_header->hasHeightForWidth() ? m_header->heightForWidth(width) : m_header->sizeHint().height();
    return height;
}

void TasksView::placeAddButton()
{
    const QSize size = m_addButton->sizeHint();
    // The bottom trailing corner: beside the list where it leaves room, else over a strip of its own.
    m_addRoom->follow(width(), listMaximumWidth, sidePadding);
    const int x = layoutDirection() == Qt::RightToLeft ? sidePadding : width() - sidePadding - size.width();
    m_addButton->setGeometry(x, height() - sidePadding - size.height(), size.width(), size.height());
    m_addButton->raise();
}

void TasksView::presentAddSheet()
{
    if (m_adding)
        return;
    m_adding = true;
    QPointer<TasksView> self(this);
    Platform::View::presentSheet(this, new AddTaskSheet, [self] {
        if (self)
            self->m_adding = false;
    });
}

void TasksView::makeQueries(Platform::Store::Context* context)
{
    m_tasks = context ? liveQuery<TaskItem>(context, ScreenQueries::tasksByCreation()) : nullptr;
}

void TasksView::setMode(Mode mode)
{
    if (mode == m_mode && m_pages->currentIndex() == (mode == Mode::todo ? 0 : 1))
        return;
    m_mode = mode;
    redraw();
    // The done page scrolls on its own: the header stands above it.
    placeHeader();
}

void TasksView::showDoneList()
{
    const Platform::Date now = this->now();
    const QTimeZone zone = CalendarDay::userTimeZone();
    // The done list reads its day and week from the now it is built with; a new day builds it again.
    if (m_doneList && m_doneListNow && dayKey(*m_doneListNow, zone) == dayKey(now, zone))
        return;
    auto* frame = new CentredColumn(listMaximumWidth, QMargins(sidePadding, 16, sidePadding, 72));
    m_doneList = new DoneListView(now, frame->column());
    frame->layout()->addWidget(m_doneList);
    frame->layout()->addStretch(1);
    m_doneListNow = now;
    delete m_doneScroll->takeWidget();
    m_doneScroll->setContent(frame);
    // The scroll area fills what it holds by default; the screen's background shows through instead.
    frame->setAutoFillBackground(false);
}

void TasksView::redraw()
{
    const auto tasks = m_tasks ? m_tasks->results() : std::vector<std::shared_ptr<TaskItem>>{};
    const Platform::Date now = this->now();
    const QList<QUuid>& closing = m_pending->closing();

    // Every active task is in one section (an unknown bucket reads as Later), and a section holds only
    // active tasks besides the held ones; so the counts come from the sections without another pass.
    const auto lists = sections(tasks, closing);
    std::array<int, 4> activeCounts{};
    int activeCount = 0;
    for (std::size_t bucket = 0; bucket < lists.size(); ++bucket) {
        int held = 0;
        if (!closing.isEmpty()) {
            held = static_cast<int>(std::count_if(lists[bucket].begin(), lists[bucket].end(), [&](const auto& task) {
                return closing.contains(task->id()) && task->status() != TaskStatus::active;
            }));
        }
        activeCounts[bucket] = static_cast<int>(lists[bucket].size()) - held;
        activeCount += activeCounts[bucket];
    }
    const DayNumbers numbers = DayNumbers::compute(tasks, now, CalendarDay::userTimeZone());
    m_todoSegment->setText(tr("To do · ") + QString::number(activeCount));
    m_doneSegment->setText(tr("Done · ") + QString::number(numbers.doneThisWeek));
    m_todoSegment->setAccessibleName(m_todoSegment->text());
    m_doneSegment->setAccessibleName(m_doneSegment->text());
    m_todoSegment->setChecked(m_mode == Mode::todo);
    m_doneSegment->setChecked(m_mode == Mode::done);

    if (m_mode == Mode::done) {
        showDoneList();
        m_pages->setCurrentIndex(1);
        return;
    }
    m_pages->setCurrentIndex(0);

    std::vector<Entry> entries;
    entries.reserve(tasks.size() + 8);
    bool anything = false;
    const double stamp = now.secondsSince1970();
    const auto addRows = [&](const std::vector<std::shared_ptr<TaskItem>>& list, bool firstIsCardStart) {
        for (std::size_t i = 0; i < list.size(); ++i) {
            Entry row{Entry::Kind::row, list[i]->id()};
            row.task = list[i];
            row.first = firstIsCardStart && i == 0;
            row.last = i + 1 == list.size();
            row.now = stamp;
            entries.push_back(std::move(row));
        }
    };
    for (const Bucket bucket : {Bucket::now, Bucket::today, Bucket::week}) {
        const auto& list = lists[static_cast<std::size_t>(bucket)];
        if (list.empty())
            continue;
        anything = true;
        Entry head{Entry::Kind::header, fixedKey(static_cast<uint>(bucket))};
        head.bucket = bucket;
        head.count = activeCounts[static_cast<std::size_t>(bucket)];
        entries.push_back(std::move(head));
        addRows(list, true);
    }
    const auto& later = lists[static_cast<std::size_t>(Bucket::later)];
    if (!later.empty()) {
        anything = true;
        Entry gap{Entry::Kind::gap, fixedKey(10)};
        gap.height = 4;
        entries.push_back(std::move(gap));
        Entry toggle{Entry::Kind::later, fixedKey(11)};
        toggle.count = activeCounts[static_cast<std::size_t>(Bucket::later)];
        toggle.first = true;
        toggle.last = !m_showLater;
        entries.push_back(std::move(toggle));
        if (m_showLater)
            addRows(later, false);
    }
    if (!anything)
        entries.push_back(Entry{Entry::Kind::empty, fixedKey(12)});
    Entry end{Entry::Kind::gap, fixedKey(13)};
    end.height = 56;
    entries.push_back(std::move(end));
    m_column->setEntries(std::move(entries), m_rowAnimation);
}

Platform::View::Animation TasksView::motionAnimation(double fullDuration) const
{
    return animationFor(motionMode(this), Platform::View::Animation::curve(Platform::View::easeInOut, fullDuration));
}

void TasksView::toggleLater()
{
    m_showLater = !m_showLater;
    m_rowAnimation = motionAnimation(0.25);
    redraw();
    m_rowAnimation = Platform::View::Animation::none();
}

void TasksView::tick(const std::shared_ptr<TaskItem>& task)
{
    const Clock clock = Clock::ofScreen(this);
    const DoneOutcome outcome = tickTask(*task, clock, Platform::View::Environment::value(this, halvornAnalytics), UserAction::taskDone);
    const auto animation = motionAnimation(0.35);
    if (outcome.kind() == DoneOutcome::Kind::blocked)
        return;
    const bool cleared = outcome.kind() == DoneOutcome::Kind::clearedDay;
    const QPointer<RewardCenter> center = Platform::View::Environment::value(this, rewardCenter);
    if (center) {
        center->play(RewardEffect::tick, RewardSourceID(task->id()));
        if (cleared)
            center->play(RewardEffect::cleared, RewardSourceID(task->id()));
    }
    if (const auto feedback = Platform::View::Environment::value(this, rewardFeedback)) {
        if (cleared)
            feedback->cleared();
        else
            feedback->tick();
    }
    m_pending->hold(task->id(), animation, 0.8);
    m_lastCleared = cleared;
    m_pillHost->setCleared(cleared);
    m_lastDone.set(task);
}

void TasksView::remove(const std::shared_ptr<TaskItem>& task)
{
    TaskActions::dismiss(*task);
    if (const auto analytics = Platform::View::Environment::value(this, halvornAnalytics))
        analytics->track(AnalyticsEvent::UserAction{UserAction::taskDismissed});
}

void TasksView::open(const QUuid& id)
{
    m_opened = id;
    if (const auto openRouteAction = Platform::View::Environment::value(this, openRoute))
        openRouteAction(HalvornRoute::task(id));
}

} // namespace Halvorn::UI
