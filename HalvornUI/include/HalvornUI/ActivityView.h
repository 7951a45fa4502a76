#pragma once

#include <PlatformFoundation/Date.h>

#include <QLocale>
#include <QString>
#include <QTimeZone>
#include <QUuid>
#include <memory>
#include <vector>

namespace Halvorn {
class ActivityEntry;
}

namespace Halvorn::UI {

class ActivityView {
public:
    struct Group {
        // "Today", "Yesterday" or the locale's day and short month ("Mar 12").
        QString title;
        // Newest first.
        std::vector<QUuid> entryIDs;

        friend bool operator==(const Group&, const Group&) = default;
    };

    // Entries newest first (ties: greater upper-case UUID text first), cut into runs of one title.
    // Only neighbours merge, so the same day and month of two years share a run when adjacent.
    static std::vector<Group> groups(const std::vector<std::shared_ptr<ActivityEntry>>& entries, Platform::Date now,
                                     const QTimeZone& zone, const QLocale& locale);
};

} // namespace Halvorn::UI
