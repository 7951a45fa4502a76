/*
 * Sorts dated ids newest first and cuts them into runs under a title the caller computes.
 * relativeDayTitle() supplies the titles for today and yesterday and leaves other days to the
 * caller.
 */
#include "HalvornUI/history/DayTitles.h"

#include <HalvornModel/CalendarDay.h>

#include <algorithm>

namespace Halvorn::UI {

QString uuidSortText(const QUuid& id)
{
    return id.toString(QUuid::WithoutBraces).toUpper();
}

// Nothing is returned for older days, for future days and for a date whose day cannot be worked
// out, so callers need a fallback title.
std::optional<QString> relativeDayTitle(Platform::Date date, Platform::Date now, const QTimeZone& zone)
{
    const auto day = CalendarDay::dayOf(date, zone);
    if (!day)
        return std::nullopt;
    if (day == CalendarDay::dayOf(now, zone))
        return QStringLiteral("Today");
    if (const auto before = CalendarDay::addingDays(now, -1, zone); before && day == CalendarDay::dayOf(*before, zone))
        return QStringLiteral("Yesterday");
    return std::nullopt;
}

std::vector<DayRun> runsNewestFirst(std::vector<DatedId> items, const std::function<QString(Platform::Date)>& title)
{
    // Holds the sort text, so it is built once per item and not at each comparison.
    struct Keyed {
        DatedId item;
        QString key;
    };
    std::vector<Keyed> keyed;
    keyed.reserve(items.size());
    for (const auto& item : items)
        keyed.push_back({item, uuidSortText(item.id)});
    std::sort(keyed.begin(), keyed.end(), [](const Keyed& a, const Keyed& b) {
        if (a.item.at != b.item.at)
            return a.item.at > b.item.at;
        // Equal times fall back to the id, which keeps their order the same from one redraw to the
        // next.
        return a.key > b.key;
    });
    std::vector<DayRun> runs;
    for (const auto& [item, key] : keyed) {
        QString text = title(item.at);
        // Looks at the last run alone: titles A, A, B, A give three runs.
        if (!runs.empty() && runs.back().title == text)
            runs.back().ids.push_back(item.id);
        else
            runs.push_back({std::move(text), {item.id}});
    }
    return runs;
}

} // namespace Halvorn::UI
