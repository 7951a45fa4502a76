/*
 * Picks the tasks finished in the week that contains now and groups them by day, newest first. If
 * a day or a week boundary cannot be worked out, the result is empty.
 */
#include "HalvornUI/history/DoneList.h"

#include "HalvornUI/history/DayTitles.h"

#include <HalvornModel/CalendarDay.h>
#include <HalvornModel/TaskItem.h>


namespace Halvorn::UI::DoneList {

std::vector<Group> groups(const std::vector<std::shared_ptr<TaskItem>>& tasks, Platform::Date now,
                          const QTimeZone& zone)
{
    const auto today = CalendarDay::dayOf(now, zone);
    if (!today)
        return {};
    const QDate monday = CalendarDay::weekStart(*today);
    const auto start = CalendarDay::startOfDay(monday, zone);
    // The end is exclusive and found by calendar day, so a week with a clock change keeps its true
    // length. A week starting on 4 May runs up to, not including, the start of 11 May.
    const auto end = CalendarDay::startOfDay(monday.addDays(7), zone);
    if (!start || !end)
        return {};

    std::vector<DatedId> picks;
    for (const auto& task : tasks) {
        if (!task || task->status() != TaskStatus::done)
            continue;
        const auto doneAt = task->doneAt();
        // A done task without a finishing time has no day to stand under and is left out.
        if (doneAt && *doneAt >= *start && *doneAt < *end)
            picks.push_back({*doneAt, task->id()});
    }
    std::vector<Group> result;
    for (auto& run : runsNewestFirst(std::move(picks), [&](Platform::Date doneAt) {
             // Weekday names are unambiguous because the picks span seven days. On a Wednesday,
             // Tuesday's tasks come under "Yesterday" and Monday's under "Monday".
             return relativeDayTitle(doneAt, now, zone)
                 .value_or(CalendarDay::englishWeekdayName(CalendarDay::dayOf(doneAt, zone).value_or(QDate())));
         }))
        result.push_back({std::move(run.title), std::move(run.ids)});
    return result;
}

} // namespace Halvorn::UI::DoneList
