#pragma once

#include "LibIcal.h"

#include <QByteArray>
#include <QString>

#include <optional>
#include <vector>

namespace Platform {

// One parsed iCalendar file. A file may hold several VCALENDAR objects one after another; they count as
// one calendar.
class ICalendarFile {
public:
    // None when the file cannot be read or holds no VCALENDAR.
    static std::optional<ICalendarFile> read(const QString& path);
    // The same for the file's bytes.
    static std::optional<ICalendarFile> fromBytes(QByteArray text);

    // The VCALENDAR components, owned by this object.
    const std::vector<icalcomponent*>& calendars() const { return m_calendars; }

    // The first non-empty value of a calendar-level property, by name (known or X- property).
    QString calendarProperty(const char* name) const;

    // Every VEVENT of every VCALENDAR, in file order.
    std::vector<icalcomponent*> events() const;

private:
    explicit ICalendarFile(Ical::ComponentPtr root);

    Ical::ComponentPtr m_root;
    std::vector<icalcomponent*> m_calendars;
};

} // namespace Platform
