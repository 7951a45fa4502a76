/*
 * Drives sync engines through a test client and checks three things: the events the client logged,
 * the changes still pending in the engine's state, and the records on the server. A second
 * connection, `server`, plays another device writing to the same location. The fixture's
 * connections and clients share one virtual clock, so delayed sends, retries and noticed fetches
 * wait until a test advances the scheduler. Other work waits in the Qt event loop, so moving the
 * clock is often followed by drainEvents or qWaitFor. Later tests restart engines from a kept
 * state, change accounts, cancel work and end the event loop early.
 */
#include "CloudTestSupport.h"
#include "TestClient.h"

#include "PlatformCloud/SyncEngine.h"

#include <PlatformFoundation/Turns.h>

#include <QCoro/QCoroTimer>
#include <QTest>
#include <gtest/gtest.h>

using namespace Platform::Cloud;
using namespace CloudTest;
using namespace std::chrono_literals;

namespace {

class SyncEngineTest : public ::testing::Test {
protected:
    // Opens one more connection to the fixture's location, so what one connection writes another
    // can read. The page size is taken at this moment: a test that wants smaller pages sets
    // pageSize first and then replaces `server`, which was opened in SetUp with 200.
    std::shared_ptr<CloudDatabase> connect()
    {
        CloudDatabaseOptions options;
        options.keySource = keySource;
        // The lambda holds its own shared pointer to the scheduler, so the clock stays valid even
        // for a connection that outlives the fixture.
        options.clock = [scheduler = scheduler] { return scheduler->now(); };
        options.changesPageSize = pageSize;
        return CloudDatabase::open(location, options);
    }

    // The engine starts without a kept state, so its first fetch reads from the beginning. Pass
    // false when the test must be the one to start every fetch and send; otherwise the engine also
    // schedules work of its own.
    std::shared_ptr<TestClient> makeClient(bool automaticallySync = true)
    {
        auto client = std::make_shared<TestClient>(connect(), scheduler);
        client->startEngine(std::nullopt, automaticallySync);
        return client;
    }

    // Records written by someone else, straight to the server.
    void serverHas(int count, const QString& prefix = QStringLiteral("TaskItem."))
    {
        // The zone is saved before the records that go into it, so serverHas(0) is the way to get
        // an empty zone. Numbering restarts at 0 on each call, so a second call needs another
        // prefix to add new records: "TaskItem.late" gives TaskItem.late0 and so on.
        awaited(server->saveZone(RecordZone{appZone()}));
        for (int i = 0; i < count; ++i) {
            Record record(QStringLiteral("TaskItem"), recordID(prefix + QString::number(i)));
            record.encryptedValues().setValue(QStringLiteral("title"), QStringLiteral("task %1").arg(i));
            awaited(server->saveRecord(record));
        }
    }

    static std::vector<QString> list(std::initializer_list<const char*> names)
    {
        std::vector<QString> out;
        for (const char* name : names)
            out.push_back(QString::fromLatin1(name));
        return out;
    }

    // Picks the events of one type out of the client's log, in logged order. They are copies, so
    // the result stays usable after clearEvents.
    template <class Event>
    static std::vector<Event> eventsOf(const TestClient& client)
    {
        std::vector<Event> out;
        for (const auto& logged : client.events())
            if (const auto* event = std::get_if<Event>(&logged.event))
                out.push_back(*event);
        return out;
    }

    // Shared by all connections of the fixture, because titles are stored as encrypted values and
    // one connection has to read what another wrote.
    std::shared_ptr<MemoryKeySource> keySource = std::make_shared<MemoryKeySource>();
    // Serves both as the databases' clock and as the clients' scheduler, so timestamps and delays
    // move together.
    std::shared_ptr<VirtualScheduler> scheduler = std::make_shared<VirtualScheduler>();
    CloudLocation location = freshMemoryLocation();
    int pageSize = 200;
    std::shared_ptr<CloudDatabase> server;

    void SetUp() override { server = connect(); }
    // Events posted for later (state updates) are let through, so no work is left hanging.
    void TearDown() override { drainEvents(); }
};

} // namespace

// Three fetches in a row, each going on from where the last one ended: five records, then nothing
// new, then a single deletion.
TEST_F(SyncEngineTest, FetchDeliversDatabaseChangesThenTheZoneInPagesBetweenWillAndDid)
{
    pageSize = 2;
    server = connect();
    serverHas(5);
    auto client = makeClient();

    EXPECT_EQ(client->fetch(), std::nullopt);
    EXPECT_EQ(client->eventNames(),
              list({"willFetchChanges", "fetchedDatabaseChanges", "willFetchRecordZoneChanges",
                    "fetchedRecordZoneChanges", "fetchedRecordZoneChanges", "fetchedRecordZoneChanges",
                    "didFetchRecordZoneChanges", "didFetchChanges"}));
    const auto pages = eventsOf<FetchedRecordZoneChangesEvent>(*client);
    // Five records at two to a page arrive as pages of 2, 2 and 1, each page as its own event.
    ASSERT_EQ(pages.size(), 3u);
    EXPECT_EQ(pages[0].modifications.size(), 2u);
    EXPECT_EQ(pages[2].modifications.size(), 1u);
    EXPECT_EQ(client->records().size(), 5u);
    EXPECT_EQ(client->value("TaskItem.4", "title"), RecordValue(QStringLiteral("task 4")));
    EXPECT_EQ(eventsOf<FetchedDatabaseChangesEvent>(*client).at(0).modifications, std::vector<ZoneID>{appZone()});
    EXPECT_FALSE(eventsOf<DidFetchRecordZoneChangesEvent>(*client).at(0).error);

    client->clearEvents();
    EXPECT_EQ(client->fetch(), std::nullopt);
    // With nothing new the outer pair still appears, but no database event and no zone events come
    // between.
    EXPECT_EQ(client->eventNames(), list({"willFetchChanges", "didFetchChanges"}));

    awaited(server->deleteRecord(recordID("TaskItem.1")));
    client->clearEvents();
    EXPECT_EQ(client->fetch(), std::nullopt);
    const auto deletions = eventsOf<FetchedRecordZoneChangesEvent>(*client);
    ASSERT_EQ(deletions.size(), 1u);
    // A deletion names the record type beside the ID, since the record itself can no longer be
    // looked up on the server.
    EXPECT_EQ(deletions[0].deletions, (std::vector<RecordDeletion>{{recordID("TaskItem.1"), "TaskItem"}}));
    EXPECT_FALSE(client->records().contains("TaskItem.1"));
}

// A token that still worked would bring just the three late records. Five modifications show that
// the feed was read from its start, and the client still holds five records because the two it
// already had are replaced, not added again. The expiry is handled inside the fetch, which reports
// no error.
TEST_F(SyncEngineTest, AnExpiredTokenIsDroppedAndTheFeedFetchedAgainFromTheStart)
{
    serverHas(2);
    auto client = makeClient();
    ASSERT_EQ(client->fetch(), std::nullopt);
    serverHas(3, QStringLiteral("TaskItem.late"));
    awaited(server->expireChangeTokens());

    client->clearEvents();
    EXPECT_EQ(client->fetch(), std::nullopt);
    const auto pages = eventsOf<FetchedRecordZoneChangesEvent>(*client);
    ASSERT_EQ(pages.size(), 1u);
    EXPECT_EQ(pages[0].modifications.size(), 5u);
    EXPECT_EQ(client->records().size(), 5u);
}

TEST_F(SyncEngineTest, AZoneDeletedFromOutsideArrivesAsADatabaseChange)
{
    serverHas(1);
    auto client = makeClient(false);
    ASSERT_EQ(client->fetch(), std::nullopt);
    awaited(server->deleteZoneFromOutside(appZone()));
    client->clearEvents();

    EXPECT_EQ(client->fetch(), std::nullopt);
    const auto changes = eventsOf<FetchedDatabaseChangesEvent>(*client);
    ASSERT_EQ(changes.size(), 1u);
    EXPECT_EQ(changes[0].deletions, std::vector<ZoneID>{appZone()});
    EXPECT_TRUE(changes[0].modifications.empty());
    // The zone is gone, so the database event stands alone and no record zone events follow it.
    EXPECT_EQ(client->eventNames(), list({"willFetchChanges", "fetchedDatabaseChanges", "didFetchChanges"}));
}

TEST_F(SyncEngineTest, SendSavesZonesFirstThenAsksTheDelegateForBatchesUntilNoneIsLeft)
{
    auto client = makeClient();
    client->batchSize = 2;
    // Nobody has saved the zone on the server in this test, so the engine must create it before
    // the first record can be stored.
    client->engine().state().addPendingDatabaseChanges({PendingDatabaseChange::saveZone(RecordZone{appZone()})});
    for (int i = 0; i < 3; ++i)
        client->edit(QStringLiteral("TaskItem.%1").arg(i), "TaskItem", {{"statusRaw", QStringLiteral("active")}},
                     {{"title", QStringLiteral("t%1").arg(i)}});
    OperationGroup group;
    group.name = QStringLiteral("send");
    group.qualityOfService = QualityOfService::userInitiated;

    // The edits also call for an automatic send, but the clock has not moved since, so this
    // explicit call is the one that does the work and its reason is `explicitly`.
    EXPECT_EQ(failureOf(client->engine().sendChanges(SendChangesOptions{ChangeScope::all(), group})), std::nullopt);
    // Three edits at a batch size of 2 give two record events, with 2 and 1 saved records.
    EXPECT_EQ(client->eventNames(), list({"willSendChanges", "sentDatabaseChanges", "sentRecordZoneChanges",
                                          "sentRecordZoneChanges", "didSendChanges"}));
    const auto sent = eventsOf<SentRecordZoneChangesEvent>(*client);
    EXPECT_EQ(sent[0].savedRecords.size(), 2u);
    EXPECT_EQ(sent[1].savedRecords.size(), 1u);
    // The saved record comes back with a change tag. The client needs it for later saves, as a
    // save based on an older version is refused with serverRecordChanged.
    EXPECT_TRUE(sent[0].savedRecords[0].recordChangeTag());
    EXPECT_TRUE(client->engine().state().pendingRecordZoneChanges().empty());
    EXPECT_TRUE(client->engine().state().pendingDatabaseChanges().empty());
    ASSERT_FALSE(client->batchRequests.empty());
    EXPECT_EQ(client->batchRequests[0].reason, SendChangesContext::Reason::explicitly);
    // The caller's group reaches the delegate with the batch request; the equal ID shows it is the
    // same group and not a new one.
    EXPECT_EQ(client->batchRequests[0].options.operationGroup->operationGroupID, group.operationGroupID);
    EXPECT_EQ(awaited(server->fetchRecord(recordID("TaskItem.2"))).encryptedValues().value("title"),
              RecordValue(QStringLiteral("t2")));
}

// One batch holds a save that conflicts, a save that works and a delete of a record that does not
// exist. Each gets its own result in a single event, and the send as a whole reports no error.
TEST_F(SyncEngineTest, RecordsOfABatchSucceedOrFailOneByOne)
{
    serverHas(1);
    auto client = makeClient(false);
    // By default the test client queues a failed save again, which would bring further attempts
    // within this send and leave the change pending at the end.
    client->requeueFailedSaves = false;
    // The client has to fetch before the server's copy changes below. Its edit then builds on the
    // older version, and that is what causes the conflict.
    ASSERT_EQ(client->fetch(), std::nullopt);
    Record newer = awaited(server->fetchRecord(recordID("TaskItem.0")));
    newer.encryptedValues().setValue(QStringLiteral("title"), QStringLiteral("changed elsewhere"));
    awaited(server->saveRecord(newer));

    client->edit("TaskItem.0", "TaskItem", {}, {{"title", QStringLiteral("mine")}});
    client->edit("TaskItem.new", "TaskItem", {}, {{"title", QStringLiteral("new")}});
    client->engine().state().addPendingRecordZoneChanges({PendingRecordZoneChange::deleteRecord(recordID("TaskItem.gone"))});
    client->clearEvents();

    EXPECT_EQ(client->send(), std::nullopt);
    const auto sent = eventsOf<SentRecordZoneChangesEvent>(*client);
    ASSERT_EQ(sent.size(), 1u);
    ASSERT_EQ(sent[0].savedRecords.size(), 1u);
    EXPECT_EQ(sent[0].savedRecords[0].recordID(), recordID("TaskItem.new"));
    ASSERT_EQ(sent[0].failedRecordSaves.size(), 1u);
    const FailedRecordSave& conflict = sent[0].failedRecordSaves[0];
    EXPECT_EQ(conflict.error.code(), CloudErrorCode::serverRecordChanged);
    // The conflict error carries the server's version of the record, so a delegate can merge from
    // it without another fetch.
    ASSERT_TRUE(conflict.error.serverRecord());
    EXPECT_EQ(conflict.error.serverRecord()->encryptedValues().value("title"),
              RecordValue(QStringLiteral("changed elsewhere")));
    ASSERT_EQ(sent[0].failedRecordDeletes.size(), 1u);
    // Deleting a missing record is reported as a failure, yet the change does not stay pending.
    // Deleting a missing zone, by contrast, counts as done.
    EXPECT_EQ(sent[0].failedRecordDeletes[0].error.code(), CloudErrorCode::unknownItem);
    EXPECT_TRUE(client->engine().state().pendingRecordZoneChanges().empty());
}

// An error that ends the whole send instead of failing one record. Both times are in seconds;
// without retryAfter the server names no wait, and expectedWait is then the engine's own retry
// delay.
struct StoppingCase {
    const char* name;
    CloudErrorCode code;
    std::optional<double> retryAfter;
    double expectedWait;
};

class SyncEngineStoppingFailure : public SyncEngineTest, public ::testing::WithParamInterface<StoppingCase> {
};

TEST_P(SyncEngineStoppingFailure, KeepsTheChangesPendingAndTriesAgainLater)
{
    serverHas(0);
    auto client = makeClient();
    client->edit("TaskItem.1", "TaskItem", {}, {{"title", QStringLiteral("one")}});
    client->edit("TaskItem.2", "TaskItem", {}, {{"title", QStringLiteral("two")}});
    CloudError error(GetParam().code);
    if (GetParam().retryAfter)
        error.withRetryAfter(*GetParam().retryAfter);
    // A single failure is enough: it stops the send at the first batch, and the retry later meets
    // a working server.
    client->database().failNext(CloudOperation::saveRecord, 1, error);
    const double start = scheduler->now().secondsSince1970();

    EXPECT_EQ(codeOf(client->send()), GetParam().code);
    EXPECT_EQ(client->engine().state().pendingRecordZoneChanges().size(), 2u);
    // No record event is logged, since the error is not the result of one record. Both changes
    // stay pending, and didSendChanges still closes the failed send.
    EXPECT_TRUE(eventsOf<SentRecordZoneChangesEvent>(*client).empty());
    EXPECT_EQ(client->eventNames().back(), "didSendChanges");

    // For a wait of 20 the clock first goes to 19.5 seconds, where both changes must still be
    // pending, and then to 20.5, where the retry is due. The early check also shows that the
    // automatic send which normally follows an edit within a second is held back by the wait.
    scheduler->advance(GetParam().expectedWait - 0.5);
    drainEvents();
    EXPECT_EQ(client->engine().state().pendingRecordZoneChanges().size(), 2u);
    scheduler->advance(1);
    ASSERT_TRUE(QTest::qWaitFor([&] { return client->engine().state().pendingRecordZoneChanges().empty(); }, 5000));
    EXPECT_GE(scheduler->now().secondsSince1970() - start, GetParam().expectedWait);
    EXPECT_EQ(awaited(server->fetchRecord(recordID("TaskItem.2"))).encryptedValues().value("title"),
              RecordValue(QStringLiteral("two")));
}

// The third case has no server time and expects 30 seconds. The lambda turns each case's name into
// part of the test's name, so names must be unique and made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, SyncEngineStoppingFailure,
    ::testing::Values(StoppingCase{"RateLimitedWaitsTheServersTime", CloudErrorCode::requestRateLimited, 20.0, 20.0},
                      StoppingCase{"ServiceUnavailableWaitsTheServersTime", CloudErrorCode::serviceUnavailable, 90.0, 90.0},
                      StoppingCase{"NetworkFailureWaitsTheRetryDelay", CloudErrorCode::networkFailure, std::nullopt, 30.0}),
    [](const ::testing::TestParamInfo<StoppingCase>& info) { return std::string(info.param.name); });

TEST_F(SyncEngineTest, OfflineChangesStayPendingUntilTheNetworkIsBack)
{
    serverHas(0);
    auto client = makeClient();
    client->database().setOffline(true);
    client->edit("TaskItem.1", "TaskItem", {}, {{"title", QStringLiteral("one")}});
    EXPECT_EQ(codeOf(client->send()), CloudErrorCode::networkUnavailable);
    EXPECT_EQ(codeOf(client->fetch()), CloudErrorCode::networkUnavailable);
    // An hour offline must not lose the change, whatever the engine tries in that time.
    scheduler->advance(3600);
    drainEvents();
    EXPECT_EQ(client->engine().state().pendingRecordZoneChanges().size(), 1u);

    client->database().setOffline(false);
    // No time passes here: advance(0) runs just what is already due. The return of the network is
    // therefore enough to get the change sent, without sitting out a further retry delay.
    scheduler->advance(0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return client->engine().state().pendingRecordZoneChanges().empty(); }, 5000));
    EXPECT_EQ(awaited(server->fetchRecord(recordID("TaskItem.1"))).encryptedValues().value("title"),
              RecordValue(QStringLiteral("one")));
}

TEST_F(SyncEngineTest, AutomaticSyncSendsAfterChangesAndFetchesAfterANotice)
{
    serverHas(0);
    auto client = makeClient();
    client->edit("TaskItem.1", "TaskItem", {}, {{"title", QStringLiteral("one")}});
    drainEvents();
    EXPECT_EQ(client->engine().state().pendingRecordZoneChanges().size(), 1u) << "nothing is sent before the delay";
    scheduler->advance(1);
    ASSERT_TRUE(QTest::qWaitFor([&] { return client->engine().state().pendingRecordZoneChanges().empty(); }, 5000));
    // The clock started this send, not a call from the test, and the delegate is told so.
    EXPECT_EQ(client->batchRequests.at(0).reason, SendChangesContext::Reason::scheduled);

    Record fromElsewhere(QStringLiteral("TaskItem"), recordID("TaskItem.2"));
    fromElsewhere.encryptedValues().setValue(QStringLiteral("title"), QStringLiteral("two"));
    awaited(server->saveRecord(fromElsewhere));
    // The server's notice gets through here, but it merely schedules a fetch. The record is still
    // missing until the scheduler runs what is due, which advance(0) does without any delay.
    drainEvents();
    EXPECT_FALSE(client->records().contains("TaskItem.2"));
    scheduler->advance(0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return client->records().contains("TaskItem.2"); }, 5000));
}

TEST_F(SyncEngineTest, WithoutAutomaticSyncNothingHappensOnItsOwn)
{
    serverHas(0);
    auto client = makeClient(false);
    client->edit("TaskItem.1", "TaskItem", {}, {{"title", QStringLiteral("one")}});
    Record fromElsewhere(QStringLiteral("TaskItem"), recordID("TaskItem.2"));
    awaited(server->saveRecord(fromElsewhere));
    drainEvents();
    scheduler->advance(3600);
    drainEvents();
    EXPECT_EQ(client->engine().state().pendingRecordZoneChanges().size(), 1u);
    EXPECT_FALSE(client->records().contains("TaskItem.2"));
    // Stronger than seeing no effect after an hour: the engine has not left a single action
    // waiting in the scheduler.
    EXPECT_EQ(scheduler->scheduledCount(), 0u);
}

// Each handler is made slow on purpose. If the engine did not wait for one to finish, the next
// "begins" would show up before the previous "ends".
TEST_F(SyncEngineTest, EventsArriveOneAtATimeAndEachIsAwaited)
{
    pageSize = 1;
    server = connect();
    serverHas(3);
    auto client = makeClient(false);
    std::vector<QString> order;
    // A coroutine lambda reaches its captures through the lambda object, and the event is passed
    // by reference. Both must stay alive while the handler is suspended, so duringEvent must not
    // be replaced in the middle of an event.
    client->duringEvent = [&](const SyncEngineEvent& event) -> QCoro::Task<void> {
        const QString name = eventName(event);
        order.push_back(name + " begins");
        QTimer timer;
        timer.setSingleShot(true);
        // This is a real Qt timer, not the virtual clock, so the handler truly suspends and the
        // event loop can run other work in the meantime.
        timer.start(2ms);
        co_await timer;
        order.push_back(name + " ends");
    };
    // The pending change makes the engine post a state update, an event that does not come from
    // the fetch and could otherwise run into the fetch's own events.
    client->engine().state().addPendingRecordZoneChanges({PendingRecordZoneChange::saveRecord(recordID("TaskItem.x"))});

    EXPECT_EQ(client->fetch(), std::nullopt);
    // Lets the remaining handlers finish while `order`, which they write to by reference, still
    // exists.
    drainEvents();
    EXPECT_EQ(client->mostHandlersAtOnce, 1);
    ASSERT_EQ(order.size() % 2, 0u);
    for (std::size_t i = 0; i < order.size(); i += 2) {
        EXPECT_TRUE(order[i].endsWith(" begins")) << order[i].toStdString();
        // " begins" is 7 characters long, so chopping 7 leaves the event's name. The even size
        // asserted above guarantees that order[i + 1] exists.
        EXPECT_EQ(order[i + 1], order[i].chopped(7) + " ends");
    }
    EXPECT_EQ(client->records().size(), 3u);
}

TEST_F(SyncEngineTest, PendingChangesKeepTheirOrderWithoutDuplicates)
{
    auto client = makeClient(false);
    SyncEngineState& state = client->engine().state();
    const auto save = [](const char* name) { return PendingRecordZoneChange::saveRecord(recordID(name)); };
    const auto remove = [](const char* name) { return PendingRecordZoneChange::deleteRecord(recordID(name)); };
    // The second save of A is dropped and the first keeps its place, while removing A is a
    // different change and is kept. The next call drops the repeated B and appends C, giving save
    // A, save B, remove A, save C.
    state.addPendingRecordZoneChanges({save("A"), save("B"), save("A"), remove("A")});
    state.addPendingRecordZoneChanges({save("B"), save("C")});
    EXPECT_EQ(state.pendingRecordZoneChanges(),
              (std::vector<PendingRecordZoneChange>{save("A"), save("B"), remove("A"), save("C")}));
    // Removal matches the kind of change as well as the record: remove A stays when save A goes. Z
    // was never pending and is passed over.
    state.removePendingRecordZoneChanges({save("A"), save("Z")});
    EXPECT_EQ(state.pendingRecordZoneChanges(), (std::vector<PendingRecordZoneChange>{save("B"), remove("A"), save("C")}));

    const auto zone = PendingDatabaseChange::saveZone(RecordZone{appZone()});
    const auto dropZone = PendingDatabaseChange::deleteZone(appZone());
    state.addPendingDatabaseChanges({dropZone, zone, dropZone});
    EXPECT_EQ(state.pendingDatabaseChanges(), (std::vector<PendingDatabaseChange>{dropZone, zone}));
    drainEvents();
    EXPECT_EQ(eventsOf<StateUpdateEvent>(*client).size(), 1u) << "changes of one turn give one state update";
}

TEST_F(SyncEngineTest, ASendOfManyBatchesGivesOneStateUpdateAtItsEnd)
{
    serverHas(0);
    auto client = makeClient(false);
    ASSERT_EQ(client->fetch(), std::nullopt);  // bound to the account before the send
    client->batchSize = 10;
    // 35 records in batches of 10 make batches of 10, 10, 10 and 5, hence the four record events
    // below.
    for (int i = 0; i < 35; ++i)
        client->edit(QStringLiteral("TaskItem.%1").arg(i), "TaskItem", {}, {{"title", QStringLiteral("t %1").arg(i)}});
    // The edits cause state updates of their own. They are let through and cleared first, so that
    // the one counted below belongs to the send.
    drainEvents();
    client->clearEvents();

    EXPECT_EQ(client->send(), std::nullopt);
    drainEvents();
    EXPECT_EQ(eventsOf<SentRecordZoneChangesEvent>(*client).size(), 4u);
    EXPECT_EQ(eventsOf<StateUpdateEvent>(*client).size(), 1u);
    ASSERT_TRUE(client->lastState());
    // Starting a second engine from the last state shows what that state holds. An update made
    // between two batches would still list the records of the later ones.
    const auto kept = std::make_shared<TestClient>(connect(), scheduler);
    kept->startEngine(client->lastState(), false);
    EXPECT_TRUE(kept->engine().state().pendingRecordZoneChanges().empty()) << "the update came after the last batch";
}

TEST_F(SyncEngineTest, AKeptStateBringsBackPendingChangesAndThePlaceInTheFeeds)
{
    serverHas(2);
    auto client = makeClient(false);
    ASSERT_EQ(client->fetch(), std::nullopt);
    client->edit("TaskItem.9", "TaskItem", {}, {{"title", QStringLiteral("nine")}});
    client->engine().state().addPendingDatabaseChanges({PendingDatabaseChange::saveZone(RecordZone{appZone()})});
    // The client gets its state through a posted event, so the loop must run before lastState
    // includes the two changes just added.
    drainEvents();
    const auto kept = client->lastState();
    ASSERT_TRUE(kept);

    auto restarted = std::make_shared<TestClient>(connect(), scheduler);
    restarted->startEngine(kept, false);
    EXPECT_EQ(restarted->engine().state().pendingRecordZoneChanges(), client->engine().state().pendingRecordZoneChanges());
    EXPECT_EQ(restarted->engine().state().pendingDatabaseChanges(), client->engine().state().pendingDatabaseChanges());
    // An engine without the kept place would get the server's two records again here.
    EXPECT_EQ(restarted->fetch(), std::nullopt);
    EXPECT_TRUE(eventsOf<FetchedRecordZoneChangesEvent>(*restarted).empty()) << "nothing new since the kept state";
}

// `bytes` is a function so that each state is built inside the running test and not while the
// cases are being registered.
struct UnusableStateCase {
    const char* name;
    std::function<QByteArray()> bytes;
};

class SyncEngineUnusableState : public SyncEngineTest, public ::testing::WithParamInterface<UnusableStateCase> {
};

// A state that cannot be read blocks fetches but not sends, and the engine takes no pending
// changes from it. Starting again with no state is the way out.
TEST_P(SyncEngineUnusableState, MakesFetchesFailWithInvalidArguments)
{
    serverHas(1);
    auto client = std::make_shared<TestClient>(connect(), scheduler);
    client->startEngine(StateSerialization(GetParam().bytes()), false);

    EXPECT_EQ(codeOf(client->fetch()), CloudErrorCode::invalidArguments);
    // The second call shows that the failure lasts: the engine does not quietly drop the bad state
    // after the first error and begin anew.
    EXPECT_EQ(codeOf(client->fetch()), CloudErrorCode::invalidArguments);
    EXPECT_TRUE(client->engine().state().pendingRecordZoneChanges().empty());

    client->edit("TaskItem.5", "TaskItem", {}, {{"title", QStringLiteral("still sent")}});
    EXPECT_EQ(client->send(), std::nullopt);
    client->startEngine(std::nullopt, false);
    EXPECT_EQ(client->fetch(), std::nullopt);
    // One record from serverHas and the edited TaskItem.5 make two.
    EXPECT_EQ(client->records().size(), 2u);
}

namespace {

// Builds a kept state that belongs to another user, using a separate location and separate keys,
// with one change still pending in it. The fetch ties the state to that account, and draining
// delivers the state update that lastState returns. A failed fetch gives empty bytes, which the
// test using them notices because no change is pending.
QByteArray stateOfAnotherAccount()
{
    CloudDatabaseOptions options;
    options.keySource = std::make_shared<MemoryKeySource>();
    auto elsewhere = CloudDatabase::open(freshMemoryLocation(), options);
    awaited(elsewhere->saveZone(RecordZone{appZone()}));
    auto client = std::make_shared<TestClient>(elsewhere, nullptr);
    client->startEngine(std::nullopt, false);
    client->edit("TaskItem.other", "TaskItem", {}, {});
    if (client->fetch())
        return {};
    drainEvents();
    return client->lastState()->data();
}

} // namespace

// An empty state is a case of its own: it has to fail like the unreadable ones and must not be
// taken for "no state", which is std::nullopt.
INSTANTIATE_TEST_SUITE_P(
    Cases, SyncEngineUnusableState,
    ::testing::Values(UnusableStateCase{"Empty", [] { return QByteArray(); }},
                      UnusableStateCase{"Garbage", [] { return QByteArray("\x01\x02garbage\xff", 11); }},
                      UnusableStateCase{"OtherCbor", [] { return QByteArray::fromHex("a1616101"); }},
                      // Found by fuzzing: a version far beyond any integer, which converting overflowed.
                      UnusableStateCase{"VersionAsAHugeReal",
                                        [] {
                                            return QByteArray::fromBase64(
                                                "qGZmb3JtYXR3Y2xvdWQtc3luYy1lbmdpbmUtc3RhdGVndmVyc2lvbvtndmVyc2lvbvsBZW5YJq"
                                                "RiZGJoMGYxZTJkM2Nkem9uZWdIYWx2b3JuZWVwb2NoAWNzX19kZWZuZAFmcmVjb3JkalBsYW5T"
                                                "bG90LjRhdHZwZW5sb3Vk");
                                        }}),
    [](const ::testing::TestParamInfo<UnusableStateCase>& info) { return std::string(info.param.name); });

TEST_F(SyncEngineTest, AStateOfAnotherAccountTellsOfASwitchAndStartsOver)
{
    serverHas(2);
    auto client = std::make_shared<TestClient>(connect(), scheduler);
    client->startEngine(StateSerialization(stateOfAnotherAccount()), false);
    // Loading the state does not yet compare accounts, so the other user's change is still listed.
    // The fetch below finds the mismatch, reports the switch and clears the change before anything
    // can be sent.
    EXPECT_EQ(client->engine().state().pendingRecordZoneChanges().size(), 1u);

    EXPECT_EQ(client->fetch(), std::nullopt);
    const auto changes = eventsOf<AccountChangeEvent>(*client);
    ASSERT_EQ(changes.size(), 1u);
    EXPECT_EQ(changes[0].change.kind, AccountChange::Kind::switchAccounts);
    EXPECT_TRUE(changes[0].change.previousUserRecordName);
    EXPECT_EQ(changes[0].change.currentUserRecordName, server->userRecordName());
    EXPECT_NE(changes[0].change.previousUserRecordName, changes[0].change.currentUserRecordName);
    EXPECT_TRUE(client->engine().state().pendingRecordZoneChanges().empty()) << "nothing of the old account is sent";
    EXPECT_EQ(client->records().size(), 2u) << "the new account's data is fetched from the start";
}

TEST_F(SyncEngineTest, EveryAccountChangeClearsThePendingChanges)
{
    auto client = makeClient(false);
    client->database().signOut();
    // The sign-out must be dealt with before the edits are made. Otherwise its clearing could
    // remove them, and the test would say nothing about the sign-in.
    drainEvents();
    client->edit("TaskItem.1", "TaskItem", {}, {{"title", QStringLiteral("made while signed out")}});
    client->engine().state().addPendingDatabaseChanges({PendingDatabaseChange::saveZone(RecordZone{appZone()})});
    // Signing in to the very same location still clears changes made while signed out.
    awaited(client->database().signIn(location));
    drainEvents();
    EXPECT_TRUE(client->engine().state().pendingRecordZoneChanges().empty());
    EXPECT_TRUE(client->engine().state().pendingDatabaseChanges().empty());
}

TEST_F(SyncEngineTest, CancellingStopsTheRunningFetchAndSetsTheOldEnginesEventsApart)
{
    serverHas(3);
    auto client = makeClient();
    // Holding the old engine keeps it alive after startEngine replaces it, so it can still be
    // given changes and its events can be told apart by address.
    const auto old = client->enginePointer();
    // With automatic sync on, this also schedules a send, which the cancel below has to call off
    // along with the fetch.
    old->state().addPendingRecordZoneChanges({PendingRecordZoneChange::saveRecord(recordID("TaskItem.0"))});
    // The fetch is started but not awaited, so that it is under way when the cancel comes.
    // `catching` keeps its error as a result to be checked afterwards.
    auto running = catching(old->fetchChanges());
    QCoro::waitFor(old->cancelOperations());
    EXPECT_EQ(codeOf(QCoro::waitFor(running)), CloudErrorCode::operationCancelled);
    // Sixty seconds is far more than the one second within which an automatic send normally
    // starts.
    scheduler->advance(60);
    drainEvents();
    EXPECT_TRUE(client->batchRequests.empty()) << "the send scheduled before the cancel never runs";

    client->startEngine(std::nullopt, true);
    old->state().addPendingRecordZoneChanges({PendingRecordZoneChange::saveRecord(recordID("TaskItem.1"))});
    EXPECT_EQ(client->fetch(), std::nullopt);
    drainEvents();

    std::vector<QString> fromOld;
    int fromNew = 0;
    for (const auto& logged : client->events()) {
        if (logged.engine == old.get())
            fromOld.push_back(eventName(logged.event));
        else
            ++fromNew;
    }
    // One state update for each of the two changes given to the old engine, before and after the
    // cancel. The cancelled fetch adds no event of its own.
    EXPECT_EQ(fromOld, list({"stateUpdate", "stateUpdate"}));
    EXPECT_GT(fromNew, 0);
    EXPECT_EQ(client->records().size(), 3u);
}

TEST_F(SyncEngineTest, AnAccountChangeIsAnEventAndStartsTheEngineOver)
{
    serverHas(1);
    auto client = makeClient(false);
    ASSERT_EQ(client->fetch(), std::nullopt);
    const auto notLocal = PendingRecordZoneChange::saveRecord(recordID("TaskItem.notLocal"));
    client->engine().state().addPendingRecordZoneChanges({notLocal});
    // Read before signing out, while the optional still holds a name to compare with the event's
    // previous user.
    const QString user = *client->database().userRecordName();

    client->database().signOut();
    drainEvents();
    const auto changes = eventsOf<AccountChangeEvent>(*client);
    ASSERT_EQ(changes.size(), 1u);
    EXPECT_EQ(changes[0].change.kind, AccountChange::Kind::signOut);
    EXPECT_EQ(changes[0].change.previousUserRecordName, user);
    EXPECT_FALSE(client->engine().state().hasPendingRecordZoneChange(notLocal));
    EXPECT_EQ(codeOf(client->fetch()), CloudErrorCode::notAuthenticated);
    EXPECT_EQ(codeOf(client->send()), CloudErrorCode::notAuthenticated);

    awaited(client->database().signIn(location));
    drainEvents();
    EXPECT_EQ(eventsOf<AccountChangeEvent>(*client).back().change.kind, AccountChange::Kind::signIn);
    client->clearEvents();
    EXPECT_EQ(client->fetch(), std::nullopt);
    // It is the same account and the same single record as before, yet the record arrives again,
    // because the place in the feed was given up at the sign-out.
    EXPECT_EQ(eventsOf<FetchedRecordZoneChangesEvent>(*client).size(), 1u) << "the feed starts over";
}

// The client has no record to hand over for the first change. The engine drops that change and
// goes on to the next; if it stayed, every later send would meet it again.
TEST_F(SyncEngineTest, ASaveWhoseRecordIsNoLongerThereIsDropped)
{
    serverHas(0);
    auto client = makeClient(false);
    client->engine().state().addPendingRecordZoneChanges({PendingRecordZoneChange::saveRecord(recordID("TaskItem.gone"))});
    client->edit("TaskItem.1", "TaskItem", {}, {{"title", QStringLiteral("one")}});
    EXPECT_EQ(client->send(), std::nullopt);
    EXPECT_TRUE(client->engine().state().pendingRecordZoneChanges().empty());
    EXPECT_EQ(codeOfCall([&] { awaited(server->fetchRecord(recordID("TaskItem.gone"))); }), CloudErrorCode::unknownItem);
}

TEST_F(SyncEngineTest, ARecordIsTriedAFewTimesPerSendAtMost)
{
    serverHas(0);
    auto client = makeClient(false);
    client->edit("TaskItem.1", "TaskItem", {}, {{"title", QStringLiteral("one")}});
    // 100 failures are far more than one send uses up. Each fails only the record, so the client
    // queues it again and the same send picks it up again; the limit on attempts is what ends that
    // loop.
    client->database().failNext(CloudOperation::saveRecord, 100, CloudError(CloudErrorCode::invalidArguments));
    EXPECT_EQ(client->send(), std::nullopt);
    EXPECT_EQ(eventsOf<SentRecordZoneChangesEvent>(*client).size(),
              static_cast<std::size_t>(SyncEngine::maximumAttemptsPerSend));
    EXPECT_EQ(client->engine().state().pendingRecordZoneChanges().size(), 1u) << "the delegate queued it again";
}

// No test code saves the zone here. The first attempt fails with zoneNotFound, the zone is saved,
// and a second record event within the same send carries the record.
TEST_F(SyncEngineTest, AZoneMissingOnSendIsMadeAndTheRecordSentAgainInTheSameSend)
{
    auto client = makeClient(false);
    client->edit("TaskItem.1", "TaskItem", {}, {{"title", QStringLiteral("one")}});
    EXPECT_EQ(client->send(), std::nullopt);
    const auto sent = eventsOf<SentRecordZoneChangesEvent>(*client);
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].failedRecordSaves.at(0).error.code(), CloudErrorCode::zoneNotFound);
    EXPECT_EQ(sent[1].savedRecords.size(), 1u);
    EXPECT_EQ(eventsOf<SentDatabaseChangesEvent>(*client).at(0).savedZones, std::vector<RecordZone>{RecordZone{appZone()}});
}

TEST_F(SyncEngineTest, AFailedZoneSaveOrDeleteFailsTheSend)
{
    auto client = makeClient(false);
    const auto dropZone = PendingDatabaseChange::deleteZone(appZone());
    const auto makeZone = PendingDatabaseChange::saveZone(RecordZone{appZone()});

    // Deleting a zone that is not there counts as done.
    client->engine().state().addPendingDatabaseChanges({dropZone});
    EXPECT_EQ(client->send(), std::nullopt);

    client->database().failNext(CloudOperation::saveZone, 1, CloudError(CloudErrorCode::internalError));
    client->engine().state().addPendingDatabaseChanges({makeZone});
    client->edit("TaskItem.1", "TaskItem", {}, {{"title", QStringLiteral("one")}});
    // Unlike a failed record, a failed zone makes the whole send return its error, and the send
    // stops before the record batches.
    EXPECT_EQ(codeOf(client->send()), CloudErrorCode::internalError);
    EXPECT_EQ(eventsOf<SentDatabaseChangesEvent>(*client).back().failedZoneSaves.size(), 1u);
    EXPECT_TRUE(eventsOf<SentRecordZoneChangesEvent>(*client).empty()) << "no record goes into a missing zone";

    // Pending changes hold no duplicates, so adding the zone again is harmless whether or not the
    // failed save is still listed.
    client->engine().state().addPendingDatabaseChanges({makeZone});
    EXPECT_EQ(client->send(), std::nullopt);
    client->database().failNext(CloudOperation::deleteZone, 1, CloudError(CloudErrorCode::internalError));
    client->engine().state().addPendingDatabaseChanges({dropZone});
    EXPECT_EQ(codeOf(client->send()), CloudErrorCode::internalError);
    // The zone made by the successful send is still there, since the delete was refused.
    EXPECT_EQ(awaited(server->fetchAllZoneIDs()), std::vector<ZoneID>{appZone()});
}

// Notices that arrive while a fetch runs start one more fetch after it, not one each: the fetch that
// waits for its turn has not asked the server yet and takes in whatever they told of.
TEST_F(SyncEngineTest, NoticesDuringAFetchStartOneFetchAfterIt)
{
    serverHas(1);
    auto client = makeClient();
    drainEvents();
    // Runs whatever starting the engine scheduled, so that the events counted later come from this
    // test's own fetch and notices.
    scheduler->advance(0);
    drainEvents();
    client->clearEvents();

    QCoro::Task<void> running = client->engine().fetchChanges();
    ASSERT_FALSE(running.isReady()) << "the fetch ended before any notice arrived";
    for (int notice = 0; notice < 5; ++notice) {
        emit client->database().changeNoticed();
        // Advancing after each notice gives it the chance to start its own fetch at once, which is
        // the behaviour being ruled out.
        scheduler->advance(0);
    }
    awaited(std::move(running));
    drainEvents();
    scheduler->advance(0);
    drainEvents();
    // The running fetch plus one for all five notices; a fetch for each notice would make six.
    EXPECT_EQ(eventsOf<WillFetchChangesEvent>(*client).size(), 2u);
}

// The event loop ends (a quit) with an event the engine posted still waiting for its turn: the
// application drops what is left on its queue, and the engine that turn held goes with it.
TEST_F(SyncEngineTest, AnEventStillWaitingWhenTheEventLoopEndsLetsTheEngineGo)
{
    SyncEngineConfiguration configuration;
    configuration.database = connect();
    configuration.automaticallySync = false;
    std::shared_ptr<SyncEngine> engine = SyncEngine::make(std::move(configuration));
    // A pending change makes the engine post a state update for a later turn.
    engine->state().addPendingRecordZoneChanges({PendingRecordZoneChange::saveRecord(recordID("TaskItem.1"))});
    const std::weak_ptr<SyncEngine> watched = engine;
    // Drops the test's own reference, so from here on just the posted turn keeps the engine alive.
    engine.reset();
    ASSERT_FALSE(watched.expired()) << "no turn was waiting";

    QCoreApplication::removePostedEvents(QCoreApplication::instance());
    EXPECT_TRUE(watched.expired()) << "the dropped turn kept the engine";
}

// The event loop ends (a quit) with an automatic send waiting for its next turn and a cancel (the
// engine being replaced) waiting for the send to let go of the engine. Ending the waiting operations
// stops the send where it stood and lets the cancel return: nothing reaches the server or the
// delegate, and the engine is let go, where before both stayed suspended for ever and held it.
TEST_F(SyncEngineTest, OperationsWaitingForATurnWhenTheEventLoopEndsStopAndLetTheEngineGo)
{
    serverHas(0);
    auto client = makeClient();
    drainEvents();
    client->clearEvents();
    client->edit("TaskItem.1", "TaskItem", {}, {{"title", QStringLiteral("one")}});
    // Starts the automatic send, which then suspends until its next turn. The event loop is not
    // run again before the cancel, so the send cannot finish first.
    scheduler->advance(1);
    QCoro::Task<void> cancelling = client->engine().cancelOperations();
    ASSERT_FALSE(cancelling.isReady()) << "the automatic send was not running";
    const std::weak_ptr<SyncEngine> watched = client->enginePointer();

    // Waiting operations are ended first, then the turns still on Qt's queue are dropped, as
    // neither will get to run any more.
    Platform::Turns::endAll();
    QCoreApplication::removePostedEvents(QCoreApplication::instance());

    EXPECT_TRUE(cancelling.isReady()) << "the cancel still waits for the send";
    EXPECT_TRUE(client->batchRequests.empty());
    EXPECT_TRUE(client->eventNames().empty());
    EXPECT_EQ(codeOfCall([&] { awaited(server->fetchRecord(recordID("TaskItem.1"))); }), CloudErrorCode::unknownItem);
    // A finished task can still own its coroutine and whatever that refers to. The task and the
    // client both have to go before the weak pointer can show whether anything else holds the
    // engine.
    cancelling = QCoro::Task<void>();
    client.reset();
    EXPECT_TRUE(watched.expired()) << "a suspended operation still holds the engine";
}
