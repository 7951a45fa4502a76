/*
 * Runs PlanRunner through the real HTTP client against a local test server, so that the JSON sent
 * and the handling of the answer are checked together. The parameterized test plans days of 23, 24
 * and 25 hours and compares the window, the busy times and the stored slots with wall times from
 * an independent zone source. The fixture tests cover failures that do or don't back off, and
 * changes made to the store while a request is out; for those the server's handler makes the
 * change just before it answers.
 */
#include <HalvornEngine/DayPlanFitting.h>
#include <HalvornEngine/PlanRunner.h>
#include <HalvornJobs/HTTPJobClient.h>
#include <HalvornJobs/MemoryTokenStore.h>
#include <HalvornJobs/WireCoding.h>
#include <HalvornModel/CalendarDay.h>
#include <HalvornModel/PlanSlot.h>
#include <HalvornModel/StoreMeta.h>

#include "EngineTesting.h"
#include "PlanTesting.h"

#include <TestSupport/Coro.h>
#include <TestSupport/HttpServer.h>
#include <TestSupport/ZoneOracle.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <gtest/gtest.h>

namespace {

using namespace Halvorn;
using PlanTesting::PlanWorld;
using PlanTesting::utc;
using Platform::Date;
using TestSupport::HttpResponse;
using TestSupport::HttpServer;

// UTC text to the whole second, the form the request body uses, so instants can be compared as
// strings whatever the zone under test.
QString iso(Date date)
{
    return date.toQDateTime().toUTC().toString(Qt::ISODate);
}

// The members are built in this order because the client needs the server's address and a pointer
// to the network manager.
struct HttpPlan {
    HttpServer server;
    QNetworkAccessManager session;
    HTTPJobClient client{server.url(QStringLiteral("/")), std::make_shared<MemoryTokenStore>(QStringLiteral("token")),
                         QStringLiteral("1.0.0"), &session};
};

struct DstCase {
    const char* name;
    const char* zone;
    QDate day;
    QTime now;
    // Minutes on the wall clock since midnight, not elapsed time: {60, 1440} means from 01:00 to
    // the next midnight, even on a day of 23 or 25 hours.
    DayHours hours;
    QTime from; // the window's expected start on that day; it ends at the next midnight
    double dayLength; // hours from the first instant of the day to the next midnight
};

void PrintTo(const DstCase& c, std::ostream* os)
{
    *os << c.name;
}

class PlanAcrossClockChanges : public ::testing::TestWithParam<DstCase> {};

// In Berlin the clock changes after the window has begun, so only its length differs. In São Paulo
// that day starts at 01:00 because midnight is skipped, so working hours from 0 must still give a
// window from 01:00. The ordinary Monday is the control.
INSTANTIATE_TEST_SUITE_P(
    Days, PlanAcrossClockChanges,
    ::testing::Values(DstCase{"BerlinSpringForward", "Europe/Berlin", {2025, 3, 30}, {0, 30}, {60, 1440}, {1, 0}, 23},
                      DstCase{"BerlinFallBack", "Europe/Berlin", {2025, 10, 26}, {0, 30}, {60, 1440}, {1, 0}, 25},
                      DstCase{"SaoPauloWithoutMidnight", "America/Sao_Paulo", {2018, 11, 4}, {1, 0}, {0, 1440}, {1, 0},
                              23},
                      DstCase{"BerlinOrdinaryMonday", "Europe/Berlin", {2025, 10, 20}, {3, 0}, {240, 1440}, {4, 0},
                              24}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_P(PlanAcrossClockChanges, SendsTheCalendarsWindowAndKeepsOnlySlotsThatFit)
{
    const DstCase& c = GetParam();
    const auto wall = TestSupport::ZoneOracle::wallTimes({{c.zone, c.day, c.now},
                                                          {c.zone, c.day, c.from},
                                                          {c.zone, c.day.addDays(1), {0, 0}},
                                                          {c.zone, c.day, {5, 0}},
                                                          {c.zone, c.day, {6, 0}},
                                                          {c.zone, c.day, {0, 0}}});
    ASSERT_TRUE(wall);
    // The names follow the order of the wall times requested above; the two lists have to be
    // changed together.
    const auto& [now, from, midnight, busyStart, busyEnd, dayStart] =
        std::tuple((*wall)[0], (*wall)[1], (*wall)[2], (*wall)[3], (*wall)[4], (*wall)[5]);
    // Checks the table against the zone source before anything is planned, so a wrong day length
    // fails here and not as a puzzling slot mismatch.
    ASSERT_EQ(midnight.secondsSince(dayStart), c.dayLength * 3600);

    HttpPlan http;
    // The second calendar entry lies one to two hours before the day starts. It is outside the
    // window and must not appear among the busy times sent.
    PlanWorld world(http.client, "2000-01-01T00:00:00Z",
                    {{"cal", {busyStart, busyEnd}}, {"cal", {dayStart.addingSeconds(-7200), dayStart.addingSeconds(-3600)}}});
    world.clock.setNow(now);
    const QTimeZone zone{QByteArray(c.zone)};
    // A runner of its own, since the case needs its own zone and working hours. The hours are
    // given just for the weekday of the day under test.
    PlanRunner runner(http.client, world.calendar, world.context(), world.clock,
                      EngineSettings{.workingHours = {{gregorianWeekday(c.day), c.hours}}}, world.local.get(), zone,
                      world.defaults);
    auto touching = world.addTask("Touching");
    auto overlapping = world.addTask("Overlapping");
    world.context().save();

    PlanResponse response;
    // The numbers refer to the tasks in the order they were added. The first slot ends exactly
    // when the busy time starts, which is allowed; the second begins one second before it ends,
    // and that overlap is enough to drop it.
    response.planSlots = {{1, busyStart.addingSeconds(-3600), busyStart},
                          {2, busyEnd.addingSeconds(-1), busyEnd.addingSeconds(1800)}};
    // "Full day" covers the 24th hour after the day's start. On a 23-hour day it begins at the
    // next midnight and is dropped, on a 24-hour day it coincides with "To midnight", and on a
    // 25-hour day it ends an hour before midnight.
    response.travel = {{"To midnight", midnight.addingSeconds(-3600), midnight},
                       {"Full day", dayStart.addingSeconds(23 * 3600), dayStart.addingSeconds(24 * 3600)}};
    http.server.respond("/v1/plan", HttpResponse::json(200, WireCoding::encode(response)));

    const PlanReport report = TestSupport::waitFor(runner.run(PlanMode::morning, {}));

    const auto requests = http.server.requestsFor("/v1/plan");
    ASSERT_EQ(requests.size(), 1);
    const QJsonObject body = QJsonDocument::fromJson(requests[0].body).object();
    EXPECT_EQ(body["timeZone"].toString(), QString::fromLatin1(c.zone));
    EXPECT_EQ(body["window"].toObject()["start"].toString(), iso(from));
    EXPECT_EQ(body["window"].toObject()["end"].toString(), iso(midnight));
    const QJsonArray busy = body["busy"].toArray();
    ASSERT_EQ(busy.size(), 1);
    EXPECT_EQ(busy[0].toObject()["start"].toString(), iso(busyStart));
    EXPECT_EQ(busy[0].toObject()["end"].toString(), iso(busyEnd));

    const QString day = CalendarDay::dayKey(c.day);
    std::vector<QString> stored;
    for (const auto& slot : world.context().fetch<PlanSlot>(
             {.predicate = PlanSlot::Key::day == day, .sortBy = {PlanSlot::Key::start}}))
        stored.push_back(slot->label() + " " + iso(slot->start()) + " " + iso(slot->end()));
    // Built in order of start time, as the fetch sorts. "Overlapping" is left out on every day,
    // which makes two slots on the 23-hour days and three on the others.
    std::vector<QString> expected{"Touching " + iso(busyStart.addingSeconds(-3600)) + " " + iso(busyStart)};
    if (c.dayLength >= 24)
        expected.push_back("Full day " + iso(dayStart.addingSeconds(23 * 3600)) + " " + iso(dayStart.addingSeconds(24 * 3600)));
    expected.push_back("To midnight " + iso(midnight.addingSeconds(-3600)) + " " + iso(midnight));
    if (c.dayLength == 24)
        std::swap(expected[1], expected[2]); // equal starts: answer order, and "To midnight" came first
    EXPECT_EQ(stored, expected);
    EXPECT_EQ(report.slotCount, int(expected.size()));
}

class PlanOverHttp : public ::testing::Test {
protected:
    HttpPlan http;
    PlanWorld world{http.client};
};

// The 503 sets no retry time, so the second run reaches the server at once. The 422 does set one,
// and 30 minutes later the third run is still held back, which leaves the server with two
// requests.
TEST_F(PlanOverHttp, BadOutputBacksOffSoTheNextRunSendsNothingWhileUnavailableDoesNot)
{
    http.server.respondOnce("/v1/plan", HttpResponse::json(503, "{}"));
    EXPECT_EQ(TestSupport::waitFor(world.runner.run(PlanMode::morning, {})),
              (PlanReport{.failure = FailureCode::unavailable}));
    EXPECT_FALSE(world.runner.retryAt());

    http.server.respondOnce("/v1/plan", HttpResponse::json(422, R"({"code":"bad_output"})"));
    EXPECT_EQ(TestSupport::waitFor(world.runner.run(PlanMode::morning, {})),
              (PlanReport{.failure = FailureCode::badOutput}));
    world.clock.advance(30 * 60);
    EXPECT_EQ(TestSupport::waitFor(world.runner.run(PlanMode::morning, {})), (PlanReport{.backedOff = true}));
    EXPECT_EQ(http.server.requestsFor("/v1/plan").size(), 2);
}

TEST_F(PlanOverHttp, AStoreMadeNewerWhileThePlanIsOutIsLeftAlone)
{
    auto task = world.addTask("Write");
    world.context().save();
    PlanResponse response;
    response.tasks = {{1, Jobs::Bucket::later, std::nullopt, std::nullopt, "changed"}};
    response.planSlots = {{1, utc("2025-10-20T08:00:00Z"), utc("2025-10-20T09:00:00Z")}};
    response.usage.inputTokens = 7;
    // The handler runs after the request was sent and before its answer is read. It writes through
    // a separate context, so the runner has to look at the store again before it applies the plan.
    http.server.handle("/v1/plan", [&](const TestSupport::HttpRequest&) {
        auto other = world.container->makeContext();
        other->insert(StoreMeta::make(3));
        other->save();
        return HttpResponse::json(200, WireCoding::encode(response));
    });

    EXPECT_EQ(TestSupport::waitFor(world.runner.run(PlanMode::morning, {})), (PlanReport{.storeBlocked = true}));
    EXPECT_EQ(task->bucket(), Bucket::today);
    EXPECT_EQ(world.context().fetchCount<PlanSlot>(), 0);
    // The plan is discarded, but the call was made: its time and its 7 input tokens are still
    // recorded, although no slot is stored and the task keeps its bucket.
    EXPECT_EQ(world.runner.lastPlanCallAt(), world.clock.now());
    EXPECT_EQ(world.local->usageTotals(Date(0)).inputTokens, 7);
}

TEST_F(PlanOverHttp, ATaskFinishedWhileThePlanIsOutKeepsItsStateAndGetsAnUnlabelledSlot)
{
    auto task = world.addTask("Write");
    world.context().save();
    PlanResponse response;
    response.tasks = {{1, Jobs::Bucket::later, std::nullopt, std::nullopt, "changed"}};
    response.planSlots = {{1, utc("2025-10-20T08:00:00Z"), utc("2025-10-20T09:00:00Z")}};
    // The task is finished in the runner's own context while the plan is out, so the answer still
    // names a task that is no longer active.
    http.server.handle("/v1/plan", [&](const TestSupport::HttpRequest&) {
        task->setStatus(TaskStatus::done);
        world.context().save();
        return HttpResponse::json(200, WireCoding::encode(response));
    });

    EXPECT_EQ(TestSupport::waitFor(world.runner.run(PlanMode::morning, {})), PlanReport{.slotCount = 1});
    EXPECT_EQ(task->status(), TaskStatus::done);
    // The answer's move to `later` is ignored for the finished task. Its slot is kept and still
    // linked by id, but with an empty label.
    EXPECT_EQ(task->bucket(), Bucket::today);
    const auto stored = world.context().fetch<PlanSlot>();
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0]->taskID(), task->id());
    EXPECT_EQ(stored[0]->label(), "");
}

} // namespace
