/*
 * Fills an in-memory main context with activity entries, requests and plan slots, then reads them
 * back through four LiveQuery objects built from UI::ScreenQueries. The rows go in out of order,
 * so a query that did not sort would fail. After that one request changes state, and the queries
 * have to follow once the harness has settled.
 */
#include "HalvornUI/components/ScreenQueries.h"

#include <HalvornModel/ActivityEntry.h>
#include <HalvornModel/HalvornStore.h>
#include <HalvornModel/PendingAction.h>
#include <HalvornModel/PlanSlot.h>
#include <PlatformView/LiveQuery.h>
#include <PlatformViewTesting/Harness.h>

#include <gtest/gtest.h>

using namespace Halvorn;
using Platform::Date;

TEST(ScreenQueries, LiveQueriesOfTheScreensFilterSortAndLimit)
{
    Platform::View::Testing::Harness harness;
    auto container = HalvornStore::makeContainer(true);
    auto& context = container->mainContext();
    // 37 and 60 share no factor, so (i * 37) % 60 takes each value from 0 to 59 once, but
    // shuffled: i = 0, 1, 2 give 1000, 1037, 1014. Newest first with a limit of 50 then runs from
    // 1059 down to 1010.
    for (int i = 0; i < 60; ++i)
        context.insert(ActivityEntry::make(Date(1000.0 + (i * 37) % 60), ActivityKind::taskAdded, std::nullopt, QString::number(i)));
    auto open = PendingAction::make(PendingKind::answer, std::nullopt, Date(5));
    auto handled = PendingAction::make(PendingKind::replan, std::nullopt, Date(6));
    handled->setProcessedAt(Date(7));
    context.insert(open);
    context.insert(handled);
    // The later slot goes in first, so "early" at the front comes from the sort.
    context.insert(PlanSlot::make("2026-03-07", std::nullopt, "late", Date(300), Date(400), false));
    context.insert(PlanSlot::make("2026-03-07", std::nullopt, "early", Date(100), Date(200), false));

    Platform::View::LiveQuery<ActivityEntry> activity(&context, UI::ScreenQueries::recentActivity());
    Platform::View::LiveQuery<PendingAction> openRequests(&context, UI::ScreenQueries::openRequests());
    Platform::View::LiveQuery<PendingAction> processed(&context, UI::ScreenQueries::processedRequests());
    Platform::View::LiveQuery<PlanSlot> planSlots(&context, UI::ScreenQueries::slotsByStart());

    ASSERT_EQ(activity.results().size(), 50u);
    EXPECT_EQ(activity.results().front()->at(), Date(1059));
    EXPECT_EQ(activity.results().back()->at(), Date(1010));
    ASSERT_EQ(openRequests.results().size(), 1u);
    EXPECT_EQ(openRequests.results().front(), open);
    ASSERT_EQ(processed.results().size(), 1u);
    EXPECT_EQ(planSlots.results().front()->label(), "early");

    // Setting the processed date moves the request from one query to the other; settle() must run
    // before the results are read again.
    open->setProcessedAt(Date(8));
    harness.settle();
    EXPECT_TRUE(openRequests.results().empty());
    EXPECT_EQ(processed.results().size(), 2u);
}
