#include "HalvornSystem/SystemCalendar.h"

#include "SystemTestSupport.h"

#include "TestSupport/Oracle.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace Halvorn {
namespace {

using Platform::AuthorizationStatus;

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
        return {{folder()}, m_root.filePath(QStringLiteral("calendar-access.json")), QStringLiteral("Europe/Berlin")};
    }
    SystemCalendar calendar() const { return SystemCalendar(Platform::EventStore(configuration())); }

    void setStatus(AuthorizationStatus status) const
    {
        ASSERT_FALSE(Platform::AuthorizationStore(configuration().authorizationFile).setStatus(status).has_value());
    }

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

    static DateInterval day() { return span("2024-03-04T00:00:00Z", "2024-03-05T00:00:00Z"); }

    QTemporaryDir m_root;
};

TEST_F(CalendarFolder, ListsTheCalendarsWithFullAccessOnly)
{
    writeTwoCalendars();
    const QList<CalendarInfo> expected{{QStringLiteral("home"), QStringLiteral("Home")},
                                       {QStringLiteral("work"), QStringLiteral("Work")}};
    EXPECT_EQ(calendar().calendars(), expected);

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
    EXPECT_TRUE(source.busy(day(), QSet<QString>{}).isEmpty());
    EXPECT_TRUE(source.busy(day(), QSet<QString>{QStringLiteral("gone")}).isEmpty());
}

TEST_F(CalendarFolder, LeavesOutAllDayAndFreeTimeAndKeepsEventsWhole)
{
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
    std::optional<QSet<QString>> calendarIDs;
};

void PrintTo(const OracleCase& testCase, std::ostream* os)
{
    *os << testCase.name;
}

class BusyOracle : public ::testing::TestWithParam<OracleCase> {};

TEST_P(BusyOracle, AgreesWithAnotherReaderOnTheSameFiles)
{
    const OracleCase& testCase = GetParam();
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    const Platform::EventStore store({{QStringLiteral(HALVORN_TEST_DATA_DIR "/calendars")},
                                      root.filePath(QStringLiteral("access.json")), QStringLiteral("Europe/Berlin")});
    ASSERT_FALSE(Platform::AuthorizationStore(store.configuration().authorizationFile)
                     .setStatus(AuthorizationStatus::authorized)
                     .has_value());

    QStringList files;
    for (const Platform::Calendar& calendar : store.calendars()) {
        if (!testCase.calendarIDs || testCase.calendarIDs->contains(calendar.calendarIdentifier))
            files.append(calendar.sourceFile);
    }
    ASSERT_FALSE(files.isEmpty());

    const DateInterval window = span(testCase.windowStart, testCase.windowEnd);
    const TestSupport::ProcessResult oracle = TestSupport::python(
        QString::fromLatin1(recurringOracle),
        QStringList{QStringLiteral("Europe/Berlin"), QString::number(window.start.secondsSince1970(), 'f', 0),
                    QString::number(window.end.secondsSince1970(), 'f', 0)}
            + files);
    ASSERT_EQ(oracle.exitCode, 0) << oracle.err.toStdString();
    QList<DateInterval> expected;
    for (const QJsonValue& pair : QJsonDocument::fromJson(oracle.out).array())
        expected.append({Platform::Date(pair[0].toDouble()), Platform::Date(pair[1].toDouble())});
    ASSERT_FALSE(expected.isEmpty());

    EXPECT_EQ(SystemCalendar(store).busy(window, testCase.calendarIDs), expected);
}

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

} // namespace
} // namespace Halvorn
