#pragma once

#include "HalvornUI/components/ItemListLayout.h"

#include <QSizeF>
#include <limits>
#include <optional>
#include <vector>

namespace Halvorn::UI {

// Places its children in rows, left to right at their ideal sizes, starting a new row when the next
// child would pass the width; each child is centred vertically in its row. A child wider than the
// width takes a row of its own rather than being squeezed.
class TagFlow final : public ItemListLayout {
public:
    struct Line {
        std::vector<int> indices;
        double width = 0;
        double height = 0;
        friend bool operator==(const Line&, const Line&) = default;
    };

    explicit TagFlow(double spacing, QWidget* parent = nullptr);

    // The rows of children with these ideal sizes within maxWidth.
    static std::vector<Line> lines(const std::vector<QSizeF>& sizes, double spacing,
                                   double maxWidth = std::numeric_limits<double>::infinity());
    // The widest row by the rows' heights with spacing between them; no width proposed means one row.
    static QSizeF sizeThatFits(const std::vector<QSizeF>& sizes, double spacing, std::optional<double> width);

    double flowSpacing() const { return m_spacing; }

    Qt::Orientations expandingDirections() const override { return {}; }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSize() const override;
    void setGeometry(const QRect& rect) override;

private:
    // The shown children and their ideal sizes.
    std::vector<QLayoutItem*> shownItems() const;
    static std::vector<QSizeF> idealSizes(const std::vector<QLayoutItem*>& items);

    double m_spacing;
};

} // namespace Halvorn::UI
