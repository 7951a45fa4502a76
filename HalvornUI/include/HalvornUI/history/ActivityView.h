#pragma once

#include "HalvornUI/components/Screen.h"

#include <PlatformFoundation/Date.h>

#include <QLocale>
#include <QPointer>
#include <QWidget>
#include <QString>
#include <QTimeZone>
#include <QUuid>
#include <memory>
#include <vector>

namespace Platform::View {
class KeyedList;
class TextView;
} // namespace Platform::View

namespace Halvorn {
class ActivityEntry;
class TaskItem;
}

namespace Halvorn::UI {

// The read-only history of what the system found and did: the 50 newest activity entries by day,
// each with its kind's symbol, the task's title, a detail line and the time. It reads the store of
// its environment's model context and redraws on every change there and at the start of each minute,
// so that the day titles move on.
class ActivityView final : public Screen {
    Q_OBJECT

public:
    explicit ActivityView(QWidget* parent = nullptr);
    ~ActivityView() override;

    void redraw() override;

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

protected:
    void makeQueries(Platform::Store::Context* context) override;

private:
    Platform::View::LiveQuery<ActivityEntry>* m_entries = nullptr;
    Platform::View::LiveQuery<TaskItem>* m_tasks = nullptr;
    Platform::View::TextView* m_empty;
    Platform::View::KeyedList* m_days;
};

} // namespace Halvorn::UI
