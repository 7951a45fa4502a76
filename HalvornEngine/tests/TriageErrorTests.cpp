/*
 * Checks what a triage run reports, marks and puts off when a request fails. errorTable gives the
 * expected figures for seven error codes in three shapes; FollowTheTable stores the messages,
 * queues the client's replies in the order the run will ask for them, runs once and compares the
 * report, the stored back-off and the marks. The two tests at the end follow the back-off over
 * time and at its upper limit.
 */
#include "EngineTesting.h"
#include "TriageTesting.h"

#include <HalvornJobs/JobError.h>

namespace {

using namespace TriageTesting;
using Code = JobError::Code;

// Conversation A holds records 1 and 2, B record 3. `Single`: A alone in the first pass. `Final`: A,
// answered with needMore [1], then the error on the second pass. `Multi`: A and B in one batch; after
// the error A's own request is answered and B's fails the same way again.
enum class Shape { single, final, multi };

struct ErrorCase {
    Code code;
    Shape shape;
    // Empty when the run carries on past the error: a refusal or bad output skips records but does
    // not fail the run.
    std::optional<FailureCode> failure;
    int calls;
    // Counts records, not requests. Records of a timed-out request are not in it: a lone timeout
    // gives 0, a batch where A is answered and B times out again gives 2 of 3.
    int sentToLLM;
    int timedOut;
    int applied;
    int skippedBadOutput;
    std::optional<qint64> backOffOfLast; // the count under the last conversation's key
    const char* outcomes;
    friend void PrintTo(const ErrorCase& c, std::ostream* os)
    {
        *os << Platform::rawValue(c.code).toStdString() << "/" << static_cast<int>(c.shape);
    }
};

class TriageErrors : public TriageTest, public testing::WithParamInterface<ErrorCase> {};

TEST_P(TriageErrors, FollowTheTable)
{
    const ErrorCase& c = GetParam();
    message("A", t0 - 3 * hour, "first", QStringLiteral("phone:15550100"));
    message("A", t0 - 2 * hour, "second", QStringLiteral("phone:15550100"));
    if (c.shape == Shape::multi)
        message("B", t0 - hour, "third", QStringLiteral("email:bo@example.org"));
    switch (c.shape) {
    case Shape::single:
        m_client.enqueueTriage(JobError(c.code));
        break;
    case Shape::final:
        m_client.enqueueTriage(answer({}, {1}));
        m_client.enqueueTriage(JobError(c.code));
        break;
    case Shape::multi:
        // The client hands these out one per request: the shared batch fails, then A and B are
        // asked for apart. A code that stops the run leaves the last two unused, hence its single
        // call.
        m_client.enqueueTriage(JobError(c.code));
        m_client.enqueueTriage(answer());
        m_client.enqueueTriage(JobError(c.code));
        break;
    }
    const TriageReport report = run();
    EXPECT_EQ(report.failure, c.failure);
    EXPECT_EQ(report.calls, c.calls);
    EXPECT_EQ(report.sentToLLM, c.sentToLLM);
    EXPECT_EQ(report.timedOut, c.timedOut);
    EXPECT_EQ(report.applied, c.applied);
    EXPECT_EQ(report.skippedBadOutput, c.skippedBadOutput);
    EXPECT_FALSE(report.storeBlocked);
    EXPECT_FALSE(report.localStoreFailed);
    EXPECT_EQ(static_cast<int>(m_client.triageRequests().size()), c.calls);
    // After a batch of two times out, A is answered alone and B fails again, so the back-off to
    // look for is under B's key.
    const QString key = c.shape == Shape::multi ? "triage:messages:B" : "triage:messages:A";
    const auto backOff = m_store.failure(key);
    EXPECT_EQ(backOff ? std::optional(backOff->count) : std::nullopt, c.backOffOfLast);
    if (backOff) {
        // A first failure holds the conversation for one hour, counted from the run at t0.
        EXPECT_EQ(backOff->retryAt, Date(t0 + hour));
    }
    EXPECT_EQ(outcomes(), c.outcomes);
    if (c.shape == Shape::final) {
        EXPECT_TRUE(m_client.triageRequests().back().final);
    }
}

std::vector<ErrorCase> errorTable()
{
    // Pairs the two enums by raw value, so the rows below rely on both spelling these four codes
    // alike.
    const auto fc = [](Code code) { return Platform::fromRaw<FailureCode>(Platform::rawValue(code)); };
    std::vector<ErrorCase> table;
    // These codes end the run without splitting the batch and leave neither mark nor back-off on
    // its records. In the final shape the marks of the first answer stay.
    for (Code stop : {Code::unauthorized, Code::unavailable, Code::rejected, Code::updateRequired}) {
        table.push_back({stop, Shape::single, fc(stop), 1, 2, 0, 0, 0, std::nullopt, "1:- 2:-"});
        table.push_back({stop, Shape::final, fc(stop), 2, 2, 0, 2, 0, std::nullopt, "1:applied 2:applied"});
        table.push_back({stop, Shape::multi, fc(stop), 1, 3, 0, 0, 0, std::nullopt, "1:- 2:- 3:-"});
    }
    table.push_back({Code::timeout, Shape::single, FailureCode::timeout, 1, 0, 2, 0, 0, 1, "1:- 2:-"});
    table.push_back(
        {Code::timeout, Shape::final, FailureCode::timeout, 2, 0, 0, 2, 0, std::nullopt, "1:applied 2:applied"});
    table.push_back({Code::timeout, Shape::multi, FailureCode::timeout, 3, 2, 1, 2, 0, 1, "1:applied 2:applied 3:-"});
    // The batch is split here as for a timeout, but what fails again is marked as skipped instead
    // of backed off: 3 calls, A's two records applied, B's one skipped.
    for (Code refusal : {Code::refused, Code::badOutput}) {
        table.push_back(
            {refusal, Shape::single, std::nullopt, 1, 2, 0, 0, 2, std::nullopt, "1:skippedBadOutput 2:skippedBadOutput"});
        table.push_back({refusal, Shape::final, std::nullopt, 2, 2, 0, 2, 0, std::nullopt, "1:applied 2:applied"});
        table.push_back(
            {refusal, Shape::multi, std::nullopt, 3, 3, 0, 2, 1, std::nullopt, "1:applied 2:applied 3:skippedBadOutput"});
    }
    return table;
}

std::string errorCaseName(const testing::TestParamInfo<ErrorCase>& info)
{
    // Indexed by the enum's value, so the order must match the declaration of Shape.
    const char* const shapes[] = {"Single", "Final", "Multi"};
    return Platform::rawValue(info.param.code).toStdString() + shapes[static_cast<int>(info.param.shape)];
}

INSTANTIATE_TEST_SUITE_P(Table, TriageErrors, testing::ValuesIn(errorTable()), errorCaseName);

TEST_F(TriageTest, ATimedOutConversationWaitsItsHourThenGoesBehindTheFreshOnes)
{
    message("A", t0 - 3 * hour, "late reply", QStringLiteral("phone:15550100"));
    m_client.enqueueTriage(JobError(Code::timeout));
    EXPECT_EQ(run().failure, FailureCode::timeout);

    // Inside the hour: held back, not sent, not marked.
    m_clock.advance(30 * 60);
    message("B", t0, "new one", QStringLiteral("email:bo@example.org"));
    m_client.enqueueTriage(answer());
    TriageReport report = run();
    EXPECT_EQ(report.backedOff, 1);
    EXPECT_EQ(report.calls, 1);
    EXPECT_EQ(outcomes(), "1:- 2:applied");

    // After it: sent after every fresh batch and never with one.
    m_clock.advance(hour);
    // The clock is at t0 + 90 minutes, past A's retry time of t0 + 60.
    message("C", t0 + hour, "fresh", QStringLiteral("email:bo@example.org"));
    m_client.enqueueTriage(answer());
    m_client.enqueueTriage(answer());
    report = run();
    EXPECT_EQ(report.calls, 2);
    const auto requests = m_client.triageRequests();
    ASSERT_EQ(requests.size(), 4u);
    EXPECT_EQ(requests[2].conversations.size(), 1u);
    EXPECT_EQ(requests[2].conversations[0].messages[0].text, "fresh");
    EXPECT_EQ(requests[3].conversations[0].messages[0].text, "late reply");
    // The answer clears the back-off.
    EXPECT_FALSE(m_store.failure("triage:messages:A"));
    EXPECT_EQ(outcomes(), "1:applied 2:applied 3:applied");
}

TEST_F(TriageTest, ABackOffMoreThanADayAheadCountsAsOver)
{
    message("A", t0 - hour, "hello", QStringLiteral("phone:15550100"));
    // The date is that of the failure; the retry time lies an hour later, 49 hours ahead of t0.
    m_store.recordFailure("triage:messages:A", Date(t0 + 2 * day)); // the clock was set back since
    m_client.enqueueTriage(answer());
    const TriageReport report = run();
    EXPECT_EQ(report.backedOff, 0);
    EXPECT_EQ(report.applied, 1);
    // One second over a day ahead is ignored, exactly a day still holds. The second check also
    // shows that the key fits the record, since a record without a back-off is ready.
    EXPECT_TRUE(TriageRunner::isReady(StoredRecord{1, StoredItem{.convID = "A"}},
                                      {{"triage:messages:A", FailureRecord{1, Date(t0 + day + 1)}}}, Date(t0)));
    EXPECT_FALSE(TriageRunner::isReady(StoredRecord{1, StoredItem{.convID = "A"}},
                                       {{"triage:messages:A", FailureRecord{1, Date(t0 + day)}}}, Date(t0)));
}

} // namespace
