#include "HalvornUI/AXID.h"
#include "HalvornUI/DoneListView.h"
#include "HalvornUI/HalvornRoute.h"
#include "HalvornUI/RewardFeedback.h"
#include "HalvornUI/TickButton.h"
#include "HalvornUI/UIEnvironment.h"

#include <HalvornModel/CalendarDay.h>
#include <HalvornModel/HalvornStore.h>
#include <HalvornModel/TaskItem.h>
#include <HalvornTelemetry/RecordingSink.h>
#include <PlatformView/Motion.h>
#include <PlatformView/TextView.h>
#include <PlatformView/Typography.h>
#include <PlatformViewTesting/Harness.h>

#include <QPointer>
#include <gtest/gtest.h>

using namespace Halvorn;
using namespace Halvorn::UI;
using Platform::Date;
using Platform::View::Testing::Harness;

namespace {

Date wall(int day, int hour, int minute = 0)
{
    return *CalendarDay::wallTime(QDate(2026, 3, day), hour, minute, CalendarDay::userTimeZone());
}

// Wednesday noon.
const Date now = wall(25, 12);

class DoneListFlow : public testing::Test {
protected:
    explicit DoneListFlow(QSize size = QSize(420, 640))
        : harness(now, size)
    {
        harness.setEnvironment(halvornNow, std::optional(now));
        harness.setEnvironment(modelContext, QPointer<Platform::Store::Context>(&context));
        harness.setEnvironment<std::shared_ptr<AnalyticsSink>>(halvornAnalytics, sink);
        harness.setEnvironment(openRoute, std::function<void(const HalvornRoute&)>([this](const HalvornRoute& route) {
                                   opened.push_back(route);
                               }));
    }

    std::shared_ptr<TaskItem> done(const QString& title, Date at, TaskSource source = TaskSource::manual)
    {
        auto task = TaskItem::make(title, TaskStatus::done, Bucket::today, source, std::nullopt, at.addingSeconds(-7200));
        task->setDoneAt(at);
        context.insert(task);
        return task;
    }

    void open()
    {
        context.save();
        harness.setContent(new DoneListView(now));
        harness.settle();
    }

    QString weekCard() const { return harness.find(AXID::doneWeekCard)->accessibleName(); }
    int tickWidgets() const { return static_cast<int>(harness.root()->findChildren<TickButton*>().size()); }
    bool emptyCardShown() const
    {
        for (auto* text : harness.root()->findChildren<Platform::View::TextView*>()) {
            if (text->text() == QStringLiteral("Nothing finished yet this week."))
                return text->isVisibleTo(harness.root());
        }
        return false;
    }

    std::shared_ptr<Platform::Store::Container> container = HalvornStore::makeContainer(true);
    Platform::Store::Context& context = container->mainContext();
    std::shared_ptr<RecordingSink> sink = std::make_shared<RecordingSink>();
    std::vector<HalvornRoute> opened;
    Harness harness;
};

TEST_F(DoneListFlow, NotDoneOnADaysOnlyTaskRemovesItsSectionAndLowersTheWeek)
{
    done(QStringLiteral("Water the plants"), wall(25, 9));
    done(QStringLiteral("Call the bank"), wall(25, 10));
    auto monday = done(QStringLiteral("File the receipts"), wall(23, 17));
    open();
    EXPECT_EQ(weekCard(), QStringLiteral("3 done this week"));
    ASSERT_EQ(harness.findAll(AXID::doneRow).size(), 3u);
    EXPECT_EQ(harness.findAll(AXID::doneRow)[0]->accessibleName(), QStringLiteral("Call the bank"));

    harness.click(AXID::doneTick, 2);
    harness.advance(1);
    EXPECT_EQ(monday->status(), TaskStatus::active);
    EXPECT_FALSE(monday->doneAt().has_value());
    EXPECT_EQ(weekCard(), QStringLiteral("2 done this week"));
    EXPECT_EQ(harness.findAll(AXID::doneRow).size(), 2u);
    EXPECT_EQ(tickWidgets(), 2) << "Monday's card went with its only row";
    EXPECT_TRUE(sink->events().empty());
    EXPECT_FALSE(emptyCardShown());
}

TEST_F(DoneListFlow, TheWeeksLastTaskBringsTheEmptyCard)
{
    done(QStringLiteral("Water the plants"), wall(24, 9));
    open();
    EXPECT_FALSE(emptyCardShown());
    harness.click(AXID::doneTick);
    harness.advance(1);
    EXPECT_EQ(weekCard(), QStringLiteral("0 done this week"));
    EXPECT_TRUE(emptyCardShown());
}

TEST_F(DoneListFlow, TheLinkOpensTheTaskAndTheTickDoesNot)
{
    auto first = done(QStringLiteral("Water the plants"), wall(25, 11));
    done(QStringLiteral("Call the bank"), wall(25, 10));
    open();
    harness.click(AXID::doneRow, 0);
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0], HalvornRoute::task(first->id()));
    harness.click(AXID::doneTick, 1);
    EXPECT_EQ(opened.size(), 1u);
}

struct MotionCase {
    const char* name;
    bool effects;
    bool reduceMotion;
    double seconds;
};

class DoneRowLeaving : public DoneListFlow, public testing::WithParamInterface<MotionCase> {};

TEST_P(DoneRowLeaving, TakesTheMotionModesTime)
{
    const MotionCase& c = GetParam();
    harness.setEnvironment(rewardEffects, c.effects);
    harness.setEnvironment(Platform::View::reduceMotion, c.reduceMotion);
    done(QStringLiteral("Water the plants"), wall(25, 11));
    done(QStringLiteral("Call the bank"), wall(25, 10));
    open();
    ASSERT_EQ(tickWidgets(), 2);
    harness.click(AXID::doneTick, 0);
    if (c.seconds > 0) {
        harness.advance(c.seconds - 0.03);
        EXPECT_EQ(tickWidgets(), 2) << "still fading out";
        EXPECT_EQ(harness.findAll(AXID::doneRow).size(), 1u) << "a leaving row takes no input";
    }
    harness.advance(0.06);
    EXPECT_EQ(tickWidgets(), 1);
}

INSTANTIATE_TEST_SUITE_P(Table, DoneRowLeaving,
                         testing::Values(MotionCase{"full", true, false, 0.25}, MotionCase{"fade", false, true, 0.2},
                                         MotionCase{"fadeOverEffects", true, true, 0.2},
                                         MotionCase{"instant", false, false, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

class DoneListLook : public DoneListFlow {
protected:
    DoneListLook() : DoneListFlow(QSize(460, 720)) {}
    void renderBoth(const QString& name)
    {
        for (auto scheme : {Platform::View::ColorScheme::light, Platform::View::ColorScheme::dark}) {
            harness.setEnvironment(Platform::View::colorScheme, scheme);
            harness.advance(1);
            EXPECT_FALSE(harness.render(name + (scheme == Platform::View::ColorScheme::light ? "-light" : "-dark"), scheme).isEmpty());
        }
    }
};

TEST_F(DoneListLook, Screenshots)
{
    open();
    renderBoth(QStringLiteral("done-emptyWeek"));

    done(QStringLiteral("Water the plants"), wall(25, 9, 12));
    done(QStringLiteral("Reply to Jonas about the flat viewing on Saturday and send him the address"), wall(25, 10, 40),
         TaskSource::messages);
    done(QStringLiteral("Pay the electricity bill"), wall(24, 18, 5), TaskSource::mail);
    done(QStringLiteral("Book the dentist"), wall(23, 8, 30));
    context.save();
    harness.setContent(new DoneListView(now));
    renderBoth(QStringLiteral("done-threeDays"));

    harness.setEnvironment(Platform::View::typeSize, Platform::View::TypeSize::accessibility2);
    renderBoth(QStringLiteral("done-accessibilitySize"));
}

} // namespace
