#include "HalvornMacUI/model/StatusStamp.h"

#include <HalvornModel/CalendarDay.h>
#include <PlatformText/LocaleDates.h>

namespace Halvorn {

namespace {

// The day part follows the locale; the words between the parts never do.
const QString dayTimeJoin = QStringLiteral(" at ");
const QString todayPrefix = QStringLiteral("at ");

struct Stamp {
    bool today = false;
    QString text;
};

Stamp stamp(Platform::Date date, Platform::Date now, const QTimeZone& zone, const QLocale& locale)
{
    using namespace Platform::LocaleDates;
    // One wall-clock reading serves the day test and both texts.
    const auto wall = WallClock::of(date, zone);
    if (!wall)
        return {};
    const QString time = shortTime(*wall, locale);
    if (wall->day() == CalendarDay::dayOf(now, zone))
        return {true, time};
    return {false, withSkeleton(*wall, u"dMMM", locale) + dayTimeJoin + time};
}

} // namespace

QString statusStamp(Platform::Date date, Platform::Date now, const QTimeZone& zone, const QLocale& locale)
{
    return stamp(date, now, zone, locale).text;
}

QString lastRunText(Platform::Date lastRun, Platform::Date now, const QTimeZone& zone, const QLocale& locale)
{
    const Stamp result = stamp(lastRun, now, zone, locale);
    return result.today ? todayPrefix + result.text : result.text;
}

} // namespace Halvorn
