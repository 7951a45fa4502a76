/*
 * Places child items side by side and wraps to a new line when the next one no longer fits.
 * Measuring and placing both go through lines(), fed with the size hints of the items that are not
 * empty, so the height reported for a width matches what setGeometry() lays out in that width.
 */
#include "HalvornUI/components/TagFlow.h"

#include <QWidget>
#include <algorithm>
#include <cmath>

namespace Halvorn::UI {

TagFlow::TagFlow(double spacing, QWidget* parent)
    : ItemListLayout(parent)
    , m_spacing(spacing)
{
    // Measuring and placing work on the bare rectangle, so nonzero margins would not be honoured
    // by either.
    setContentsMargins(0, 0, 0, 0);
}

std::vector<TagFlow::Line> TagFlow::lines(const std::vector<QSizeF>& sizes, double spacing, double maxWidth)
{
    std::vector<Line> result;
    Line current;
    for (int i = 0; i < static_cast<int>(sizes.size()); ++i) {
        const QSizeF size = sizes[static_cast<std::size_t>(i)];
        // Greedy fill: at spacing 8 and width 100, widths 50 and 40 share a line of 98, and a 30
        // would make 136, so it starts the next one. Testing for an empty line lets an item wider
        // than maxWidth take a line of its own.
        if (!current.indices.empty() && current.width + spacing + size.width() > maxWidth) {
            result.push_back(std::move(current));
            current = Line{};
        }
        current.width = current.indices.empty() ? size.width() : current.width + spacing + size.width();
        current.height = std::max(current.height, size.height());
        current.indices.push_back(i);
    }
    if (!current.indices.empty())
        result.push_back(std::move(current));
    return result;
}

QSizeF TagFlow::sizeThatFits(const std::vector<QSizeF>& sizes, double spacing, std::optional<double> width)
{
    const auto rows = lines(sizes, spacing, width.value_or(std::numeric_limits<double>::infinity()));
    double widest = 0;
    double height = 0;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        widest = std::max(widest, rows[i].width);
        height += rows[i].height + (i > 0 ? spacing : 0);
    }
    return {widest, height};
}

std::vector<QLayoutItem*> TagFlow::shownItems() const
{
    std::vector<QLayoutItem*> shown;
    for (QLayoutItem* item : items()) {
        if (!item->isEmpty())
            shown.push_back(item);
    }
    return shown;
}

std::vector<QSizeF> TagFlow::idealSizes(const std::vector<QLayoutItem*>& items)
{
    std::vector<QSizeF> sizes;
    sizes.reserve(items.size());
    for (QLayoutItem* item : items)
        sizes.emplace_back(item->sizeHint());
    return sizes;
}

int TagFlow::heightForWidth(int width) const
{
    return static_cast<int>(std::ceil(sizeThatFits(idealSizes(shownItems()), m_spacing, width).height()));
}

QSize TagFlow::sizeHint() const
{
    const QSizeF size = sizeThatFits(idealSizes(shownItems()), m_spacing, std::nullopt);
    return {static_cast<int>(std::ceil(size.width())), static_cast<int>(std::ceil(size.height()))};
}

QSize TagFlow::minimumSize() const
{
    // As narrow as the widest child: the flow wraps instead of widening what holds it.
    int widest = 0;
    for (const QSizeF& size : idealSizes(shownItems()))
        widest = std::max(widest, static_cast<int>(std::ceil(size.width())));
    // The height depends on the width, so it is left to heightForWidth().
    return {widest, 0};
}

void TagFlow::setGeometry(const QRect& rect)
{
    QLayout::setGeometry(rect);
    const auto items = shownItems();
    const auto sizes = idealSizes(items);
    // Lines start at the leading edge: the right one in a right-to-left interface.
    const bool rightToLeft = parentWidget() && parentWidget()->layoutDirection() == Qt::RightToLeft;
    double y = rect.top();
    for (const Line& line : lines(sizes, m_spacing, rect.width())) {
        double x = rect.left();
        for (int index : line.indices) {
            const QSizeF size = sizes[static_cast<std::size_t>(index)];
            const double top = y + line.height / 2 - size.height() / 2;
            const int width = static_cast<int>(std::ceil(size.width()));
            const int left = static_cast<int>(std::lround(x));
            // right() is the last pixel inside, hence the + 1: with left 10 and width 100 (right
            // 109), an item 30 wide at 10 mirrors to 10 + 109 + 1 - 10 - 30 = 80 and ends at 109.
            items[static_cast<std::size_t>(index)]->setGeometry(
                QRect(rightToLeft ? rect.left() + rect.right() + 1 - left - width : left, static_cast<int>(std::lround(top)), width,
                      static_cast<int>(std::ceil(size.height()))));
            x += size.width() + m_spacing;
        }
        y += line.height + m_spacing;
    }
}

} // namespace Halvorn::UI
