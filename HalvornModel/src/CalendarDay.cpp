#include "HalvornModel/CalendarDay.h"

#include <QDateTime>
#include <array>
#include <cmath>

namespace Halvorn::CalendarDay {

using Platform::Date;

namespace {

// 0001-01-01T00:00:00Z and 10000-01-01T00:00:00Z: the years a day key can name with four digits.
constexpr double earliestSeconds = -62135596800.0;
constexpr double endSeconds = 253402300800.0;
constexpr int firstYear = 1;
constexpr int lastYear = 9999;
constexpr qint64 msPerDay = 86'400'000;
// Far enough either side of a wall time to see every offset that may apply to it: offsets stay
// within a day of UTC, and one change moves the clock by at most a day.
constexpr qint64 searchMargin = 2 * msPerDay;

std::optional<QDateTime> inZone(Date instant, const QTimeZone& zone)
{
    const double seconds = instant.secondsSince1970();
    if (!zone.isValid() || !std::isfinite(seconds) || seconds < earliestSeconds || seconds >= endSeconds)
        return std::nullopt;
    QDateTime local = instant.toQDateTime().toTimeZone(zone);
    if (!local.isValid())
        return std::nullopt;
    return local;
}

QDateTime utcAt(qint64 msecs)
{
    return QDateTime::fromMSecsSinceEpoch(msecs, Qt::UTC);
}

qint64 offsetMsAt(qint64 utcMsecs, const QTimeZone& zone)
{
    return qint64(zone.offsetFromUtc(utcAt(utcMsecs))) * 1000;
}

Date dateFromMs(qint64 msecs)
{
    return Date(static_cast<double>(msecs) / 1000.0);
}

} // namespace

QTimeZone userTimeZone()
{
    return QTimeZone::systemTimeZone();
}

std::optional<QDate> dayOf(Date instant, const QTimeZone& zone)
{
    const auto local = inZone(instant, zone);
    if (!local)
        return std::nullopt;
    return local->date();
}

std::optional<QTime> timeOfDay(Date instant, const QTimeZone& zone)
{
    const auto local = inZone(instant, zone);
    if (!local)
        return std::nullopt;
    return local->time();
}

std::optional<Date> wallTime(const QDate& day, const QTime& time, const QTimeZone& zone)
{
    if (!zone.isValid() || !day.isValid() || !time.isValid() || day.year() < firstYear || day.year() > lastYear)
        return std::nullopt;
    // The wall time read as if it were UTC; every instant that shows it is this minus an offset.
    const qint64 local = QDateTime(day, time, Qt::UTC).toMSecsSinceEpoch();
    const QTimeZone::OffsetDataList transitions =
        zone.transitions(utcAt(local - searchMargin), utcAt(local + searchMargin));

    std::vector<qint64> offsets{offsetMsAt(local - searchMargin, zone)};
    for (const QTimeZone::OffsetData& transition : transitions)
        offsets.push_back(qint64(transition.offsetFromUtc) * 1000);

    std::optional<qint64> first;
    for (const qint64 offset : offsets) {
        const qint64 candidate = local - offset;
        if (offsetMsAt(candidate, zone) == offset && (!first || candidate < *first))
            first = candidate;
    }
    if (first)
        return dateFromMs(*first);

    // No instant shows this time: it lies in the gap a change skips, so the next existing time is the
    // moment of that change.
    for (const QTimeZone::OffsetData& transition : transitions) {
        const qint64 at = transition.atUtc.toMSecsSinceEpoch();
        const qint64 gapStart = at + offsetMsAt(at - 1, zone);
        const qint64 gapEnd = at + qint64(transition.offsetFromUtc) * 1000;
        if (gapStart <= local && local < gapEnd)
            return dateFromMs(at);
    }
    return std::nullopt;
}

std::optional<Date> wallTime(const QDate& day, int hour, int minute, const QTimeZone& zone)
{
    return wallTime(day, QTime(hour, minute), zone);
}

std::optional<Date> startOfDay(const QDate& day, const QTimeZone& zone)
{
    return wallTime(day, QTime(0, 0), zone);
}

std::optional<Date> startOfDay(Date instant, const QTimeZone& zone)
{
    const auto day = dayOf(instant, zone);
    return day ? startOfDay(*day, zone) : std::nullopt;
}

std::optional<Date> startOfNextDay(Date instant, const QTimeZone& zone)
{
    const auto day = dayOf(instant, zone);
    return day ? startOfDay(day->addDays(1), zone) : std::nullopt;
}

std::optional<Date> addingDays(Date instant, int days, const QTimeZone& zone)
{
    const auto local = inZone(instant, zone);
    if (!local)
        return std::nullopt;
    return wallTime(local->date().addDays(days), local->time(), zone);
}

QDate weekStart(const QDate& day)
{
    return day.isValid() ? day.addDays(-weekdayIndex(day)) : QDate();
}

int weekdayIndex(const QDate& day)
{
    return day.isValid() ? day.dayOfWeek() - 1 : -1;
}

QString englishWeekdayName(const QDate& day)
{
    static const std::array<QString, 7> names{
        QStringLiteral("Monday"), QStringLiteral("Tuesday"),  QStringLiteral("Wednesday"), QStringLiteral("Thursday"),
        QStringLiteral("Friday"), QStringLiteral("Saturday"), QStringLiteral("Sunday"),
    };
    const int index = weekdayIndex(day);
    return index < 0 ? QString() : names[static_cast<std::size_t>(index)];
}

QString dayKey(const QDate& day)
{
    if (!day.isValid())
        return {};
    return QString::asprintf("%04d-%02d-%02d", day.year(), day.month(), day.day());
}

} // namespace Halvorn::CalendarDay
