#include "HalvornUI/components/WrapRow.h"

#include <QCoreApplication>
#include <QWidget>
#include <gtest/gtest.h>

#include <vector>

using Halvorn::UI::WrapRow;

namespace {

// A widget asking for a fixed size.
class WrapRowBlock final : public QWidget {
public:
    WrapRowBlock(QSize hint, QWidget* parent = nullptr) : QWidget(parent), m_hint(hint) {}
    QSize sizeHint() const override { return m_hint; }
    void setHint(QSize hint)
    {
        m_hint = hint;
        updateGeometry();
    }

private:
    QSize m_hint;
};

// A widget whose height follows its width, as text that wraps does: `area` square points; with a
// narrowest width, one that says how narrow it can go (a button whose title wraps).
class WrapRowText final : public QWidget {
public:
    WrapRowText(int area, int wide, int narrowest = -1, QWidget* parent = nullptr)
        : QWidget(parent), m_area(area), m_wide(wide), m_narrowest(narrowest)
    {
    }
    QSize sizeHint() const override { return {m_wide, heightForWidth(m_wide)}; }
    QSize minimumSizeHint() const override { return m_narrowest < 0 ? QWidget::minimumSizeHint() : QSize(m_narrowest, 0); }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override { return (m_area + width - 1) / std::max(width, 1); }

private:
    int m_area;
    int m_wide;
    int m_narrowest;
};

struct WrapRowPart {
    int width;
    int height;
    int least = -1; // -1: the size hint's width
    bool fills = false;
    bool hidden = false;
    int textArea = 0; // > 0: a wrapping text of that area instead of a block
    int narrowest = -1; // the wrapping text's minimum width, when it has one
};

struct WrapRowCase {
    const char* name;
    int rowWidth;
    std::vector<WrapRowPart> leading;
    std::vector<WrapRowPart> trailing;
    Qt::Alignment stackedEdge;
    int indent;
    bool rightToLeft;
    std::vector<QRect> placed; // leading then trailing; hidden parts left out
    int height;
};

class WrapRowPlacing : public testing::TestWithParam<WrapRowCase> {};

TEST_P(WrapRowPlacing, PlacesEachPartWholeOnItsLine)
{
    const WrapRowCase& c = GetParam();
    QWidget window;
    window.setLayoutDirection(c.rightToLeft ? Qt::RightToLeft : Qt::LeftToRight);
    auto* row = new WrapRow(&window);
    std::vector<QWidget*> shown;
    const auto make = [&](const std::vector<WrapRowPart>& parts) {
        std::vector<WrapRow::Item> items;
        for (const WrapRowPart& part : parts) {
            QWidget* widget = part.textArea > 0 ? static_cast<QWidget*>(new WrapRowText(part.textArea, part.width, part.narrowest))
                                                : new WrapRowBlock(QSize(part.width, part.height));
            if (part.hidden)
                widget->hide();
            else
                shown.push_back(widget);
            WrapRow::Item item{widget, {}, part.fills};
            if (part.least >= 0)
                item.least = [least = part.least] { return least; };
            items.push_back(item);
        }
        return items;
    };
    std::vector<WrapRow::Item> leading = make(c.leading);
    std::vector<WrapRow::Item> trailing = make(c.trailing);
    row->setItems(std::move(leading), std::move(trailing));
    row->setStackedTrailing(c.stackedEdge, c.indent);
    window.show();
    const int height = row->heightForWidth(c.rowWidth);
    row->setGeometry(0, 0, c.rowWidth, height);

    EXPECT_EQ(height, c.height);
    ASSERT_EQ(shown.size(), c.placed.size());
    for (std::size_t i = 0; i < shown.size(); ++i)
        EXPECT_EQ(shown[i]->geometry(), c.placed[i]) << "part " << i;
}

INSTANTIATE_TEST_SUITE_P(
    WrapRow, WrapRowPlacing,
    testing::Values(
        // 100 + 8 + 60 + 8 + 30 = 206 fits 300: one line, the trailing part at the end, centred on 40.
        WrapRowCase{"oneLine", 300, {{100, 40}, {60, 30}}, {{30, 30}}, Qt::AlignTrailing, 0, false,
                 {QRect(0, 0, 100, 40), QRect(108, 5, 60, 30), QRect(270, 5, 30, 30)}, 40},
        // 206 does not fit 150: the second leading part goes down, the trailing one ends its line.
        WrapRowCase{"trailingJoinsTheLastLine", 150, {{100, 40}, {60, 30}}, {{30, 30}}, Qt::AlignTrailing, 0, false,
                 {QRect(0, 0, 100, 40), QRect(0, 48, 60, 30), QRect(120, 48, 30, 30)}, 78},
        // Nothing beside the wide leading part: the trailing one on a line of its own, at the end.
        WrapRowCase{"trailingOwnLineAtTheEnd", 150, {{140, 40}}, {{60, 20}}, Qt::AlignTrailing, 0, false,
                 {QRect(0, 0, 140, 40), QRect(90, 48, 60, 20)}, 68},
        // Stacked under a dot: 20 in from the leading edge.
        WrapRowCase{"trailingOwnLineIndented", 150, {{140, 40}}, {{60, 20}}, Qt::AlignLeading, 20, false,
                 {QRect(0, 0, 140, 40), QRect(20, 48, 60, 20)}, 68},
        // A filling text takes what the button leaves; its height is the one at that width.
        WrapRowCase{"fillingTextBesideAButton", 300, {{200, 0, 100, true, false, 4000}}, {{80, 30}}, Qt::AlignTrailing, 0,
                 false, {QRect(0, 5, 212, 19), QRect(220, 0, 80, 30)}, 30},
        // Too narrow for the text's least width beside the button: the text fills the row, the button under.
        WrapRowCase{"fillingTextStacked", 150, {{200, 0, 100, true, false, 3000}}, {{80, 30}}, Qt::AlignTrailing, 0, false,
                 {QRect(0, 0, 150, 20), QRect(70, 28, 80, 30)}, 58},
        // A part that shrinks: at least 70, up to 120 as room allows, never past the trailing part.
        WrapRowCase{"shrinkingPartGetsWhatIsLeft", 200, {{80, 30}, {120, 30, 70}}, {{30, 30}}, Qt::AlignTrailing, 0, false,
                 {QRect(0, 0, 80, 30), QRect(88, 0, 74, 30), QRect(170, 0, 30, 30)}, 30},
        // A part wider than the row keeps its width on a line of its own, past the trailing edge.
        WrapRowCase{"widerThanTheRow", 100, {{160, 30}, {40, 20}}, {}, Qt::AlignTrailing, 0, false,
                    {QRect(0, 0, 160, 30), QRect(0, 38, 40, 20)}, 58},
        // A part wider than the row that can be narrower takes the row's width and wraps there.
        WrapRowCase{"widerThanTheRowWraps", 100, {{160, 0, -1, false, false, 3200, 60}, {40, 20}}, {}, Qt::AlignTrailing, 0, false,
                    {QRect(0, 0, 100, 32), QRect(0, 40, 40, 20)}, 60},
        // ...but never narrower than it can go.
        WrapRowCase{"widerThanTheRowAndItsNarrowest", 100, {{160, 0, -1, false, false, 3200, 120}}, {}, Qt::AlignTrailing, 0, false,
                    {QRect(0, 0, 120, 27)}, 27},
        // A part hidden on purpose takes no room and no spacing.
        WrapRowCase{"hiddenPartTakesNoRoom", 200, {{100, 30}, {90, 30, -1, false, true}}, {{60, 30}}, Qt::AlignTrailing, 0,
                 false, {QRect(0, 0, 100, 30), QRect(140, 0, 60, 30)}, 30},
        // Right to left the leading part stands at the right and the trailing one at the left.
        WrapRowCase{"rightToLeft", 300, {{100, 40}}, {{30, 30}}, Qt::AlignTrailing, 0, true,
                 {QRect(200, 0, 100, 40), QRect(0, 5, 30, 30)}, 40},
        WrapRowCase{"nothingShown", 300, {{100, 40, -1, false, true}}, {}, Qt::AlignTrailing, 0, false, {}, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(WrapRowHints, AsksForOneLineAndTheWidestPartAsItsMinimum)
{
    QWidget window;
    auto* row = new WrapRow(&window);
    row->setWidgets({new WrapRowBlock(QSize(100, 40)), new WrapRowBlock(QSize(200, 30))}, {new WrapRowBlock(QSize(30, 30))});
    EXPECT_EQ(row->sizeHint(), QSize(100 + 8 + 200 + 8 + 30, 40));
    EXPECT_EQ(row->minimumSizeHint().width(), 200) << "the widest part whole";
    row->setMinimumWidthLimit(120);
    EXPECT_EQ(row->minimumSizeHint().width(), 120);
    EXPECT_TRUE(row->fitsOnOneLine(346));
    EXPECT_FALSE(row->fitsOnOneLine(345));
    EXPECT_EQ(row->heightForWidth(345), 40 + 8 + 30);

    // A part that can go narrower than its one-line width asks for no more than that.
    auto* narrowing = new WrapRow(&window);
    narrowing->setWidgets({new WrapRowText(3200, 160, 60), new WrapRowBlock(QSize(40, 20))}, {});
    EXPECT_EQ(narrowing->minimumSizeHint().width(), 60);
}

TEST(WrapRowHints, PlacesAgainWhenAChildGrowsOrHides)
{
    QWidget window;
    auto* row = new WrapRow(&window);
    auto* first = new WrapRowBlock(QSize(100, 30));
    auto* second = new WrapRowBlock(QSize(100, 30));
    auto* third = new WrapRowBlock(QSize(20, 30));
    row->setWidgets({first, third}, {second});
    row->setGeometry(0, 0, 250, 30);
    window.show();
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(second->geometry(), QRect(150, 0, 100, 30));
    first->setHint(QSize(180, 30));
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(third->geometry(), QRect(188, 0, 20, 30));
    EXPECT_EQ(second->geometry(), QRect(150, 38, 100, 30)) << "under the grown part, at the end";
    third->hide();
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(second->geometry(), QRect(150, 38, 100, 30)) << "still no room beside 180";
    first->setHint(QSize(100, 30));
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(second->geometry(), QRect(150, 0, 100, 30));
}

} // namespace
