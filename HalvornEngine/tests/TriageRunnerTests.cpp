/*
 * Runs the triage pass against a local store and a scripted client, and checks which records are
 * sent, how they are marked, in which commits, and what a request holds. The tests mostly take the
 * same path: store messages, queue the replies in the order the requests will come, run, then look
 * at the report, the requests and the stored marks. Where commits matter, a watch on the local
 * store is created after the messages are inserted, so that their own writes do not count. The
 * watch can also refuse commits, which shows that a batch sent again makes no second task.
 */
#include <HalvornJobs/WireCoding.h>
#include <HalvornModel/ActivityEntry.h>
#include <HalvornModel/PersonNote.h>
#include <HalvornModel/StoreFormat.h>
#include <HalvornModel/StoreMeta.h>

#include "EngineTesting.h"
#include "LocalStoreWatch.h"
#include "TriageTesting.h"

namespace {

using namespace TriageTesting;

TEST_F(TriageTest, AnEmptyStoreSendsNothing)
{
    // Compares the whole report, so any counter that moved would fail the test.
    EXPECT_EQ(run(), TriageReport{});
    EXPECT_TRUE(m_client.triageRequests().empty());
}

TEST_F(TriageTest, ANewerStoreStopsBeforeAnythingIsRead)
{
    message("A", t0 - hour, "hi", std::nullopt, true);
    auto meta = StoreMeta::make(StoreFormat::current + 1);
    context().insert(meta);
    context().save();
    // With storeBlocked as the one difference from a default report, the read counter must not
    // have moved either: the stop comes before the backlog is counted.
    TriageReport expected;
    expected.storeBlocked = true;
    EXPECT_EQ(run(), expected);
    EXPECT_EQ(outcomes(), "1:-");
}

TEST_F(TriageTest, PreparingLetsTheEventLoopRunBeforeTheFirstRequest)
{
    message("A", t0 - hour, "see you at noon", "phone:15550100");
    // Blank text is filtered, which gives the pass a mark to write besides the request for A.
    message("B", t0 - hour, "   ", "phone:15550101");
    m_client.enqueueTriage(answer());

    // The fake backend answers without waiting, so only the turns taken while preparing suspend the pass.
    QCoro::Task<TriageReport> running = runner().run();
    // A QCoro task starts when it is called and runs to its first suspension, so this check and
    // the next see the pass partway. waitFor then takes it to its end.
    EXPECT_TRUE(m_client.triageRequests().empty());
    // The backlog is read in the first stretch; its marks, a synced commit, wait for a turn of their own.
    EXPECT_EQ(outcomes(), "1:- 2:-") << "the marks were written in the stretch that read the backlog";

    const TriageReport report = TestSupport::waitFor(std::move(running));
    EXPECT_EQ(report.calls, 1);
    ASSERT_EQ(m_client.triageRequests().size(), 1u);
    EXPECT_EQ(m_client.triageRequests()[0].conversations.size(), 1u);
}

TEST_F(TriageTest, SelectsByTheKeepRuleAndHoldsBackWhatWaits)
{
    // The limit is inclusive: someone else's message is kept in a group of 8 and filtered in a
    // group of 30. The user's own is kept even in the larger group.
    m_settings.maxGroupSize = 8;
    m_settings.hiddenConvIDs = {"H"};
    const QString ann = "phone:15550100";
    message("G30", t0 - hour, "mine in a crowd", std::nullopt, true, 30);              // 1 kept
    message("G30", t0 - hour, "theirs in a crowd", ann, false, 30);                     // 2 filtered
    message("G8", t0 - hour, "group of eight", ann, false, 8);                          // 3 kept, backed off
    message("M", t0 - hour, "newsletter", ann, false, 2, SourceKind::mail, true);       // 4 filtered
    message("A", t0 - 14 * day, "exactly fourteen days", ann);                          // 5 kept
    message("A", t0 - 14 * day - 1, "a second older", ann);                             // 6 filtered
    message("A", t0 - hour, " \n\t ", ann);                                             // 7 filtered
    message("H", t0 - hour, "hidden, even mine", std::nullopt, true);                   // 8 filtered
    // Mail that has just its subject so far waits at 23 hours of age and is read at 24, after the
    // clock has moved on by an hour below.
    message("W", t0 - 23 * hour, "subject only", ann, false, 1, SourceKind::mail, false, true); // 9 waits
    // Two keys with nothing left to send: "gone" has no record in the store and H is hidden. The
    // run removes both, while the key of G8 must stay because its record still waits.
    m_store.recordFailure("triage:messages:gone", Date(t0 - day));
    m_store.recordFailure("triage:messages:H", Date(t0 - day));
    m_store.recordFailure("triage:messages:G8", Date(t0 - hour + 1)); // retry a second after now

    m_client.enqueueTriage(answer());
    TriageReport report = run();
    // Nine records less the waiting mail. Of these eight, five are filtered (2, 4, 6, 7, 8), one
    // is backed off (3) and two are sent (1, 5).
    EXPECT_EQ(report.read, 8);
    EXPECT_EQ(report.filtered, 5);
    EXPECT_EQ(report.backedOff, 1);
    EXPECT_EQ(report.calls, 1);
    EXPECT_EQ(report.sentToLLM, 2);
    EXPECT_EQ(report.applied, 2);
    EXPECT_EQ(outcomes(), "1:applied 2:filtered 3:- 4:filtered 5:applied 6:filtered 7:filtered 8:filtered 9:-");
    EXPECT_EQ(local("SELECT group_concat(key, ' ') FROM failures;"), "triage:messages:G8");

    // An hour on, the waiting mail is read with the text it has, and G8 goes out on its own.
    m_clock.advance(hour);
    m_client.enqueueTriage(answer());
    m_client.enqueueTriage(answer());
    report = run();
    // The mail and G8. The other seven carry a mark by now and are not read again.
    EXPECT_EQ(report.read, 2);
    EXPECT_EQ(report.calls, 2);
    const auto requests = m_client.triageRequests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[1].conversations[0].label, "Email");
    EXPECT_EQ(requests[2].conversations[0].messages[0].text, "group of eight");
    EXPECT_EQ(outcomes(), "1:applied 2:filtered 3:applied 4:filtered 5:applied 6:filtered 7:filtered 8:filtered 9:applied");
}

TEST_F(TriageTest, AFailingMarkStopsWithNoneOfItsPieceWritten)
{
    message("A", t0 - 20 * day, "old", std::nullopt, true);
    message("A", t0 - 20 * day, "old too", std::nullopt, true);
    // Both records are past the fourteen days and would be filtered in the same piece. The update
    // of record 2 fails, so record 1 stays unmarked only if the whole piece is undone.
    local("CREATE TRIGGER fault BEFORE UPDATE OF triage ON items WHEN OLD.id = 2 BEGIN SELECT RAISE(ABORT, 'x'); END;");
    const TriageReport report = run();
    EXPECT_TRUE(report.localStoreFailed);
    // Counts marks that were written, so it stays 0, while read already shows both records.
    EXPECT_EQ(report.filtered, 0);
    EXPECT_EQ(report.read, 2);
    EXPECT_EQ(report.calls, 0);
    EXPECT_EQ(outcomes(), "1:- 2:-");
}

TEST_F(TriageTest, TheBacklogIsReadAndMarkedInPiecesWithATurnBetweenThem)
{
    // 2,300 records too old to keep: pages to read, five pieces of marks.
    std::vector<StoredItem> items;
    for (int i = 0; i < 2300; ++i) {
        StoredItem old;
        old.source = SourceKind::messages;
        old.extID = QString::number(i + 1);
        old.convID = QStringLiteral("chat-%1").arg(i % 7);
        old.participants = 1;
        old.fromMe = true;
        // One second apart: the newest is 2,299 seconds younger than the oldest, still far past
        // the fourteen days, so none is sent.
        old.at = Date(t0 - 20 * day + i);
        old.text = QStringLiteral("old news");
        items.push_back(old);
    }
    m_store.insertItems(items, Date(t0 - 20 * day));

    // Created after the insert, whose commit would otherwise be among the events.
    LocalStoreWatching::LocalStoreWatch watch;
    const TriageReport report = run();
    EXPECT_EQ(report.read, 2300);
    EXPECT_EQ(report.filtered, 2300);
    EXPECT_EQ(local("SELECT triage, count(*) FROM items GROUP BY triage;"), "filtered|2300");
    std::vector<std::string> expected;
    // The last page is the short one that ends the reading. Were the page size 1,000, this would
    // give 2300 / 1000 + 1 = 3 reads; if it divided 2,300 evenly, the extra read would find an
    // empty page.
    for (qint64 page = 0; page < 2300 / TriageRunner::pendingPage + 1; ++page)
        expected.insert(expected.end(), {"read", "turn"});
    for (int piece = 0; piece < 5; ++piece)
        expected.insert(expected.end(), {"commit", "turn"});
    // Comparing the full list fixes the order too: reading ends before the first mark is written,
    // and a turn follows every read and every commit.
    EXPECT_EQ(watch.events(), expected);
}

// Runs with one task and with four against the same expected number of commits, so a commit per
// task would fail the second case.
class CommitsPerAnswer : public TriageTest, public testing::WithParamInterface<int> {};

INSTANTIATE_TEST_SUITE_P(Tasks, CommitsPerAnswer, testing::Values(1, 4));

// Each task an answer makes is linked to its conversation; the links land with the answer's marks in
// one synced commit, not one commit per task, however many tasks the answer makes.
TEST_P(CommitsPerAnswer, TheLinksOfAnAnswerLandWithItsMarks)
{
    const int tasks = GetParam();
    std::vector<TriageItem> items;
    for (int i = 0; i < tasks; ++i) {
        // Each task gets a conversation of its own, with one message. Its item points at that
        // message by number, counted from 1, hence i + 1.
        message(QStringLiteral("C%1").arg(i), t0 - hour, QStringLiteral("could you do %1?").arg(i), "phone:15550100");
        items.push_back(item(i + 1, QStringLiteral("Do thing %1").arg(i)));
    }
    m_client.enqueueTriage(answer(items));

    LocalStoreWatching::LocalStoreWatch watch;
    const TriageReport report = run();
    EXPECT_EQ(report.tasks, tasks);
    // The answer's usage, then its links and marks.
    EXPECT_EQ(watch.count(LocalStoreWatching::LocalStoreWatch::commit), 2u);
    EXPECT_EQ(local("SELECT count(*) FROM task_links;").trimmed(), QString::number(tasks));
    EXPECT_EQ(local("SELECT group_concat(DISTINCT triage) FROM items;").trimmed(), "applied");
}

// A triage answer is saved, then the commit of its marks fails: the batch must not make its tasks twice.
struct LostMarksRow {
    const char* name;
    // How many commits of applied marks the watch turns down. One is made good by a second try
    // within the run; two use up both tries and fail the run.
    int refusedCommits;
    bool firstRunFails;
    // One when the marks landed, since nothing is left to send; two when the batch went out again.
    std::size_t requests; // triage requests after the second run
};

void PrintTo(const LostMarksRow& row, std::ostream* os)
{
    *os << row.name;
}

class LostMarks : public TriageTest, public testing::WithParamInterface<LostMarksRow> {};

INSTANTIATE_TEST_SUITE_P(Rows, LostMarks,
                         testing::Values(LostMarksRow{"TheSecondTryLandsTheMarks", 1, false, 1},
                                         LostMarksRow{"AResentBatchFindsTheTasksItMade", 2, true, 2}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_P(LostMarks, EachTaskIsMadeOnce)
{
    const LostMarksRow& row = GetParam();
    message("A", t0 - hour, "could you send the report?", "phone:15550100");
    m_client.enqueueTriage(answer({item(1, "Send the report")}));
    // Differs from the first title in spacing and case, so an exact comparison of titles would
    // make a second task. In the first row this answer stays unused.
    m_client.enqueueTriage(answer({item(1, "Send  the Report")}));

    LocalStoreWatching::LocalStoreWatch watch;
    watch.refuseAppliedCommits(row.refusedCommits);
    EXPECT_EQ(run().localStoreFailed, row.firstRunFails);
    auto tasks = context().fetch<TaskItem>();
    ASSERT_EQ(tasks.size(), 1u);
    // Finished by the user before the next run.
    tasks.front()->setStatus(TaskStatus::done);
    context().save();

    EXPECT_FALSE(run().localStoreFailed);
    EXPECT_EQ(m_client.triageRequests().size(), row.requests);
    tasks = context().fetch<TaskItem>();
    ASSERT_EQ(tasks.size(), 1u);
    // Finding the task again must not reopen it.
    EXPECT_EQ(tasks.front()->status(), TaskStatus::done);
    EXPECT_EQ(outcomes(), "1:applied");
}

// The second pass sends a conversation again with more of its past; its answer may repeat an item of
// the first, now sure of it, with a due date, a context and a question. The task the first answer made
// takes them, once, also when the whole batch is sent again because its marks were lost.
struct RepeatedItemRow {
    const char* name;
    bool marksLostFirst;
    // The kinds of activity expected, oldest first. The task is added once, and each later answer
    // that repeats the item adds a "seenAgain": one in the first row, two when the unsure answer
    // comes twice.
    std::vector<QString> activity;
};

void PrintTo(const RepeatedItemRow& row, std::ostream* os)
{
    *os << row.name;
}

class RepeatedItem : public TriageTest, public testing::WithParamInterface<RepeatedItemRow> {};

INSTANTIATE_TEST_SUITE_P(Rows, RepeatedItem,
                         testing::Values(RepeatedItemRow{"InTheSecondPass", false, {"suggestionAdded", "seenAgain"}},
                                         RepeatedItemRow{"InABatchSentAgainAfterLostMarks", true,
                                                         {"suggestionAdded", "seenAgain", "seenAgain"}}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_P(RepeatedItem, CompletesTheTaskTheFirstAnswerMade)
{
    const RepeatedItemRow& row = GetParam();
    message("A", t0 - hour, "could you send the report?", "phone:15550100");
    // Both items point at message 1 and share a title, so they stand for the same task. This one
    // lacks the due date, context and question that the second brings.
    TriageItem unsure = item(1, "Send the report", Confidence::medium);
    TriageItem sure = item(1, "Send the report");
    sure.dueAt = Date(t0 + day);
    sure.context = QStringLiteral("for the board meeting");
    sure.question = QStringLiteral("Which figures go in?");

    LocalStoreWatching::LocalStoreWatch watch;
    if (row.marksLostFirst) {
        // The first answer is saved, its marks are not: no second pass, and the next run sends it all again.
        m_client.enqueueTriage(answer({unsure}, {1}));
        // Two refusals, because a single one would be made good by the second try, as in
        // LostMarks.
        watch.refuseAppliedCommits(2);
        EXPECT_TRUE(run().localStoreFailed);
    }
    // The {1} asks for more of conversation 1, which brings on the second pass; the sure answer is
    // queued for that pass.
    m_client.enqueueTriage(answer({unsure}, {1}));
    m_client.enqueueTriage(answer({sure}));
    EXPECT_FALSE(run().localStoreFailed);

    const auto requests = m_client.triageRequests();
    ASSERT_FALSE(requests.empty());
    EXPECT_TRUE(requests.back().final);
    const auto tasks = context().fetch<TaskItem>();
    ASSERT_EQ(tasks.size(), 1u);
    const auto& task = tasks.front();
    // The surer answer completes the suggestion but does not turn it into an active task.
    EXPECT_EQ(task->status(), TaskStatus::suggested);
    EXPECT_EQ(task->dueAt(), std::optional(Date(t0 + day)));
    EXPECT_EQ(task->notes(), "for the board meeting");
    const auto questions = context().fetch<TaskQuestion>();
    ASSERT_EQ(questions.size(), 1u);
    EXPECT_EQ(questions.front()->taskID(), std::optional(task->id()));
    EXPECT_EQ(questions.front()->text(), "Which figures go in?");
    std::vector<QString> activity;
    // In the order they were made.
    for (const auto& entry : context().fetch<ActivityEntry>())
        activity.push_back(entry->kindRaw());
    EXPECT_EQ(activity, row.activity);
    EXPECT_EQ(outcomes(), "1:applied");
}

TEST_F(TriageTest, TheRequestCarriesWhatTheJobMayKnowAndNoMore)
{
    // Tasks: active by bucket, then later update, then later creation; suggestions newest first.
    auto a = task("Week task", TaskStatus::active, Bucket::week, t0 - 5 * day);
    auto b = task("Now, older update", TaskStatus::active, Bucket::now, t0 - 5 * day);
    auto c = task("Now, newer update", TaskStatus::active, Bucket::now, t0 - 6 * day);
    // Of the two "now" tasks the one created later gets the older update, so ordering by creation
    // alone would swap refs 1 and 2.
    b->setUpdatedAt(Date(t0 - 2 * hour));
    c->setUpdatedAt(Date(t0 - hour));
    auto s1 = task("Older suggestion", TaskStatus::suggested, Bucket::later, t0 - 3 * day);
    auto s2 = task("Newer suggestion", TaskStatus::suggested, Bucket::later, t0 - day);
    task("Finished", TaskStatus::done);
    // Of the three questions only this one is sent, as it is open and belongs to a listed task.
    // The one without a task and the answered one are left out.
    context().insert(TaskQuestion::make(b->id(), "Which room?", Date(t0 - day)));
    context().insert(TaskQuestion::make(std::nullopt, "Loose", Date(t0 - day)));
    auto answered = TaskQuestion::make(a->id(), "Answered", Date(t0 - day));
    answered->setAnswer(QString("yes"));
    context().insert(answered);
    // Both people have two notes of the same date. The user's own is inserted second here and
    // first below, so the choice must rest on the flag and not on the order of insertion.
    context().insert(PersonNote::make("phone:15550100", "Ann", "first", false, Date(t0)));
    context().insert(PersonNote::make("phone:15550100", "Ann", "second, by me", true, Date(t0)));
    context().insert(PersonNote::make("email:bo@example.org", "Bo", "mine", true, Date(t0)));
    context().insert(PersonNote::make("email:bo@example.org", "Bo", "the model's", false, Date(t0)));
    // A key with nothing after the colon names nobody: this note is not sent, and the sender
    // appears as P4 with a bare tag.
    context().insert(PersonNote::make("phone:", "", "nobody", false, Date(t0)));
    context().save();
    // Trimmed before it is cut: 403 characters become 400, then 300. Cut first, just 297 letters
    // would be left.
    m_settings.aboutMe = "   " + QString(400, 'm');

    const qint64 earlier = message("chat", t0 - 3 * hour, "earlier words", QStringLiteral("email:bo@example.org"));
    // Already marked, so it goes out under "earlier" and not among the messages to judge. Its
    // sender still takes part in the numbering of tags and, coming first, is P1.
    m_store.setOutcome({earlier}, TriageOutcome::applied);
    // Trimmed before the cut as well: 1,502 characters, then 1,500, then 1,000.
    message("chat", t0 - 2 * hour, "  " + QString(1500, 'x'), QStringLiteral("phone:15550100"));
    message("chat", t0 - 2 * hour + 1, "mine", std::nullopt, true);
    // A missing sender and the bare key of the next message are kept apart: they get P3 and P4,
    // not one shared tag.
    message("chat", t0 - 2 * hour + 2, "no sender", std::nullopt);
    message("chat", t0 - 2 * hour + 3, "short code", QStringLiteral("phone:"));
    m_client.enqueueTriage(answer());
    run();
    ASSERT_EQ(m_client.triageRequests().size(), 1u);
    // Encoded as it goes over the wire, so the check covers field names, time format and left-out
    // fields as well as values.
    const QByteArray json = WireCoding::encode(m_client.triageRequests()[0]);

    // Compared as parsed JSON: key order and spacing play no part, but a field too many or too few
    // fails. t0 is 08:00 UTC, so a message from two hours before reads 06:00. On a mismatch the
    // script prints what it got and exits with 1, and the check below shows that output.
    const QString golden = R"py(
import json, sys
got = json.loads(sys.stdin.read())
x = 'x' * 1000
want = {
  "formatVersion": 1, "now": "2027-01-15T08:00:00Z", "timeZone": "Europe/Berlin", "aboutMe": "m" * 300,
  "final": False,
  "openTasks": [
    {"ref": 1, "title": "Now, newer update", "notes": "", "status": "active"},
    {"ref": 2, "title": "Now, older update", "notes": "", "status": "active"},
    {"ref": 3, "title": "Week task", "notes": "", "status": "active"},
    {"ref": 4, "title": "Newer suggestion", "notes": "", "status": "suggested"},
    {"ref": 5, "title": "Older suggestion", "notes": "", "status": "suggested"}],
  "openQuestions": [{"ref": 1, "taskRef": 2, "text": "Which room?"}],
  "people": [
    {"tag": "P1", "name": "Bo", "note": "mine"},
    {"tag": "P2", "name": "Ann", "note": "second, by me"},
    {"tag": "P3"},
    {"tag": "P4"}],
  "conversations": [{
    "ref": 1, "source": "messages", "label": "Ann", "isGroup": False,
    "earlier": [{"from": "P1", "at": "2027-01-15T05:00:00Z", "text": "earlier words"}],
    "messages": [
      {"ref": 1, "from": "P2", "at": "2027-01-15T06:00:00Z", "text": x},
      {"ref": 2, "from": "me", "at": "2027-01-15T06:00:01Z", "text": "mine"},
      {"ref": 3, "from": "P3", "at": "2027-01-15T06:00:02Z", "text": "no sender"},
      {"ref": 4, "from": "P4", "at": "2027-01-15T06:00:03Z", "text": "short code"}]}]}
if got != want:
    print(json.dumps(got, indent=1, sort_keys=True))
    sys.exit(1)
)py";
    const auto checked = TestSupport::python(golden, {}, json);
    EXPECT_EQ(checked.exitCode, 0) << checked.out.constData() << checked.err.constData();
}

} // namespace
