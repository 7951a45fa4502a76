#pragma once

#include "HalvornEngine/EngineSettings.h"

#include <HalvornJobs/PlanWire.h>
#include <PlatformCalendar/DateInterval.h>
#include <PlatformFoundation/Date.h>

#include <QSet>
#include <QString>
#include <QTimeZone>
#include <QUuid>

#include <optional>
#include <vector>

// Where today's plan may go. The backend proposes slots; nothing it proposes is trusted until it has
// been checked here against the working hours, the calendar's busy time and the day itself. The time
// zone stands for the user's Gregorian calendar throughout.
namespace Halvorn {

class RefMap;

// One slot that survived the checks: travel (no task, a label) or time for one task (no label; the
// task's current title is put in when it is stored).
struct FittedSlot {
    std::optional<QUuid> taskID;
    QString label;
    Platform::Date start;
    Platform::Date end;
    bool isTravel = false;

    friend bool operator==(const FittedSlot&, const FittedSlot&) = default;
};

namespace FitLimits {
inline constexpr double maxTravel = 3 * 3600;
inline constexpr double maxTaskSlot = 12 * 3600;
} // namespace FitLimits

// The Gregorian weekday number working hours are keyed by: 1 Sunday through 7 Saturday; 0 for an
// invalid date.
int gregorianWeekday(const QDate& day);

// The instant a working-hours minute stands for on the day that starts at dayStart. 1440 and beyond
// all mean the next midnight, nothing later; 0 and below mean the day's start. A time skipped by a
// clock change becomes the next existing one, a repeated one its first occurrence.
std::optional<Platform::Date> timeOfDay(int minutes, Platform::Date dayStart, const QTimeZone& zone);

// What is left of today's working hours from now on; none on a day without hours, once they are over,
// or when they end before they start.
std::optional<Platform::DateInterval> dayWindow(const EngineSettings& settings, Platform::Date now,
                                                const QTimeZone& zone);

// The proposed travel that lies within the window's calendar day, and the proposed task slots that lie
// inside the window, clear of busy time, of kept travel and of each other, one per placeable task, in
// order of start (travel first among equal starts). Touching is not overlapping.
std::vector<FittedSlot> fitSlots(const PlanResponse& response, const RefMap& references,
                                 const Platform::DateInterval& window, const std::vector<Platform::DateInterval>& busy,
                                 const QSet<int>& placeable, const QTimeZone& zone);

} // namespace Halvorn
