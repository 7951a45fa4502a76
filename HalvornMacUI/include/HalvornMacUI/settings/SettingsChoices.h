#pragma once

#include <HalvornEngine/EngineSettings.h>
#include <HalvornLocalStore/ConversationLabel.h>
#include <HalvornModel/SiteLinks.h>
#include <HalvornSystem/CalendarInfo.h>

#include <QList>
#include <QLocale>
#include <QTimeZone>
#include <QString>
#include <QTime>
#include <QUrl>

#include <array>
#include <optional>
#include <vector>

// What each control of the settings screen makes of the settings, without any widget: the screen
// changes one field of a copy and hands the copy to the model.
namespace Halvorn::SettingsChoices {

// Working hours: rows Monday first and Sunday last, whatever the locale's first weekday is, by the
// stored weekday numbers (1 Sunday ... 7 Saturday).
inline constexpr std::array<int, 7> weekdayOrder{2, 3, 4, 5, 6, 7, 1};
// The stored weekday number as Qt counts it (Monday 1 ... Sunday 7).
int qtDayOfWeek(int weekday);
// What a day switched on gets, whatever it had before: 09:00 to 17:00.
inline constexpr DayHours newWorkingDay{540, 1020};

bool isWorking(const EngineSettings& settings, int weekday);
EngineSettings withWorking(EngineSettings settings, int weekday, bool working);

enum class DayEdge { start, end };
// The settings with one edge of the day moved to `minutes` after midnight (an end at 0 is the end of
// the day, 1440); none when nothing is to be stored: the day is off, or start would not come before end.
std::optional<EngineSettings> withTime(EngineSettings settings, int weekday, DayEdge edge, int minutes);
// What a picker shows for stored minutes, midnight at the end of the day as 00:00. Counted in hours
// and minutes, never as seconds after the start of a day, which is an hour off on days the clocks change.
QTime pickerTime(int minutes);
int minutesOf(QTime time);

// Hidden conversations, by their id alone.
bool isHidden(const EngineSettings& settings, const QString& convID);
EngineSettings withHidden(EngineSettings settings, const QString& convID, bool hidden);

// Calendars: no stored choice means every calendar. The first change stores every listed calendar
// with it; from then on the stored set is exactly the choice, an empty set meaning none.
bool isCalendarOn(const EngineSettings& settings, const QString& calendarID);
EngineSettings withCalendarOn(EngineSettings settings, const QList<CalendarInfo>& listed, const QString& calendarID,
                              bool on);

// A conversation's switch: its label, or "Unnamed conversation", and the symbol of its source.
QString conversationTitle(const ConversationLabel& conversation);
QString conversationSymbol(const ConversationLabel& conversation);
// What tells an unnamed conversation apart, under its title: who wrote in it and when the last message
// came ("+49170…, ben@example.org · 3 Mar at 14:05"); empty for a conversation with a label.
QString conversationDetail(const ConversationLabel& conversation, Platform::Date now, const QTimeZone& zone, const QLocale& locale);

// The links at the foot of the screen; none without site links.
struct AboutLink {
    QString title;
    QUrl url;
    QString identifier;

    friend bool operator==(const AboutLink&, const AboutLink&) = default;
};
std::vector<AboutLink> aboutLinks(const std::optional<SiteLinks>& links);

} // namespace Halvorn::SettingsChoices
