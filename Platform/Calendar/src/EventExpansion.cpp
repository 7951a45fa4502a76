#include "EventExpansion.h"

#include <QByteArray>
#include <QHash>
#include <QLoggingCategory>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <tuple>
#include <unordered_set>
#include <vector>

namespace Platform {

namespace {

Q_LOGGING_CATEGORY(lcCalendar, "platform.calendar")

using Seconds = std::int64_t;
constexpr Seconds secondsPerDay = 86400;
// Rules that must be walked step by step (COUNT with BYxxx parts, or libical's own walk) share this many
// steps per file, so that a small hostile file cannot stall the reader. Every series may take a few
// steps of its own beyond that, so that one hostile rule does not starve the file's plain ones, which
// skip ahead by arithmetic and need few steps.
constexpr long stepsPerFile = 200'000;
constexpr long stepsPerSeries = 5'000;

Seconds floorDiv(Seconds a, Seconds b)
{
    return a / b - ((a % b != 0) && ((a < 0) != (b < 0)) ? 1 : 0);
}

Seconds floorMod(Seconds a, Seconds b)
{
    return a - floorDiv(a, b) * b;
}

Seconds ceilDiv(Seconds a, Seconds b)
{
    return -floorDiv(-a, b);
}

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

int dayKey(const icaltimetype& time)
{
    return time.year * 10000 + time.month * 100 + time.day;
}

// The wall-clock fields of a time as a count of seconds (as_timet reads the fields as UTC), and back.
Seconds wallSeconds(icaltimetype time)
{
    time.zone = nullptr;
    time.is_date = 0;
    return icaltime_as_timet(time);
}

// Rules that repeat every second take this for every step, so it counts days itself rather than going
// through the C library's zone-aware conversion (civil dates from days, proleptic Gregorian).
icaltimetype wallFields(Seconds wall)
{
    const Seconds days = floorDiv(wall, secondsPerDay);
    const Seconds secondOfDay = wall - days * secondsPerDay;
    const Seconds shifted = days + 719468;
    const Seconds era = floorDiv(shifted, 146097);
    const Seconds dayOfEra = shifted - era * 146097;
    const Seconds yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const Seconds dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    const Seconds monthFromMarch = (5 * dayOfYear + 2) / 153;
    icaltimetype time = icaltime_null_time();
    time.day = static_cast<int>(dayOfYear - (153 * monthFromMarch + 2) / 5 + 1);
    time.month = static_cast<int>(monthFromMarch < 10 ? monthFromMarch + 3 : monthFromMarch - 9);
    time.year = static_cast<int>(yearOfEra + era * 400 + (time.month <= 2 ? 1 : 0));
    time.hour = static_cast<int>(secondOfDay / 3600);
    time.minute = static_cast<int>(secondOfDay % 3600 / 60);
    time.second = static_cast<int>(secondOfDay % 60);
    return time;
}

// A zone of the system's zone data: by IANA name, in libical's prefixed form, or as the trailing
// Area/Location part of another program's prefixed name ("/vendor.example/2007_1/America/New_York").
const icaltimezone* systemZone(const char* tzid)
{
    if (!tzid || !*tzid)
        return nullptr;
    if (const icaltimezone* zone = icaltimezone_get_builtin_timezone(tzid))
        return zone;
    if (const icaltimezone* zone = icaltimezone_get_builtin_timezone_from_tzid(tzid))
        return zone;
    for (const char* slash = std::strchr(tzid, '/'); slash; slash = std::strchr(slash + 1, '/')) {
        const char* rest = slash + 1;
        if (!std::strchr(rest, '/'))
            break;
        if (const icaltimezone* zone = icaltimezone_get_builtin_timezone(rest))
            return zone;
    }
    return nullptr;
}

// The earliest onset of a VTIMEZONE's observances, as wall-clock time.
std::optional<icaltimetype> firstOnset(icalcomponent* vtimezone)
{
    std::optional<icaltimetype> first;
    for (const icalcomponent_kind kind : {ICAL_XSTANDARD_COMPONENT, ICAL_XDAYLIGHT_COMPONENT}) {
        for (icalcomponent* observance = icalcomponent_get_first_component(vtimezone, kind); observance;
             observance = icalcomponent_get_next_component(vtimezone, kind)) {
            icalproperty* dtstart = firstProperty(observance, ICAL_DTSTART_PROPERTY);
            if (!dtstart)
                continue;
            icaltimetype onset = icalproperty_get_dtstart(dtstart);
            if (icaltime_is_null_time(onset))
                continue;
            onset.zone = nullptr;
            if (!first || wallSeconds(onset) < wallSeconds(*first))
                first = onset;
        }
    }
    return first;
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

    Seconds seconds(const icaltimetype& time) const
    {
        const icaltimezone* zone = zoneOf(time);
        if (const Earlier* earlier = earlierOf(zone); earlier && !time.is_date && wallSeconds(time) < earlier->onsetWall)
            zone = earlier->zone;
        return icaltime_as_timet_with_zone(time, zone);
    }

    // The earliest wall-clock time in the zone of `like` whose instant can be at or after `instant`, as
    // wall seconds: the wall time then, less the hour a clock turned back shortly before repeats.
    Seconds earliestWall(Seconds instant, const icaltimetype& like) const
    {
        return wallSeconds(wallTime(instant, like)) - offsetChange(instant - 2 * secondsPerDay, instant, like);
    }

    // The latest wall-clock time whose instant can be at or before `instant`, as wall seconds.
    Seconds latestWall(Seconds instant, const icaltimetype& like) const
    {
        return wallSeconds(wallTime(instant, like)) + offsetChange(instant, instant + 2 * secondsPerDay, like);
    }

    // The wall-clock time (or day) at an instant, in the zone of `like`.
    icaltimetype wallTime(Seconds instant, const icaltimetype& like) const
    {
        const icaltimezone* zone = zoneOf(like);
        if (const Earlier* earlier = earlierOf(zone); earlier && !like.is_date && instant < earlier->onsetInstant)
            zone = earlier->zone;
        icaltimetype time = icaltime_from_timet_with_zone(static_cast<time_t>(instant), like.is_date, zone);
        if (!time.is_date)
            time.zone = zoneOf(like);
        return time;
    }

private:
    Seconds offsetChange(Seconds from, Seconds to, const icaltimetype& like) const
    {
        const Seconds before = wallSeconds(wallTime(from, like)) - from;
        const Seconds after = wallSeconds(wallTime(to, like)) - to;
        return before > after ? before - after : after - before;
    }

    // Exporters often write zone blocks that cover only recent years. Before such a block's first onset
    // the system's data for the zone it names says what the offset was.
    struct Earlier {
        const icaltimezone* zone;
        Seconds onsetWall;
        Seconds onsetInstant;
    };

    const Earlier* earlierOf(const icaltimezone* zone) const
    {
        const auto found = m_earlier.find(zone);
        return found != m_earlier.end() && found->second ? &*found->second : nullptr;
    }

    // The file's own VTIMEZONE first: it says what the author meant, and the system's data may lack the
    // name (Windows zone names, custom TZIDs). Then the system's zone data.
    const icaltimezone* lookup(icalcomponent* event, const char* tzid) const
    {
        if (!tzid || !*tzid)
            return nullptr;
        for (icalcomponent* component = event; component; component = icalcomponent_get_parent(component)) {
            if (icaltimezone* zone = icalcomponent_get_timezone(component, tzid)) {
                noteEarlier(zone);
                return zone;
            }
        }
        return systemZone(tzid);
    }

    void noteEarlier(icaltimezone* zone) const
    {
        if (m_earlier.count(zone))
            return;
        std::optional<Earlier>& earlier = m_earlier[zone];
        const icaltimezone* known = systemZone(icaltimezone_get_tzid(zone));
        if (!known)
            known = systemZone(icaltimezone_get_location(zone));
        icalcomponent* block = icaltimezone_get_component(zone);
        const std::optional<icaltimetype> onset = block ? firstOnset(block) : std::nullopt;
        if (known && onset)
            earlier = Earlier{known, wallSeconds(*onset), icaltime_as_timet_with_zone(*onset, known)};
    }

    const icaltimezone* m_local;
    mutable std::map<const icaltimezone*, std::optional<Earlier>> m_earlier;
};

// A start that names an occurrence to leave out (EXDATE) or that another VEVENT replaces (RECURRENCE-ID).
struct Reference {
    icaltimetype time;
    Seconds seconds = 0;
};

Reference referenceOf(icalcomponent* event, icalproperty* property, icaltimetype value, const Times& times)
{
    const icaltimetype time = times.resolve(event, property, value);
    return Reference{time, times.seconds(time)};
}

// Starts that name occurrences: date-times name an instant, and for all-day occurrences the day they
// are written on in their own zone; dates name a whole day on either side.
class StartSet {
public:
    void add(const Reference& reference)
    {
        if (reference.time.is_date) {
            m_dates.insert(dayKey(reference.time));
        } else {
            m_instants.insert(reference.seconds);
            m_writtenDays.insert(dayKey(reference.time));
        }
    }

    bool contains(const icaltimetype& start, Seconds startSeconds) const
    {
        if (m_dates.count(dayKey(start)))
            return true;
        return start.is_date ? m_writtenDays.count(dayKey(start)) != 0 : m_instants.count(startSeconds) != 0;
    }

private:
    std::unordered_set<Seconds> m_instants;
    std::unordered_set<int> m_writtenDays;
    std::unordered_set<int> m_dates;
};

// What every occurrence of one VEVENT shares.
struct Shape {
    icaltimetype start{};
    Seconds startSeconds = 0;
    bool allDay = false;
    Seconds duration = 0; // exact length of a timed occurrence
    int days = 0;         // length of an all-day occurrence in calendar days
    EventAvailability availability = EventAvailability::busy;

    // How long before its end an occurrence starts, at most.
    Seconds reach() const { return allDay ? std::max<Seconds>(duration, Seconds{days} * secondsPerDay) : duration; }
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

// Rule walking shared by every series of one file.
class Budget {
public:
    void startSeries() { m_seriesSteps = 0; }

    bool take()
    {
        if (++m_seriesSteps <= stepsPerSeries)
            return true;
        if (m_remaining <= 0)
            return false;
        --m_remaining;
        return true;
    }

private:
    long m_remaining = stepsPerFile;
    long m_seriesSteps = 0;
};

// An override with RANGE=THISANDFUTURE: its instance and every later one move by the override's shift
// and take its length and availability.
struct RangeOverride {
    Seconds from = 0; // original start of the first instance it applies to
    Seconds shift = 0;
    int dayShift = 0; // for all-day series moved to other days
    bool byDays = false;
    bool cancelled = false;
    Shape shape;

    Seconds forward() const { return byDays ? (Seconds{dayShift} + 1) * secondsPerDay : shift; }
};

// Receives candidate occurrences of one VEVENT and keeps those that count.
class Occurrences {
public:
    Occurrences(const Times& times, const Shape& shape, const StartSet& excluded,
                const std::vector<RangeOverride>& ranges, const DateInterval& window,
                const QString& calendarIdentifier, QList<Event>& out)
        : m_times(times), m_shape(shape), m_excluded(excluded), m_ranges(ranges), m_window(window),
          m_calendarIdentifier(calendarIdentifier), m_out(out)
    {
    }

    void add(icaltimetype start, Seconds startSeconds, std::optional<Seconds> explicitEnd = std::nullopt)
    {
        if (m_excluded.contains(start, startSeconds))
            return;
        const Shape* shape = &m_shape;
        // The latest range override that reaches this instance decides its place and length.
        const auto after = std::upper_bound(m_ranges.begin(), m_ranges.end(), startSeconds,
                                            [](Seconds at, const RangeOverride& range) { return at < range.from; });
        if (after != m_ranges.begin()) {
            const RangeOverride& range = *std::prev(after);
            if (range.cancelled)
                return;
            shape = &range.shape;
            explicitEnd.reset();
            if (range.byDays) {
                icaltime_adjust(&start, range.dayShift, 0, 0, 0);
                startSeconds = m_times.seconds(start);
            } else {
                startSeconds += range.shift;
            }
        }
        const Seconds end = std::max(startSeconds, explicitEnd.value_or(endOf(*shape, start, startSeconds)));
        if (!overlapsWindow(static_cast<double>(startSeconds), static_cast<double>(end)))
            return;
        if (!m_seen.insert(startSeconds).second)
            return;
        m_out.append(Event{m_calendarIdentifier, Date(static_cast<double>(startSeconds)),
                           Date(static_cast<double>(end)), m_shape.allDay, shape->availability});
    }

private:
    Seconds endOf(const Shape& shape, const icaltimetype& start, Seconds startSeconds) const
    {
        if (!start.is_date)
            return startSeconds + shape.duration;
        // Whole days, so that a day of a clock change still ends at midnight.
        icaltimetype end = start;
        icaltime_adjust(&end, shape.days, 0, 0, 0);
        return m_times.seconds(end);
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
    const StartSet& m_excluded;
    const std::vector<RangeOverride>& m_ranges;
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

template <std::size_t N>
std::vector<int> partValues(const short (&part)[N])
{
    std::vector<int> values;
    for (std::size_t i = 0; i < N && part[i] != ICAL_RECURRENCE_ARRAY_MAX; ++i)
        values.push_back(part[i]);
    return values;
}

bool hasByParts(const icalrecurrencetype& rule)
{
    for (const short first : {rule.by_second[0], rule.by_minute[0], rule.by_hour[0], rule.by_day[0],
                              rule.by_month_day[0], rule.by_year_day[0], rule.by_week_no[0], rule.by_month[0],
                              rule.by_set_pos[0]}) {
        if (first != ICAL_RECURRENCE_ARRAY_MAX)
            return true;
    }
    return false;
}

bool contains(const std::vector<int>& values, int value)
{
    return std::find(values.begin(), values.end(), value) != values.end();
}

// Hourly, minutely and secondly rules. libical 3.0 expands those with BYxxx parts out of step with
// INTERVAL, and takes a while over every step of the plain ones. Periods of INTERVAL units are walked
// on the wall clock from DTSTART's, as libical does; parts for larger units than the frequency limit
// the periods, parts for smaller units expand them, BYSETPOS picks among a period's candidates. A plain
// rule has one occurrence per period, so it skips to the window by arithmetic even with a COUNT.
class SubDailySteps {
public:
    static bool handles(const icalrecurrencetype& rule)
    {
        // BYWEEKNO is meaningless below yearly rules; leave such odd rules to libical.
        return subDailyStep(rule) != 0 && rule.by_week_no[0] == ICAL_RECURRENCE_ARRAY_MAX;
    }

    SubDailySteps(const icalrecurrencetype& rule, const Shape& shape, const Times& times)
        : m_rule(rule), m_shape(shape), m_times(times), m_seconds(partValues(rule.by_second)),
          m_minutes(partValues(rule.by_minute)), m_hours(partValues(rule.by_hour)), m_months(partValues(rule.by_month)),
          m_monthDays(partValues(rule.by_month_day)), m_yearDays(partValues(rule.by_year_day)),
          m_setPositions(partValues(rule.by_set_pos))
    {
        for (const int day : partValues(rule.by_day))
            m_weekdays.push_back(static_cast<int>(icalrecurrencetype_day_day_of_week(static_cast<short>(day))));
    }

    // Calls found(start, instant) for every start up to `latest`, from about `earliest` on. True when the
    // budget ran out first.
    template <typename Found>
    bool run(Seconds earliest, Seconds latest, Budget& budget, Found&& found) const
    {
        const Seconds unit = subDailyStep(m_rule) / std::max(m_rule.interval, short{1});
        const Seconds period = subDailyStep(m_rule);
        const Seconds startWall = wallSeconds(m_shape.start);
        const Seconds first = startWall - floorMod(startWall, unit);
        Seconds index = 0;
        const bool plain = !hasByParts(m_rule);
        if ((m_rule.count == 0 || plain) && earliest > m_shape.startSeconds)
            index = std::max<Seconds>(0, floorDiv(m_times.earliestWall(earliest, m_shape.start) - first, period));
        const Seconds lastWall = m_times.latestWall(latest, m_shape.start);
        // In a plain rule each skipped period held one occurrence, the first of them DTSTART.
        Seconds emitted = plain ? index : 0;
        std::vector<Seconds> candidates;
        for (;;) {
            const Seconds periodStart = first + index * period;
            if (periodStart > lastWall)
                return false;
            if (!budget.take())
                return true;
            if (const Seconds next = skipTo(periodStart)) {
                index = ceilDiv(next - first, period);
                continue;
            }
            candidatesOf(periodStart, candidates);
            for (const Seconds wall : candidates) {
                if (wall < startWall)
                    continue;
                icaltimetype start = wallFields(wall);
                start.zone = m_shape.start.zone;
                const Seconds instant = m_times.seconds(start);
                if (pastUntil(wall, instant) || (m_rule.count > 0 && emitted >= m_rule.count) || instant > latest)
                    return false;
                ++emitted;
                found(start, instant);
            }
            ++index;
        }
    }

private:
    // The smallest value above `current` and below `limit`, or `limit`.
    static int nextIn(const std::vector<int>& values, int current, int limit)
    {
        int next = limit;
        for (const int value : values) {
            if (value > current && value < next)
                next = value;
        }
        return next;
    }

    // 0 when the period's own units pass the limiting parts, else the wall time worth trying next.
    Seconds skipTo(Seconds periodStart) const
    {
        const icaltimetype fields = wallFields(periodStart);
        const Seconds day = periodStart - floorMod(periodStart, secondsPerDay);
        if (!dayMatches(fields))
            return day + secondsPerDay;
        if (!m_hours.empty() && !contains(m_hours, fields.hour))
            return day + Seconds{nextIn(m_hours, fields.hour, 24)} * 3600;
        const Seconds hour = day + Seconds{fields.hour} * 3600;
        if (m_rule.freq != ICAL_HOURLY_RECURRENCE && !m_minutes.empty() && !contains(m_minutes, fields.minute))
            return hour + Seconds{nextIn(m_minutes, fields.minute, 60)} * 60;
        const Seconds minute = hour + Seconds{fields.minute} * 60;
        if (m_rule.freq == ICAL_SECONDLY_RECURRENCE && !m_seconds.empty() && !contains(m_seconds, fields.second))
            return minute + nextIn(m_seconds, fields.second, 60);
        return 0;
    }

    bool dayMatches(const icaltimetype& day) const
    {
        if (!m_months.empty() && !contains(m_months, day.month))
            return false;
        if (!m_monthDays.empty()) {
            const int fromEnd = day.day - icaltime_days_in_month(day.month, day.year) - 1;
            if (!contains(m_monthDays, day.day) && !contains(m_monthDays, fromEnd))
                return false;
        }
        if (!m_yearDays.empty()) {
            const int dayOfYear = icaltime_day_of_year(day);
            const int fromEnd = dayOfYear - icaltime_days_in_year(day.year) - 1;
            if (!contains(m_yearDays, dayOfYear) && !contains(m_yearDays, fromEnd))
                return false;
        }
        return m_weekdays.empty() || contains(m_weekdays, icaltime_day_of_week(day));
    }

    void candidatesOf(Seconds periodStart, std::vector<Seconds>& candidates) const
    {
        candidates.clear();
        const std::vector<int>& seconds = m_seconds.empty() ? m_ownSecond : m_seconds;
        if (m_rule.freq == ICAL_SECONDLY_RECURRENCE) {
            candidates.push_back(periodStart);
        } else if (m_rule.freq == ICAL_MINUTELY_RECURRENCE) {
            for (const int second : seconds) {
                if (second >= 0 && second < 60)
                    candidates.push_back(periodStart + second);
            }
        } else {
            for (const int minute : m_minutes.empty() ? m_ownMinute : m_minutes) {
                for (const int second : seconds) {
                    if (minute >= 0 && minute < 60 && second >= 0 && second < 60)
                        candidates.push_back(periodStart + minute * 60 + second);
                }
            }
        }
        std::sort(candidates.begin(), candidates.end());
        candidates.erase(std::unique(candidates.begin(), candidates.end()), candidates.end());
        if (m_setPositions.empty())
            return;
        std::vector<Seconds>& chosen = m_chosen;
        chosen.clear();
        const int size = static_cast<int>(candidates.size());
        for (const int position : m_setPositions) {
            const int at = position > 0 ? position - 1 : size + position;
            if (position != 0 && at >= 0 && at < size)
                chosen.push_back(candidates[static_cast<std::size_t>(at)]);
        }
        std::sort(chosen.begin(), chosen.end());
        chosen.erase(std::unique(chosen.begin(), chosen.end()), chosen.end());
        candidates.swap(chosen);
    }

    bool pastUntil(Seconds wall, Seconds instant) const
    {
        const icaltimetype until = m_rule.until;
        if (icaltime_is_null_time(until))
            return false;
        if (until.is_date)
            return wall >= wallSeconds(until) + secondsPerDay;
        if (icaltime_is_utc(until))
            return instant > icaltime_as_timet(until);
        return wall > wallSeconds(until);
    }

    const icalrecurrencetype m_rule;
    const Shape& m_shape;
    const Times& m_times;
    const std::vector<int> m_seconds, m_minutes, m_hours, m_months, m_monthDays, m_yearDays, m_setPositions;
    std::vector<int> m_weekdays;
    const std::vector<int> m_ownMinute{m_shape.start.minute};
    const std::vector<int> m_ownSecond{m_shape.start.second};
    mutable std::vector<Seconds> m_chosen;
};

// An iterator that skips what it can of the occurrences before `earliest`. libical can resume daily and
// longer rules in their rhythm, but resumes hourly, minutely and secondly ones out of step. Those start
// over from a DTSTART moved on by a whole number of steps, counted on the wall clock as libical counts
// them, which leaves the same later occurrences; a COUNT shrinks by the steps skipped. Daily and longer
// rules with COUNT cannot skip at all.
Ical::RecurIteratorPtr iteratorFrom(icalrecurrencetype rule, const Shape& shape, const Times& times, Seconds earliest)
{
    if (earliest <= shape.startSeconds)
        return Ical::RecurIteratorPtr(icalrecur_iterator_new(rule, shape.start));
    const Seconds step = subDailyStep(rule);
    if (step == 0) {
        Ical::RecurIteratorPtr iterator(icalrecur_iterator_new(rule, shape.start));
        // A day early: all-day occurrences are days of the local zone, not of the rule's.
        if (iterator && rule.count == 0)
            icalrecur_iterator_set_start(iterator.get(), times.wallTime(earliest - secondsPerDay, shape.start));
        return iterator;
    }
    if (rule.count != 0 && hasByParts(rule))
        return Ical::RecurIteratorPtr(icalrecur_iterator_new(rule, shape.start));
    const Seconds steps =
        std::max<Seconds>(0, (times.earliestWall(earliest, shape.start) - wallSeconds(shape.start)) / step);
    if (rule.count != 0) {
        if (steps >= rule.count)
            return nullptr;
        rule.count -= static_cast<int>(steps);
    }
    const Seconds skipped = steps * step;
    icaltimetype moved = shape.start;
    icaltime_adjust(&moved, static_cast<int>(skipped / secondsPerDay), 0, 0, static_cast<int>(skipped % secondsPerDay));
    return Ical::RecurIteratorPtr(icalrecur_iterator_new(rule, moved));
}

// Calls found(start, instant) for the rule's starts up to `latest`, from about `earliest` on. True when
// the file's budget ran out first.
template <typename Found>
bool forEachRuleStart(const icalrecurrencetype& rule, const Shape& shape, const Times& times, Seconds earliest,
                      Seconds latest, Budget& budget, Found&& found)
{
    if (SubDailySteps::handles(rule))
        return SubDailySteps(rule, shape, times).run(earliest, latest, budget, found);
    const Ical::RecurIteratorPtr iterator = iteratorFrom(rule, shape, times, earliest);
    if (!iterator)
        return false;
    for (;;) {
        if (!budget.take())
            return true;
        icaltimetype next = icalrecur_iterator_next(iterator.get());
        if (icaltime_is_null_time(next))
            return false;
        if (!next.is_date)
            next.zone = shape.start.zone;
        const Seconds start = times.seconds(next);
        if (start > latest)
            return false;
        found(next, start);
    }
}

std::vector<icalrecurrencetype> rulesOf(icalcomponent* event)
{
    std::vector<icalrecurrencetype> rules;
    for (icalproperty* property : properties(event, ICAL_RRULE_PROPERTY)) {
        const icalrecurrencetype rule = icalproperty_get_rrule(property);
        if (rule.freq != ICAL_NO_RECURRENCE)
            rules.push_back(rule);
    }
    return rules;
}

// Calls found(start, instant, end) for the series' DTSTART, its rules' starts and its RDATEs. True when
// the budget cut a rule short.
template <typename Found>
bool forEachStart(icalcomponent* event, const Shape& shape, const Times& times, Seconds earliest, Seconds latest,
                  Budget& budget, Found&& found)
{
    // DTSTART is always an occurrence, whether or not the rule would produce it.
    found(shape.start, shape.startSeconds, std::optional<Seconds>());
    bool cut = false;
    for (const icalrecurrencetype& rule : rulesOf(event)) {
        cut = forEachRuleStart(rule, shape, times, earliest, latest, budget,
                               [&](const icaltimetype& start, Seconds instant) {
                                   found(start, instant, std::optional<Seconds>());
                               })
              || cut;
    }
    for (icalproperty* property : properties(event, ICAL_RDATE_PROPERTY)) {
        const icaldatetimeperiodtype value = icalproperty_get_rdate(property);
        if (!icaltime_is_null_time(value.time)) {
            const icaltimetype start = times.resolve(event, property, value.time);
            found(start, times.seconds(start), std::optional<Seconds>());
        } else if (!icaltime_is_null_time(value.period.start)) {
            const icaltimetype start = times.resolve(event, property, value.period.start);
            const Seconds startSeconds = times.seconds(start);
            const Seconds end = icaltime_is_null_time(value.period.end)
                                    ? startSeconds + icaldurationtype_as_int(value.period.duration)
                                    : times.seconds(times.resolve(event, property, value.period.end));
            found(start, startSeconds, std::optional<Seconds>(end));
        }
    }
    return cut;
}

// Which of two VEVENTs with one UID is the newer revision: higher SEQUENCE, then the later of DTSTAMP
// and LAST-MODIFIED, then the later one in the file.
struct Revision {
    icalcomponent* event = nullptr;
    int sequence = 0;
    Seconds stamp = 0;
    std::size_t order = 0;

    Revision(icalcomponent* component, std::size_t position) : event(component), order(position)
    {
        if (icalproperty* property = firstProperty(component, ICAL_SEQUENCE_PROPERTY))
            sequence = icalproperty_get_sequence(property);
        stamp = std::numeric_limits<Seconds>::min();
        for (const icalproperty_kind kind : {ICAL_DTSTAMP_PROPERTY, ICAL_LASTMODIFIED_PROPERTY}) {
            if (icalproperty* property = firstProperty(component, kind)) {
                const icaltimetype time = icalvalue_get_datetime(icalproperty_get_value(property));
                if (!icaltime_is_null_time(time))
                    stamp = std::max<Seconds>(stamp, icaltime_as_timet(time));
            }
        }
    }

    bool newerThan(const Revision& other) const
    {
        return std::tie(sequence, stamp, order) > std::tie(other.sequence, other.stamp, other.order);
    }
};

const Revision* newest(const std::vector<Revision>& revisions)
{
    const Revision* best = nullptr;
    for (const Revision& revision : revisions) {
        if (!best || revision.newerThan(*best))
            best = &revision;
    }
    return best;
}

// One UID's events: its series (all revisions) and the VEVENTs that replace single instances.
struct Series {
    std::vector<Revision> masters;
    std::vector<Revision> overrides;
};

struct Override {
    icalcomponent* event;
    Reference replaces;
    bool thisAndFuture = false;
};

std::optional<Reference> recurrenceOf(icalcomponent* event, const Times& times, bool* thisAndFuture = nullptr)
{
    icalproperty* recurrenceID = firstProperty(event, ICAL_RECURRENCEID_PROPERTY);
    if (!recurrenceID)
        return std::nullopt;
    if (thisAndFuture) {
        icalparameter* range = icalproperty_get_first_parameter(recurrenceID, ICAL_RANGE_PARAMETER);
        *thisAndFuture = range && icalparameter_get_range(range) == ICAL_RANGE_THISANDFUTURE;
    }
    return referenceOf(event, recurrenceID, icalproperty_get_recurrenceid(recurrenceID), times);
}

// Whether the series has an instance at the reference, by the same rules as EXDATE.
bool isInstanceOf(icalcomponent* master, const Shape& shape, const Reference& reference, const Times& times,
                  Budget& budget)
{
    StartSet wanted;
    wanted.add(reference);
    budget.startSeries();
    bool found = false;
    forEachStart(master, shape, times, reference.seconds - 2 * secondsPerDay, reference.seconds + 2 * secondsPerDay,
                 budget, [&](const icaltimetype& start, Seconds instant, std::optional<Seconds>) {
                     found = found || wanted.contains(start, instant);
                 });
    return found;
}

// The overrides that count: one per replaced instance (the newest), and after a series was revised only
// those that still name one of its instances. An instance the kept revision deletes (EXDATE) is no
// longer one for an override of an older revision; within one revision both stay, as before.
std::vector<Override> keptOverrides(const Series& series, const Revision* master, const std::optional<Shape>& shape,
                                    const Times& times, Budget& budget)
{
    std::vector<Revision> ordered = series.overrides;
    std::sort(ordered.begin(), ordered.end(), [](const Revision& a, const Revision& b) { return a.newerThan(b); });
    const bool revised = series.masters.size() > 1 && master && shape;
    StartSet deleted;
    if (revised) {
        for (icalproperty* property : properties(master->event, ICAL_EXDATE_PROPERTY))
            deleted.add(referenceOf(master->event, property, icalproperty_get_exdate(property), times));
    }
    std::vector<Override> kept;
    std::unordered_set<Seconds> replaced;
    for (const Revision& revision : ordered) {
        bool thisAndFuture = false;
        const std::optional<Reference> reference = recurrenceOf(revision.event, times, &thisAndFuture);
        if (!reference || !replaced.insert(reference->seconds).second)
            continue;
        if (revised && !isInstanceOf(master->event, *shape, *reference, times, budget))
            continue;
        if (revised && revision.sequence < master->sequence
            && deleted.contains(reference->time, reference->seconds))
            continue;
        kept.push_back(Override{revision.event, *reference, thisAndFuture});
    }
    return kept;
}

std::vector<RangeOverride> rangesOf(const std::vector<Override>& overrides, const Shape& master, const Times& times)
{
    std::vector<RangeOverride> ranges;
    for (const Override& override : overrides) {
        if (!override.thisAndFuture)
            continue;
        const std::optional<Shape> shape = shapeOf(override.event, times);
        if (!shape)
            continue;
        RangeOverride range;
        range.from = override.replaces.seconds;
        range.shape = *shape;
        range.cancelled = icalcomponent_get_status(override.event) == ICAL_STATUS_CANCELLED;
        range.byDays = master.allDay && shape->allDay && override.replaces.time.is_date;
        if (range.byDays)
            range.dayShift = daysBetween(override.replaces.time, shape->start);
        else
            range.shift = shape->startSeconds - override.replaces.seconds;
        ranges.push_back(range);
    }
    std::sort(ranges.begin(), ranges.end(),
              [](const RangeOverride& a, const RangeOverride& b) { return a.from < b.from; });
    return ranges;
}

// Adds the occurrences of one series (a VEVENT without RECURRENCE-ID). True when the budget cut it short.
bool expandSeries(icalcomponent* event, const std::vector<Override>& overrides, const Times& times,
                  const DateInterval& window, Budget& budget, const QString& calendarIdentifier, QList<Event>& out)
{
    if (icalcomponent_get_status(event) == ICAL_STATUS_CANCELLED)
        return false;
    const std::optional<Shape> shape = shapeOf(event, times);
    if (!shape)
        return false;

    // An instance replaced through RECURRENCE-ID leaves its series even when the replacement is cancelled
    // or has moved out of the window.
    StartSet excluded;
    for (icalproperty* property : properties(event, ICAL_EXDATE_PROPERTY))
        excluded.add(referenceOf(event, property, icalproperty_get_exdate(property), times));
    for (const Override& override : overrides)
        excluded.add(override.replaces);
    const std::vector<RangeOverride> ranges = rangesOf(overrides, *shape, times);

    // Occurrences that end before the window are of no interest. Moved instances widen the walk by
    // their shift.
    Seconds reach = shape->reach();
    Seconds forward = 0;
    Seconds backward = 0;
    for (const RangeOverride& range : ranges) {
        reach = std::max(reach, range.shape.reach());
        forward = std::max(forward, range.forward());
        backward = std::max(backward, range.byDays ? (1 - Seconds{range.dayShift}) * secondsPerDay : -range.shift);
    }
    const Seconds earliest = static_cast<Seconds>(std::floor(window.start.secondsSince1970())) - reach - forward;
    const Seconds latest = static_cast<Seconds>(std::ceil(window.end.secondsSince1970())) + backward;

    Occurrences occurrences(times, *shape, excluded, ranges, window, calendarIdentifier, out);
    budget.startSeries();
    return forEachStart(event, *shape, times, earliest, latest, budget,
                        [&](const icaltimetype& start, Seconds instant, std::optional<Seconds> end) {
                            occurrences.add(start, instant, end);
                        });
}

// A VEVENT that stands for one occurrence: an override, or an event without UID.
void addSingle(icalcomponent* event, const Times& times, const DateInterval& window, const QString& calendarIdentifier,
               QList<Event>& out)
{
    if (icalcomponent_get_status(event) == ICAL_STATUS_CANCELLED)
        return;
    const std::optional<Shape> shape = shapeOf(event, times);
    if (!shape)
        return;
    const StartSet none;
    const std::vector<RangeOverride> noRanges;
    Occurrences(times, *shape, none, noRanges, window, calendarIdentifier, out).add(shape->start, shape->startSeconds);
}

} // namespace

QList<Event> expandEvents(const ICalendarFile& file, const DateInterval& window, const icaltimezone* localZone,
                          const QString& calendarIdentifier)
{
    const Times times(localZone);
    Budget budget;
    const std::vector<icalcomponent*> events = file.events();

    // Synchronising clients leave several revisions of one event in a file; only the newest counts.
    QHash<QByteArray, Series> byUID;
    std::vector<QByteArray> uids;
    std::vector<icalcomponent*> withoutUID;
    for (std::size_t i = 0; i < events.size(); ++i) {
        icalcomponent* event = events[i];
        const char* uid = icalcomponent_get_uid(event);
        const bool replacesOne = firstProperty(event, ICAL_RECURRENCEID_PROPERTY) != nullptr;
        if (!uid || !*uid) {
            withoutUID.push_back(event);
            continue;
        }
        const QByteArray key(uid);
        if (!byUID.contains(key))
            uids.push_back(key);
        Series& series = byUID[key];
        (replacesOne ? series.overrides : series.masters).emplace_back(event, i);
    }

    QList<Event> out;
    int cutShort = 0;
    QByteArray firstCut;
    for (const QByteArray& uid : uids) {
        const Series& series = byUID[uid];
        const Revision* master = newest(series.masters);
        const std::optional<Shape> shape = master ? shapeOf(master->event, times) : std::nullopt;
        const std::vector<Override> overrides = keptOverrides(series, master, shape, times, budget);
        if (master && expandSeries(master->event, overrides, times, window, budget, calendarIdentifier, out)) {
            if (cutShort++ == 0)
                firstCut = uid;
        }
        for (const Override& override : overrides)
            addSingle(override.event, times, window, calendarIdentifier, out);
    }
    for (icalcomponent* event : withoutUID) {
        if (firstProperty(event, ICAL_RECURRENCEID_PROPERTY))
            addSingle(event, times, window, calendarIdentifier, out);
        else if (expandSeries(event, {}, times, window, budget, calendarIdentifier, out) && cutShort++ == 0)
            firstCut = "(no UID)";
    }
    if (cutShort > 0) {
        qCWarning(lcCalendar).nospace() << "calendar " << calendarIdentifier << ": " << cutShort
                                        << " recurring event(s) not expanded in full, first UID "
                                        << firstCut.constData();
    }
    return out;
}

} // namespace Platform
