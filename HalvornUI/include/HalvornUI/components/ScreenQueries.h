#pragma once

#include <PlatformStore/Predicate.h>

// The live queries the screens declare, each shape written once; screens wrap them in a
// Platform::View::LiveQuery on their context. Without a sort the store's own order holds.
namespace Halvorn::UI::ScreenQueries {

// Every task, question and status record.
Platform::Store::FetchRequest allRecords();
// Tasks oldest first (the task list).
Platform::Store::FetchRequest tasksByCreation();
// The 50 newest activity entries, newest first.
Platform::Store::FetchRequest recentActivity();
// Status records, newest first.
Platform::Store::FetchRequest statusesNewestFirst();
// Plan slots by start time.
Platform::Store::FetchRequest slotsByStart();
// The phone's requests the Mac has not handled yet, and those it has.
Platform::Store::FetchRequest openRequests();
Platform::Store::FetchRequest processedRequests();

} // namespace Halvorn::UI::ScreenQueries
