#include "ICalendarFile.h"

#include <QByteArray>
#include <QFile>

#include <vector>

namespace Platform {

namespace {

bool hasPart(const short* part)
{
    return part[0] != ICAL_RECURRENCE_ARRAY_MAX;
}

// Zone blocks come from outside too, and libical expands a block's observances from its first onset to
// the year of every time converted in it: an observance repeating every few seconds would take hours
// and gigabytes. Zone rules repeat yearly; a rule that repeats more often than monthly, or at given
// hours, minutes or seconds, is dropped, and its observance keeps only its own onset. Blocks are looked
// up from every level of the file, so they are trimmed at every level.
void dropFrequentRules(icalcomponent* observance)
{
    std::vector<icalproperty*> dropped;
    for (icalproperty* property = icalcomponent_get_first_property(observance, ICAL_RRULE_PROPERTY); property;
         property = icalcomponent_get_next_property(observance, ICAL_RRULE_PROPERTY)) {
        const icalrecurrencetype rule = icalproperty_get_rrule(property);
        if ((rule.freq != ICAL_YEARLY_RECURRENCE && rule.freq != ICAL_MONTHLY_RECURRENCE) || hasPart(rule.by_hour)
            || hasPart(rule.by_minute) || hasPart(rule.by_second))
            dropped.push_back(property);
    }
    for (icalproperty* property : dropped) {
        icalcomponent_remove_property(observance, property);
        icalproperty_free(property);
    }
}

// Walked with a list rather than recursion: a hostile file may nest components deeply.
void trimZoneRules(icalcomponent* root)
{
    std::vector<icalcomponent*> pending{root};
    while (!pending.empty()) {
        icalcomponent* component = pending.back();
        pending.pop_back();
        const icalcomponent_kind kind = icalcomponent_isa(component);
        if (kind == ICAL_XSTANDARD_COMPONENT || kind == ICAL_XDAYLIGHT_COMPONENT)
            dropFrequentRules(component);
        for (icalcomponent* child = icalcomponent_get_first_component(component, ICAL_ANY_COMPONENT); child;
             child = icalcomponent_get_next_component(component, ICAL_ANY_COMPONENT))
            pending.push_back(child);
    }
}

} // namespace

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
    } else {
        // Several top-level objects come wrapped in an XROOT component.
        for (icalcomponent* child = icalcomponent_get_first_component(top, ICAL_VCALENDAR_COMPONENT); child;
             child = icalcomponent_get_next_component(top, ICAL_VCALENDAR_COMPONENT))
            m_calendars.push_back(child);
    }
    trimZoneRules(top);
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
