/*
 * Picks the done tasks of the current week in the given zone and groups their ids under day
 * titles, newest first. The picks must be sorted before grouping, because each is compared only
 * with the last group.
 */
#include "HalvornUI/DoneList.h"

#include "HalvornUI/DayTitles.h"

#include <HalvornModel/CalendarDay.h>
#include <HalvornModel/TaskItem.h>

#include <algorithm>

namespace Halvorn::UI::DoneList {

std::vector<Group> groups(const std::vector<std::shared_ptr<TaskItem>>& tasks, Platform::Date now,
                          const QTimeZone& zone)
{
    const auto today = CalendarDay::dayOf(now, zone);
    if (!today)
        return {};
    const QDate monday = CalendarDay::weekStart(*today);
    const auto start = CalendarDay::startOfDay(monday, zone);
    const auto end = CalendarDay::startOfDay(monday.addDays(7), zone);
    if (!start || !end)
        return {};

    struct Pick {
        Platform::Date doneAt;
        QString key;
        QUuid id;
    };
    std::vector<Pick> picks;
    for (const auto& task : tasks) {
        if (!task || task->status() != TaskStatus::done)
            continue;
        const auto doneAt = task->doneAt();
        // The end is exclusive: a task done at the very start of next week is left out.
        if (doneAt && *doneAt >= *start && *doneAt < *end)
            picks.push_back({*doneAt, uuidSortText(task->id()), task->id()});
    }
    // Equal times fall back to the id's text, so the result does not depend on the order of the
    // input.
    std::sort(picks.begin(), picks.end(), [](const Pick& a, const Pick& b) {
        if (a.doneAt != b.doneAt)
            return a.doneAt > b.doneAt;
        return a.key > b.key;
    });

    std::vector<Group> result;
    for (const auto& pick : picks) {
        // Seven days hold each weekday once, so a title cannot stand for two different days.
        QString title = relativeDayTitle(pick.doneAt, now, zone)
                            .value_or(CalendarDay::englishWeekdayName(CalendarDay::dayOf(pick.doneAt, zone).value_or(QDate())));
        if (!result.empty() && result.back().title == title)
            result.back().taskIDs.push_back(pick.id);
        else
            result.push_back({std::move(title), {pick.id}});
    }
    return result;
}

} // namespace Halvorn::UI::DoneList
