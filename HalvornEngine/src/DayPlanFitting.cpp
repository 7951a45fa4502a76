/*
 * Works out the part of today that can be planned and fits a plan answer into it. dayWindow turns
 * the weekday's working hours into dates and cuts off what has already passed. fitSlots then
 * accepts travel first and tasks second, silently leaving out entries that break a limit; each
 * accepted entry occupies its time for the tasks after it.
 */
#include "HalvornEngine/DayPlanFitting.h"

#include "HalvornEngine/RefMap.h"

#include <HalvornModel/CalendarDay.h>
#include <HalvornModel/Caps.h>

#include <QHash>

#include <algorithm>

namespace Halvorn {

using Platform::Date;
using Platform::DateInterval;

namespace {

constexpr int minutesPerDay = 1440;
constexpr double secondsPerDay = 86400;
constexpr int travelLabelLimit = Caps::title;

bool overlaps(Date start, Date end, const DateInterval& interval)
{
    // Ends are exclusive: a slot from 10 to 11 does not overlap one from 11 to 12.
    return start < interval.end && interval.start < end;
}

} // namespace

int gregorianWeekday(const QDate& day)
{
    const int mondayBased = CalendarDay::weekdayIndex(day);
    // 0 lies outside the range 1 to 7 and stands for a day without a weekday.
    if (mondayBased < 0)
        return 0;
    // Monday 0 ... Sunday 6 becomes Sunday 1, Monday 2 ... Saturday 7.
    return (mondayBased + 1) % 7 + 1;
}

std::optional<Date> timeOfDay(int minutes, Date dayStart, const QTimeZone& zone)
{
    // 1440 minutes would be hour 24, which is no wall time, so the end of the day is the start of
    // the next one.
    if (minutes >= minutesPerDay)
        return CalendarDay::startOfNextDay(dayStart, zone);
    const int clamped = std::max(minutes, 0);
    const std::optional<QDate> day = CalendarDay::dayOf(dayStart, zone);
    if (!day)
        return std::nullopt;
    // Minutes are read as wall time, not added to the day's start, so 570 is 9:30 even on a day
    // when clocks change.
    return CalendarDay::wallTime(*day, clamped / 60, clamped % 60, zone);
}

std::optional<DateInterval> dayWindow(const EngineSettings& settings, Date now, const QTimeZone& zone)
{
    const std::optional<QDate> today = CalendarDay::dayOf(now, zone);
    if (!today)
        return std::nullopt;
    const auto hours = settings.workingHours.constFind(gregorianWeekday(*today));
    if (hours == settings.workingHours.constEnd())
        return std::nullopt;
    const std::optional<Date> dayStart = CalendarDay::startOfDay(now, zone);
    if (!dayStart)
        return std::nullopt;
    const std::optional<Date> from = timeOfDay(hours->start, *dayStart, zone);
    const std::optional<Date> to = timeOfDay(hours->end, *dayStart, zone);
    if (!from || !to)
        return std::nullopt;
    // With hours from 9 to 17, a call at 11 gives 11 to 17, and one at 17 or later gives no
    // window.
    const Date begin = now >= *from ? now : *from;
    if (!(begin < *to))
        return std::nullopt;
    return DateInterval{begin, *to};
}

std::vector<FittedSlot> fitSlots(const PlanResponse& response, const RefMap& references, const DateInterval& window,
                                 const std::vector<DateInterval>& busy, const QSet<int>& placeable,
                                 const QTimeZone& zone)
{
    // The day is the calendar's: on the days clocks change it lasts 23 or 25 hours.
    const Date dayStart = CalendarDay::startOfDay(window.start, zone).value_or(window.start);
    const Date dayEnd = CalendarDay::startOfNextDay(window.start, zone).value_or(dayStart.addingSeconds(secondsPerDay));

    std::vector<FittedSlot> fitted;
    std::vector<DateInterval> occupied = busy;
    for (const PlanTravel& travel : response.travel) {
        const QString label = Caps::clip(travel.label, travelLabelLimit);
        // Travel is held to the calendar day, not to the working window, and is not compared with
        // the busy times.
        if (label.isEmpty() || !(travel.start < travel.end) || travel.end.secondsSince(travel.start) > FitLimits::maxTravel
            || travel.start < dayStart || travel.end > dayEnd)
            continue;
        fitted.push_back(FittedSlot{std::nullopt, label, travel.start, travel.end, true});
        occupied.push_back(DateInterval{travel.start, travel.end});
    }

    const std::vector<QUuid>& tasks = references.tasks();
    QSet<QUuid> placed;
    for (const Jobs::PlanSlot& slot : response.planSlots) {
        // Refs count from 1. The range is checked in 64 bits before the cast to int, so a huge ref
        // cannot wrap round to a valid one.
        if (slot.taskRef < 1 || slot.taskRef > qint64(tasks.size()) || !placeable.contains(int(slot.taskRef)))
            continue;
        const QUuid& taskID = tasks[size_t(slot.taskRef - 1)];
        if (placed.contains(taskID))
            continue;
        if (!(slot.start < slot.end) || slot.end.secondsSince(slot.start) > FitLimits::maxTaskSlot)
            continue;
        if (slot.start < window.start || slot.end > window.end)
            continue;
        if (std::any_of(occupied.begin(), occupied.end(),
                        [&](const DateInterval& interval) { return overlaps(slot.start, slot.end, interval); }))
            continue;
        // Marked only once accepted: when a task's first slot is refused, a later slot for the
        // same task still gets its chance.
        placed.insert(taskID);
        occupied.push_back(DateInterval{slot.start, slot.end});
        fitted.push_back(FittedSlot{taskID, QString(), slot.start, slot.end, false});
    }

    // Two travel blocks may start together; the stable sort leaves them in the answer's order.
    std::stable_sort(fitted.begin(), fitted.end(),
                     [](const FittedSlot& a, const FittedSlot& b) { return a.start < b.start; });
    return fitted;
}

} // namespace Halvorn
