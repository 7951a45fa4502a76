#pragma once

#include <PlatformFoundation/Date.h>

#include <QString>
#include <QStringView>
#include <QTimeZone>

namespace Platform::Store {
class Context;
}

namespace Halvorn {

// The fixed sample that demo mode shows in place of the user's data: twelve tasks (every status,
// bucket and source), two open questions, a person note, today's four-slot plan, five activity
// entries and a healthy Mac status, all timed relative to `now` so the demo always looks current.
// Texts are fixed English; people and companies are fictional.
namespace DemoData {

// The people, companies and texts the sample shares with the sample Messages and Mail data of demo
// mode, so that both tell one story.
namespace Cast {
inline constexpr QStringView client = u"Marco Lindqvist";
inline constexpr QStringView clientFirstName = u"Marco";
inline constexpr QStringView clientContact = u"Elena Marsh";
inline constexpr QStringView clientContactFirstName = u"Elena";
// The handle of the sample chat with the client contact, and its handle key ("phone:" and the
// digits), under which person notes are kept, so the sample note belongs to that chat.
inline constexpr QStringView clientContactHandle = u"+15550101";
inline constexpr QStringView clientContactPersonKey = u"phone:15550101";
inline constexpr QStringView reviewColleague = u"Sam Okoro";
inline constexpr QStringView reviewColleagueFirstName = u"Sam";
inline constexpr QStringView workshopColleague = u"Jordan Pike";
inline constexpr QStringView workshopColleagueFirstName = u"Jordan";
inline constexpr QStringView photosContact = u"Felix Brandt";
inline constexpr QStringView photosContactFirstName = u"Felix";
inline constexpr QStringView familyMemberFirstName = u"Maya";
inline constexpr QStringView supplier = u"Harbor Lane Supplies";
inline constexpr QStringView insurer = u"Bluestone Mutual";

// The user's own message in the client's chat.
inline constexpr QStringView contractQuote = u"I'll get you the signed contract by end of day tomorrow.";
// The workshop colleague's mail.
inline constexpr QStringView agendaQuote = u"Could you send the agenda before the workshop?";
// The supplier's mail.
inline constexpr QStringView invoiceQuote = u"Invoice 2041 is due in seven days.";
} // namespace Cast

// Inserts one complete sample (25 records) into `context`, with wall times in `zone` (the user's
// time zone when not given). Does not fetch, delete or save, and does not look at what the context
// already holds: a second call inserts a second sample.
void seed(Platform::Store::Context& context, Platform::Date now);
void seed(Platform::Store::Context& context, Platform::Date now, const QTimeZone& zone);

// The English weekday name of `date` moved by `days` calendar days in `zone` ("Thursday"); of
// `date` itself when that move cannot be made.
QString weekdayName(int days, Platform::Date date, const QTimeZone& zone);

// The day key of `date` in `zone`; "1970-01-01" when the calendar cannot place it.
QString dayKey(Platform::Date date, const QTimeZone& zone);

} // namespace DemoData

} // namespace Halvorn
