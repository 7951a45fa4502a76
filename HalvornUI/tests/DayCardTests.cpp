#include "PixelProbes.h"
#include "HalvornUI/components/Charts.h"
#include "HalvornUI/now/DayCard.h"
#include "HalvornUI/effects/RewardCenter.h"
#include "HalvornUI/effects/RewardFeedback.h"

#include <PlatformView/Identity.h>
#include <PlatformView/Motion.h>
#include <PlatformView/Rendering.h>
#include <PlatformView/TextView.h>
#include <PlatformView/Typography.h>
#include <PlatformViewTesting/Harness.h>

#include <QFontMetricsF>
#include <QImage>
#include <QVBoxLayout>
#include <gtest/gtest.h>

using namespace Halvorn;
using namespace Halvorn::UI;
using Platform::View::ColorScheme;
using Platform::View::TypeSize;

namespace {

DayNumbers numbers(qint64 left, qint64 done, qint64 week)
{
    DayNumbers n;
    n.leftToday = left;
    n.doneToday = done;
    n.doneThisWeek = week;
    n.weekDays = {2, 0, 3, week - 5 > 0 ? week - 5 : 0, 0, 0, 0};
    n.todayIndex = 3;
    return n;
}

struct CardScreen {
    Platform::View::Testing::Harness harness;
    QVBoxLayout* layout;
    QWidget* page = new QWidget;

    explicit CardScreen(TypeSize size = TypeSize::large, int width = 420) : harness(Platform::Date(1'700'000'000.0), QSize(width, 520))
    {
        harness.setEnvironment(Platform::View::typeSize, size);
        layout = new QVBoxLayout(page);
        layout->setSpacing(18);
    }
    DayCardView* add(const DayNumbers& n, DayCard::Style style, std::optional<QString> trailing = std::nullopt)
    {
        auto* card = new DayCardView(n, style, trailing);
        layout->addWidget(card);
        return card;
    }
    void show()
    {
        layout->addStretch(1);
        harness.setContent(page);
        harness.settle();
    }
};

TEST(DayCardView, EveryStateInBothAppearancesAndSizes)
{
    for (const TypeSize size : {TypeSize::large, TypeSize::accessibility3}) {
        CardScreen s(size);
        DayCardView* empty = s.add(numbers(0, 0, 0), DayCard::Style::regular);
        DayCardView* cleared = s.add(numbers(0, 4, 12), DayCard::Style::regular);
        DayCardView* going = s.add(numbers(2, 3, 9), DayCard::Style::regular);
        DayCardView* compact = s.add(numbers(2, 3, 9), DayCard::Style::compact, QString("Next: Call Elena at 14:30, then the workshop"));
        s.show();
        EXPECT_EQ(empty->shownCaption(), "");
        EXPECT_EQ(cleared->shownCaption(), "");
        EXPECT_TRUE(going->shownCaption() == "of 5 today" || going->shownCaption() == "of 5");
        EXPECT_EQ(compact->shownCaption(), "of 5");
        EXPECT_EQ(cleared->accessibleName(), "Day cleared. 4 done today · 12 this week");
        EXPECT_EQ(going->accessibleName(), "2 to go today. 9 done this week");
        EXPECT_TRUE(Platform::View::isDecorative(going->ring()));
        EXPECT_TRUE(Platform::View::isDecorative(going->bars()));
        EXPECT_EQ(compact->bars(), nullptr);
        EXPECT_EQ(going->trailingText(), nullptr);
        EXPECT_EQ(rewardSourceWidget(RewardSourceID(QString("dayRing"))) != nullptr, true);

        // The trailing text wraps within 120 points (or its widest word, where that is wider) and its top
        // is level with the ring's.
        const QRect ring(compact->ringBlock()->mapTo(s.harness.root(), QPoint(0, 0)), compact->ringBlock()->size());
        const QRect trailing(compact->trailingText()->mapTo(s.harness.root(), QPoint(0, 0)), compact->trailingText()->size());
        EXPECT_NEAR(trailing.top(), ring.top(), 1);
        EXPECT_LE(trailing.width(), std::max(120, compact->trailingText()->widestWord() + 1));
        EXPECT_EQ(trailing.right(), compact->mapTo(s.harness.root(), QPoint(compact->width() - 1, 0)).x());
        // The card is as tall as its parts reach: nothing above the highest, however tall the
        // trailing text; the ring and the texts share one centre line.
        const QRect card(compact->mapTo(s.harness.root(), QPoint(0, 0)), compact->size());
        const QRect title(compact->titleText()->mapTo(s.harness.root(), QPoint(0, 0)), compact->titleText()->size());
        const QRect week(compact->weekText()->mapTo(s.harness.root(), QPoint(0, 0)), compact->weekText()->size());
        EXPECT_EQ(std::min({ring.top(), title.top(), trailing.top()}), card.top()) << "no gap above the card";
        EXPECT_EQ(std::max({ring.bottom(), week.bottom(), trailing.bottom()}), card.bottom());
        EXPECT_NEAR((title.top() + week.bottom()) / 2.0, ring.center().y(), 1.5);
        EXPECT_GE(trailing.left() - std::max(title.right(), week.right()), 12 + 8 + 12) << "the flexible space and the spacing";

        const QString name = size == TypeSize::large ? "dayCard-default" : "dayCard-ax3";
        s.harness.render(name + "-light");
        s.harness.render(name + "-dark", ColorScheme::dark);
    }
}

// The trailing text keeps each of its words whole at every size: it is as wide as its widest word
// where that is more than its usual limit.
TEST(DayCardView, TheTrailingTextNeverBreaksAWord)
{
    for (const TypeSize size : {TypeSize::large, TypeSize::xxxLarge, TypeSize::accessibility3}) {
        CardScreen s(size);
        const QString next = QStringLiteral("Next: Call Elena at 14:30, then the workshop");
        DayCardView* compact = s.add(numbers(2, 3, 9), DayCard::Style::compact, next);
        s.show();
        const Platform::View::TextView* trailing = compact->trailingText();
        ASSERT_NE(trailing, nullptr);
        QStringList drawn;
        for (const Platform::View::TextView::DrawnLine& line : trailing->drawnLines())
            drawn += line.text.split(QLatin1Char(' '), Qt::SkipEmptyParts);
        EXPECT_EQ(drawn, next.split(QLatin1Char(' '), Qt::SkipEmptyParts)) << "size " << static_cast<int>(size);
        EXPECT_LE(trailing->width(), std::max(120, trailing->widestWord() + 1));
    }
}

TEST(DayCardView, ClearingTheDaySwapsTheCountForTheCheckOnTheSpring)
{
    CardScreen s;
    s.harness.setEnvironment(rewardEffects, true);
    DayCardView* card = s.add(numbers(1, 3, 9), DayCard::Style::regular);
    s.show();
    card->setNumbers(numbers(0, 4, 10));
    EXPECT_EQ(card->titleText()->text(), "Day cleared");
    EXPECT_EQ(card->weekText()->text(), "4 done today · 10 this week");
    s.harness.advance(0.1);
    s.harness.render("dayCard-clearing");
    EXPECT_LT(card->ring()->shownFraction(), 1.0);
    s.harness.advance(2);
    EXPECT_NEAR(card->ring()->shownFraction(), 1.0, 1e-6);
    EXPECT_TRUE(card->ring()->isCleared());
    s.harness.render("dayCard-cleared");
}

// Rows of the ring's hole that hold ink, along a narrow band down its middle: the count and its
// caption stand there, the ring's stroke does not.
struct HoleInk {
    std::vector<bool> rows; // top of the hole first
    int top = 0;            // the hole's first row in the picture

    HoleInk(const QImage& image, const QRect& ringInPicture, ColorScheme scheme)
    {
        const QColor background = Platform::View::systemColor(Platform::View::SystemColor::windowBackground, scheme);
        const QPoint centre = ringInPicture.center();
        const int halfHole = int(ringInPicture.height() * 0.36); // inside the stroke's inner edge
        const int halfBand = ringInPicture.width() / 12;
        top = centre.y() - halfHole;
        for (int y = top; y <= centre.y() + halfHole; ++y) {
            int strongest = 0;
            for (int x = centre.x() - halfBand; x <= centre.x() + halfBand; ++x)
                strongest = std::max(strongest, std::abs(image.pixelColor(x, y).lightness() - background.lightness()));
            rows.push_back(strongest > 24);
        }
    }
    // The runs of inked rows, top to bottom, as [first, last] offsets from the hole's top.
    std::vector<std::pair<int, int>> runs() const
    {
        std::vector<std::pair<int, int>> found;
        for (int y = 0; y < int(rows.size()); ++y) {
            if (!rows[std::size_t(y)])
                continue;
            if (!found.empty() && found.back().second == y - 1)
                found.back().second = y;
            else
                found.emplace_back(y, y);
        }
        return found;
    }
    int inkedBetween(int from, int to) const
    {
        int count = 0;
        for (int y = std::max(0, from); y <= to && y < int(rows.size()); ++y)
            count += rows[std::size_t(y)] ? 1 : 0;
        return count;
    }
};

// At the largest text the caption under the count may shrink to fit the ring, but never below its
// size at the default text; the cleared day's check is drawn in the card's foreground, not green.
TEST(DayCardView, TheCaptionKeepsItsDefaultSizeAndTheCheckTakesTheForeground)
{
    std::vector<int> captionHeights;
    for (const TypeSize size : {TypeSize::large, TypeSize::accessibility3}) {
        CardScreen s(size, 300);
        DayCardView* card = s.add(numbers(4, 2, 9), DayCard::Style::regular);
        s.show();
        const QImage image = Platform::View::renderWidget(s.harness.root(), s.harness.root()->size(), ColorScheme::light, 2.0);
        const QRect ring(card->ringBlock()->mapTo(s.harness.root(), QPoint(0, 0)) * 2, card->ringBlock()->size() * 2);
        const auto runs = HoleInk(image, ring, ColorScheme::light).runs();
        ASSERT_EQ(runs.size(), 2u) << "digits and caption";
        captionHeights.push_back(runs[1].second - runs[1].first + 1);
    }
    // A pixel either way is the hinting of two sizes.
    EXPECT_GE(captionHeights[1], captionHeights[0] - 1);

    for (const ColorScheme scheme : {ColorScheme::light, ColorScheme::dark}) {
        CardScreen s(TypeSize::accessibility3, 300);
        DayCardView* card = s.add(numbers(0, 5, 9), DayCard::Style::regular);
        s.show();
        const QImage image = Platform::View::renderWidget(s.harness.root(), s.harness.root()->size(), scheme, 2.0);
        const QRect ring(card->ringBlock()->mapTo(s.harness.root(), QPoint(0, 0)) * 2, card->ringBlock()->size() * 2);
        const QRect hole(ring.center() - QPoint(ring.width() / 5, ring.height() / 5), QSize(ring.width() * 2 / 5, ring.height() * 2 / 5));
        const QColor ink = Halvorn::UI::Testing::mostSaturated(image, hole);
        EXPECT_LT(ink.hsvSaturation(), 40) << "a neutral check, not the ring's green";
        const QColor background = Platform::View::systemColor(Platform::View::SystemColor::windowBackground, scheme);
        int strongest = 0;
        for (int y = hole.top(); y <= hole.bottom(); ++y)
            for (int x = hole.left(); x <= hole.right(); ++x)
                strongest = std::max(strongest, std::abs(image.pixelColor(x, y).lightness() - background.lightness()));
        EXPECT_GT(strongest, 150) << "the check stands out like text";
    }
}

enum class Motion { full, fade, instant };

class CountChange : public testing::TestWithParam<std::tuple<Motion, ColorScheme>> {};

TEST_P(CountChange, TheOldNumberLeavesUpwardsAndTheNewRisesFromBelowOnlyInFullMotionOnTheCardsSpring)
{
    const auto [motion, scheme] = GetParam();
    CardScreen s(TypeSize::large, 300);
    s.harness.setEnvironment(rewardEffects, motion == Motion::full);
    s.harness.setEnvironment(Platform::View::reduceMotion, motion == Motion::fade);
    DayCardView* card = s.add(numbers(2, 3, 9), DayCard::Style::regular);
    s.show();
    const auto ink = [&] {
        const QImage image = Platform::View::renderWidget(s.harness.root(), s.harness.root()->size(), scheme, 2.0);
        const QRect ring(card->ringBlock()->mapTo(s.harness.root(), QPoint(0, 0)) * 2, card->ringBlock()->size() * 2);
        return HoleInk(image, ring, scheme);
    };

    // At rest: the digits, a gap, the caption.
    const HoleInk before = ink();
    const auto rest = before.runs();
    ASSERT_EQ(rest.size(), 2u) << "digits and caption";
    const auto [digitsTop, digitsBottom] = rest[0];
    const int captionTop = rest[1].first;
    EXPECT_EQ(before.inkedBetween(0, digitsTop - 1), 0);
    ASSERT_GT(captionTop - digitsBottom, 4) << "a gap between the number and its caption";

    // Early, before the leaving number reaches the top of the band it is clipped to.
    const double early = 0.05;
    card->setNumbers(numbers(1, 4, 10));
    s.harness.advance(early);
    const HoleInk moving = ink();
    const int above = moving.inkedBetween(0, digitsTop - 1);
    const int below = moving.inkedBetween(digitsBottom + 1, captionTop - 1);
    if (motion == Motion::full) {
        EXPECT_GT(above, 0) << "the old number moves up";
        EXPECT_GT(below, 0) << "the new number rises from below";
        // How far the old number's top has risen follows the spring (response 0.45 s, damping 0.7),
        // over 0.6 of the number's line height; the line height is the number's box, digits and all.
        const auto runs = moving.runs();
        ASSERT_FALSE(runs.empty());
        const int risen = digitsTop - runs.front().first;
        const double spring = Platform::View::Spring{0.45, 0.7}.value(early);
        const double lineHeight = QFontMetricsF(Platform::View::interfaceFont(21, QFont::Bold)).height() * 2;
        const double travel = 0.6 * lineHeight;
        EXPECT_NEAR(risen, travel * spring, 2) << "spring: " << spring;
        // Later the new number has nearly risen into place; its digits' foot is still below the rest
        // position by what is left of the spring's way.
        const double later = 0.15;
        s.harness.advance(later - early);
        const HoleInk rising = ink();
        int foot = digitsBottom;
        for (int y = digitsBottom + 1; y < captionTop; ++y)
            if (rising.rows[std::size_t(y)])
                foot = y;
        const double left = 1 - Platform::View::Spring{0.45, 0.7}.value(later);
        EXPECT_NEAR(foot - digitsBottom, travel * left, 2) << "left of the spring's way: " << left;
        EXPECT_GT(foot, digitsBottom + 2);
    } else {
        EXPECT_EQ(above, 0) << "no movement";
        EXPECT_EQ(below, 0) << "no movement";
    }
    s.harness.advance(2);
    const HoleInk after = ink();
    EXPECT_EQ(after.runs().size(), 2u);
    EXPECT_EQ(after.inkedBetween(0, digitsTop - 1), 0) << "at rest again";
    EXPECT_EQ(after.inkedBetween(digitsBottom + 1, captionTop - 1), 0);
    if (motion != Motion::full) {
        EXPECT_EQ(after.rows, moving.rows) << "the new number stood at rest from the start";
    }
}

INSTANTIATE_TEST_SUITE_P(DayCardView, CountChange,
                         testing::Combine(testing::Values(Motion::full, Motion::fade, Motion::instant),
                                          testing::Values(ColorScheme::light, ColorScheme::dark)));

} // namespace
