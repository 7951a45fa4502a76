/*
 * Builds the demo's sample world in a temporary folder at a fixed Berlin time and checks what
 * comes out. The message database and the mail files are read back through sqlite and Python, so a
 * mistake in writing them cannot be hidden by a matching one in the program's own reader.
 * Contacts, calendar and job client are asked directly through the world that build() returns. One
 * test starts an AppModel instead, since removing the folder is tied to the model's end.
 */
#include <HalvornFixtures/ChatDBBuilder.h>
#include <HalvornFixtures/FakeCalendar.h>
#include <HalvornFixtures/FakeContacts.h>
#include <HalvornFixtures/FakeJobClient.h>
#include <HalvornMacUI/model/AppModel.h>
#include <HalvornMacUI/model/DemoEnvironment.h>
#include <HalvornModel/DemoData.h>
#include <HalvornSystem/HandleKey.h>
#include <TestSupport/Coro.h>
#include <TestSupport/Oracle.h>

#include <QCoreApplication>
#include <QDateTime>
#include <QEventLoop>
#include <QFileInfo>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTimeZone>
#include <QUuid>
#include <gtest/gtest.h>


using namespace Halvorn;
using Platform::Date;

namespace {

const QTimeZone demoBerlin("Europe/Berlin");

// Takes wall-clock time in Berlin and lets the zone find the offset. 20 March 2026, 14:00 is still
// winter time there, UTC+1, and gives 13:00 UTC.
Date demoBerlinTime(int year, int month, int day, int hour, int minute)
{
    return Date(QDateTime(QDate(year, month, day), QTime(hour, minute), demoBerlin).toSecsSinceEpoch());
}

class DemoEnvironmentTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(temp.isValid()); }
    QTemporaryDir temp;
    const Date now = demoBerlinTime(2026, 3, 20, 14, 0);
};

TEST_F(DemoEnvironmentTest, WritesTheChatsAndMailThatIndependentToolsRead)
{
    const DemoEnvironment world = DemoEnvironment::build(now, demoBerlin, temp.path());
    const QString name = QFileInfo(world.home).fileName();
    ASSERT_TRUE(name.startsWith(QStringLiteral("HalvornDemo-")));
    // The prefix is 12 characters long, so mid(12) leaves what follows it. fromString() gives a
    // null id for text that is no UUID, which makes this a check of the format.
    EXPECT_FALSE(QUuid::fromString(QStringView(name).mid(12)).isNull());
    EXPECT_EQ(QFileInfo(world.home).absolutePath(), QDir(temp.path()).absolutePath());

    const QString chat = world.messages.dbPath;
    EXPECT_EQ(TestSupport::sqliteOutput(chat, QStringLiteral("SELECT count(*) FROM chat;")), QStringLiteral("4"));
    EXPECT_EQ(TestSupport::sqliteOutput(chat, QStringLiteral("SELECT count(*) FROM message;")), QStringLiteral("5"));
    // In SQL, joining NULL with || gives NULL, so without ifnull() a chat with no display name
    // would lose its guid from the output as well.
    EXPECT_EQ(TestSupport::sqliteOutput(chat, QStringLiteral("SELECT guid || '|' || ifnull(display_name, '') FROM chat "
                                                             "ORDER BY ROWID;")),
              QStringLiteral("iMessage;-;+15550102|\niMessage;-;+15550101|\niMessage;-;+15550103|\n"
                             "iMessage;+;chat-demo-family|Family"));
    // Nothing is held back in the write-ahead log: a second reader sees every row in the main file.
    EXPECT_EQ(TestSupport::sqliteOutput(chat, QStringLiteral("SELECT text FROM message WHERE is_from_me = 1;")),
              DemoData::Cast::contractQuote.toString());
    // The newest item is chat 3's message, half an hour old.
    const qint64 newest = TestSupport::sqliteOutput(chat, QStringLiteral("SELECT max(date) FROM message;")).toLongLong();
    // The dates are nanoseconds from the reference date. Dividing by 1e9 and adding the offset
    // gives Unix seconds, expected 1800 before now, at 13:30 in Berlin.
    EXPECT_NEAR(newest / 1e9 + Date::referenceDateOffset, now.secondsSince1970() - 1800, 1);

    EXPECT_EQ(TestSupport::sqliteOutput(world.mail.indexPath, QStringLiteral("SELECT count(*) FROM messages;")),
              QStringLiteral("3"));
    // The first line of an .emlx file gives the message's length in bytes. The script reads just
    // that many, so a wrong count cuts the message short or pulls in what follows it. get_body()
    // needs the default policy; the parser's older message class lacks it.
    const auto mail = TestSupport::python(QStringLiteral(R"(
import email, email.policy, glob, os, sys
root = sys.argv[1]
for path in sorted(glob.glob(os.path.join(root, '**', '*.emlx'), recursive=True)):
    with open(path, 'rb') as f:
        size = int(f.readline())
        message = email.message_from_bytes(f.read(size), policy=email.policy.default)
    body = message.get_body(preferencelist=('plain',)).get_content().strip()
    print(os.path.basename(path), '|', message['Subject'], '|', message['From'], '|', body)
)"),
                                              {world.mail.mailRoot});
    ASSERT_EQ(mail.exitCode, 0) << mail.err.toStdString();
    const QStringList lines = QString::fromUtf8(mail.out).trimmed().split(QLatin1Char('\n'));
    // The checks below index the list, so a wrong count has to stop the test. A line break inside
    // a body would raise the count too.
    ASSERT_EQ(lines.size(), 3) << mail.out.toStdString();
    EXPECT_TRUE(lines[0].startsWith(QStringLiteral("1.emlx | Site photos | Felix Brandt <"))) << lines[0].toStdString();
    EXPECT_TRUE(lines[0].endsWith(QStringLiteral("mentioned. Thanks, Felix"))) << lines[0].toStdString();
    EXPECT_TRUE(lines[1].startsWith(QStringLiteral("2.emlx | Invoice 2041 | Harbor Lane Supplies <")));
    EXPECT_TRUE(lines[2].endsWith(QStringLiteral("workshop? Thanks, Jordan"))) << lines[2].toStdString();
}

// The sample folder is the demo's alone: it goes when the demo ends, so that demo starts leave nothing
// behind (one a killed demo left is removed a day later by the next start).
TEST_F(DemoEnvironmentTest, TheDemosEndRemovesItsSampleFolder)
{
    AppModel::Options options;
    options.startDate = now;
    options.demoTemporaryFolder = temp.path();
    auto model = std::make_unique<AppModel>(AppModel::DemoSetup{}, nullptr, options);
    while (model->mailDownloadReadingInFlight())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    ASSERT_NE(model->demo(), nullptr);
    const QString home = model->demo()->home;
    ASSERT_TRUE(QFileInfo(home).isDir());
    // Finding exactly one folder here shows that the pattern matches, so the empty list at the end
    // means removal and not a pattern that finds nothing.
    ASSERT_EQ(QDir(temp.path()).entryList({DemoEnvironment::folderPrefix() + QStringLiteral("*")}, QDir::Dirs).size(), 1);
    model.reset();
    EXPECT_FALSE(QFileInfo::exists(home));
    EXPECT_TRUE(QDir(temp.path()).entryList({DemoEnvironment::folderPrefix() + QStringLiteral("*")}, QDir::Dirs).isEmpty());
}

TEST_F(DemoEnvironmentTest, TheWorldsPeopleAreTheSamplesPeople)
{
    const DemoEnvironment world = DemoEnvironment::build(now, demoBerlin, temp.path());
    using namespace DemoData::Cast;
    // The first three numbers are those of the one-to-one chats in the message database, so these
    // names belong to the people who write there.
    EXPECT_EQ(world.contacts->name(handleKey(QStringLiteral("+15550102"))), client.toString()) << "the contract";
    EXPECT_EQ(world.contacts->name(handleKey(QStringLiteral("+15550101"))), clientContact.toString()) << "the quote";
    EXPECT_EQ(world.contacts->name(handleKey(QStringLiteral("+15550103"))), reviewColleague.toString());
    EXPECT_EQ(world.contacts->name(handleKey(QStringLiteral("+15550104"))), familyMemberFirstName.toString());
}

TEST_F(DemoEnvironmentTest, TheClientHoldsTwoHundredRoundsAndThenRunsDry)
{
    const DemoEnvironment world = DemoEnvironment::build(now, demoBerlin, temp.path());
    EXPECT_EQ(TestSupport::waitFor(world.client->me()).analyticsID, QStringLiteral("demo"));
    // Each round uses up one triage answer and one plan answer, and the loop's length follows the
    // constant. The call to me() takes nothing from either supply.
    for (int round = 0; round < DemoEnvironment::triageAndPlanRounds; ++round) {
        const TriageResponse triage = TestSupport::waitFor(world.client->triage(TriageRequest{}));
        EXPECT_TRUE(triage.items.empty());
        EXPECT_EQ(triage.usage.model, QStringLiteral("demo"));
        EXPECT_TRUE(TestSupport::waitFor(world.client->plan(PlanRequest{})).planSlots.empty());
    }
    EXPECT_THROW(TestSupport::waitFor(world.client->triage(TriageRequest{})), JobError);
    EXPECT_THROW(TestSupport::waitFor(world.client->plan(PlanRequest{})), JobError);
}

struct DemoDayCase {
    const char* name;
    int month;
    int day;
};

class DemoCalendarTest : public ::testing::TestWithParam<DemoDayCase> {};

TEST_P(DemoCalendarTest, ThreeBusyEventsOnTheStartDayEvenLateAtNight)
{
    QTemporaryDir temp;
    const Date lateEvening = demoBerlinTime(2026, GetParam().month, GetParam().day, 23, 0);
    const DemoEnvironment world = DemoEnvironment::build(lateEvening, demoBerlin, temp.path());
    const QList<FakeEvent>& events = world.calendar->events();
    ASSERT_EQ(events.size(), 3);
    // Local times, which must hold on the days the clocks change too. On 29 March midnight plus
    // nine hours is 10:00 in Berlin, and on 25 October it is 08:00, so starts made by adding
    // seconds to midnight would fail here.
    const std::pair<int, int> starts[] = {{9, 0}, {12, 30}, {15, 0}};
    const std::pair<int, int> ends[] = {{10, 0}, {13, 30}, {16, 30}};
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(events[i].calendarID, QStringLiteral("demo-work"));
        EXPECT_FALSE(events[i].isAllDay);
        EXPECT_FALSE(events[i].isFree);
        EXPECT_EQ(events[i].interval.start,
                  demoBerlinTime(2026, GetParam().month, GetParam().day, starts[i].first, starts[i].second));
        EXPECT_EQ(events[i].interval.end, demoBerlinTime(2026, GetParam().month, GetParam().day, ends[i].first, ends[i].second));
        // At 23:00 even the last event, ending at 16:30, is over. The events must still lie on
        // that day and not move to the next.
        EXPECT_LT(events[i].interval.end, lateEvening);
    }
    ASSERT_EQ(world.calendar->calendars().size(), 2);
    EXPECT_EQ(world.calendar->calendars()[0].title, QStringLiteral("Home"));
    EXPECT_EQ(world.calendar->calendars()[1].id, QStringLiteral("demo-work"));
}

INSTANTIATE_TEST_SUITE_P(Days, DemoCalendarTest,
                         ::testing::Values(DemoDayCase{"springForward", 3, 29}, DemoDayCase{"fallBack", 10, 25},
                                           DemoDayCase{"plainDay", 6, 10}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
