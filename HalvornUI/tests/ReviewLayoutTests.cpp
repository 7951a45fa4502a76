/*
 * Pins the layout arithmetic of the review screen's parts, mostly by passing plain numbers to
 * static functions and comparing exact results. TagFlow is checked for breaking children into
 * rows, for its total size and for placing real widgets; ProgressStrip for dividing its width;
 * StackLayers for the edges that show below a card. The name and colour of the review kinds are
 * checked as well. Tests that build widgets create a harness first.
 */
#include "HalvornUI/components/Palette.h"
#include "HalvornUI/review/ReviewCard.h"
#include "HalvornUI/review/ReviewView.h"
#include "HalvornUI/components/TagFlow.h"

#include <PlatformViewTesting/Harness.h>

#include <QWidget>
#include <gtest/gtest.h>
#include <limits>

using namespace Halvorn::UI;

namespace {

using Line = TagFlow::Line;
// No sum of widths can pass infinity, so the children stay in one row.
constexpr double unlimited = std::numeric_limits<double>::infinity();

// An expected line lists the indices of its children, then the row's width including spacing, then
// the height of its tallest child.
struct FlowCase {
    const char* name;
    std::vector<QSizeF> sizes;
    double width;
    std::vector<Line> expected;
};

class TagFlowLines : public ::testing::TestWithParam<FlowCase> {};

TEST_P(TagFlowLines, WrapsWhenTheNextChildWouldPassTheWidth)
{
    EXPECT_EQ(TagFlow::lines(GetParam().sizes, 6, GetParam().width), GetParam().expected);
}

// With spacing 6, 30 + 6 + 40 = 76 fits in 100, but 6 + 50 more makes 132, so the third child
// wraps. A sum of exactly 100 stays and 101 wraps. A child wider than the limit gets a row to
// itself, and no empty row comes before it even when it is the first.
INSTANTIATE_TEST_SUITE_P(
    Rows, TagFlowLines,
    ::testing::Values(
        FlowCase{"wrapsTheThird", {{30, 10}, {40, 14}, {50, 12}}, 100, {{{0, 1}, 76, 14}, {{2}, 50, 12}}},
        FlowCase{"exactFitStays", {{47, 10}, {47, 10}}, 100, {{{0, 1}, 100, 10}}},
        FlowCase{"oneOverWraps", {{47, 10}, {48, 10}}, 100, {{{0}, 47, 10}, {{1}, 48, 10}}},
        FlowCase{"widerChildAlone", {{30, 10}, {150, 20}, {20, 10}}, 100, {{{0}, 30, 10}, {{1}, 150, 20}, {{2}, 20, 10}}},
        FlowCase{"everyChildTooWide", {{120, 10}, {130, 10}}, 100, {{{0}, 120, 10}, {{1}, 130, 10}}},
        FlowCase{"noWidthOneRow", {{30, 10}, {150, 20}, {20, 10}}, unlimited, {{{0, 1, 2}, 212, 20}}},
        FlowCase{"none", {}, 100, {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(TagFlow, SizeIsTheWidestRowAndTheRowsWithSpacing)
{
    const std::vector<QSizeF> sizes{{30, 10}, {40, 14}, {50, 12}};
    EXPECT_EQ(TagFlow::sizeThatFits(sizes, 6, 100), QSizeF(76, 14 + 6 + 12));
    // Without a width the children form one row: 30 + 6 + 40 + 6 + 50 = 132, as high as the
    // tallest, 14.
    EXPECT_EQ(TagFlow::sizeThatFits(sizes, 6, std::nullopt), QSizeF(132, 14));
    EXPECT_EQ(TagFlow::sizeThatFits({}, 6, 100), QSizeF(0, 0));
}

// Children keep their ideal sizes and sit centred on their row's middle.
TEST(TagFlow, PlacesChildrenLeftToRightCentredInTheirRows)
{
    Platform::View::Testing::Harness harness;
    auto* holder = new QWidget;
    auto* flow = new TagFlow(6, holder);
    std::vector<QWidget*> children;
    for (QSize size : {QSize(30, 10), QSize(40, 20), QSize(50, 12)}) {
        auto* child = new QWidget(holder);
        child->setFixedSize(size);
        flow->addWidget(child);
        children.push_back(child);
    }
    // The geometry is given to the layout directly, so the children are placed without the holder
    // being shown.
    flow->setGeometry(QRect(0, 0, 100, 200));
    // The first row is 20 high, so a child 10 high starts at (20 - 10) / 2 = 5. The third child
    // would end at 132 and wraps to y = 20 + 6 = 26.
    EXPECT_EQ(children[0]->geometry(), QRect(0, 5, 30, 10));
    EXPECT_EQ(children[1]->geometry(), QRect(36, 0, 40, 20));
    EXPECT_EQ(children[2]->geometry(), QRect(0, 26, 50, 12));
    EXPECT_EQ(flow->heightForWidth(100), 20 + 6 + 12);
    EXPECT_EQ(flow->sizeHint(), QSize(132, 20));
    // The holder is the parent of the layout and the children, so this frees them too.
    delete holder;
}

// The expected list may cover just the first segments, as the case of 2000 does with three; the
// comparison runs as far as the list goes.
struct StripCase {
    int segments;
    std::vector<QRectF> expected;
};

class ProgressStripSegments : public ::testing::TestWithParam<StripCase> {};

TEST_P(ProgressStripSegments, ShareTheWidthWithFiveBetween)
{
    const auto rects = ProgressStrip::segmentRects(GetParam().segments, 300);
    // Must stop the test on a mismatch, because the loop below indexes rects by the length of the
    // expected list.
    ASSERT_EQ(rects.size(), static_cast<std::size_t>(GetParam().segments));
    for (std::size_t i = 0; i < GetParam().expected.size(); ++i)
        EXPECT_EQ(rects[i], GetParam().expected[i]) << i;
    // Covers the segments that the expected list leaves out: a width must not turn negative when
    // the gaps exceed the space.
    for (const QRectF& r : rects) {
        EXPECT_GE(r.width(), 0);
        EXPECT_EQ(r.height(), 4);
    }
}

// Five segments have four gaps of 5, so each is (300 - 20) / 5 = 56 wide and starts 61 after the
// one before.
INSTANTIATE_TEST_SUITE_P(
    Counts, ProgressStripSegments,
    ::testing::Values(StripCase{1, {{0, 0, 300, 4}}},
                      StripCase{5, {{0, 0, 56, 4}, {61, 0, 56, 4}, {122, 0, 56, 4}, {183, 0, 56, 4}, {244, 0, 56, 4}}},
                      // The gaps alone need 9,995 points: every segment shrinks to nothing.
                      StripCase{2000, {{0, 0, 0, 4}, {5, 0, 0, 4}, {10, 0, 0, 4}}}));

TEST(ProgressStrip, NeverAsksForWidth)
{
    Platform::View::Testing::Harness harness;
    ProgressStrip strip;
    // The position counts from zero while the accessible name counts from one, so 0 reads as "1 of
    // 2000". With this many segments, a width hint that included the gaps would be huge.
    strip.setProgress(*ReviewProgress::make(0, 2000));
    EXPECT_EQ(strip.sizeHint().width(), 0);
    EXPECT_EQ(strip.minimumSizeHint().width(), 0);
    EXPECT_EQ(strip.accessibleName(), "1 of 2000");
    EXPECT_EQ(strip.objectName(), "review.progress");
}

struct ReviewKindCase {
    ReviewItem::Kind kind;
    const char* name;
    Platform::View::DynamicColor color;
};

class ReviewKinds : public ::testing::TestWithParam<ReviewKindCase> {};

TEST_P(ReviewKinds, NameAndColour)
{
    EXPECT_EQ(ReviewCard::kindName(GetParam().kind), QString::fromUtf8(GetParam().name));
    // The dynamic colours are compared unresolved, so no colour scheme has to be chosen.
    EXPECT_EQ(ReviewCard::kindColor(GetParam().kind), GetParam().color);
}

INSTANTIATE_TEST_SUITE_P(All, ReviewKinds,
                         ::testing::Values(ReviewKindCase{ReviewItem::Kind::question, "Question", Palette::attention()},
                                           ReviewKindCase{ReviewItem::Kind::looksDone, "Looks done", Palette::looksDone()},
                                           ReviewKindCase{ReviewItem::Kind::suggestion, "Suggestion", Palette::suggestion()}));

// The front edge is inset by 12 on both sides, 400 - 24 = 376, and ends at 179 + 30 = 209, which
// is 9 below the card. The back edge is inset by 24 and ends at 217, 17 below. The overhang of two
// layers is therefore 17 and not 9 + 17, since both are measured from the card's bottom.
TEST(StackLayers, EdgesSitUnderTheCardNarrowerAndLower)
{
    const QRectF card(0, 0, 400, 200);
    EXPECT_EQ(StackLayers::edgeRect(StackLayers::front, card), QRectF(12, 179, 376, 30));
    EXPECT_EQ(StackLayers::edgeRect(StackLayers::back, card), QRectF(24, 187, 352, 30));
    EXPECT_EQ(StackLayers::overhang(0), 0);
    EXPECT_EQ(StackLayers::overhang(1), 9);
    EXPECT_EQ(StackLayers::overhang(2), 17);
}

} // namespace
