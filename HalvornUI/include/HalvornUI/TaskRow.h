#pragma once

#include "HalvornUI/TickButton.h"

#include <PlatformFoundation/Date.h>

#include <QLocale>
#include <QString>
#include <QTimeZone>
#include <optional>

namespace Halvorn {
class TaskItem;
}

namespace Halvorn::UI {

// The rules of a task row: how its tick looks, what it says and which day text it shows.
namespace TaskRow {

// done, then urgent while the task is due within three hours of now (overdue included), else open.
TickButton::Appearance tickAppearance(const TaskItem& task, Platform::Date now);
// "Done" or "Mark done".
QString tickLabel(const TaskItem& task);

struct DayText {
    QString text;
    // Drawn in the urgent colour and semibold.
    bool urgent = false;
    friend bool operator==(const DayText&, const DayText&) = default;
};
// "Tomorrow" for a deferred task whatever its due date, else the due day, else none. Urgent only
// for a task that is not done.
std::optional<DayText> dayText(const TaskItem& task, Platform::Date now, const QTimeZone& zone, const QLocale& locale);

} // namespace TaskRow

} // namespace Halvorn::UI
