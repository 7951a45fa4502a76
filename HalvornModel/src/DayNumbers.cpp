#include "HalvornModel/DayNumbers.h"

#include "HalvornModel/CalendarDay.h"
#include "HalvornModel/TaskItem.h"

#include <algorithm>
#include <numeric>
#include <optional>

namespace Halvorn {

using Platform::Date;

namespace {

// The current week as instants [start, end) and the date it starts on.
struct Week {
    QDate firstDay;
    Date start;
    Date end;
};

std::optional<Week> currentWeek(const QDate& today, const QTimeZone& zone)
{
    const auto startOfToday = CalendarDay::startOfDay(today, zone);
    if (!startOfToday)
        return std::nullopt;
    Week week{CalendarDay::weekStart(today), *startOfToday, *startOfToday};
    if (const auto start = CalendarDay::startOfDay(week.firstDay, zone))
        week.start = *start;
    else
        week.firstDay = today;
    // Seven calendar days, so that a week with a daylight-saving change still covers whole days.
    week.end = CalendarDay::startOfDay(week.firstDay.addDays(7), zone).value_or(*startOfToday);
    return week;
}

bool isLeftToday(const TaskItem& task, Date now)
{
    const QString bucket = task.bucketRaw();
    if (bucket != QLatin1String("now") && bucket != QLatin1String("today"))
        return false;
    const auto notBefore = task.notBefore();
    return !notBefore || *notBefore <= now;
}

} // namespace

double DayNumbers::progress() const
{
    const qint64 total = leftToday + doneToday;
    return total == 0 ? 0.0 : static_cast<double>(doneToday) / static_cast<double>(total);
}

bool DayNumbers::justCleared(const DayNumbers& before, const DayNumbers& after)
{
    return before.leftToday > 0 && after.leftToday == 0 && after.doneToday > 0;
}

DayNumbers DayNumbers::compute(std::span<const std::shared_ptr<TaskItem>> tasks, Date now, const QTimeZone& zone)
{
    DayNumbers numbers;
    const std::optional<QDate> today = CalendarDay::dayOf(now, zone);
    const std::optional<Week> week = today ? currentWeek(*today, zone) : std::nullopt;

    for (const std::shared_ptr<TaskItem>& task : tasks) {
        // The stored text decides, not the typed view: only the exact case names are ignored or done,
        // and every other text counts as active, as TaskItem::status reads it.
        const QString status = task->statusRaw();
        if (status == QLatin1String("suggested") || status == QLatin1String("dismissed"))
            continue;
        if (status != QLatin1String("done")) {
            if (isLeftToday(*task, now))
                ++numbers.leftToday;
            continue;
        }
        const auto doneAt = task->doneAt();
        if (!doneAt)
            continue;
        const std::optional<QDate> doneDay = CalendarDay::dayOf(*doneAt, zone);
        if (today && doneDay == today)
            ++numbers.doneToday;
        if (week && week->start <= *doneAt && *doneAt < week->end) {
            const qint64 index = doneDay ? week->firstDay.daysTo(*doneDay) : 0;
            if (index >= 0 && index <= 6)
                ++numbers.weekDays[static_cast<std::size_t>(index)];
        }
    }

    numbers.doneThisWeek = std::accumulate(numbers.weekDays.begin(), numbers.weekDays.end(), qint64(0));
    if (today && week)
        numbers.todayIndex = std::clamp<qint64>(week->firstDay.daysTo(*today), 0, 6);
    return numbers;
}

} // namespace Halvorn
