/*
 * Completes a task and reports whether that was blocked, an ordinary tick or the one that cleared
 * the day. tickTask and closeTask share completeTask and differ only in the mutation they pass.
 * For a task in a store context, the day's numbers are computed before and after the mutation, and
 * comparing them decides the outcome.
 */
#include "HalvornUI/components/Completion.h"

#include <HalvornModel/CalendarDay.h>
#include <HalvornModel/DayNumbers.h>
#include <HalvornModel/TaskActions.h>
#include <HalvornModel/TaskItem.h>
#include <HalvornTelemetry/AnalyticsEvent.h>
#include <HalvornTelemetry/AnalyticsSink.h>
#include <PlatformStore/Context.h>
#include <PlatformStore/StoreError.h>

namespace Halvorn::UI {

namespace {

// A failed fetch counts as no tasks: the day then cannot count as cleared by this completion.
std::vector<std::shared_ptr<TaskItem>> allTasks(Platform::Store::Context& context)
{
    try {
        return context.fetch<TaskItem>();
    } catch (const Platform::Store::StoreError&) {
        return {};
    }
}

} // namespace

DoneOutcome completeTask(TaskItem& task, const Clock& clock, const std::shared_ptr<AnalyticsSink>& sink, UserAction action,
                         const TaskMutation& mutation)
{
    if (task.status() == TaskStatus::done)
        return DoneOutcome::blocked();
    const Platform::Date moment = clock.now();
    const TaskStatus before = task.status();
    Platform::Store::Context* context = task.context();
    // Without a context there are no other tasks to count, so the day's numbers are skipped.
    if (!context) {
        mutation(task, moment);
        if (sink)
            sink->track(AnalyticsEvent::UserAction{action});
        return DoneOutcome::ticked();
    }
    const QTimeZone zone = CalendarDay::userTimeZone();
    // Both counts use the same moment and zone, so midnight passing during the call cannot change
    // the result.
    const DayNumbers numbersBefore = DayNumbers::compute(allTasks(*context), moment, zone);
    mutation(task, moment);
    // A mutation that leaves the status as it was tracks nothing.
    if (task.status() == before)
        return DoneOutcome::blocked();
    if (sink)
        sink->track(AnalyticsEvent::UserAction{action});
    const DayNumbers numbersAfter = DayNumbers::compute(allTasks(*context), moment, zone);
    // With leftToday going from 1 to 0 and doneToday at 4, the result is clearedDay(4). If
    // leftToday was already 0, it is a plain tick.
    if (numbersBefore.leftToday > 0 && numbersAfter.leftToday == 0 && numbersAfter.doneToday > 0) {
        const int done = numbersAfter.doneToday;
        if (sink)
            sink->track(AnalyticsEvent::DayCleared{done});
        return DoneOutcome::clearedDay(done);
    }
    return DoneOutcome::ticked();
}

DoneOutcome tickTask(TaskItem& task, const Clock& clock, const std::shared_ptr<AnalyticsSink>& sink, UserAction action)
{
    return completeTask(task, clock, sink, action, [](TaskItem& t, Platform::Date at) { TaskActions::markDone(t, at); });
}

DoneOutcome closeTask(TaskItem& task, const Clock& clock, const std::shared_ptr<AnalyticsSink>& sink, UserAction action)
{
    return completeTask(task, clock, sink, action, [](TaskItem& t, Platform::Date at) { TaskActions::closeLooksDone(t, at); });
}

} // namespace Halvorn::UI
