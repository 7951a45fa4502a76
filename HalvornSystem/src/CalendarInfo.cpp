/*
 * Converts a calendar's identifier and title to a JSON object and back, with both directions
 * sharing the same two key constants.
 */
#include "HalvornSystem/CalendarInfo.h"

namespace Halvorn {

namespace {
const QLatin1String idKey("id");
const QLatin1String titleKey("title");
} // namespace

QJsonObject CalendarInfo::toJson() const
{
    return QJsonObject{{idKey, id}, {titleKey, title}};
}

std::optional<CalendarInfo> CalendarInfo::fromJson(const QJsonObject& object)
{
    const QJsonValue id = object.value(idKey);
    const QJsonValue title = object.value(titleKey);
    // A missing key gives an undefined value, which is no string either.
    if (!id.isString() || !title.isString())
        return std::nullopt;
    return CalendarInfo{id.toString(), title.toString()};
}

} // namespace Halvorn
