/*
 * Checks EventStore against .ics files written to temporary folders, in two parts. The first is a
 * table of cases: a row gives components, a time window and the occurrences expected, and one
 * parameterized test writes the file, asks the store and compares the whole answer. The second
 * uses a fixture with a fresh folder for each test, and covers which files count as calendars, how
 * they are titled and identified, and what happens with late, missing or very costly input.
 * Calendars passed to events() come from the store's own calendars(), so their identifiers match.
 */
#include "CalendarTestSupport.h"

#include "PlatformCalendar/EventStore.h"

#include <QElapsedTimer>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <vector>

namespace Platform {
namespace {

// Must stay above expansionCases: both are built at start-up in the order they are written, and
// some rows there join this text with their events. Berlin changes to +0200 on the last Sunday of
// March, the 31st in 2024. A weekly event at 10:00 local time is therefore at 09:00Z on 25 March
// and at 08:00Z on 1 April, which is also the UNTIL of that row, so the last occurrence still
// counts.
const QByteArray berlinZone = R"(BEGIN:VTIMEZONE
TZID:Europe/Berlin
BEGIN:DAYLIGHT
TZOFFSETFROM:+0100
TZOFFSETTO:+0200
TZNAME:CEST
DTSTART:19700329T020000
RRULE:FREQ=YEARLY;BYMONTH=3;BYDAY=-1SU
END:DAYLIGHT
BEGIN:STANDARD
TZOFFSETFROM:+0200
TZOFFSETTO:+0100
TZNAME:CET
DTSTART:19701025T030000
RRULE:FREQ=YEARLY;BYMONTH=10;BYDAY=-1SU
END:STANDARD
END:VTIMEZONE
)";

// One occurrence a row expects. Times stay as text until the test body converts them with at(), so
// a mistyped one is reported as a failure of its own case.
struct Expected {
    const char* start;
    // Equal to start for an instant, which is what a timed event becomes when it has no DTEND or
    // one before its start. For an all-day event it is the midnight after the last day:
    // DTEND;VALUE=DATE:20240306 means the 5th is the last day, and in Berlin that gives
    // 2024-03-05T23:00Z.
    const char* end;
    bool allDay = false;
    // TRANSP:TRANSPARENT gives free and STATUS:TENTATIVE gives tentative, even beside
    // TRANSP:OPAQUE. A cancelled event has no value here because it must not appear at all.
    EventAvailability availability = EventAvailability::busy;
};

// Rows fill this by position, so a new member belongs at the end with a default value; anywhere
// else it would shift the values of the existing rows.
struct ExpansionCase {
    // Becomes part of the test's name, so it must be unique in the table and hold only letters,
    // digits and underscores.
    const char* name;
    // Goes between the calendar's opening and closing lines. The rows end lines with a bare LF
    // while the envelope uses CRLF, so the store has to accept both in one file.
    QByteArray components;
    // The window includes its start but not its end. For 09:00 to 12:00, an instant at 09:00
    // counts and one at 12:00 does not; an event from 07:00 to 09:00 only touches the window and
    // is left out, as is one that starts at 12:00. An event from 08:00 to 10:00 overlaps and is
    // given whole, not cut to the window.
    const char* windowStart;
    const char* windowEnd;
    // Ordered by start. An instance with a RECURRENCE-ID stands in for the occurrence that
    // originally started then: when the one of 5 March at 10:00Z moves to 15:00Z, the 10:00Z one
    // must vanish, and when it moves to 20 March it leaves a gap in a window that ends on the 7th.
    // An EXDATE in a series with SEQUENCE 2 also removes a move with SEQUENCE 1, while a move that
    // has SEQUENCE 2 itself is kept.
    std::vector<Expected> expected;
    // The zone for dates, for times with neither Z nor TZID, and for a TZID found neither in the
    // file nor in the system's data. With this default, the day 20240304 starts at
    // 2024-03-03T23:00Z, because Berlin is an hour ahead of UTC in winter. With Asia/Tokyo, 10:00
    // in an unknown zone is 01:00Z.
    const char* localZone = "Europe/Berlin";
};

// GoogleTest calls this when it prints a parameter; without it, a failure would show the raw bytes
// of the struct.
void PrintTo(const ExpansionCase& testCase, std::ostream* os)
{
    *os << testCase.name;
}

class EventExpansion : public ::testing::TestWithParam<ExpansionCase> {};

// Runs one row from file to answer. The comparison covers the whole list, so a missing, extra or
// misplaced occurrence fails just as a wrong time does.
TEST_P(EventExpansion, GivesTheOccurrencesThatOverlapTheWindow)
{
    const ExpansionCase& testCase = GetParam();
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    writeCalendar(folder.filePath(QStringLiteral("cal.ics")), testCase.components);

    const EventStore store({{folder.path()}, folder.filePath(QStringLiteral("access.json")),
                            QString::fromLatin1(testCase.localZone)});
    const QList<Calendar> calendars = store.calendars();
    // Has to be fatal, since calendars[0] is read below. It also stops the test when the file
    // could not be written: a failed ASSERT inside writeCalendar leaves only that function.
    ASSERT_EQ(calendars.size(), 1);

    QList<Event> expected;
    // The file names no identifier of its own, so the expected events take the one the store
    // reported.
    for (const Expected& e : testCase.expected)
        expected.append(Event{calendars[0].calendarIdentifier, at(e.start), at(e.end), e.allDay, e.availability});
    EXPECT_EQ(store.events({at(testCase.windowStart), at(testCase.windowEnd)}, calendars), expected);
}

// Rows with rules from long ago check that skipping ahead keeps the rhythm and the count. Every 7
// hours from 2022-01-01T00:00Z: midnight on 2024-03-25 is 19536 hours later, the next multiple of
// 7 is 19537, so the first hit is at 01:00Z. Every 3 days: the same date is day 814, the next
// multiple is 816, so 27 March. With COUNT=602 by the minute from midnight, 10:00 is occurrence
// 601 and 10:01 the last, although the window runs to 10:05.
const ExpansionCase expansionCases[] = {
    {"KeepsAnEventThatReachesIntoTheWindowWhole",
     "BEGIN:VEVENT\nUID:a\nDTSTART:20240304T080000Z\nDTEND:20240304T100000Z\nEND:VEVENT\n",
     "2024-03-04T09:00:00Z", "2024-03-04T12:00:00Z",
     {{"2024-03-04T08:00:00Z", "2024-03-04T10:00:00Z"}}},
    {"CountsStartsInsideAndEndsOutside",
     "BEGIN:VEVENT\nUID:ends-at-start\nDTSTART:20240304T070000Z\nDTEND:20240304T090000Z\nEND:VEVENT\n"
     "BEGIN:VEVENT\nUID:starts-at-end\nDTSTART:20240304T120000Z\nDTEND:20240304T130000Z\nEND:VEVENT\n"
     "BEGIN:VEVENT\nUID:instant-at-start\nDTSTART:20240304T090000Z\nEND:VEVENT\n"
     "BEGIN:VEVENT\nUID:instant-at-end\nDTSTART:20240304T120000Z\nEND:VEVENT\n",
     "2024-03-04T09:00:00Z", "2024-03-04T12:00:00Z",
     {{"2024-03-04T09:00:00Z", "2024-03-04T09:00:00Z"}}},
    {"RepeatsDailyUpToItsCount",
     "BEGIN:VEVENT\nUID:d\nDTSTART:20240301T090000Z\nDTEND:20240301T100000Z\nRRULE:FREQ=DAILY;COUNT=5\nEND:VEVENT\n",
     "2024-03-03T00:00:00Z", "2024-03-10T00:00:00Z",
     {{"2024-03-03T09:00:00Z", "2024-03-03T10:00:00Z"},
      {"2024-03-04T09:00:00Z", "2024-03-04T10:00:00Z"},
      {"2024-03-05T09:00:00Z", "2024-03-05T10:00:00Z"}}},
    {"KeepsTheWallClockTimeAcrossAClockChangeUntilAUtcEnd",
     berlinZone + "BEGIN:VEVENT\nUID:w\nDTSTART;TZID=Europe/Berlin:20240325T100000\n"
                  "DTEND;TZID=Europe/Berlin:20240325T110000\n"
                  "RRULE:FREQ=WEEKLY;BYDAY=MO;UNTIL=20240401T080000Z\nEND:VEVENT\n",
     "2024-03-20T00:00:00Z", "2024-04-20T00:00:00Z",
     {{"2024-03-25T09:00:00Z", "2024-03-25T10:00:00Z"}, {"2024-04-01T08:00:00Z", "2024-04-01T09:00:00Z"}}},
    {"LeavesOutExcludedDates",
     berlinZone + "BEGIN:VEVENT\nUID:x\nDTSTART;TZID=Europe/Berlin:20240304T100000\nDURATION:PT30M\n"
                  "RRULE:FREQ=DAILY;COUNT=4\nEXDATE;TZID=Europe/Berlin:20240305T100000,20240306T100000\n"
                  "END:VEVENT\n",
     "2024-03-01T00:00:00Z", "2024-03-10T00:00:00Z",
     {{"2024-03-04T09:00:00Z", "2024-03-04T09:30:00Z"}, {"2024-03-07T09:00:00Z", "2024-03-07T09:30:00Z"}}},
    {"ReplacesAMovedInstance",
     "BEGIN:VEVENT\nUID:s\nDTSTART:20240304T100000Z\nDTEND:20240304T110000Z\nRRULE:FREQ=DAILY;COUNT=3\nEND:VEVENT\n"
     "BEGIN:VEVENT\nUID:s\nRECURRENCE-ID:20240305T100000Z\nDTSTART:20240305T150000Z\nDTEND:20240305T160000Z\n"
     "END:VEVENT\n",
     "2024-03-04T00:00:00Z", "2024-03-07T00:00:00Z",
     {{"2024-03-04T10:00:00Z", "2024-03-04T11:00:00Z"},
      {"2024-03-05T15:00:00Z", "2024-03-05T16:00:00Z"},
      {"2024-03-06T10:00:00Z", "2024-03-06T11:00:00Z"}}},
    {"DropsAnInstanceMovedOutOfTheWindow",
     "BEGIN:VEVENT\nUID:s\nDTSTART:20240304T100000Z\nDTEND:20240304T110000Z\nRRULE:FREQ=DAILY;COUNT=3\nEND:VEVENT\n"
     "BEGIN:VEVENT\nUID:s\nRECURRENCE-ID:20240305T100000Z\nDTSTART:20240320T100000Z\nDTEND:20240320T110000Z\n"
     "END:VEVENT\n",
     "2024-03-04T00:00:00Z", "2024-03-07T00:00:00Z",
     {{"2024-03-04T10:00:00Z", "2024-03-04T11:00:00Z"}, {"2024-03-06T10:00:00Z", "2024-03-06T11:00:00Z"}}},
    {"DropsCancelledInstancesAndEvents",
     "BEGIN:VEVENT\nUID:s\nDTSTART:20240304T100000Z\nDTEND:20240304T110000Z\nRRULE:FREQ=DAILY;COUNT=3\nEND:VEVENT\n"
     "BEGIN:VEVENT\nUID:s\nRECURRENCE-ID:20240305T100000Z\nDTSTART:20240305T100000Z\nDTEND:20240305T110000Z\n"
     "STATUS:CANCELLED\nEND:VEVENT\n"
     "BEGIN:VEVENT\nUID:gone\nDTSTART:20240304T130000Z\nDTEND:20240304T140000Z\nSTATUS:CANCELLED\nEND:VEVENT\n",
     "2024-03-04T00:00:00Z", "2024-03-07T00:00:00Z",
     {{"2024-03-04T10:00:00Z", "2024-03-04T11:00:00Z"}, {"2024-03-06T10:00:00Z", "2024-03-06T11:00:00Z"}}},
    {"ReportsAvailability",
     "BEGIN:VEVENT\nUID:busy\nDTSTART:20240304T080000Z\nDTEND:20240304T090000Z\nEND:VEVENT\n"
     "BEGIN:VEVENT\nUID:free\nDTSTART:20240304T100000Z\nDTEND:20240304T110000Z\nTRANSP:TRANSPARENT\nEND:VEVENT\n"
     "BEGIN:VEVENT\nUID:maybe\nDTSTART:20240304T120000Z\nDTEND:20240304T130000Z\nSTATUS:TENTATIVE\n"
     "TRANSP:OPAQUE\nEND:VEVENT\n",
     "2024-03-04T00:00:00Z", "2024-03-05T00:00:00Z",
     {{"2024-03-04T08:00:00Z", "2024-03-04T09:00:00Z"},
      {"2024-03-04T10:00:00Z", "2024-03-04T11:00:00Z", false, EventAvailability::free},
      {"2024-03-04T12:00:00Z", "2024-03-04T13:00:00Z", false, EventAvailability::tentative}}},
    {"ReadsAllDayEventsInTheLocalZone",
     "BEGIN:VEVENT\nUID:day\nDTSTART;VALUE=DATE:20240304\nDTEND;VALUE=DATE:20240306\nEND:VEVENT\n",
     "2024-03-04T00:00:00Z", "2024-03-05T00:00:00Z",
     {{"2024-03-03T23:00:00Z", "2024-03-05T23:00:00Z", true}}},
    {"RepeatsAllDayEventsByDate",
     "BEGIN:VEVENT\nUID:day\nDTSTART;VALUE=DATE:20240301\nRRULE:FREQ=WEEKLY;COUNT=3\nEND:VEVENT\n",
     "2024-03-07T00:00:00Z", "2024-03-16T00:00:00Z",
     {{"2024-03-07T23:00:00Z", "2024-03-08T23:00:00Z", true}, {"2024-03-14T23:00:00Z", "2024-03-15T23:00:00Z", true}}},
    {"ReadsFloatingTimesInTheLocalZone",
     "BEGIN:VEVENT\nUID:f\nDTSTART:20240304T100000\nDTEND:20240304T110000\nEND:VEVENT\n",
     "2024-03-04T00:00:00Z", "2024-03-05T00:00:00Z",
     {{"2024-03-04T15:00:00Z", "2024-03-04T16:00:00Z"}}, "America/New_York"},
    {"FindsZonesWithoutDefinitionInTheSystemData",
     "BEGIN:VEVENT\nUID:ny\nDTSTART;TZID=America/New_York:20240304T100000\n"
     "DTEND;TZID=America/New_York:20240304T110000\nEND:VEVENT\n",
     "2024-03-04T00:00:00Z", "2024-03-05T00:00:00Z",
     {{"2024-03-04T15:00:00Z", "2024-03-04T16:00:00Z"}}},
    {"ReadsUnknownZonesAsLocalTime",
     "BEGIN:VEVENT\nUID:u\nDTSTART;TZID=Nowhere/Special:20240304T100000\n"
     "DTEND;TZID=Nowhere/Special:20240304T110000\nEND:VEVENT\n",
     "2024-03-03T00:00:00Z", "2024-03-05T00:00:00Z",
     {{"2024-03-04T01:00:00Z", "2024-03-04T02:00:00Z"}}, "Asia/Tokyo"},
    {"PrefersTheFilesOwnZoneDefinition",
     "BEGIN:VTIMEZONE\nTZID:America/New_York\nBEGIN:STANDARD\nDTSTART:19700101T000000\nTZOFFSETFROM:+0530\n"
     "TZOFFSETTO:+0530\nEND:STANDARD\nEND:VTIMEZONE\n"
     "BEGIN:VTIMEZONE\nTZID:My own zone\nBEGIN:STANDARD\nDTSTART:19700101T000000\nTZOFFSETFROM:-0300\n"
     "TZOFFSETTO:-0300\nEND:STANDARD\nEND:VTIMEZONE\n"
     "BEGIN:VEVENT\nUID:p\nDTSTART;TZID=America/New_York:20240304T100000\nDURATION:PT1H\nEND:VEVENT\n"
     "BEGIN:VEVENT\nUID:q\nDTSTART;TZID=My own zone:20240304T100000\nDURATION:PT1H\nEND:VEVENT\n",
     "2024-03-04T00:00:00Z", "2024-03-05T00:00:00Z",
     {{"2024-03-04T04:30:00Z", "2024-03-04T05:30:00Z"}, {"2024-03-04T13:00:00Z", "2024-03-04T14:00:00Z"}}},
    {"AddsExtraDates",
     "BEGIN:VEVENT\nUID:r\nDTSTART:20240304T100000Z\nDURATION:PT45M\nRDATE:20240306T120000Z\n"
     "RDATE;VALUE=PERIOD:20240307T120000Z/PT2H\nEND:VEVENT\n",
     "2024-03-01T00:00:00Z", "2024-03-10T00:00:00Z",
     {{"2024-03-04T10:00:00Z", "2024-03-04T10:45:00Z"},
      {"2024-03-06T12:00:00Z", "2024-03-06T12:45:00Z"},
      {"2024-03-07T12:00:00Z", "2024-03-07T14:00:00Z"}}},
    {"SkipsAheadInRulesThatRepeatOften",
     "BEGIN:VEVENT\nUID:m\nDTSTART:20000101T000000Z\nDTEND:20000101T000030Z\nRRULE:FREQ=MINUTELY\nEND:VEVENT\n",
     "2024-03-04T10:00:00Z", "2024-03-04T10:03:00Z",
     {{"2024-03-04T10:00:00Z", "2024-03-04T10:00:30Z"},
      {"2024-03-04T10:01:00Z", "2024-03-04T10:01:30Z"},
      {"2024-03-04T10:02:00Z", "2024-03-04T10:02:30Z"}}},
    {"KeepsTheRhythmOfHourlyRulesFromLongAgo",
     "BEGIN:VEVENT\nUID:h\nDTSTART:20220101T000000Z\nDURATION:PT5M\nRRULE:FREQ=HOURLY;INTERVAL=7\nEND:VEVENT\n",
     "2024-03-25T00:00:00Z", "2024-03-25T12:00:00Z",
     {{"2024-03-25T01:00:00Z", "2024-03-25T01:05:00Z"}, {"2024-03-25T08:00:00Z", "2024-03-25T08:05:00Z"}}},
    {"KeepsTheRhythmOfDailyRulesFromLongAgo",
     "BEGIN:VEVENT\nUID:d\nDTSTART:20220101T180000Z\nDURATION:PT30M\nRRULE:FREQ=DAILY;INTERVAL=3\nEND:VEVENT\n",
     "2024-03-25T00:00:00Z", "2024-03-31T00:00:00Z",
     {{"2024-03-27T18:00:00Z", "2024-03-27T18:30:00Z"}, {"2024-03-30T18:00:00Z", "2024-03-30T18:30:00Z"}}},
    {"SkipsAheadInSecondlyRulesWithACount",
     "BEGIN:VEVENT\nUID:s\nDTSTART:20000101T000000Z\nDURATION:PT1S\nRRULE:FREQ=SECONDLY;COUNT=2000000000\nEND:VEVENT\n",
     "2024-03-04T10:00:00Z", "2024-03-04T10:00:03Z",
     {{"2024-03-04T10:00:00Z", "2024-03-04T10:00:01Z"},
      {"2024-03-04T10:00:01Z", "2024-03-04T10:00:02Z"},
      {"2024-03-04T10:00:02Z", "2024-03-04T10:00:03Z"}}},
    {"EndsASkippedRuleAtItsCount",
     "BEGIN:VEVENT\nUID:c\nDTSTART:20240304T000000Z\nDURATION:PT30S\nRRULE:FREQ=MINUTELY;COUNT=602\nEND:VEVENT\n",
     "2024-03-04T10:00:00Z", "2024-03-04T10:05:00Z",
     {{"2024-03-04T10:00:00Z", "2024-03-04T10:00:30Z"}, {"2024-03-04T10:01:00Z", "2024-03-04T10:01:30Z"}}},
    // The day an exception names is the one written, in the value's own zone, not the user's.
    {"TakesAllDayExceptionsOnTheDayTheyAreWritten",
     "BEGIN:VEVENT\nUID:a\nDTSTART;VALUE=DATE:20240101\nRRULE:FREQ=DAILY;COUNT=4\nEXDATE:20240102T000000Z\n"
     "END:VEVENT\n"
     "BEGIN:VEVENT\nUID:a\nRECURRENCE-ID;TZID=Asia/Tokyo:20240103T000000\nDTSTART;VALUE=DATE:20240110\nEND:VEVENT\n",
     "2024-01-01T00:00:00Z", "2024-01-15T00:00:00Z",
     {{"2024-01-01T05:00:00Z", "2024-01-02T05:00:00Z", true},
      {"2024-01-04T05:00:00Z", "2024-01-05T05:00:00Z", true},
      {"2024-01-10T05:00:00Z", "2024-01-11T05:00:00Z", true}},
     "America/New_York"},
    // A revision that deletes an instance (EXDATE) takes an older revision's move of it along; the
    // 11th is a Monday of a weekly series.
    {"DropsAnOlderMoveOfAnInstanceTheNewestRevisionDeletes",
     "BEGIN:VEVENT\nUID:w\nSEQUENCE:1\nDTSTART:20240304T090000Z\nDTEND:20240304T100000Z\n"
     "RRULE:FREQ=WEEKLY;COUNT=3\nEND:VEVENT\n"
     "BEGIN:VEVENT\nUID:w\nSEQUENCE:1\nRECURRENCE-ID:20240311T090000Z\nDTSTART:20240311T080000Z\n"
     "DTEND:20240311T090000Z\nEND:VEVENT\n"
     "BEGIN:VEVENT\nUID:w\nSEQUENCE:2\nDTSTART:20240304T090000Z\nDTEND:20240304T100000Z\n"
     "RRULE:FREQ=WEEKLY;COUNT=3\nEXDATE:20240311T090000Z\nEND:VEVENT\n",
     "2024-03-04T00:00:00Z", "2024-03-19T00:00:00Z",
     {{"2024-03-04T09:00:00Z", "2024-03-04T10:00:00Z"}, {"2024-03-18T09:00:00Z", "2024-03-18T10:00:00Z"}}},
    // One revision that both deletes and moves an instance keeps the move, and so does a revision whose
    // move is as new as the kept series.
    {"KeepsAMoveOfADeletedInstanceWithinOneRevision",
     "BEGIN:VEVENT\nUID:w\nSEQUENCE:2\nDTSTART:20240304T090000Z\nDTEND:20240304T100000Z\n"
     "RRULE:FREQ=WEEKLY;COUNT=3\nEXDATE:20240311T090000Z\nEND:VEVENT\n"
     "BEGIN:VEVENT\nUID:w\nSEQUENCE:2\nRECURRENCE-ID:20240311T090000Z\nDTSTART:20240311T080000Z\n"
     "DTEND:20240311T090000Z\nEND:VEVENT\n",
     "2024-03-04T00:00:00Z", "2024-03-19T00:00:00Z",
     {{"2024-03-04T09:00:00Z", "2024-03-04T10:00:00Z"},
      {"2024-03-11T08:00:00Z", "2024-03-11T09:00:00Z"},
      {"2024-03-18T09:00:00Z", "2024-03-18T10:00:00Z"}}},
    {"KeepsAMoveAsNewAsTheRevisionThatDeletesTheInstance",
     "BEGIN:VEVENT\nUID:w\nSEQUENCE:1\nDTSTART:20240304T090000Z\nDTEND:20240304T100000Z\n"
     "RRULE:FREQ=WEEKLY;COUNT=3\nEND:VEVENT\n"
     "BEGIN:VEVENT\nUID:w\nSEQUENCE:2\nDTSTART:20240304T090000Z\nDTEND:20240304T100000Z\n"
     "RRULE:FREQ=WEEKLY;COUNT=3\nEXDATE:20240311T090000Z\nEND:VEVENT\n"
     "BEGIN:VEVENT\nUID:w\nSEQUENCE:2\nRECURRENCE-ID:20240311T090000Z\nDTSTART:20240311T080000Z\n"
     "DTEND:20240311T090000Z\nEND:VEVENT\n",
     "2024-03-04T00:00:00Z", "2024-03-19T00:00:00Z",
     {{"2024-03-04T09:00:00Z", "2024-03-04T10:00:00Z"},
      {"2024-03-11T08:00:00Z", "2024-03-11T09:00:00Z"},
      {"2024-03-18T09:00:00Z", "2024-03-18T10:00:00Z"}}},
    {"TreatsAnEndBeforeTheStartAsAnInstant",
     "BEGIN:VEVENT\nUID:b\nDTSTART:20240304T100000Z\nDTEND:20240304T090000Z\nEND:VEVENT\n",
     "2024-03-04T09:00:00Z", "2024-03-04T12:00:00Z",
     {{"2024-03-04T10:00:00Z", "2024-03-04T10:00:00Z"}}},
    {"SkipsEventsWithoutAUsableStart",
     "BEGIN:VEVENT\nUID:none\nDTEND:20240304T110000Z\nEND:VEVENT\n"
     "BEGIN:VEVENT\nUID:bad\nDTSTART:not a time\nDTEND:20240304T110000Z\nEND:VEVENT\n"
     "BEGIN:VEVENT\nUID:ok\nDTSTART:20240304T100000Z\nDTEND:20240304T110000Z\nX-BROKEN;=:\nEND:VEVENT\n",
     "2024-03-04T00:00:00Z", "2024-03-05T00:00:00Z",
     {{"2024-03-04T10:00:00Z", "2024-03-04T11:00:00Z"}}},
};

// Names each test after its row instead of by its index, so a single case can be picked with a
// filter and the name survives when rows are added above it.
INSTANTIATE_TEST_SUITE_P(Cases, EventExpansion, ::testing::ValuesIn(expansionCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Gives each test an empty folder of its own: GoogleTest builds a new fixture object per test, and
// the temporary folder is removed along with it.
class EventStoreFolder : public ::testing::Test {
protected:
    // A fatal failure here keeps the test body from running without a folder.
    void SetUp() override { ASSERT_TRUE(m_folder.isValid()); }

    QString path(const char* name) const { return m_folder.filePath(QString::fromLatin1(name)); }
    // Makes a new store on each call, over the same folder and access file, so calling it twice
    // checks what survives from store to store. The fixed UTC zone keeps results independent of
    // the machine's own.
    EventStore store() const { return EventStore({{m_folder.path()}, path("access.json"), QStringLiteral("UTC")}); }

    QTemporaryDir m_folder;
};

// Six files are written and four must be listed. The text file has the wrong extension and the
// notes hold no VCALENDAR, while the upper-case .ICS counts. The files are not written in name
// order, yet the list follows it: a-home, b-work, c-plain, d-copy.
TEST_F(EventStoreFolder, ListsEachCalendarFileWithItsIdentityAndTitle)
{
    // The file itself holds one backslash before the comma, which is iCalendar's escape; the title
    // must come back without it.
    writeCalendar(path("b-work.ics"), {}, "X-WR-CALNAME:Work\\, office\r\nX-WR-RELCALID:WORK-1\r\n");
    writeCalendar(path("a-home.ics"), {}, "NAME:Home\r\n");
    writeCalendar(path("c-plain.ICS"), {});
    // Claims the identifier b-work.ics already has. The first file in the list keeps WORK-1 and
    // this one must get another, or the two could not be told apart when events are asked for.
    writeCalendar(path("d-copy.ics"), {}, "X-WR-CALNAME:Work copy\r\nX-WR-RELCALID:WORK-1\r\n");
    QFile notCalendar(path("e-notes.ics"));
    ASSERT_TRUE(notCalendar.open(QIODevice::WriteOnly));
    notCalendar.write("just some notes\n");
    // Writes out what QFile still buffers, so that the store finds the text on disk.
    notCalendar.close();
    writeCalendar(path("f-other.txt"), {});

    const QList<Calendar> calendars = store().calendars();
    ASSERT_EQ(calendars.size(), 4);
    EXPECT_EQ(calendars[0].title, QStringLiteral("Home"));
    EXPECT_EQ(calendars[1].title, QStringLiteral("Work, office"));
    EXPECT_EQ(calendars[1].calendarIdentifier, QStringLiteral("WORK-1"));
    // With neither NAME nor X-WR-CALNAME in the file, the title is the file name without its
    // extension.
    EXPECT_EQ(calendars[2].title, QStringLiteral("c-plain"));
    EXPECT_EQ(calendars[3].title, QStringLiteral("Work copy"));
    EXPECT_NE(calendars[3].calendarIdentifier, QStringLiteral("WORK-1"));

    // Identifiers of files without their own stay put from call to call and store to store.
    EXPECT_EQ(store().calendars(), calendars);
    // a-home.ics and c-plain.ICS carry no X-WR-RELCALID, so these identifiers come from the store
    // and must differ between the files.
    EXPECT_EQ(calendars[0].calendarIdentifier.size(), 36);
    EXPECT_NE(calendars[0].calendarIdentifier, calendars[2].calendarIdentifier);
}

TEST_F(EventStoreFolder, ReadsEveryCalendarObjectOfAFileAndOnlyTheChosenFiles)
{
    QFile file(path("two.ics"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // Starts with a UTF-8 byte order mark, which must not hide the first BEGIN. The literal is
    // split after it because a hex escape takes in every hex digit that follows, and the B and E
    // of BEGIN are hex digits. Two calendar objects follow; only the first has a name, and the
    // later event comes first, so the order of the answer can be told from the order of the file.
    file.write("\xEF\xBB\xBF"
               "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nX-WR-CALNAME:Two\r\nBEGIN:VEVENT\r\nUID:1\r\n"
               "DTSTART:20240304T100000Z\r\nDTEND:20240304T110000Z\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n"
               "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nBEGIN:VEVENT\r\nUID:2\r\n"
               "DTSTART:20240304T080000Z\r\nDTEND:20240304T090000Z\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n");
    file.close();
    writeCalendar(path("other.ics"),
                  "BEGIN:VEVENT\r\nUID:3\r\nDTSTART:20240304T120000Z\r\nDTEND:20240304T130000Z\r\nEND:VEVENT\r\n");

    const EventStore eventStore = store();
    const QList<Calendar> calendars = eventStore.calendars();
    ASSERT_EQ(calendars.size(), 2);
    // other.ics sorts before two.ics, so index 1 is the file with two objects. They count as one
    // calendar, titled by the object that has a name.
    EXPECT_EQ(calendars[1].title, QStringLiteral("Two"));

    const DateInterval day{at("2024-03-04T00:00:00Z"), at("2024-03-05T00:00:00Z")};
    const QList<Event> events = eventStore.events(day, {calendars[1]});
    ASSERT_EQ(events.size(), 2);
    // The 08:00 event stands in the second object but comes first: events are ordered by start,
    // across objects.
    EXPECT_EQ(events[0].startDate, at("2024-03-04T08:00:00Z"));
    EXPECT_EQ(events[1].startDate, at("2024-03-04T10:00:00Z"));
    EXPECT_EQ(eventStore.events(day, calendars).size(), 3);
    // An empty list of calendars means none, not all of them.
    EXPECT_TRUE(eventStore.events(day, {}).isEmpty());
}

// The same store object is asked before and after the file appears, so it has to look at the
// folder again on each calendars() call rather than keep what it found first.
TEST_F(EventStoreFolder, SeesFilesAddedAfterItWasMade)
{
    const EventStore eventStore = store();
    EXPECT_TRUE(eventStore.calendars().isEmpty());
    writeCalendar(path("late.ics"), {});
    EXPECT_EQ(eventStore.calendars().size(), 1);
}

// Qt's message handler is a plain function pointer and cannot capture anything, so the messages
// are collected in a static. It outlives a single test; clear it before use.
std::vector<QString>& calendarWarnings()
{
    static std::vector<QString> warnings;
    return warnings;
}

void keepCalendarWarnings(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    // The category pointer can be null, and it is compared by content, since equal names need not
    // share an address. Messages that do not match are dropped while this handler is installed.
    if (type == QtWarningMsg && context.category && QByteArray(context.category) == "platform.calendar")
        calendarWarnings().push_back(message);
}

// A rule that can only be walked step by step, with a COUNT that takes decades to reach the window, next
// to a plain one of the same reach: the plain one still counts, the other is given up with one log line.
TEST_F(EventStoreFolder, GivesUpOnRulesThatCannotBeWalkedAndSaysSo)
{
    // BYSECOND=0 makes both walked rules fire once a minute, which is about 12.7 million
    // occurrences between 2000 and the window, well below their COUNT. They would have a hit at
    // 10:00:00 if they were walked to the end, so their absence shows that they were given up. The
    // plain rule fires every 30 seconds and gives 10:00:00 and 10:00:30; its next hit, 10:01:00,
    // is the window's end and stays out.
    writeCalendar(path("hostile.ics"),
                  "BEGIN:VEVENT\r\nUID:walked\r\nDTSTART:20000101T000000Z\r\nDURATION:PT1S\r\n"
                  "RRULE:FREQ=SECONDLY;BYSECOND=0;COUNT=2000000000\r\nEND:VEVENT\r\n"
                  "BEGIN:VEVENT\r\nUID:walked-too\r\nDTSTART:20000101T000000Z\r\nDURATION:PT1S\r\n"
                  "RRULE:FREQ=MINUTELY;BYSECOND=0;COUNT=2000000000\r\nEND:VEVENT\r\n"
                  "BEGIN:VEVENT\r\nUID:plain\r\nDTSTART:20000101T000000Z\r\nDURATION:PT1S\r\n"
                  "RRULE:FREQ=SECONDLY;INTERVAL=30;COUNT=2000000000\r\nEND:VEVENT\r\n");
    const EventStore eventStore = store();

    calendarWarnings().clear();
    const QtMessageHandler previous = qInstallMessageHandler(keepCalendarWarnings);
    const QList<Event> events = eventStore.events({at("2024-03-04T10:00:00Z"), at("2024-03-04T10:01:00Z")},
                                                  eventStore.calendars());
    // Put back before the checks, because a failed ASSERT returns at once and would leave this
    // handler in place for later tests.
    qInstallMessageHandler(previous);

    ASSERT_EQ(events.size(), 2);
    EXPECT_EQ(events[0].startDate, at("2024-03-04T10:00:00Z"));
    EXPECT_EQ(events[1].startDate, at("2024-03-04T10:00:30Z"));
    // Two rules are given up but only one line is logged, with their number in it, so a file full
    // of such rules cannot flood the log.
    ASSERT_EQ(calendarWarnings().size(), 1u);
    EXPECT_TRUE(calendarWarnings()[0].contains(QStringLiteral("2 recurring"))) << calendarWarnings()[0].toStdString();
    // Also matches "walked-too", so the message may name either of the two events.
    EXPECT_TRUE(calendarWarnings()[0].contains(QStringLiteral("walked"))) << calendarWarnings()[0].toStdString();
}

// A folder that does not exist gives an empty list, the same answer as a folder without calendars.
TEST_F(EventStoreFolder, AnswersNothingForAMissingFolder)
{
    const EventStore eventStore({{path("missing")}, path("access.json"), {}});
    EXPECT_TRUE(eventStore.calendars().isEmpty());
}

} // namespace
} // namespace Platform
