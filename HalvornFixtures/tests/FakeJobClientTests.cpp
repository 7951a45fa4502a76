/*
 * Pins down how a scripted job client behaves. Results or errors are queued separately for triage,
 * plan and me; each call takes the front entry of its own queue, and an empty queue makes the call
 * fail as unavailable. Calls are recorded whether they succeed or fail, and a one-shot hook can
 * run inside a triage call. The fixture turns the asynchronous calls into blocking ones, and a tag
 * on each request lets a test read from the log which call came when.
 */
#include "HalvornFixtures/FakeJobClient.h"

#include "FixtureTesting.h"

#include <TestSupport/Coro.h>

#include <QSet>

#include <thread>

#include <gtest/gtest.h>

using namespace Halvorn;

namespace {

TriageRequest triageRequest(const QString& tag)
{
    TriageRequest request;
    request.formatVersion = 1;
    // The time zone carries the tag, so the recorded requests can be told apart later.
    request.timeZone = tag;
    return request;
}

PlanRequest planRequest(const QString& tag)
{
    PlanRequest request;
    request.timeZone = tag;
    return request;
}

TriageResponse triageResponse(const QString& model)
{
    TriageResponse response;
    response.usage.model = model;
    response.needMore = {3, 1};
    return response;
}

PlanResponse planResponse(const QString& model)
{
    PlanResponse response;
    response.usage.model = model;
    return response;
}

// The code of the JobError a call throws; none when it answers.
template <class F>
std::optional<JobError::Code> failureOf(F&& call)
{
    // Only JobError is turned into a value; another exception type passes through and fails the
    // calling test.
    try {
        call();
    } catch (const JobError& error) {
        return error.code();
    }
    return std::nullopt;
}

std::vector<QString> timeZones(const std::vector<TriageRequest>& requests)
{
    std::vector<QString> zones;
    for (const TriageRequest& request : requests)
        zones.push_back(request.timeZone);
    return zones;
}

class FakeJobClientTest : public ::testing::Test {
protected:
    // A failed call has to leave waitFor as an exception, because failureOf detects failures by
    // catching them.
    TriageResponse triage(const QString& tag) { return TestSupport::waitFor(m_client.triage(triageRequest(tag))); }
    PlanResponse plan(const QString& tag) { return TestSupport::waitFor(m_client.plan(planRequest(tag))); }
    MeResponse me() { return TestSupport::waitFor(m_client.me()); }

    FakeJobClient m_client;
};

} // namespace

TEST_F(FakeJobClientTest, EmptyQueuesFailAsUnavailableAndStillRecordTheCall)
{
    EXPECT_EQ(failureOf([&] { triage("t1"); }), JobError::Code::unavailable);
    EXPECT_EQ(failureOf([&] { plan("p1"); }), JobError::Code::unavailable);
    EXPECT_EQ(failureOf([&] { me(); }), JobError::Code::unavailable);
    EXPECT_EQ(m_client.triageRequests(), std::vector<TriageRequest>{triageRequest("t1")});
    EXPECT_EQ(m_client.planRequests(), std::vector<PlanRequest>{planRequest("p1")});
    // The me call has no request to log, so a counter is its only trace.
    EXPECT_EQ(m_client.meCallCount(), 1);
}

TEST_F(FakeJobClientTest, QueuedResultsAreUsedInOrderOnceEach)
{
    // Errors and answers share one queue: t1 takes the timeout, t2 the response, and t3 finds
    // nothing left.
    m_client.enqueueTriage(JobError(JobError::Code::timeout));
    m_client.enqueueTriage(triageResponse("first"));
    m_client.enqueuePlan(planResponse("plan"));
    m_client.enqueuePlan(JobError(JobError::Code::refused));
    m_client.enqueueMe(MeResponse{"analytics-1"});
    m_client.enqueueMe(JobError(JobError::Code::unauthorized));

    EXPECT_EQ(failureOf([&] { triage("t1"); }), JobError::Code::timeout);
    EXPECT_EQ(triage("t2"), triageResponse("first"));
    EXPECT_EQ(failureOf([&] { triage("t3"); }), JobError::Code::unavailable);
    // The failed calls t1 and t3 are in the log as well, in call order.
    EXPECT_EQ(timeZones(m_client.triageRequests()), (std::vector<QString>{"t1", "t2", "t3"}));

    EXPECT_EQ(plan("p1"), planResponse("plan"));
    EXPECT_EQ(failureOf([&] { plan("p2"); }), JobError::Code::refused);
    EXPECT_EQ(failureOf([&] { plan("p3"); }), JobError::Code::unavailable);
    EXPECT_EQ(m_client.planRequests().size(), 3u);

    EXPECT_EQ(me(), MeResponse{"analytics-1"});
    EXPECT_EQ(failureOf([&] { me(); }), JobError::Code::unauthorized);
    EXPECT_EQ(failureOf([&] { me(); }), JobError::Code::unavailable);
    EXPECT_EQ(m_client.meCallCount(), 3);
}

TEST_F(FakeJobClientTest, TheHookRunsOnTheNextTriageCallOnly)
{
    int runs = 0;
    m_client.setTriageHook([&runs] { ++runs; });
    m_client.enqueuePlan(planResponse("plan"));
    m_client.enqueueMe(MeResponse{"id"});
    // Both calls succeed from their own queues and leave the hook waiting for a triage call.
    plan("p1");
    me();
    EXPECT_EQ(runs, 0);

    // Runs even though the call fails for an empty queue.
    EXPECT_EQ(failureOf([&] { triage("t1"); }), JobError::Code::unavailable);
    EXPECT_EQ(runs, 1);
    // The hook was used up by the first triage call, so the count stays at 1.
    EXPECT_EQ(failureOf([&] { triage("t2"); }), JobError::Code::unavailable);
    EXPECT_EQ(runs, 1);
}

TEST_F(FakeJobClientTest, InsideTheHookTheCallIsLoggedAndItsResultTaken)
{
    m_client.enqueueTriage(triageResponse("queued"));
    std::vector<QString> seenInHook;
    // The hook calls back into the client: it reads the log, queues another response and installs
    // its own successor. The client therefore can't hold a non-recursive lock that these methods
    // need while the hook runs, and it has to forget the running hook without also dropping the
    // new one.
    m_client.setTriageHook([&] {
        seenInHook = timeZones(m_client.triageRequests());
        m_client.enqueueTriage(triageResponse("from the hook"));
        m_client.setTriageHook([&] { seenInHook.push_back("second hook"); });
    });
    EXPECT_EQ(triage("t1"), triageResponse("queued"));
    EXPECT_EQ(seenInHook, std::vector<QString>{"t1"});
    EXPECT_EQ(triage("t2"), triageResponse("from the hook"));
    // The first hook assigned the list during t1 and the second only appended to it during t2.
    EXPECT_EQ(seenInHook, (std::vector<QString>{"t1", "second hook"}));
}

TEST_F(FakeJobClientTest, ASecondHookDropsTheFirstUnrun)
{
    bool firstRan = false;
    bool secondRan = false;
    m_client.setTriageHook([&] { firstRan = true; });
    m_client.setTriageHook([&] { secondRan = true; });
    m_client.enqueueTriage(triageResponse("r"));
    triage("t1");
    EXPECT_FALSE(firstRan);
    EXPECT_TRUE(secondRan);
}

TEST_F(FakeJobClientTest, CallsFromSeveralThreadsEachTakeTheirOwnResult)
{
    constexpr int threads = 4;
    constexpr int callsEach = 50;
    // All 200 responses are queued before a thread starts, so no worker can meet an empty queue.
    for (int i = 0; i < threads * callsEach; ++i)
        m_client.enqueueTriage(triageResponse(QString::number(i)));

    // The outer vector gets its full size here and each worker appends only to its own inner one,
    // so the answers need no lock.
    std::vector<std::vector<QString>> answers(threads);
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        // The index is captured by value because the loop changes it while earlier workers may
        // still be running.
        workers.emplace_back([this, t, &answers] {
            for (int i = 0; i < callsEach; ++i)
                answers[t].push_back(
                    TestSupport::waitFor(m_client.triage(triageRequest(QString::number(t)))).usage.model);
        });
    }
    for (std::thread& worker : workers)
        worker.join();

    QSet<QString> distinct;
    for (const std::vector<QString>& own : answers) {
        EXPECT_EQ(own.size(), static_cast<std::size_t>(callsEach));
        // Each thread's calls are served in the order they were made.
        EXPECT_TRUE(std::is_sorted(own.begin(), own.end(),
                                   [](const QString& a, const QString& b) { return a.toInt() < b.toInt(); }));
        for (const QString& model : own)
            distinct.insert(model);
    }
    // 200 different numbers from 200 calls mean that no response was handed out twice and none was
    // lost.
    EXPECT_EQ(distinct.size(), threads * callsEach);
    EXPECT_EQ(m_client.triageRequests().size(), static_cast<std::size_t>(threads * callsEach));
    EXPECT_EQ(failureOf([&] { triage("after"); }), JobError::Code::unavailable);
}
