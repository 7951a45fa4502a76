/*
 * Names a date's day relative to now in a given zone, and gives ids a uniform text for sorting.
 */
#include "HalvornUI/DayTitles.h"

#include <HalvornModel/CalendarDay.h>

namespace Halvorn::UI {

QString uuidSortText(const QUuid& id)
{
    return id.toString(QUuid::WithoutBraces).toUpper();
}

// Calendar days are compared, not hours: 23:50 seen at 00:10 is Yesterday. Other days, later ones
// included, give nullopt.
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

} // namespace Halvorn::UI
