/*
 * Answers the settings screen's questions and works out its edits without storing anything. Each
 * edit takes a copy of the settings and returns it changed; the caller passes the result to the
 * model. Weekdays run from 1 for Sunday to 7 for Saturday, and times are minutes since midnight.
 */
#include "HalvornMacUI/settings/SettingsChoices.h"

#include "HalvornMacUI/model/StatusStamp.h"

#include <HalvornUI/components/AXID.h>

namespace Halvorn::SettingsChoices {

namespace {
constexpr int minutesPerDay = 1440;
}

int qtDayOfWeek(int weekday)
{
    Q_ASSERT(weekday >= 1 && weekday <= 7);
    // Qt counts Monday as 1 and Sunday as 7, so 1 becomes 7 and 2 becomes 1.
    return weekday == 1 ? 7 : weekday - 1;
}

bool isWorking(const EngineSettings& settings, int weekday)
{
    return settings.workingHours.contains(weekday);
}

EngineSettings withWorking(EngineSettings settings, int weekday, bool working)
{
    // Switching a day off drops its hours; switching it on again starts from newWorkingDay.
    if (working)
        settings.workingHours.insert(weekday, newWorkingDay);
    else
        settings.workingHours.remove(weekday);
    return settings;
}

std::optional<EngineSettings> withTime(EngineSettings settings, int weekday, DayEdge edge, int minutes)
{
    const auto day = settings.workingHours.find(weekday);
    if (day == settings.workingHours.end())
        return std::nullopt;
    DayHours hours = *day;
    (edge == DayEdge::start ? hours.start : hours.end) = minutes;
    // Midnight as an end means the close of the day: 9:00 to 0:00 is kept as 540 to 1440.
    if (hours.end == 0)
        hours.end = minutesPerDay;
    // Hours can't run past midnight: 22:00 to 6:00 (1320 to 360) gives nullopt, and the caller
    // keeps the old settings.
    if (hours.start >= hours.end)
        return std::nullopt;
    *day = hours;
    return settings;
}

QTime pickerTime(int minutes)
{
    // The end of day, 1440, shows as 0:00, which withTime turns back into 1440. The second
    // remainder brings negatives into range: -30 gives 1410, or 23:30.
    const int m = ((minutes % minutesPerDay) + minutesPerDay) % minutesPerDay;
    return QTime(m / 60, m % 60);
}

int minutesOf(QTime time)
{
    return time.isValid() ? time.hour() * 60 + time.minute() : 0;
}

bool isHidden(const EngineSettings& settings, const QString& convID)
{
    return settings.hiddenConvIDs.contains(convID);
}

EngineSettings withHidden(EngineSettings settings, const QString& convID, bool hidden)
{
    if (hidden)
        settings.hiddenConvIDs.insert(convID);
    else
        settings.hiddenConvIDs.remove(convID);
    return settings;
}

bool isCalendarOn(const EngineSettings& settings, const QString& calendarID)
{
    // No set at all means every calendar is on; an empty set means none is.
    return !settings.calendarIDs || settings.calendarIDs->contains(calendarID);
}

EngineSettings withCalendarOn(EngineSettings settings, const QList<CalendarInfo>& listed, const QString& calendarID,
                              bool on)
{
    QSet<QString> chosen;
    if (settings.calendarIDs) {
        chosen = *settings.calendarIDs;
    } else {
        // The first change spells out "all" as the listed calendars: with A, B and C listed,
        // switching B off leaves A and C. A calendar that appears later is then off until chosen.
        for (const CalendarInfo& calendar : listed)
            chosen.insert(calendar.id);
    }
    if (on)
        chosen.insert(calendarID);
    else
        chosen.remove(calendarID);
    settings.calendarIDs = std::move(chosen);
    return settings;
}

QString conversationTitle(const ConversationLabel& conversation)
{
    return conversation.label.isEmpty() ? QStringLiteral("Unnamed conversation") : conversation.label;
}

QString conversationDetail(const ConversationLabel& conversation, Platform::Date now, const QTimeZone& zone, const QLocale& locale)
{
    // Only an unnamed conversation needs a detail to tell it from the others.
    if (!conversation.label.isEmpty())
        return {};
    const QString when = statusStamp(conversation.lastAt, now, zone, locale);
    if (conversation.handles.isEmpty())
        return when;
    return conversation.handles.join(QStringLiteral(", ")) + QStringLiteral(" \u00b7 ") + when;
}

QString conversationSymbol(const ConversationLabel& conversation)
{
    return conversation.source == SourceKind::mail ? QStringLiteral("envelope") : QStringLiteral("message");
}

std::vector<AboutLink> aboutLinks(const std::optional<SiteLinks>& links)
{
    if (!links)
        return {};
    return {
        {QStringLiteral("Privacy Policy"), links->privacy(), QString::fromLatin1(UI::AXID::settingsAboutPrivacy)},
        {QStringLiteral("Terms"), links->terms(), QString::fromLatin1(UI::AXID::settingsAboutTerms)},
        {QStringLiteral("Support"), links->support(), QString::fromLatin1(UI::AXID::settingsAboutSupport)},
        {QStringLiteral("Help"), links->help(), QString::fromLatin1(UI::AXID::settingsAboutHelp)},
    };
}

} // namespace Halvorn::SettingsChoices
