/*
 * Checks the busy time SystemCalendar reads from folders of iCalendar files through
 * Platform::EventStore. The CalendarFolder tests write small files to a temporary directory and
 * cover access, the choice of calendars and which events count. The BusyOracle tests compare
 * results for the shared test data with those of a Python script built on another iCalendar
 * library. The ExportedFile tests write one file per row, read it under two configured zones and
 * compare it with times spelled out in the table, and with the script too where the row allows it.
 * In all of them access must be stored as authorized before busy time can be expected.
 */
#include "HalvornSystem/SystemCalendar.h"

#include "SystemTestSupport.h"

#include "TestSupport/Oracle.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace Halvorn {
namespace {

using Platform::AuthorizationStatus;

// Gives each test its own calendars folder and decision file, with full access already stored.
// Tests that need another status overwrite it with setStatus.
class CalendarFolder : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_root.isValid());
        ASSERT_TRUE(QDir().mkpath(folder()));
        setStatus(AuthorizationStatus::authorized);
    }

    QString folder() const { return m_root.filePath(QStringLiteral("calendars")); }
    Platform::EventStore::Configuration configuration() const
    {
        // The zone applies to times that name none themselves. The timed events written by this
        // fixture's tests are in UTC, so their expected values do not depend on it.
        return {{folder()}, m_root.filePath(QStringLiteral("calendar-access.json")), QStringLiteral("Europe/Berlin")};
    }
    // Makes a new store at each call. A test that wants to see one object react to a change has to
    // keep the returned object.
    SystemCalendar calendar() const { return SystemCalendar(Platform::EventStore(configuration())); }

    // A fatal assertion returns from this helper and not from the calling test, which goes on with
    // the failure recorded.
    void setStatus(AuthorizationStatus status) const
    {
        ASSERT_FALSE(Platform::AuthorizationStore(configuration().authorizationFile).setStatus(status).has_value());
    }

    // The pieces are joined as they are, so header and events must each be empty or end in CRLF,
    // or the next property would run into the last one. The file is flushed and closed when it
    // goes out of scope, which is why a test can read the folder right after the call.
    void write(const char* name, const char* header, const char* events) const
    {
        QFile file(QDir(folder()).filePath(QString::fromLatin1(name)));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QByteArray("BEGIN:VCALENDAR\r\nVERSION:2.0\r\n") + header + events + "END:VCALENDAR\r\n");
    }

    // Two calendars: "home" with one busy event at 09:00-10:00 UTC, "work" with one at 14:00-15:00 UTC.
    void writeTwoCalendars() const
    {
        write("home.ics", "X-WR-CALNAME:Home\r\nX-WR-RELCALID:home\r\n",
              "BEGIN:VEVENT\r\nUID:h\r\nDTSTART:20240304T090000Z\r\nDTEND:20240304T100000Z\r\nEND:VEVENT\r\n");
        write("work.ics", "X-WR-CALNAME:Work\r\nX-WR-RELCALID:work\r\n",
              "BEGIN:VEVENT\r\nUID:w\r\nDTSTART:20240304T140000Z\r\nDTEND:20240304T150000Z\r\nEND:VEVENT\r\n");
    }

    // One whole day in UTC, wide enough to hold both events of writeTwoCalendars.
    static DateInterval day() { return span("2024-03-04T00:00:00Z", "2024-03-05T00:00:00Z"); }

    QTemporaryDir m_root;
};

TEST_F(CalendarFolder, ListsTheCalendarsWithFullAccessOnly)
{
    writeTwoCalendars();
    // The identifier comes from X-WR-RELCALID and the title from X-WR-CALNAME. The lists are
    // compared in order, so home must come before work.
    const QList<CalendarInfo> expected{{QStringLiteral("home"), QStringLiteral("Home")},
                                       {QStringLiteral("work"), QStringLiteral("Work")}};
    EXPECT_EQ(calendar().calendars(), expected);

    // Write-only is among the statuses that must give nothing: being allowed to add events does
    // not allow reading them. No error is reported either; both lists are simply empty.
    for (const AuthorizationStatus status : {AuthorizationStatus::notDetermined, AuthorizationStatus::restricted,
                                             AuthorizationStatus::denied, AuthorizationStatus::writeOnly}) {
        setStatus(status);
        EXPECT_TRUE(calendar().calendars().isEmpty()) << static_cast<int>(status);
        EXPECT_TRUE(calendar().busy(day(), std::nullopt).isEmpty()) << static_cast<int>(status);
    }
}

TEST_F(CalendarFolder, StartsAnsweringOnceAccessIsGranted)
{
    writeTwoCalendars();
    setStatus(AuthorizationStatus::denied);
    // Created while access is denied and used again after the grant, so the status has to be
    // looked up at each call and not remembered from construction.
    const SystemCalendar source = calendar();
    EXPECT_TRUE(source.busy(day(), std::nullopt).isEmpty());
    setStatus(AuthorizationStatus::authorized);
    EXPECT_EQ(source.busy(day(), std::nullopt).size(), 2);
}

TEST_F(CalendarFolder, CountsOnlyTheChosenCalendars)
{
    writeTwoCalendars();
    const SystemCalendar source = calendar();
    const DateInterval home = span("2024-03-04T09:00:00Z", "2024-03-04T10:00:00Z");
    const DateInterval work = span("2024-03-04T14:00:00Z", "2024-03-04T15:00:00Z");
    EXPECT_EQ(source.busy(day(), std::nullopt), (QList<DateInterval>{home, work}));
    EXPECT_EQ(source.busy(day(), QSet<QString>{QStringLiteral("work")}), QList<DateInterval>{work});
    // An empty set means that no calendar was chosen, whereas nullopt means all of them; mixing up
    // the two would count every calendar for somebody who chose none. An unknown identifier also
    // gives nothing and does not fall back to the full list.
    EXPECT_TRUE(source.busy(day(), QSet<QString>{}).isEmpty());
    EXPECT_TRUE(source.busy(day(), QSet<QString>{QStringLiteral("gone")}).isEmpty());
}

TEST_F(CalendarFolder, LeavesOutAllDayAndFreeTimeAndKeepsEventsWhole)
{
    // The all-day and the transparent event drop out, while the tentative one counts. The early
    // event starts an hour before the window and keeps its 08:00 start instead of being cut to
    // 09:00. Events a and b touch at 11:00 and become 10:30-11:30. The backwards event ends at
    // 13:30, before its start at 14:00, and counts as a zero-length interval at 14:00.
    write("mixed.ics", "",
          "BEGIN:VEVENT\r\nUID:allday\r\nDTSTART;VALUE=DATE:20240304\r\nEND:VEVENT\r\n"
          "BEGIN:VEVENT\r\nUID:free\r\nDTSTART:20240304T120000Z\r\nDTEND:20240304T130000Z\r\nTRANSP:TRANSPARENT\r\n"
          "END:VEVENT\r\n"
          "BEGIN:VEVENT\r\nUID:tentative\r\nDTSTART:20240304T160000Z\r\nDTEND:20240304T170000Z\r\n"
          "STATUS:TENTATIVE\r\nEND:VEVENT\r\n"
          "BEGIN:VEVENT\r\nUID:early\r\nDTSTART:20240304T080000Z\r\nDTEND:20240304T100000Z\r\nEND:VEVENT\r\n"
          "BEGIN:VEVENT\r\nUID:a\r\nDTSTART:20240304T103000Z\r\nDTEND:20240304T110000Z\r\nEND:VEVENT\r\n"
          "BEGIN:VEVENT\r\nUID:b\r\nDTSTART:20240304T110000Z\r\nDTEND:20240304T113000Z\r\nEND:VEVENT\r\n"
          "BEGIN:VEVENT\r\nUID:backwards\r\nDTSTART:20240304T140000Z\r\nDTEND:20240304T133000Z\r\nEND:VEVENT\r\n");
    EXPECT_EQ(calendar().busy(span("2024-03-04T09:00:00Z", "2024-03-04T18:00:00Z"), std::nullopt),
              (QList<DateInterval>{span("2024-03-04T08:00:00Z", "2024-03-04T10:00:00Z"),
                                   span("2024-03-04T10:30:00Z", "2024-03-04T11:30:00Z"),
                                   span("2024-03-04T14:00:00Z", "2024-03-04T14:00:00Z"),
                                   span("2024-03-04T16:00:00Z", "2024-03-04T17:00:00Z")}));
}

// Busy time of the same files as another iCalendar reader sees it: recurrences expanded, then
// cancelled, transparent and all-day events left out, each kept whole, and the rest merged.
const char* const recurringOracle = R"(
import datetime, json, sys, zoneinfo
import icalendar, recurring_ical_events
local = zoneinfo.ZoneInfo(sys.argv[1])
start = datetime.datetime.fromtimestamp(float(sys.argv[2]), local)
end = datetime.datetime.fromtimestamp(float(sys.argv[3]), local)
def seconds(value):
    if value.tzinfo is None:
        value = value.replace(tzinfo=local)
    return value.timestamp()
intervals = []
for path in sys.argv[4:]:
    calendar = icalendar.Calendar.from_ical(open(path, 'rb').read())
    for event in recurring_ical_events.of(calendar).between(start, end):
        if str(event.get('STATUS', '')).upper() == 'CANCELLED' or str(event.get('TRANSP', '')).upper() == 'TRANSPARENT':
            continue
        begin = event['DTSTART'].dt
        if not isinstance(begin, datetime.datetime):
            continue
        finish = seconds(event['DTEND'].dt)
        intervals.append([seconds(begin), max(finish, seconds(begin))])
merged = []
for interval in sorted(intervals):
    if merged and interval[0] <= merged[-1][1]:
        merged[-1][1] = max(merged[-1][1], interval[1])
    else:
        merged.append(interval)
print(json.dumps(merged))
)";

struct OracleCase {
    const char* name;
    const char* windowStart;
    const char* windowEnd;
    // With nullopt all calendars take part; otherwise the set picks both the files given to the
    // script and the calendars given to busy.
    std::optional<QSet<QString>> calendarIDs;
};

void PrintTo(const OracleCase& testCase, std::ostream* os)
{
    *os << testCase.name;
}

// The other reader's busy time for the files, with floating times in `zone`.
QList<DateInterval> oracleBusy(const char* zone, const DateInterval& window, const QStringList& files)
{
    // The script reads the zone, the window's two ends and then the files, in this order. Format f
    // with no decimals keeps the seconds whole: the default format has six significant digits and
    // would turn 1711321200 into 1.71132e+09, twenty minutes off. The script lifts an end that
    // lies before its start up to the start and merges intervals that touch, so its list can be
    // compared directly with that of busy.
    const TestSupport::ProcessResult oracle = TestSupport::python(
        QString::fromLatin1(recurringOracle),
        QStringList{QString::fromLatin1(zone), QString::number(window.start.secondsSince1970(), 'f', 0),
                    QString::number(window.end.secondsSince1970(), 'f', 0)}
            + files);
    // An EXPECT, because fatal assertions need a function that returns void. After a failed run,
    // output that is not JSON gives an empty list.
    EXPECT_EQ(oracle.exitCode, 0) << oracle.err.toStdString();
    QList<DateInterval> busy;
    // Each pair holds a start and an end in seconds since 1970.
    for (const QJsonValue& pair : QJsonDocument::fromJson(oracle.out).array())
        busy.append({Platform::Date(pair[0].toDouble()), Platform::Date(pair[1].toDouble())});
    return busy;
}

class BusyOracle : public ::testing::TestWithParam<OracleCase> {};

TEST_P(BusyOracle, AgreesWithAnotherReaderOnTheSameFiles)
{
    const OracleCase& testCase = GetParam();
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    // The calendars come from the shared test data, but the decision file lies in the temporary
    // directory, so the run stores no access decision beside the data.
    const Platform::EventStore store({{QStringLiteral(HALVORN_TEST_DATA_DIR "/calendars")},
                                      root.filePath(QStringLiteral("access.json")), QStringLiteral("Europe/Berlin")});
    ASSERT_FALSE(Platform::AuthorizationStore(store.configuration().authorizationFile)
                     .setStatus(AuthorizationStatus::authorized)
                     .has_value());

    // The script knows files and not calendar identifiers, so the choice of calendars is
    // translated here into the source files behind them.
    QStringList files;
    for (const Platform::Calendar& calendar : store.calendars()) {
        if (!testCase.calendarIDs || testCase.calendarIDs->contains(calendar.calendarIdentifier))
            files.append(calendar.sourceFile);
    }
    // Without this check, an identifier missing from the data would leave both sides with nothing
    // and the comparison would pass without testing anything.
    ASSERT_FALSE(files.isEmpty());

    const DateInterval window = span(testCase.windowStart, testCase.windowEnd);
    const QList<DateInterval> expected = oracleBusy("Europe/Berlin", window, files);
    // Guards in the same way against a window in which nothing happens, and stops the test if the
    // script gave no usable output.
    ASSERT_FALSE(expected.isEmpty());

    EXPECT_EQ(SystemCalendar(store).busy(window, testCase.calendarIDs), expected);
}

// The windows mostly run between midnights in Berlin, written in UTC. The first goes from 00:00 on
// 25 March at +01:00 to 00:00 on 1 April at +02:00, so its seven days last 167 hours and not 168.
// The narrow window covers half an hour after midnight on 28 March, and an event that reaches into
// it must be returned whole.
const OracleCase oracleCases[] = {
    {"AWeekAcrossTheClockChange", "2024-03-24T23:00:00Z", "2024-03-31T22:00:00Z", std::nullopt},
    {"OneBusyDay", "2024-03-26T23:00:00Z", "2024-03-27T23:00:00Z", std::nullopt},
    {"ANarrowWindowAtNight", "2024-03-27T23:00:00Z", "2024-03-27T23:30:00Z", std::nullopt},
    {"TheWholeSpring", "2024-02-29T23:00:00Z", "2024-05-31T22:00:00Z", std::nullopt},
    {"OnlyWorkInMarch", "2024-02-29T23:00:00Z", "2024-03-31T22:00:00Z",
     QSet<QString>{QStringLiteral("7C1D6B1E-0A52-4C55-9A0E-2D1D4C1B8A10")}},
    {"AprilAfterTheMovedMeeting", "2024-04-07T22:00:00Z", "2024-04-14T22:00:00Z", std::nullopt},
};

INSTANTIATE_TEST_SUITE_P(Cases, BusyOracle, ::testing::ValuesIn(oracleCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Files as other programs export them, each read under two configured zones so that a time read as
// floating shows. Where the other reader gets a file right, it must agree as well.
struct ExportedFileCase {
    const char* name;
    // Written with bare line feeds, which the test turns into CRLF; a CRLF in the text itself
    // would end up with two carriage returns.
    const char* events;
    const char* windowStart;
    const char* windowEnd;
    // Sorted and merged, as busy returns it. It also holds for the New York run unless newYorkBusy
    // is filled in.
    std::vector<std::pair<const char*, const char*>> utcBusy;
    std::optional<std::vector<std::pair<const char*, const char*>>> newYorkBusy; // when it differs from UTC
    // Rows are filled by position, so one that sets this to false must first give newYorkBusy, as
    // std::nullopt if the zones agree.
    bool otherReaderAgrees = true;
};

void PrintTo(const ExportedFileCase& testCase, std::ostream* os)
{
    *os << testCase.name;
}

// A time with its own zone or a Z must give the same instant in both runs. A floating 10:00 on 4
// March 2024 is 10:00 UTC in the first run and 15:00 UTC in the second, where New York is five
// hours behind. A zone that was silently lost would therefore show in the second run even if the
// first happened to match.
class ExportedFile : public ::testing::TestWithParam<ExportedFileCase> {};

TEST_P(ExportedFile, GivesTheBusyTimeItsAuthorMeant)
{
    const ExportedFileCase& testCase = GetParam();
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    const QString path = root.filePath(QStringLiteral("calendars/exported.ics"));
    ASSERT_TRUE(QDir().mkpath(root.filePath(QStringLiteral("calendars"))));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QByteArray("BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Elsewhere//EN\r\n")
               + QByteArray(testCase.events).replace("\n", "\r\n") + "END:VCALENDAR\r\n");
    // The file object lives until the end of the test, so it has to be closed by hand; otherwise
    // the text could still sit in its buffer when the store and the script read the path.
    file.close();
    const DateInterval window = span(testCase.windowStart, testCase.windowEnd);

    for (const char* zone : {"UTC", "America/New_York"}) {
        SCOPED_TRACE(zone);
        const Platform::EventStore store({{root.filePath(QStringLiteral("calendars"))},
                                          root.filePath(QStringLiteral("access.json")), QString::fromLatin1(zone)});
        ASSERT_FALSE(Platform::AuthorizationStore(store.configuration().authorizationFile)
                         .setStatus(AuthorizationStatus::authorized)
                         .has_value());
        const bool newYork = QByteArray(zone) == "America/New_York";
        QList<DateInterval> expected;
        // Falls back to the UTC list when the row has no list for New York, so a row without
        // floating times states its result once.
        for (const auto& [start, end] : newYork && testCase.newYorkBusy ? *testCase.newYorkBusy : testCase.utcBusy)
            expected.append(span(start, end));

        EXPECT_EQ(SystemCalendar(store).busy(window, std::nullopt), expected);
        // The script is held against the table and not against the result of SystemCalendar, so a
        // failure shows which of the two readers departs from the expected times.
        if (testCase.otherReaderAgrees) {
            EXPECT_EQ(oracleBusy(zone, window, {path}), expected);
        }
    }
}

// Has one change to winter time in October 2018 and one to summer time in March 2019, with no rule
// that repeats them. It therefore describes no change before 28 October 2018.
const char* const shortBerlinBlock = R"(BEGIN:VTIMEZONE
TZID:Europe/Berlin
BEGIN:STANDARD
DTSTART:20181028T030000
TZOFFSETFROM:+0200
TZOFFSETTO:+0100
TZNAME:CET
END:STANDARD
BEGIN:DAYLIGHT
DTSTART:20190331T020000
TZOFFSETFROM:+0100
TZOFFSETTO:+0200
TZNAME:CEST
END:DAYLIGHT
END:VTIMEZONE
)";

// The first event lies in January 2017, before the block's first change, and must still be read in
// winter time: 10:00 at +01:00 is 09:00 UTC. The second falls in the summer time the block does
// describe, so 10:00 at +02:00 is 08:00 UTC. This string must be defined above the strings and the
// table that use it, because objects in one file are initialised in the order of their
// definitions.
const std::string berlinBlockEvents = std::string(shortBerlinBlock) + R"(BEGIN:VEVENT
UID:before-the-block
DTSTART;TZID=Europe/Berlin:20170115T100000
DURATION:PT1H
END:VEVENT
BEGIN:VEVENT
UID:inside-the-block
DTSTART;TZID=Europe/Berlin:20190601T100000
DURATION:PT1H
END:VEVENT
)";

// The same short block under a Windows zone name, with the zone it stands for in X-LIC-LOCATION.
const std::string windowsBlockEvents =
    QByteArray(berlinBlockEvents.c_str())
        .replace("TZID:Europe/Berlin\n", "TZID:W. Europe Standard Time\nX-LIC-LOCATION:Europe/Berlin\n")
        .replace("TZID=Europe/Berlin", "TZID=W. Europe Standard Time")
        .toStdString();

// Every fifth hour from 09:00 gives 09:00, 14:00, 19:00, 00:00, 05:00 and 10:00, of which BYHOUR
// keeps 09:00, 14:00 and 10:00 the next day. In the BYSETPOS row the start at 08:00 does not fit
// the rule and comes on top of COUNT=3, making four intervals. A THISANDFUTURE override from 09:00
// to 14:00 moves the later instances by five hours as well. In the row after it, the single change
// on 5 January wins over the wider one although it stands earlier in the file.
const ExportedFileCase exportedFileCases[] = {
    {"AZoneTheFileDefines",
     "BEGIN:VTIMEZONE\nTZID:My own zone\nBEGIN:STANDARD\nDTSTART:19700101T000000\nTZOFFSETFROM:-0300\n"
     "TZOFFSETTO:-0300\nEND:STANDARD\nEND:VTIMEZONE\n"
     "BEGIN:VEVENT\nUID:own\nDTSTART;TZID=My own zone:20240304T100000\nDURATION:PT1H\nEND:VEVENT\n",
     "2024-03-04T00:00:00Z", "2024-03-05T00:00:00Z", {{"2024-03-04T13:00:00Z", "2024-03-04T14:00:00Z"}}},
    // The other reader takes prefixed names it does not define for floating times (this row and the next).
    {"LibicalsOwnZonePrefix",
     "BEGIN:VEVENT\nUID:p\nDTSTART;TZID=/freeassociation.sourceforge.net/America/New_York:20240304T100000\n"
     "DURATION:PT1H\nEND:VEVENT\n",
     "2024-03-04T00:00:00Z", "2024-03-05T00:00:00Z", {{"2024-03-04T15:00:00Z", "2024-03-04T16:00:00Z"}},
     std::nullopt, false},
    {"AnotherVendorsZonePrefix",
     "BEGIN:VEVENT\nUID:m\nDTSTART;TZID=/mozilla.org/20070129_1/America/New_York:20200115T100000\n"
     "DURATION:PT1H\nEND:VEVENT\n",
     "2020-01-15T00:00:00Z", "2020-01-16T00:00:00Z", {{"2020-01-15T15:00:00Z", "2020-01-15T16:00:00Z"}},
     std::nullopt, false},
    {"AZoneNobodyKnowsIsFloating",
     "BEGIN:VEVENT\nUID:u\nDTSTART;TZID=/vendor.example/1/Nowhere/Special:20240304T100000\nDURATION:PT1H\n"
     "END:VEVENT\n",
     "2024-03-04T00:00:00Z", "2024-03-05T00:00:00Z", {{"2024-03-04T10:00:00Z", "2024-03-04T11:00:00Z"}},
     std::vector<std::pair<const char*, const char*>>{{"2024-03-04T15:00:00Z", "2024-03-04T16:00:00Z"}}},
    {"AZoneBlockThatStartsAfterTheEvent", berlinBlockEvents.c_str(), "2017-01-01T00:00:00Z", "2019-12-31T00:00:00Z",
     {{"2017-01-15T09:00:00Z", "2017-01-15T10:00:00Z"}, {"2019-06-01T08:00:00Z", "2019-06-01T09:00:00Z"}}},
    {"AWindowsNamedBlockThatStartsAfterTheEvent", windowsBlockEvents.c_str(), "2017-01-01T00:00:00Z",
     "2019-12-31T00:00:00Z",
     {{"2017-01-15T09:00:00Z", "2017-01-15T10:00:00Z"}, {"2019-06-01T08:00:00Z", "2019-06-01T09:00:00Z"}}},
    {"OneRevisionWithAMovedInstance",
     "BEGIN:VEVENT\nUID:s\nSEQUENCE:3\nDTSTART:20240101T090000Z\nDURATION:PT1H\nRRULE:FREQ=DAILY;COUNT=3\nEND:VEVENT\n"
     "BEGIN:VEVENT\nUID:s\nRECURRENCE-ID:20240102T090000Z\nDTSTART:20240102T120000Z\nDURATION:PT1H\nEND:VEVENT\n",
     "2024-01-01T00:00:00Z", "2024-01-05T00:00:00Z",
     {{"2024-01-01T09:00:00Z", "2024-01-01T10:00:00Z"},
      {"2024-01-02T12:00:00Z", "2024-01-02T13:00:00Z"},
      {"2024-01-03T09:00:00Z", "2024-01-03T10:00:00Z"}}},
    // The other reader keeps whichever revision comes last in the file and applies every override, also
    // one that names an instance only an older revision had (this row and the next two).
    {"TheNewestOfTwoRevisions",
     "BEGIN:VEVENT\nUID:r\nSEQUENCE:2\nDTSTART:20240101T140000Z\nDURATION:PT1H\nRRULE:FREQ=DAILY;COUNT=3\nEND:VEVENT\n"
     "BEGIN:VEVENT\nUID:r\nSEQUENCE:1\nDTSTART:20240101T090000Z\nDURATION:PT1H\nRRULE:FREQ=DAILY;COUNT=3\nEND:VEVENT\n",
     "2024-01-01T00:00:00Z", "2024-01-05T00:00:00Z",
     {{"2024-01-01T14:00:00Z", "2024-01-01T15:00:00Z"},
      {"2024-01-02T14:00:00Z", "2024-01-02T15:00:00Z"},
      {"2024-01-03T14:00:00Z", "2024-01-03T15:00:00Z"}},
     std::nullopt, false},
    {"TheLaterStampOfTwoRevisions",
     "BEGIN:VEVENT\nUID:r\nDTSTAMP:20231201T000000Z\nLAST-MODIFIED:20231215T000000Z\nDTSTART:20240101T140000Z\n"
     "DURATION:PT1H\nEND:VEVENT\n"
     "BEGIN:VEVENT\nUID:r\nDTSTAMP:20231210T000000Z\nDTSTART:20240101T090000Z\nDURATION:PT1H\nEND:VEVENT\n",
     "2024-01-01T00:00:00Z", "2024-01-02T00:00:00Z", {{"2024-01-01T14:00:00Z", "2024-01-01T15:00:00Z"}},
     std::nullopt, false},
    {"ARevisionKeepsItsOwnExceptionsOnly",
     "BEGIN:VEVENT\nUID:r\nSEQUENCE:1\nDTSTART:20240101T090000Z\nDURATION:PT1H\nRRULE:FREQ=DAILY;COUNT=3\nEND:VEVENT\n"
     "BEGIN:VEVENT\nUID:r\nSEQUENCE:2\nDTSTART:20240101T140000Z\nDURATION:PT1H\nRRULE:FREQ=DAILY;COUNT=3\n"
     "EXDATE:20240102T140000Z\nEND:VEVENT\n"
     "BEGIN:VEVENT\nUID:r\nRECURRENCE-ID:20240103T090000Z\nDTSTART:20240103T200000Z\nDURATION:PT1H\nEND:VEVENT\n"
     "BEGIN:VEVENT\nUID:r\nRECURRENCE-ID:20240103T140000Z\nDTSTART:20240103T160000Z\nDURATION:PT1H\nEND:VEVENT\n",
     "2024-01-01T00:00:00Z", "2024-01-05T00:00:00Z",
     {{"2024-01-01T14:00:00Z", "2024-01-01T15:00:00Z"}, {"2024-01-03T16:00:00Z", "2024-01-03T17:00:00Z"}},
     std::nullopt, false},
    // The other reader moves only the one instance a RANGE=THISANDFUTURE override names (this row and
    // the next).
    {"ThisAndLaterInstances",
     "BEGIN:VEVENT\nUID:t\nDTSTART:20240101T090000Z\nDURATION:PT1H\nRRULE:FREQ=DAILY;COUNT=5\nEND:VEVENT\n"
     "BEGIN:VEVENT\nUID:t\nRECURRENCE-ID;RANGE=THISANDFUTURE:20240103T090000Z\nDTSTART:20240103T140000Z\n"
     "DURATION:PT1H\nEND:VEVENT\n",
     "2024-01-01T00:00:00Z", "2024-01-07T00:00:00Z",
     {{"2024-01-01T09:00:00Z", "2024-01-01T10:00:00Z"},
      {"2024-01-02T09:00:00Z", "2024-01-02T10:00:00Z"},
      {"2024-01-03T14:00:00Z", "2024-01-03T15:00:00Z"},
      {"2024-01-04T14:00:00Z", "2024-01-04T15:00:00Z"},
      {"2024-01-05T14:00:00Z", "2024-01-05T15:00:00Z"}},
     std::nullopt, false},
    {"ThisAndLaterWithNewLengthAndALaterSingleChange",
     "BEGIN:VEVENT\nUID:t\nDTSTART:20240101T090000Z\nDURATION:PT1H\nRRULE:FREQ=DAILY;COUNT=5\nEND:VEVENT\n"
     "BEGIN:VEVENT\nUID:t\nRECURRENCE-ID:20240105T090000Z\nDTSTART:20240105T180000Z\nDURATION:PT30M\nEND:VEVENT\n"
     "BEGIN:VEVENT\nUID:t\nRECURRENCE-ID;RANGE=THISANDFUTURE:20240103T090000Z\nDTSTART:20240103T070000Z\n"
     "DURATION:PT2H\nEND:VEVENT\n",
     "2024-01-03T00:00:00Z", "2024-01-07T00:00:00Z",
     {{"2024-01-03T07:00:00Z", "2024-01-03T09:00:00Z"},
      {"2024-01-04T07:00:00Z", "2024-01-04T09:00:00Z"},
      {"2024-01-05T18:00:00Z", "2024-01-05T18:30:00Z"}},
     std::nullopt, false},
    {"HourlyRuleLimitedToSomeHours",
     "BEGIN:VEVENT\nUID:h\nDTSTART:20240101T090000Z\nDURATION:PT30M\n"
     "RRULE:FREQ=HOURLY;INTERVAL=5;BYHOUR=9,10,14;COUNT=6\nEND:VEVENT\n",
     "2024-01-01T00:00:00Z", "2024-01-10T00:00:00Z",
     {{"2024-01-01T09:00:00Z", "2024-01-01T09:30:00Z"},
      {"2024-01-01T14:00:00Z", "2024-01-01T14:30:00Z"},
      {"2024-01-02T10:00:00Z", "2024-01-02T10:30:00Z"},
      {"2024-01-06T09:00:00Z", "2024-01-06T09:30:00Z"},
      {"2024-01-06T14:00:00Z", "2024-01-06T14:30:00Z"},
      {"2024-01-07T10:00:00Z", "2024-01-07T10:30:00Z"}}},
    {"FloatingHourlyRuleWithHours",
     "BEGIN:VEVENT\nUID:h\nDTSTART:20240101T090000\nDURATION:PT30M\nRRULE:FREQ=HOURLY;BYHOUR=9,10;COUNT=3\nEND:VEVENT\n",
     "2024-01-01T00:00:00Z", "2024-01-04T00:00:00Z",
     {{"2024-01-01T09:00:00Z", "2024-01-01T09:30:00Z"},
      {"2024-01-01T10:00:00Z", "2024-01-01T10:30:00Z"},
      {"2024-01-02T09:00:00Z", "2024-01-02T09:30:00Z"}},
     std::vector<std::pair<const char*, const char*>>{{"2024-01-01T14:00:00Z", "2024-01-01T14:30:00Z"},
                                                      {"2024-01-01T15:00:00Z", "2024-01-01T15:30:00Z"},
                                                      {"2024-01-02T14:00:00Z", "2024-01-02T14:30:00Z"}}},
    {"MinutelyRuleOnSomeDaysAndHours",
     "BEGIN:VEVENT\nUID:m\nDTSTART:20240101T090000Z\nDURATION:PT10M\n"
     "RRULE:FREQ=MINUTELY;INTERVAL=25;BYDAY=MO,WE;BYHOUR=9,10;UNTIL=20240104T000000Z\nEND:VEVENT\n",
     "2024-01-01T00:00:00Z", "2024-01-08T00:00:00Z",
     {{"2024-01-01T09:00:00Z", "2024-01-01T09:10:00Z"},
      {"2024-01-01T09:25:00Z", "2024-01-01T09:35:00Z"},
      {"2024-01-01T09:50:00Z", "2024-01-01T10:00:00Z"},
      {"2024-01-01T10:15:00Z", "2024-01-01T10:25:00Z"},
      {"2024-01-01T10:40:00Z", "2024-01-01T10:50:00Z"},
      {"2024-01-03T09:20:00Z", "2024-01-03T09:30:00Z"},
      {"2024-01-03T09:45:00Z", "2024-01-03T09:55:00Z"},
      {"2024-01-03T10:10:00Z", "2024-01-03T10:20:00Z"},
      {"2024-01-03T10:35:00Z", "2024-01-03T10:45:00Z"}}},
    {"HourlyRuleTakingTheLastMinuteOfEachHour",
     "BEGIN:VEVENT\nUID:s\nDTSTART:20240102T080000Z\nDURATION:PT5M\n"
     "RRULE:FREQ=HOURLY;INTERVAL=2;BYMINUTE=0,20,40;BYSETPOS=-1;COUNT=3\nEND:VEVENT\n",
     "2024-01-02T00:00:00Z", "2024-01-03T00:00:00Z",
     {{"2024-01-02T08:00:00Z", "2024-01-02T08:05:00Z"},
      {"2024-01-02T08:40:00Z", "2024-01-02T08:45:00Z"},
      {"2024-01-02T10:40:00Z", "2024-01-02T10:45:00Z"},
      {"2024-01-02T12:40:00Z", "2024-01-02T12:45:00Z"}}},
};

// ValuesIn copies the rows, but their events fields still point into berlinBlockEvents and
// windowsBlockEvents in two cases. Those strings must stay static and unchanged for as long as the
// tests run.
INSTANTIATE_TEST_SUITE_P(Cases, ExportedFile, ::testing::ValuesIn(exportedFileCases),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace Halvorn
