#pragma once

#include <PlatformFoundation/Date.h>

#include <QTimeZone>
#include <QtGlobal>
#include <array>
#include <memory>
#include <span>

namespace Halvorn {

class TaskItem;

// The summary of the user's day and week that the screens show. Never stored: screens compute it
// from the tasks they hold each time they draw.
struct DayNumbers {
    // Tasks still to do today.
    qint64 leftToday = 0;
    // Tasks completed on today's calendar day.
    qint64 doneToday = 0;
    // Tasks completed in the current week: the sum of weekDays.
    qint64 doneThisWeek = 0;
    // Tasks completed on each day of the current week, Monday first.
    std::array<qint64, 7> weekDays{};
    // Today's index in weekDays.
    qint64 todayIndex = 0;

    bool isCleared() const { return leftToday == 0 && doneToday > 0; }
    bool isEmpty() const { return leftToday == 0 && doneToday == 0; }
    // The share of today's tasks that are done; 0 when there are none.
    double progress() const;

    // Whether the change from `before` to `after` is the one that cleared the day.
    static bool justCleared(const DayNumbers& before, const DayNumbers& after);

    // The numbers for `now` in `zone`, with weeks starting on Monday whatever the user's locale says.
    // Reads only statusRaw, bucketRaw, notBefore and doneAt of the tasks, through their observed
    // getters, and changes nothing; the order of the tasks does not matter.
    static DayNumbers compute(std::span<const std::shared_ptr<TaskItem>> tasks, Platform::Date now,
                              const QTimeZone& zone);

    friend bool operator==(const DayNumbers&, const DayNumbers&) = default;
};

} // namespace Halvorn
