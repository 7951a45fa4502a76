#include "ICalendarFile.h"

#include <QByteArray>
#include <QFile>

namespace Platform {

std::optional<ICalendarFile> ICalendarFile::read(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    return fromBytes(file.readAll());
}

std::optional<ICalendarFile> ICalendarFile::fromBytes(QByteArray text)
{
    if (text.startsWith("\xEF\xBB\xBF"))
        text.remove(0, 3);

    Ical::makeErrorsNonFatal();
    // The parser wants a NUL-terminated string; QByteArray always keeps one after its data.
    Ical::ComponentPtr root(icalparser_parse_string(text.constData()));
    if (!root)
        return std::nullopt;
    ICalendarFile parsed(std::move(root));
    if (parsed.m_calendars.empty())
        return std::nullopt;
    return parsed;
}

ICalendarFile::ICalendarFile(Ical::ComponentPtr root) : m_root(std::move(root))
{
    icalcomponent* top = m_root.get();
    if (icalcomponent_isa(top) == ICAL_VCALENDAR_COMPONENT) {
        m_calendars.push_back(top);
        return;
    }
    // Several top-level objects come wrapped in an XROOT component.
    for (icalcomponent* child = icalcomponent_get_first_component(top, ICAL_VCALENDAR_COMPONENT); child;
         child = icalcomponent_get_next_component(top, ICAL_VCALENDAR_COMPONENT))
        m_calendars.push_back(child);
}

QString ICalendarFile::calendarProperty(const char* name) const
{
    for (icalcomponent* calendar : m_calendars) {
        for (icalproperty* property = icalcomponent_get_first_property(calendar, ICAL_ANY_PROPERTY); property;
             property = icalcomponent_get_next_property(calendar, ICAL_ANY_PROPERTY)) {
            const char* propertyName = icalproperty_get_property_name(property);
            if (!propertyName || qstricmp(propertyName, name) != 0)
                continue;
            const QString text = Ical::propertyText(property).trimmed();
            if (!text.isEmpty())
                return text;
        }
    }
    return {};
}

std::vector<icalcomponent*> ICalendarFile::events() const
{
    std::vector<icalcomponent*> events;
    for (icalcomponent* calendar : m_calendars) {
        for (icalcomponent* event = icalcomponent_get_first_component(calendar, ICAL_VEVENT_COMPONENT); event;
             event = icalcomponent_get_next_component(calendar, ICAL_VEVENT_COMPONENT))
            events.push_back(event);
    }
    return events;
}

} // namespace Platform
