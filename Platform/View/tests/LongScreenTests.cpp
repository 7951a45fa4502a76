// What long screens rely on: a scroll view that measures its content few times, card shadows that
// cost the same for any height, and rows read by screen readers as one element.

#include <PlatformView/Colors.h>
#include <PlatformView/FittedScrollArea.h>
#include <PlatformView/Identity.h>
#include <PlatformView/Shadow.h>
#include <PlatformView/TextView.h>
#include <PlatformViewTesting/Harness.h>

#include <QAccessible>
#include <QHBoxLayout>
#include <QImage>
#include <QPainter>
#include <QScrollBar>
#include <QSet>
#include <QVBoxLayout>
#include <gtest/gtest.h>

using namespace Platform::View;

namespace {

// Content whose height follows its width like wrapped text: a fixed area. It notes every width it is
// measured at.
class Wrapping final : public QWidget {
public:
    explicit Wrapping(int area)
        : m_area(area)
    {
        QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
        policy.setHeightForWidth(true);
        setSizePolicy(policy);
    }
    void setArea(int area)
    {
        m_area = area;
        updateGeometry();
    }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override
    {
        asked.insert(width);
        return width > 0 ? m_area / width : 0;
    }
    QSize sizeHint() const override { return {100, 100}; }

    mutable QSet<int> asked;

private:
    int m_area;
};

struct ScrollCase : testing::Test {
    Testing::Harness harness{Platform::Date(1'700'000'000.0), QSize(400, 300)};
    FittedScrollArea* scroll = new FittedScrollArea;
    QWidget* content = new QWidget;
    Wrapping* text;

    void build(int area)
    {
        auto* layout = new QVBoxLayout(content);
        layout->setContentsMargins(0, 0, 0, 0);
        text = new Wrapping(area);
        layout->addWidget(text);
        scroll->setContent(content);
        harness.setContent(scroll);
        harness.settle();
    }
};

TEST_F(ScrollCase, ShortContentFillsTheViewWithoutAScrollRange)
{
    build(400 * 100);
    EXPECT_EQ(content->width(), scroll->viewport()->width());
    EXPECT_EQ(content->height(), scroll->viewport()->height());
    EXPECT_EQ(scroll->verticalScrollBar()->maximum(), 0);
}

TEST_F(ScrollCase, TallContentTakesTheWidthBesideTheScrollBarAndTheHeightItNeedsThere)
{
    build(400 * 2000);
    const int width = scroll->viewport()->width();
    EXPECT_LT(width, 400) << "the scroll bar takes its room";
    EXPECT_EQ(content->width(), width);
    EXPECT_EQ(content->height(), 400 * 2000 / width);
    EXPECT_EQ(scroll->verticalScrollBar()->maximum(), content->height() - scroll->viewport()->height());
}

TEST_F(ScrollCase, AChangeOfTheContentIsMeasuredAtTheFullAndTheNarrowWidthOnly)
{
    build(400 * 2000);
    text->asked.clear();
    text->setArea(400 * 2500);
    harness.settle();
    EXPECT_EQ(content->height(), 400 * 2500 / scroll->viewport()->width());
    // QScrollArea's own resizing tries every width down by the scroll bar's, one pixel at a time.
    EXPECT_LE(text->asked.size(), 2) << "widths asked: " << text->asked.size();
}

TEST_F(ScrollCase, ScrollingMovesTheContent)
{
    build(400 * 2000);
    scroll->verticalScrollBar()->setValue(120);
    harness.settle();
    EXPECT_EQ(content->y(), -120);
}

// The shadow layer's picture of a tall card: blurred whole, or from a small copy stretched.
// Only the part of the layer in `part` when one is given, as a repaint of that part draws it.
QImage shadowOf(QSize card, bool stretched, const QRegion& part = QRegion())
{
    QWidget parent;
    parent.resize(card + QSize(120, 120));
    auto* target = new QWidget(&parent);
    target->setGeometry(QRect(QPoint(60, 60), card));
    const auto rounded = [](const QRectF& bounds) {
        QPainterPath path;
        path.addRoundedRect(bounds, 16, 16);
        return path;
    };
    ShadowLayer* layer = ShadowLayer::attach(target, rounded,
                                             {{{QColor(0, 0, 0, 60), QColor(0, 0, 0, 60)}, 1, QPointF(0, 1)},
                                              {{QColor(0, 0, 0, 90), QColor(0, 0, 0, 90)}, 8, QPointF(0, 6)}});
    if (stretched)
        layer->setStretchable(16);
    QImage image(layer->size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    // A part is drawn from the corner of its bounds: put it back where it lies in the layer.
    layer->render(&image, part.boundingRect().topLeft(), part, QWidget::DrawChildren);
    return image;
}

// A field on a card redraws the layer under it: a part of the layer draws as it does in the shadow
// blurred whole, and nothing beside it.
TEST(StretchedShadow, APartDrawsAsTheWholeShadowDoes)
{
    const QSize card(400, 300);
    const QImage whole = shadowOf(card, false);
    // The layer reaches beyond the card on every side alike.
    const QPoint at = (QRect(QPoint(), whole.size()).center() - QRect(QPoint(), card).center());
    const std::vector<QRegion> parts{
        QRegion(QRect(at + QPoint(40, 40), QSize(200, 100))),                    // well inside the card
        QRegion(QRect(at + QPoint(-20, 100), QSize(60, 50))),                    // across its left edge
        QRegion(QRect(at + QPoint(card.width() - 30, -25), QSize(60, 60))),      // over a corner
        QRegion(QRect(at + QPoint(10, 10), QSize(380, 12))) + QRect(at + QPoint(150, card.height() + 5), QSize(50, 20)),
    };
    for (const QRegion& part : parts) {
        const QImage drawn = shadowOf(card, true, part);
        int worst = 0;
        int inked = 0;
        for (int y = 0; y < whole.height(); ++y)
            for (int x = 0; x < whole.width(); ++x) {
                const int expected = part.contains(QPoint(x, y)) ? qAlpha(whole.pixel(x, y)) : 0;
                worst = std::max(worst, std::abs(qAlpha(drawn.pixel(x, y)) - expected));
                inked += expected > 0;
            }
        EXPECT_LE(worst, 1) << part.boundingRect().x() << "," << part.boundingRect().y();
        EXPECT_EQ(inked > 0, part != parts.front()) << "inside the card there is no shadow; elsewhere there is";
    }
}

TEST(StretchedShadow, MatchesTheShadowBlurredWhole)
{
    for (const QSize card : {QSize(300, 900), QSize(700, 120), QSize(40, 40)}) {
        const QImage whole = shadowOf(card, false);
        const QImage stretched = shadowOf(card, true);
        ASSERT_EQ(whole.size(), stretched.size());
        int worst = 0;
        int inked = 0;
        for (int y = 0; y < whole.height(); ++y)
            for (int x = 0; x < whole.width(); ++x) {
                const int a = qAlpha(whole.pixel(x, y));
                worst = std::max(worst, std::abs(a - qAlpha(stretched.pixel(x, y))));
                inked += a > 0;
            }
        EXPECT_LE(worst, 1) << card.width() << "x" << card.height();
        EXPECT_GT(inked, 0) << "there is a shadow to compare";
        EXPECT_EQ(qAlpha(whole.pixel(whole.width() / 2, whole.height() / 2)), 0) << "none under the card itself";
    }
}

TEST(CombinedAccessibility, ARowIsOneElementReadAsItsVisibleTexts)
{
    Testing::Harness harness;
    auto* row = new QWidget;
    auto* layout = new QHBoxLayout(row);
    auto* title = new TextView(QStringLiteral("Today"));
    auto* hidden = new TextView(QStringLiteral("not shown"));
    auto* count = new TextView(QStringLiteral("3"));
    layout->addWidget(title);
    layout->addWidget(hidden);
    layout->addWidget(count);
    hidden->hide();
    combineAccessibility(row, QAccessible::Heading);
    harness.setContent(row);
    harness.settle();

    QAccessibleInterface* element = QAccessible::queryAccessibleInterface(row);
    ASSERT_NE(element, nullptr);
    EXPECT_EQ(element->role(), QAccessible::Heading);
    EXPECT_EQ(element->childCount(), 0) << "its texts are not separate elements";
    EXPECT_EQ(element->text(QAccessible::Name), QStringLiteral("Today, 3"));

    count->setText(QStringLiteral("4"));
    EXPECT_EQ(element->text(QAccessible::Name), QStringLiteral("Today, 4")) << "read as it is now";
    row->setAccessibleName(QStringLiteral("Today: four tasks"));
    EXPECT_EQ(element->text(QAccessible::Name), QStringLiteral("Today: four tasks")) << "a set name wins";

    QAccessibleInterface* plain = QAccessible::queryAccessibleInterface(harness.root());
    ASSERT_NE(plain, nullptr);
    EXPECT_GT(plain->childCount(), 0) << "other widgets keep their children";
}

} // namespace
