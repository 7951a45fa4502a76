#pragma once

#include <PlatformFoundation/Date.h>

#include <QString>
#include <QTimeZone>
#include <QUuid>

#include <functional>
#include <optional>
#include <vector>

namespace Halvorn::UI {

// The canonical UUID text the history lists break ties with: 36 characters, upper-case hex digits.
QString uuidSortText(const QUuid& id);

// "Today" when `date` falls on now's day in `zone`, "Yesterday" when it falls on the day of now moved
// back one calendar day, else none; the caller picks the title of older days.
std::optional<QString> relativeDayTitle(Platform::Date date, Platform::Date now, const QTimeZone& zone);

struct DatedId {
    Platform::Date at;
    QUuid id;
};

struct DayRun {
    QString title;
    std::vector<QUuid> ids;
};

// The history lists' order and grouping: newest first, equal dates by the greater UUID text first;
// each item titled, and neighbours of one title run together (only neighbours: a title may recur).
std::vector<DayRun> runsNewestFirst(std::vector<DatedId> items, const std::function<QString(Platform::Date)>& title);

} // namespace Halvorn::UI
