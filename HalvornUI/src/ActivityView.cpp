/*
 * Turns activity entries into titled day groups: it takes the time and id of each non-null entry,
 * sorts them newest first, and opens a new group whenever the title changes.
 */
#include "HalvornUI/ActivityView.h"

#include "HalvornUI/DayTitles.h"

#include <HalvornModel/ActivityEntry.h>
#include <PlatformText/LocaleDates.h>

#include <algorithm>

namespace Halvorn::UI {

std::vector<ActivityView::Group> ActivityView::groups(const std::vector<std::shared_ptr<ActivityEntry>>& entries,
                                                      Platform::Date now, const QTimeZone& zone,
                                                      const QLocale& locale)
{
    struct Item {
        Platform::Date at;
        QString key;
        QUuid id;
    };
    std::vector<Item> items;
    items.reserve(entries.size());
    for (const auto& entry : entries) {
        if (entry)
            items.push_back({entry->at(), uuidSortText(entry->id()), entry->id()});
    }
    std::sort(items.begin(), items.end(), [](const Item& a, const Item& b) {
        if (a.at != b.at)
            return a.at > b.at;
        // Equal instants fall back to the id text, so the order doesn't depend on the input, which
        // std::sort need not preserve for ties.
        return a.key > b.key;
    });

    std::vector<Group> result;
    for (const auto& item : items) {
        QString title = relativeDayTitle(item.at, now, zone)
                            .value_or(Platform::LocaleDates::withSkeleton(item.at, u"MMMd", locale, zone));
        // Checking only the last group is enough because the sort has put entries of one day side
        // by side.
        if (!result.empty() && result.back().title == title)
            result.back().entryIDs.push_back(item.id);
        else
            result.push_back({std::move(title), {item.id}});
    }
    return result;
}

} // namespace Halvorn::UI
