#include "EventExpansion.h"

#include <QByteArray>
#include <QHash>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>
#include <set>
#include <vector>

namespace Platform {

namespace {

using Seconds = std::int64_t;
constexpr Seconds secondsPerDay = 86400;
// Rules with COUNT cannot skip ahead and are walked from their first occurrence; this bounds that walk
// for rules that repeat every second or minute for years. Rules without COUNT jump close to the window.
constexpr int maxRecurrenceSteps = 200000;

// Collected first: libical keeps one property cursor per component, so nested walks would disturb it.
std::vector<icalproperty*> properties(icalcomponent* component, icalproperty_kind kind)
{
    std::vector<icalproperty*> found;
    for (icalproperty* property = icalcomponent_get_first_property(component, kind); property;
         property = icalcomponent_get_next_property(component, kind))
        found.push_back(property);
    return found;
}

icalproperty* firstProperty(icalcomponent* component, icalproperty_kind kind)
{
    return icalcomponent_get_first_property(component, kind);
}

bool sameDay(const icaltimetype& a, const icaltimetype& b)
{
    return a.year == b.year && a.month == b.month && a.day == b.day;
}

// Turns the times of one file into instants. Date-times carry their zone in icaltimetype::zone once
// resolved; dates and floating times are read in the local zone.
class Times {
public:
    explicit Times(const icaltimezone* localZone) : m_local(localZone) {}

    icaltimetype resolve(icalcomponent* event, icalproperty* property, icaltimetype value) const
    {
        if (value.is_date || icaltime_is_utc(value))
            return value;
        const icaltimezone* zone = nullptr;
        if (icalparameter* tzid = icalproperty_get_first_parameter(property, ICAL_TZID_PARAMETER))
            zone = lookup(event, icalparameter_get_tzid(tzid));
        // A zone nobody defines is read like a floating time.
        value.zone = zone ? zone : m_local;
        return value;
    }

    const icaltimezone* zoneOf(const icaltimetype& time) const
    {
        return !time.is_date && time.zone ? time.zone : m_local;
    }

    Seconds seconds(const icaltimetype& time) const { return icaltime_as_timet_with_zone(time, zoneOf(time)); }

    // The wall-clock time (or day) at an instant, in the zone of `like`.
    icaltimetype wallTime(Seconds instant, const icaltimetype& like) const
    {
        icaltimetype time = icaltime_from_timet_with_zone(static_cast<time_t>(instant), like.is_date, zoneOf(like));
        if (!time.is_date)
            time.zone = zoneOf(like);
        return time;
    }

    // The day a date-time falls on in the local zone.
    icaltimetype localDay(const icaltimetype& time) const
    {
        return icaltime_convert_to_zone(time, const_cast<icaltimezone*>(m_local));
    }

private:
    // The file's own VTIMEZONE first: it says what the author meant, and the system's data may lack the
    // name (Windows zone names, custom TZIDs). Then the system's zone data, by IANA name or libical's
    // prefixed form.
    static const icaltimezone* lookup(icalcomponent* event, const char* tzid)
    {
        if (!tzid || !*tzid)
            return nullptr;
        for (icalcomponent* component = event; component; component = icalcomponent_get_parent(component)) {
            if (const icaltimezone* zone = icalcomponent_get_timezone(component, tzid))
                return zone;
        }
        if (const icaltimezone* zone = icaltimezone_get_builtin_timezone(tzid))
            return zone;
        return icaltimezone_get_builtin_timezone_from_tzid(tzid);
    }

    const icaltimezone* m_local;
};

// A start that names an occurrence to leave out (EXDATE) or that another VEVENT replaces (RECURRENCE-ID).
struct Reference {
    icaltimetype time;
    Seconds seconds = 0;
};

// What every occurrence of one VEVENT shares.
struct Shape {
    icaltimetype start{};
    Seconds startSeconds = 0;
    bool allDay = false;
    Seconds duration = 0; // exact length of a timed occurrence
    int days = 0;         // length of an all-day occurrence in calendar days
    EventAvailability availability = EventAvailability::busy;
};

int daysBetween(const icaltimetype& from, const icaltimetype& to)
{
    // Dates carry no zone, so as_timet reads both as UTC midnights: the difference is whole days.
    return static_cast<int>((icaltime_as_timet(to) - icaltime_as_timet(from)) / secondsPerDay);
}

int ceilDays(Seconds duration)
{
    return static_cast<int>((duration + secondsPerDay - 1) / secondsPerDay);
}

EventAvailability availabilityOf(icalcomponent* event)
{
    if (icalproperty* transparency = firstProperty(event, ICAL_TRANSP_PROPERTY)) {
        const icalproperty_transp value = icalproperty_get_transp(transparency);
        if (value == ICAL_TRANSP_TRANSPARENT || value == ICAL_TRANSP_TRANSPARENTNOCONFLICT)
            return EventAvailability::free;
    }
    if (icalcomponent_get_status(event) == ICAL_STATUS_TENTATIVE)
        return EventAvailability::tentative;
    return EventAvailability::busy;
}

std::optional<Shape> shapeOf(icalcomponent* event, const Times& times)
{
    icalproperty* dtstart = firstProperty(event, ICAL_DTSTART_PROPERTY);
    if (!dtstart)
        return std::nullopt;
    Shape shape;
    shape.start = times.resolve(event, dtstart, icalproperty_get_dtstart(dtstart));
    if (icaltime_is_null_time(shape.start) || !icaltime_is_valid_time(shape.start))
        return std::nullopt;
    shape.allDay = shape.start.is_date;
    shape.startSeconds = times.seconds(shape.start);

    // Without DTEND or DURATION a dated event takes its whole day and a timed one takes no time.
    shape.days = shape.allDay ? 1 : 0;
    shape.duration = shape.allDay ? secondsPerDay : 0;
    if (icalproperty* dtend = firstProperty(event, ICAL_DTEND_PROPERTY)) {
        const icaltimetype end = times.resolve(event, dtend, icalproperty_get_dtend(dtend));
        if (!icaltime_is_null_time(end)) {
            shape.duration = std::max<Seconds>(0, times.seconds(end) - shape.startSeconds);
            shape.days = shape.allDay && end.is_date ? std::max(0, daysBetween(shape.start, end))
                                                     : ceilDays(shape.duration);
        }
    } else if (icalproperty* duration = firstProperty(event, ICAL_DURATION_PROPERTY)) {
        shape.duration = std::max(0, icaldurationtype_as_int(icalproperty_get_duration(duration)));
        shape.days = ceilDays(shape.duration);
    }
    shape.availability = availabilityOf(event);
    return shape;
}

// Receives candidate occurrences of one VEVENT and keeps those that count.
class Occurrences {
public:
    Occurrences(const Times& times, const Shape& shape, std::vector<Reference> excluded, const DateInterval& window,
                const QString& calendarIdentifier, QList<Event>& out)
        : m_times(times), m_shape(shape), m_excluded(std::move(excluded)), m_window(window),
          m_calendarIdentifier(calendarIdentifier), m_out(out)
    {
    }

    void add(const icaltimetype& start, Seconds startSeconds, std::optional<Seconds> explicitEnd = std::nullopt)
    {
        if (isExcluded(start, startSeconds))
            return;
        const Seconds end = std::max(startSeconds, explicitEnd.value_or(endOf(start, startSeconds)));
        if (!overlapsWindow(static_cast<double>(startSeconds), static_cast<double>(end)))
            return;
        if (!m_seen.insert(startSeconds).second)
            return;
        m_out.append(Event{m_calendarIdentifier, Date(static_cast<double>(startSeconds)),
                           Date(static_cast<double>(end)), m_shape.allDay, m_shape.availability});
    }

private:
    Seconds endOf(const icaltimetype& start, Seconds startSeconds) const
    {
        if (!start.is_date)
            return startSeconds + m_shape.duration;
        // Whole days, so that a day of a clock change still ends at midnight.
        icaltimetype end = start;
        icaltime_adjust(&end, m_shape.days, 0, 0, 0);
        return m_times.seconds(end);
    }

    bool isExcluded(const icaltimetype& start, Seconds startSeconds) const
    {
        return std::any_of(m_excluded.begin(), m_excluded.end(), [&](const Reference& reference) {
            if (!start.is_date && !reference.time.is_date)
                return startSeconds == reference.seconds;
            // A date names a whole day on either side.
            if (start.is_date && !reference.time.is_date)
                return sameDay(start, m_times.localDay(reference.time));
            return sameDay(start, reference.time);
        });
    }

    // Starts are inside, ends outside; an occurrence without length counts where it starts.
    bool overlapsWindow(double start, double end) const
    {
        const double windowStart = m_window.start.secondsSince1970();
        const double windowEnd = m_window.end.secondsSince1970();
        if (start == end) {
            if (windowStart == windowEnd)
                return start == windowStart;
            return windowStart <= start && start < windowEnd;
        }
        if (windowStart == windowEnd)
            return start <= windowStart && windowStart < end;
        return start < windowEnd && windowStart < end;
    }

    const Times& m_times;
    const Shape& m_shape;
    const std::vector<Reference> m_excluded;
    const DateInterval& m_window;
    const QString& m_calendarIdentifier;
    QList<Event>& m_out;
    std::set<Seconds> m_seen;
};

// Steps of rules that repeat within a day, or 0 for daily and longer rules.
Seconds subDailyStep(const icalrecurrencetype& rule)
{
    const Seconds interval = std::max<Seconds>(rule.interval, 1);
    switch (rule.freq) {
    case ICAL_SECONDLY_RECURRENCE:
        return interval;
    case ICAL_MINUTELY_RECURRENCE:
        return interval * 60;
    case ICAL_HOURLY_RECURRENCE:
        return interval * 3600;
    default:
        return 0;
    }
}

// An iterator that skips what it can of the occurrences before `earliest`. libical can
// resume daily and longer rules in their rhythm, but resumes hourly, minutely and secondly ones out of
// step. Those start over from a DTSTART moved on by a whole number of steps, counted on the wall clock
// as libical counts them, which leaves the same later occurrences. Rules with COUNT cannot skip at all.
Ical::RecurIteratorPtr iteratorFrom(const icalrecurrencetype& rule, const Shape& shape, const Times& times,
                                    Seconds earliest)
{
    if (rule.count != 0 || earliest <= shape.startSeconds)
        return Ical::RecurIteratorPtr(icalrecur_iterator_new(rule, shape.start));
    const icaltimetype target = times.wallTime(earliest, shape.start);
    const Seconds step = subDailyStep(rule);
    if (step == 0) {
        Ical::RecurIteratorPtr iterator(icalrecur_iterator_new(rule, shape.start));
        if (iterator)
            icalrecur_iterator_set_start(iterator.get(), target);
        return iterator;
    }
    // as_timet reads the fields as UTC, which gives the wall-clock distance.
    const Seconds skipped = (icaltime_as_timet(target) - icaltime_as_timet(shape.start)) / step * step;
    icaltimetype moved = shape.start;
    icaltime_adjust(&moved, static_cast<int>(skipped / secondsPerDay), 0, 0, static_cast<int>(skipped % secondsPerDay));
    return Ical::RecurIteratorPtr(icalrecur_iterator_new(rule, moved));
}

void addRuleOccurrences(const icalrecurrencetype& rule, const Shape& shape, const Times& times,
                        const DateInterval& window, Occurrences& occurrences)
{
    // Occurrences that end before the window are of no interest; a day more than the longest occurrence
    // covers zone offsets and clock changes.
    const Seconds reach = std::max<Seconds>(shape.duration, Seconds{shape.days} * secondsPerDay);
    const Seconds earliest = static_cast<Seconds>(std::floor(window.start.secondsSince1970())) - reach - secondsPerDay;
    const Ical::RecurIteratorPtr iterator = iteratorFrom(rule, shape, times, earliest);
    if (!iterator)
        return;

    const double windowEnd = window.end.secondsSince1970();
    for (int step = 0; step < maxRecurrenceSteps; ++step) {
        icaltimetype next = icalrecur_iterator_next(iterator.get());
        if (icaltime_is_null_time(next))
            break;
        if (!next.is_date)
            next.zone = shape.start.zone;
        const Seconds start = times.seconds(next);
        if (static_cast<double>(start) > windowEnd)
            break;
        occurrences.add(next, start);
    }
}

void addDateOccurrences(icalcomponent* event, const Times& times, Occurrences& occurrences)
{
    for (icalproperty* property : properties(event, ICAL_RDATE_PROPERTY)) {
        const icaldatetimeperiodtype value = icalproperty_get_rdate(property);
        if (!icaltime_is_null_time(value.time)) {
            const icaltimetype start = times.resolve(event, property, value.time);
            occurrences.add(start, times.seconds(start));
        } else if (!icaltime_is_null_time(value.period.start)) {
            const icaltimetype start = times.resolve(event, property, value.period.start);
            const Seconds startSeconds = times.seconds(start);
            const Seconds end = icaltime_is_null_time(value.period.end)
                                    ? startSeconds + icaldurationtype_as_int(value.period.duration)
                                    : times.seconds(times.resolve(event, property, value.period.end));
            occurrences.add(start, startSeconds, end);
        }
    }
}

Reference referenceOf(icalcomponent* event, icalproperty* property, icaltimetype value, const Times& times)
{
    const icaltimetype time = times.resolve(event, property, value);
    return Reference{time, times.seconds(time)};
}

} // namespace

QList<Event> expandEvents(const ICalendarFile& file, const DateInterval& window, const icaltimezone* localZone,
                          const QString& calendarIdentifier)
{
    const Times times(localZone);
    const std::vector<icalcomponent*> events = file.events();

    // An instance replaced through RECURRENCE-ID leaves its series even when the replacement is cancelled
    // or has moved out of the window.
    QHash<QByteArray, std::vector<Reference>> replaced;
    for (icalcomponent* event : events) {
        icalproperty* recurrenceID = firstProperty(event, ICAL_RECURRENCEID_PROPERTY);
        const char* uid = icalcomponent_get_uid(event);
        if (recurrenceID && uid)
            replaced[QByteArray(uid)].push_back(
                referenceOf(event, recurrenceID, icalproperty_get_recurrenceid(recurrenceID), times));
    }

    QList<Event> out;
    for (icalcomponent* event : events) {
        if (icalcomponent_get_status(event) == ICAL_STATUS_CANCELLED)
            continue;
        const std::optional<Shape> shape = shapeOf(event, times);
        if (!shape)
            continue;
        const bool isReplacement = firstProperty(event, ICAL_RECURRENCEID_PROPERTY) != nullptr;

        std::vector<Reference> excluded;
        if (!isReplacement) {
            for (icalproperty* property : properties(event, ICAL_EXDATE_PROPERTY))
                excluded.push_back(referenceOf(event, property, icalproperty_get_exdate(property), times));
            if (const char* uid = icalcomponent_get_uid(event)) {
                const auto found = replaced.constFind(QByteArray(uid));
                if (found != replaced.cend())
                    excluded.insert(excluded.end(), found->begin(), found->end());
            }
        }

        Occurrences occurrences(times, *shape, std::move(excluded), window, calendarIdentifier, out);
        // DTSTART is always an occurrence, whether or not the rule would produce it.
        occurrences.add(shape->start, shape->startSeconds);
        if (isReplacement)
            continue;
        for (icalproperty* property : properties(event, ICAL_RRULE_PROPERTY)) {
            const icalrecurrencetype rule = icalproperty_get_rrule(property);
            if (rule.freq != ICAL_NO_RECURRENCE)
                addRuleOccurrences(rule, *shape, times, window, occurrences);
        }
        addDateOccurrences(event, times, occurrences);
    }
    return out;
}

} // namespace Platform
