#pragma once

#include <HalvornSystem/CalendarSource.h>

#include <QList>

namespace Halvorn {

// One event of a fake calendar.
struct FakeEvent {
    QString calendarID;    // need not name a calendar of the fake
    DateInterval interval;
    bool isAllDay = false;
    bool isFree = false;   // shown as free: blocks no time

    friend bool operator==(const FakeEvent&, const FakeEvent&) = default;
};

// A calendar source over fixed calendars and events, for demo mode. Immutable once made, so it may be
// shared across threads.
class FakeCalendar final : public CalendarSource {
public:
    FakeCalendar(QList<CalendarInfo> info, QList<FakeEvent> events) : m_info(std::move(info)), m_events(std::move(events)) {}

    QList<CalendarInfo> calendars() const override { return m_info; }

    // Every timed, busy event of the chosen calendars that meets the window (touching its start or end
    // counts), whole and not cut to the window, merged.
    QList<DateInterval> busy(const DateInterval& window,
                             const std::optional<QSet<QString>>& calendarIDs) const override;

    const QList<CalendarInfo>& info() const { return m_info; }
    const QList<FakeEvent>& events() const { return m_events; }

private:
    QList<CalendarInfo> m_info;
    QList<FakeEvent> m_events;
};

} // namespace Halvorn
