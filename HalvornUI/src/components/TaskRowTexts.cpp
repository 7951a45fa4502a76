/*
 * Turns a task and the current time into what its row shows: the tick's look and label, and the
 * day text with its urgency.
 */
#include "HalvornUI/components/TaskRow.h"
#include "HalvornUI/components/TextFunctions.h"

#include <HalvornModel/TaskItem.h>

#include <QCoreApplication>

namespace Halvorn::UI::TaskRow {

TickButton::Appearance tickAppearance(const TaskItem& task, Platform::Date now)
{
    // Done wins over due soon, so a finished task does not look urgent.
    if (task.status() == TaskStatus::done)
        return TickButton::Appearance::done;
    return task.isDueSoon(now) ? TickButton::Appearance::urgent : TickButton::Appearance::open;
}

QString tickLabel(const TaskItem& task)
{
    return task.status() == TaskStatus::done ? QStringLiteral("Done") : QStringLiteral("Mark done");
}

std::optional<DayText> dayText(const TaskItem& task, Platform::Date now, const QTimeZone& zone, const QLocale& locale)
{
    // Deferral is tested before the due date, so a deferred task reads "Tomorrow" even without
    // one.
    if (task.isDeferred(now))
        return DayText{QCoreApplication::translate("TaskRow", "Tomorrow"), false};
    const std::optional<Platform::Date> due = task.dueAt();
    if (!due)
        return std::nullopt;
    return DayText{upcomingDayText(*due, now, zone, locale), task.status() != TaskStatus::done && task.isDueSoon(now)};
}

} // namespace Halvorn::UI::TaskRow
