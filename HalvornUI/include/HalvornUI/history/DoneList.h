#pragma once

#include <PlatformFoundation/Date.h>

#include <QString>
#include <QTimeZone>
#include <QUuid>
#include <memory>
#include <vector>

namespace Halvorn {
class TaskItem;
}

namespace Halvorn::UI {

// The tasks finished during the current Monday-first week, cut into one run per day, newest first.
namespace DoneList {

struct Group {
    // "Today", "Yesterday" or the English weekday name: fixed words, never translated.
    QString title;
    // Latest doneAt first.
    std::vector<QUuid> taskIDs;

    friend bool operator==(const Group&, const Group&) = default;
};

// Tasks of any status and in any order; only done tasks with a doneAt inside the week that holds
// `now` in `zone` are kept. Equal doneAt values are ordered by the upper-case UUID text, greater first.
std::vector<Group> groups(const std::vector<std::shared_ptr<TaskItem>>& tasks, Platform::Date now,
                          const QTimeZone& zone);

} // namespace DoneList

} // namespace Halvorn::UI
