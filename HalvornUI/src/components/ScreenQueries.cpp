/*
 * Describes reads from the store as plain values made of a filter, a sort order and a limit, in
 * that order. Nothing is fetched here: each call builds a new request for the caller to run.
 */
#include "HalvornUI/components/ScreenQueries.h"

#include <HalvornModel/ActivityEntry.h>
#include <HalvornModel/MacStatus.h>
#include <HalvornModel/PendingAction.h>
#include <HalvornModel/PlanSlot.h>
#include <HalvornModel/TaskItem.h>

namespace Halvorn::UI::ScreenQueries {

using Platform::Store::SortOrder;

Platform::Store::FetchRequest allRecords()
{
    return {};
}

Platform::Store::FetchRequest tasksByCreation()
{
    return {{}, {{TaskItem::Key::createdAt, SortOrder::ascending}}, std::nullopt};
}

Platform::Store::FetchRequest recentActivity()
{
    // Descending order goes with the limit: the 50 entries kept are the latest ones.
    return {{}, {{ActivityEntry::Key::at, SortOrder::descending}}, 50};
}

Platform::Store::FetchRequest statusesNewestFirst()
{
    return {{}, {{MacStatus::Key::updatedAt, SortOrder::descending}}, std::nullopt};
}

Platform::Store::FetchRequest slotsByStart()
{
    return {{}, {{PlanSlot::Key::start, SortOrder::ascending}}, std::nullopt};
}

Platform::Store::FetchRequest openRequests()
{
    // No sort is given, so callers can't rely on any order.
    return {PendingAction::Key::processedAt.isAbsent(), {}, std::nullopt};
}

Platform::Store::FetchRequest processedRequests()
{
    return {PendingAction::Key::processedAt.isPresent(), {}, std::nullopt};
}

} // namespace Halvorn::UI::ScreenQueries
