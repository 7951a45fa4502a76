/*
 * Runs one triage scenario end to end in five steps: messages go into a chat database, are
 * ingested into a local SQLite store, and are sent by the runner over HTTP to a server held by the
 * fixture, whose reply comes from a callback. Each step sets that callback, adds messages, runs
 * one pass and checks the report and the rows of the two stores. The steps share the stores, the
 * clock and the list of seen requests, so each later step builds on the state left before it and
 * the order cannot change.
 */
#include <HalvornEngine/Ingest.h>
#include <HalvornEngine/TriageRunner.h>
#include <HalvornFixtures/ChatDBBuilder.h>
#include <HalvornFixtures/FakeContacts.h>
#include <HalvornFixtures/FixedClock.h>
#include <HalvornJobs/HTTPJobClient.h>
#include <HalvornJobs/MemoryTokenStore.h>
#include <HalvornJobs/WireCoding.h>
#include <HalvornLocalStore/LocalStore.h>
#include <HalvornModel/HalvornStore.h>
#include <HalvornModel/StoreFormat.h>
#include <HalvornModel/StoreMeta.h>
#include <PlatformStore/Container.h>
#include <PlatformStore/Context.h>
#include <TestSupport/Coro.h>
#include <TestSupport/HttpServer.h>
#include <TestSupport/Oracle.h>

#include "EngineTesting.h"

#include <QDir>
#include <QNetworkAccessManager>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

using namespace Halvorn;
using Platform::Date;

// Times are in seconds. The clock starts at t0, and message times and the expected retry time are
// written as offsets from it.
constexpr double t0 = 1800000000;
constexpr double hour = 3600;

// The messages of each conversation, by text, as the request names them.
qint64 messageRef(const TriageRequest& request, const QString& text)
{
    for (const WireConversation& conversation : request.conversations)
        for (const WireMessage& message : conversation.messages)
            if (message.text == text)
                return message.ref;
    // 0 means no match, so a mistyped text does not fail here but goes out as ref 0 in the answer.
    return 0;
}

qint64 taskRef(const TriageRequest& request, const QString& title)
{
    for (const WireOpenTask& task : request.openTasks)
        if (task.title == title)
            return task.ref;
    return 0;
}

// The base of every successful reply: it carries usage but no items, so a step fills in only the
// fields it is about.
TriageResponse plainAnswer()
{
    TriageResponse response;
    response.usage = Usage{QStringLiteral("m"), 100, 20, 0, 0, 7};
    return response;
}

class TriageOverHttp : public testing::Test {
public:
    TriageOverHttp()
    {
        // The order matters: these chats get row ids 1 to 4, which say() takes as its chat
        // argument and uses to pick the sender.
        m_chats.addChat("iMessage;-;+1 555 0100", std::nullopt, {"+1 555 0100"});
        m_chats.addChat("iMessage;-;bo@example.org", std::nullopt, {"bo@example.org"});
        m_chats.addChat("iMessage;-;dee@example.org", std::nullopt, {"dee@example.org"});
        m_chats.addChat("iMessage;-;me-notes", std::nullopt, {"me-notes@example.org"});
        m_server.handle("/v1/triage", [this](const TestSupport::HttpRequest& request) {
            const TriageRequest sent = WireCoding::decode<TriageRequest>(request.body);
            // Requests pile up over the whole test and are never cleared, so later steps index
            // m_seen by the total number of calls so far.
            m_seen.push_back(sent);
            return m_answer(sent);
        });
    }

    Platform::Store::Context& context() { return m_container->mainContext(); }
    QString local(const QString& sql) const
    {
        // Opens the database by path instead of going through m_store, so a check sees what was
        // really written. The test also uses it to change the database, as with the trigger in
        // step 5.
        return TestSupport::sqliteOutput(m_dir.filePath("local.sqlite"), sql);
    }
    QString objects(const QString& sql) const
    {
        return TestSupport::sqliteOutput(m_dir.filePath("Halvorn.store"), sql);
    }

    void say(qint64 chat, const QString& text, bool fromMe, double at)
    {
        static const QStringList senders{"+1 555 0100", "bo@example.org", "dee@example.org", "me-notes@example.org"};
        // `chat` must be 1 to 4, as it indexes the list without a check. Messages accumulate in
        // the builder, and nothing is written until pass().
        m_chats.addMessage(chat, {}, senders[static_cast<int>(chat - 1)], text, std::nullopt, fromMe, "iMessage",
                           Date(at), 0, 0);
    }

    // Writes the chat database afresh and ingests what is new, then runs one triage pass.
    TriageReport pass()
    {
        // A new folder each time (messages1, messages2, ...), because the builder cannot write
        // where a chat.db with its tables already exists. Each database holds the full history
        // with unchanged row ids.
        const QString folder = m_dir.filePath(QStringLiteral("messages%1").arg(++m_writes));
        QDir().mkpath(folder);
        // The newest message is left in the write-ahead log only, so ingest has to read the log
        // too. The fixture must outlive the ingest, since closing its connection would move that
        // row into the main file.
        const auto fixture = m_chats.write(folder, 1);
        Ingest ingest(m_store, MessagesReader{fixture->path()}, std::nullopt, m_clock, 500);
        EXPECT_TRUE(TestSupport::waitFor(ingest.run()).messages.ran);
        return TestSupport::waitFor(m_runner.run());
    }

    static TestSupport::HttpResponse timeout()
    {
        // The backend reports the timeout at once as a 504 reply, so no step has to wait for a
        // real one.
        return TestSupport::HttpResponse::json(504, R"({"code":"timeout"})");
    }
    static TestSupport::HttpResponse ok(const TriageResponse& response)
    {
        return TestSupport::HttpResponse::json(200, WireCoding::encode(response));
    }

    // Declared first because the stores below take their paths from it, and members are
    // initialised in order of declaration and destroyed in reverse.
    QTemporaryDir m_dir;
    std::shared_ptr<Platform::Store::Container> m_container = Platform::Store::Container::open(
        HalvornStore::schema(), {QStringLiteral("Halvorn"), false, m_dir.filePath("Halvorn.store")});
    LocalStore m_store{m_dir.filePath("local.sqlite")};
    FixedClock m_clock{Date(t0)};
    // Only Ann and Bo have names. The steps recognise their conversations by these labels.
    FakeContacts m_contacts{QList<std::pair<QString, QString>>{{"+1 555 0100", "Ann"}, {"bo@example.org", "Bo"}}};
    TestSupport::HttpServer m_server;
    QNetworkAccessManager m_session;
    HTTPJobClient m_client{m_server.url(QStringLiteral("/")), std::make_shared<MemoryTokenStore>(QStringLiteral("tok")),
                           QStringLiteral("1.0.0"), &m_session, std::chrono::seconds(10)};
    TriageRunner m_runner{m_store, m_client, &m_contacts, m_container->mainContext(), m_clock, EngineSettings{},
                          QTimeZone("Europe/Berlin")};
    ChatDBBuilder m_chats;
    int m_writes = 0;
    std::vector<TriageRequest> m_seen;
    // Must be set before pass() leads to a request, as calling an empty std::function throws.
    std::function<TestSupport::HttpResponse(const TriageRequest&)> m_answer;
};

TEST_F(TriageOverHttp, TimeoutsGuardsANewerStoreAndAFailedMark)
{
    // 1. Two conversations in one batch time out; alone, Ann's is answered and Bo's times out again.
    say(1, "Can you send the report?", false, t0 - 2 * hour);
    say(2, "Lunch on Friday?", false, t0 - hour);
    m_answer = [](const TriageRequest& request) {
        // The joint request fails on its size and Bo's own request on its label, so only Ann alone
        // gets an answer.
        if (request.conversations.size() != 1 || request.conversations[0].label != "Ann")
            return timeout();
        TriageResponse response = plainAnswer();
        TriageItem report{.msgRef = messageRef(request, "Can you send the report?"),
                          .title = "Send the report",
                          .confidence = Confidence::high,
                          .bucket = Jobs::Bucket::today,
                          .reason = "asked",
                          .question = QString("Which format?")};
        response.items = {report};
        return ok(response);
    };
    TriageReport report = pass();
    EXPECT_EQ(report.failure, FailureCode::timeout);
    // One call for the pair, then one for each conversation alone. The pass still reports the
    // timeout although Ann's part succeeded.
    EXPECT_EQ(report.calls, 3);
    EXPECT_EQ(report.timedOut, 1);
    EXPECT_EQ(report.sentToLLM, 1);
    EXPECT_EQ(report.tasks, 1);
    EXPECT_TRUE(report.addedActiveToday);
    // The retry time is the clock plus one hour: 1800000000 + 3600 gives "1800003600.0".
    EXPECT_EQ(local("SELECT key, count, retry_at FROM failures;"),
              QStringLiteral("triage:messages:iMessage;-;bo@example.org|1|%1.0").arg(t0 + hour, 0, 'f', 0));
    EXPECT_EQ(local("SELECT group_concat(ifnull(triage, '-'), ' ') FROM (SELECT * FROM items ORDER BY id);"),
              "applied -");

    // 2. Half an hour on Bo waits. Dee, in a conversation never linked to the task, claims it done and
    // answers its question: refused. The user's own message does the same: accepted.
    m_clock.advance(hour / 2);
    say(3, "I sent the report already", false, t0);
    say(4, "Report sent as PDF", true, t0 + 1);
    m_answer = [](const TriageRequest& request) {
        TriageResponse response = plainAnswer();
        const qint64 task = taskRef(request, "Send the report");
        const qint64 dee = messageRef(request, "I sent the report already");
        const qint64 mine = messageRef(request, "Report sent as PDF");
        const qint64 question = request.openQuestions.empty() ? 0 : request.openQuestions[0].ref;
        // Dee's refused claim comes first in both lists, so the test also shows that a refused
        // entry does not stop the valid one after it.
        response.done = {{task, dee}, {task, mine}};
        response.answered = {{question, dee, "Word"}, {question, mine, "PDF"}};
        return ok(response);
    };
    report = pass();
    EXPECT_EQ(report.backedOff, 1);
    EXPECT_EQ(report.calls, 1);
    EXPECT_FALSE(report.failure);
    ASSERT_EQ(m_seen.size(), 4u);
    // Dee's and the user's own conversation share this request; Bo's is held back until t0 + 3600,
    // and the clock is at t0 + 1800.
    EXPECT_EQ(m_seen[3].conversations.size(), 2u);
    // A claim from a message only sets looksDone; the task itself stays active.
    EXPECT_EQ(objects("SELECT title, statusRaw, looksDone FROM TaskItem;"), "Send the report|active|1");
    EXPECT_EQ(objects("SELECT text, answer, answerFromMessage FROM TaskQuestion;"), "Which format?|PDF|1");
    EXPECT_EQ(objects("SELECT group_concat(kindRaw, ' ') FROM (SELECT * FROM ActivityEntry ORDER BY _pk);"),
              "taskAdded looksDone answeredFromMessage");

    // 3. After the hour Bo goes out again, behind a fresh conversation.
    m_clock.advance(hour);
    say(1, "Thanks!", false, t0 + hour);
    m_answer = [](const TriageRequest&) { return ok(plainAnswer()); };
    report = pass();
    EXPECT_EQ(report.calls, 2);
    ASSERT_EQ(m_seen.size(), 6u);
    // The two are not batched together: the fresh conversation has a call of its own, so another
    // timeout of Bo's could not hold it up.
    EXPECT_EQ(m_seen[4].conversations[0].label, "Ann");
    EXPECT_EQ(m_seen[5].conversations[0].label, "Bo");
    EXPECT_EQ(local("SELECT count(*) FROM failures;"), "0");

    // 4. The store turns newer while the request is out: the pass stops, the records stay pending and
    // the answer's usage is kept.
    m_clock.advance(hour);
    say(2, "See you then", false, t0 + 2 * hour);
    m_answer = [this](const TriageRequest&) {
        // Inserted from within the reply, so the store is still current when the request leaves
        // and newer by the time the answer arrives.
        context().insert(StoreMeta::make(StoreFormat::current + 1));
        context().save();
        return ok(plainAnswer());
    };
    const QString usageBefore = local("SELECT count(*) FROM usage;");
    report = pass();
    EXPECT_TRUE(report.storeBlocked);
    EXPECT_FALSE(report.failure);
    EXPECT_FALSE(report.localStoreFailed);
    EXPECT_EQ(local("SELECT count(*) FROM usage;").toInt(), usageBefore.toInt() + 1);
    EXPECT_EQ(local("SELECT triage IS NULL FROM items WHERE text = 'See you then';"), "1");
    // The newer marker is removed from the file and from the context, or step 5 would be stopped
    // by it as well.
    objects("DELETE FROM StoreMeta;");
    for (const auto& meta : context().fetch<StoreMeta>())
        context().remove(meta);
    context().save();

    // 5. Marking the batch applied fails at its third record: none of it is marked and nothing of
    // the answer stays in the object store.
    say(3, "one", false, t0 + 2 * hour + 1);
    say(3, "two", false, t0 + 2 * hour + 2);
    // ABORT undoes only the statement it stops. Marks made by earlier statements would survive
    // unless the pass rolled back the whole batch.
    local("CREATE TRIGGER fault BEFORE UPDATE OF triage ON items WHEN NEW.triage = 'applied' AND OLD.text = 'one' "
          "BEGIN SELECT RAISE(ABORT, 'x'); END;");
    m_answer = [](const TriageRequest& request) {
        TriageResponse response = plainAnswer();
        // The task hangs on "two", a record the trigger does not reject, so its absence below
        // shows that one failed mark discards the whole answer.
        response.items = {TriageItem{.msgRef = messageRef(request, "two"), .title = "Never kept",
                                     .confidence = Confidence::high, .bucket = Jobs::Bucket::week}};
        return ok(response);
    };
    report = pass();
    EXPECT_TRUE(report.localStoreFailed);
    EXPECT_EQ(report.applied, 0);
    // "See you then" is still pending from step 4 and was part of this batch too.
    EXPECT_EQ(local("SELECT group_concat(text, ' ') FROM items WHERE triage IS NULL;"), "See you then one two");
    EXPECT_EQ(objects("SELECT count(*) FROM TaskItem WHERE title = 'Never kept';"), "0");
}

} // namespace
