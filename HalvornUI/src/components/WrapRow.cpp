/*
 * Lays out child widgets in a row that breaks into further lines when the width runs out, with a
 * leading group first and a trailing group pushed to the end or stacked below. setItems() stores
 * the entries, shown() drops the deliberately hidden ones, and arrange() does the flow. The same
 * arrange() runs dry for size queries and with placement on resize, show and layout requests, so
 * the height reported and the geometry applied come from one calculation. New items or spacing
 * must be followed by updateGeometry(), or the surrounding layout keeps a stale size.
 */
#include "HalvornUI/components/WrapRow.h"

#include <QEvent>
#include <QSizePolicy>

#include <algorithm>

namespace Halvorn::UI {

namespace {

// Hidden on purpose, not merely not yet shown with its window.
bool wrapLeftOut(const QWidget* widget)
{
    // isHidden() is also true for a child that nobody has shown yet; the attribute tells an
    // explicit show or hide apart from that.
    return widget->testAttribute(Qt::WA_WState_ExplicitShowHide) && widget->isHidden();
}

// The size a widget asks for within the bounds it sets itself (a fixed size wins over its hint).
QSize wrapHintOf(const QWidget* widget)
{
    // The maximum is applied last, so it wins: with a fixed width of 40, hints of 20 and 100 both
    // give 40.
    return widget->sizeHint().expandedTo(widget->minimumSize()).boundedTo(widget->maximumSize());
}

// How narrow a widget can go when it must (a button whose title wraps); its hint's width when it
// says nothing narrower.
int wrapNarrowestOf(const QWidget* widget, int least)
{
    const int narrowest = widget->minimumSizeHint().width();
    if (narrowest < 0)
        return least;
    // The widget's own minimum width has the last word: narrowest 60, least 140 and a minimum of
    // 80 give 80.
    return std::max(std::min(narrowest, least), widget->minimumWidth());
}

// Uses the height for this width where the widget offers one and falls back to its hint. The upper
// bound is raised to the minimum, because std::clamp is undefined when its bounds are reversed.
int wrapHeightOf(const QWidget* widget, int width)
{
    int height = -1;
    if (widget->hasHeightForWidth())
        height = widget->heightForWidth(width);
    if (height < 0)
        height = widget->sizeHint().height();
    return std::clamp(height, widget->minimumHeight(), std::max(widget->minimumHeight(), widget->maximumHeight()));
}

} // namespace

WrapRow::WrapRow(QWidget* parent) : QWidget(parent)
{
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    // Without this flag a layout does not ask heightForWidth(), and a row that wraps would keep
    // the height of its size hint.
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

// Replaces the whole set and takes the widgets as children. Leading entries are stored before
// trailing ones, an order arrange() relies on when it pushes trailing widgets to the end. Items
// must carry a widget, as it is dereferenced here.
void WrapRow::setItems(std::vector<Item> leading, std::vector<Item> trailing)
{
    m_entries.clear();
    for (Item& item : leading)
        m_entries.push_back({std::move(item), false});
    for (Item& item : trailing)
        m_entries.push_back({std::move(item), true});
    for (const Entry& entry : m_entries)
        entry.item.widget->setParent(this);
    updateGeometry();
    if (isVisible())
        arrange(width(), true);
}

void WrapRow::setWidgets(const QList<QWidget*>& leading, const QList<QWidget*>& trailing)
{
    std::vector<Item> leadingItems;
    for (QWidget* widget : leading)
        leadingItems.push_back({widget});
    std::vector<Item> trailingItems;
    for (QWidget* widget : trailing)
        trailingItems.push_back({widget});
    setItems(std::move(leadingItems), std::move(trailingItems));
}

void WrapRow::setSpacing(int spacing)
{
    m_spacing = spacing;
    updateGeometry();
}

void WrapRow::setStackedTrailing(Qt::Alignment edge, int indent)
{
    m_stackedEdge = edge;
    m_stackedIndent = indent;
    updateGeometry();
}

// The pointers lead into m_entries, so they are valid only until setItems() next changes it.
std::vector<const WrapRow::Entry*> WrapRow::shown() const
{
    std::vector<const Entry*> entries;
    for (const Entry& entry : m_entries)
        if (entry.item.widget && !wrapLeftOut(entry.item.widget))
            entries.push_back(&entry);
    return entries;
}

// The item's own least callback overrides the size hint, but the widget's bounds still limit it: a
// least of 300 with a maximum of 200 gives 200.
int WrapRow::leastWidth(const Entry& entry) const
{
    const QWidget* widget = entry.item.widget;
    const int least = entry.item.least ? entry.item.least() : wrapHintOf(widget).width();
    return std::clamp(least, widget->minimumWidth(), std::max(widget->minimumWidth(), widget->maximumWidth()));
}

bool WrapRow::fitsOnOneLine(int width) const
{
    int used = 0;
    int count = 0;
    for (const Entry* entry : shown())
        used += leastWidth(*entry) + (count++ > 0 ? m_spacing : 0);
    return used <= width;
}

int WrapRow::heightForWidth(int width) const
{
    return arrange(width, false);
}

QSize WrapRow::sizeHint() const
{
    int width = 0;
    int count = 0;
    for (const Entry* entry : shown())
        width += std::max(leastWidth(*entry), wrapHintOf(entry->item.widget).width()) + (count++ > 0 ? m_spacing : 0);
    return {width, arrange(width, false)};
}

// Only the widest single widget counts, because the others can wrap below it; the limit can lower
// this width but not raise it. The height is left to heightForWidth().
QSize WrapRow::minimumSizeHint() const
{
    int widest = 0;
    for (const Entry* entry : shown()) {
        const bool indented = entry->trailing && stackedAtLeadingEdge();
        widest = std::max(widest, wrapNarrowestOf(entry->item.widget, leastWidth(*entry)) + (indented ? m_stackedIndent : 0));
    }
    return {m_minimumWidthLimit ? std::min(widest, *m_minimumWidthLimit) : widest, 0};
}

void WrapRow::setMinimumWidthLimit(std::optional<int> limit)
{
    m_minimumWidthLimit = limit;
    updateGeometry();
}

bool WrapRow::event(QEvent* event)
{
    // A child's size hint changed or a child was shown or hidden; or the row shows, and what its
    // children asked while it was hidden reached nobody (a hidden widget hears no layout requests),
    // so the layout it sits in may hold an old height.
    if (event->type() == QEvent::LayoutRequest || event->type() == QEvent::Show) {
        updateGeometry();
        arrange(width(), true);
    }
    return QWidget::event(event);
}

void WrapRow::resizeEvent(QResizeEvent*)
{
    arrange(width(), true);
}

// Measures, breaks into lines, spreads the spare width and returns the total height. With place
// false no widget is moved, so size queries can try widths the row does not have.
int WrapRow::arrange(int width, bool place) const
{
    const std::vector<const Entry*> entries = shown();
    if (entries.empty())
        return 0;
    // A widget's size hint can cost a text layout; the row asks each once per arrangement.
    struct Measured {
        const Entry* entry;
        int least;
        int hint;
    };
    std::vector<Measured> measured;
    measured.reserve(entries.size());
    int usedOnOneLine = 0;
    for (const Entry* entry : entries) {
        const QWidget* widget = entry->item.widget;
        const int hint = wrapHintOf(widget).width();
        const int least = std::clamp(entry->item.least ? entry->item.least() : hint, widget->minimumWidth(),
                                     std::max(widget->minimumWidth(), widget->maximumWidth()));
        usedOnOneLine += least + (measured.empty() ? 0 : m_spacing);
        measured.push_back({entry, least, hint});
    }
    // Lines point into measured, which is complete by now; a later push_back could move its
    // elements.
    struct Line {
        std::vector<const Measured*> entries;
        int start = 0; // where the line's room begins
        int room = 0;
    };
    std::vector<Line> lines;
    // Greedy: a widget goes on the current line if its least width still fits. With room 200,
    // spacing 10 and leasts 90, 90 and 60, the first two use 190 and the third starts a new line.
    // fresh makes a group open its own line instead of continuing the last one.
    const auto flow = [&](const std::vector<const Measured*>& group, int start, int room) {
        int used = 0;
        bool fresh = true;
        for (const Measured* entry : group) {
            const int least = std::min(entry->least, room);
            if (fresh || used + m_spacing + least > room) {
                lines.push_back({{}, start, room});
                used = least;
            } else {
                used += m_spacing + least;
            }
            fresh = false;
            lines.back().entries.push_back(entry);
        }
    };
    const auto usedBy = [&](const std::vector<const Measured*>& group, int room) {
        int used = 0;
        for (std::size_t i = 0; i < group.size(); ++i)
            used += std::min(group[i]->least, room) + (i > 0 ? m_spacing : 0);
        return used;
    };

    if (usedOnOneLine <= width) {
        Line line{{}, 0, width};
        for (const Measured& entry : measured)
            line.entries.push_back(&entry);
        lines.push_back(std::move(line));
    } else {
        std::vector<const Measured*> leading;
        std::vector<const Measured*> trailing;
        for (const Measured& entry : measured)
            (entry.entry->trailing ? trailing : leading).push_back(&entry);
        flow(leading, 0, width);
        // The trailing group joins the last leading line only as a whole; otherwise it flows on
        // lines of its own.
        const bool joins = !lines.empty() && !trailing.empty() &&
                           usedBy(lines.back().entries, width) + m_spacing + usedBy(trailing, width) <= width;
        if (joins) {
            for (const Measured* entry : trailing)
                lines.back().entries.push_back(entry);
        } else {
            const int indent = stackedAtLeadingEdge() ? std::min(m_stackedIndent, width) : 0;
            flow(trailing, indent, width - indent);
        }
    }

    const bool rightToLeft = layoutDirection() == Qt::RightToLeft;
    int y = 0;
    for (std::size_t lineIndex = 0; lineIndex < lines.size(); ++lineIndex) {
        const Line& line = lines[lineIndex];
        const std::size_t count = line.entries.size();
        std::vector<int> widths(count);
        // Least widths come first, then non-fillers grow to their hints in order, then fillers
        // split the remainder. Take room 300, spacing 10, a widget with least 60 and hint 100, and
        // a filler with least 50: rest is 180, the first takes 40 and the filler ends at 190.
        int rest = line.room - m_spacing * static_cast<int>(count - 1);
        for (std::size_t i = 0; i < count; ++i) {
            widths[i] = std::max(0, line.entries[i]->least);
            // Alone on a line too narrow for it: as narrow as the line, if it can go that narrow
            // (its text then takes more lines), rather than running past the line's end.
            if (widths[i] > line.room)
                widths[i] = std::max(line.room, wrapNarrowestOf(line.entries[i]->entry->item.widget, widths[i]));
            rest -= widths[i];
        }
        rest = std::max(rest, 0);
        int fillers = 0;
        for (std::size_t i = 0; i < count; ++i) {
            if (line.entries[i]->entry->item.fills) {
                ++fillers;
                continue;
            }
            const int grow = std::min(rest, std::max(0, line.entries[i]->hint - widths[i]));
            widths[i] += grow;
            rest -= grow;
        }
        for (std::size_t i = 0, seen = 0; i < count && fillers > 0; ++i) {
            if (!line.entries[i]->entry->item.fills)
                continue;
            // The first filler also takes the remainder, so a rest of 11 for two gives 6 and 5.
            const int share = rest / fillers + (seen++ == 0 ? rest % fillers : 0);
            widths[i] += share;
        }
        rest = fillers > 0 ? 0 : rest;

        int lineHeight = 0;
        std::vector<int> heights(count);
        for (std::size_t i = 0; i < count; ++i) {
            heights[i] = wrapHeightOf(line.entries[i]->entry->item.widget, widths[i]);
            lineHeight = std::max(lineHeight, heights[i]);
        }
        if (place) {
            // Leading widgets from the start of the line; trailing ones pushed to its end, unless the
            // line holds trailing widgets alone and they stand at the leading edge.
            const bool pushTrailing = !(line.entries.front()->entry->trailing && stackedAtLeadingEdge());
            int x = line.start;
            for (std::size_t i = 0; i < count; ++i) {
                const Entry& entry = *line.entries[i]->entry;
                // The spare width goes in once, before the first trailing widget; it is 0 if
                // fillers have used it up.
                if (entry.trailing && pushTrailing && (i == 0 || !line.entries[i - 1]->entry->trailing))
                    x += rest;
                // x runs from the leading edge and is mirrored for right-to-left: at width 300, a
                // widget 100 wide at x 0 lands at 200.
                const QRect slot(rightToLeft ? width - x - widths[i] : x, y + (lineHeight - heights[i]) / 2, widths[i], heights[i]);
                entry.item.widget->setGeometry(slot);
                x += widths[i] + m_spacing;
            }
        }
        y += lineHeight + (lineIndex + 1 < lines.size() ? m_spacing : 0);
    }
    return y;
}

} // namespace Halvorn::UI
