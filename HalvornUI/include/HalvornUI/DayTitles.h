#pragma once

#include <PlatformFoundation/Date.h>

#include <QString>
#include <QTimeZone>
#include <QUuid>

#include <optional>

namespace Halvorn::UI {

// The canonical UUID text the history lists break ties with: 36 characters, upper-case hex digits.
QString uuidSortText(const QUuid& id);

// "Today" when `date` falls on now's day in `zone`, "Yesterday" when it falls on the day of now moved
// back one calendar day, else none; the caller picks the title of older days.
std::optional<QString> relativeDayTitle(Platform::Date date, Platform::Date now, const QTimeZone& zone);

} // namespace Halvorn::UI
