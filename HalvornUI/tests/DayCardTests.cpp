#include "HalvornUI/Charts.h"
#include "HalvornUI/DayCard.h"
#include "HalvornUI/RewardCenter.h"
#include "HalvornUI/RewardFeedback.h"

#include <PlatformView/Identity.h>
#include <PlatformView/TextView.h>
#include <PlatformView/Typography.h>
#include <PlatformViewTesting/Harness.h>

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

        // The trailing text wraps within 120 points and its top is level with the ring's.
        const QRect ring(compact->ringBlock()->mapTo(s.harness.root(), QPoint(0, 0)), compact->ringBlock()->size());
        const QRect trailing(compact->trailingText()->mapTo(s.harness.root(), QPoint(0, 0)), compact->trailingText()->size());
        EXPECT_NEAR(trailing.top(), ring.top(), 1);
        EXPECT_LE(trailing.width(), 120);
        EXPECT_EQ(trailing.right(), compact->mapTo(s.harness.root(), QPoint(compact->width() - 1, 0)).x());

        const QString name = size == TypeSize::large ? "dayCard-default" : "dayCard-ax3";
        s.harness.render(name + "-light");
        s.harness.render(name + "-dark", ColorScheme::dark);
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

} // namespace
