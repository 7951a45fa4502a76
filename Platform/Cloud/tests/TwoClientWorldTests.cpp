/*
 * Runs two TestClients, "mac" and "phone", on one account and checks that they end up with the
 * same records after edits, conflicts, deletions, account switches, offline periods and server
 * restarts. Explicit send and fetch calls return nullopt on success. Automatic syncing instead
 * depends on a shared virtual clock, so a test advances the scheduler and then lets the event loop
 * run. The first fixture runs its tests on a file and on a server; the second owns a server that
 * its tests kill and start again.
 */
#include "CloudTestSupport.h"
#include "TestClient.h"

#include "TestSupport/Oracle.h"

#include <QTemporaryDir>
#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>

using namespace Platform::Cloud;
using namespace CloudTest;

namespace {

// Equal sizes, with each name of a found in b, mean the same set of names. Values are compared,
// but neither type nor unsent. A failed ASSERT leaves this helper only, and the calling test goes
// on.
void expectSameRecordsIn(const TestClient& a, const TestClient& b)
{
    ASSERT_EQ(a.records().size(), b.records().size());
    for (const auto& [name, record] : a.records()) {
        const auto other = b.records().find(name);
        ASSERT_NE(other, b.records().end()) << name.toStdString();
        EXPECT_EQ(record.plain, other->second.plain) << name.toStdString();
        EXPECT_EQ(record.encrypted, other->second.encrypted) << name.toStdString();
    }
}

// One private database (in a file or on a server) and two clients, "mac" and "phone", each with its
// own connection, engine and local store, syncing automatically on a shared virtual clock.
class TwoClientWorld : public ::testing::TestWithParam<CloudBackend> {
protected:
    void SetUp() override
    {
        mac = makeClient(location);
        phone = makeClient(location);
        // Records need their zone, so the mac creates it before any test body runs, and the phone
        // then fetches to learn of it.
        mac->engine().state().addPendingDatabaseChanges({PendingDatabaseChange::saveZone(RecordZone{appZone()})});
        ASSERT_EQ(mac->send(), std::nullopt);
        ASSERT_EQ(phone->fetch(), std::nullopt);
        drainEvents();
        // The fetch the zone's notice set off on the phone runs now: a file's reads and writes go on
        // threads of their own, and left for later it could meet the first change of a test.
        scheduler->advance(0);
        drainEvents();
    }

    // Runs before the fixture's members are destroyed, so events still queued meet living clients.
    void TearDown() override { drainEvents(); }

    std::shared_ptr<CloudDatabase> connect(const CloudLocation& where)
    {
        CloudDatabaseOptions options;
        // Both clients share one key source, so what one encrypts the other can read.
        options.keySource = keySource;
        // The lambda holds its own pointer to the scheduler, so the clock stays valid for as long
        // as the database keeps the options.
        options.clock = [clock = scheduler] { return clock->now(); };
        places.equip(options);
        return openCloud(where, options);
    }

    std::shared_ptr<TestClient> makeClient(const CloudLocation& where)
    {
        // Must be made as a shared object, because startEngine hands the engine a weak pointer to
        // it.
        auto client = std::make_shared<TestClient>(connect(where), scheduler);
        client->startEngine();
        return client;
    }

    // Goes through the whole log, including events of earlier engines, and counts failed saves
    // rather than events: one event with two such failures adds 2.
    static int countFailures(const TestClient& client, CloudErrorCode code)
    {
        int count = 0;
        for (const auto& logged : client.events())
            if (const auto* sent = std::get_if<SentRecordZoneChangesEvent>(&logged.event))
                for (const auto& failed : sent->failedRecordSaves)
                    count += failed.error.code() == code ? 1 : 0;
        return count;
    }

    static void expectSameRecords(const TestClient& a, const TestClient& b) { expectSameRecordsIn(a, b); }

    // The order matters: location is initialised from places, and the clients, declared last, are
    // destroyed before the scheduler and key source.
    CloudPlaces places{GetParam()};
    CloudLocation location = places.fresh();
    std::shared_ptr<MemoryKeySource> keySource = std::make_shared<MemoryKeySource>();
    std::shared_ptr<VirtualScheduler> scheduler = std::make_shared<VirtualScheduler>();
    std::shared_ptr<TestClient> mac;
    std::shared_ptr<TestClient> phone;
};

} // namespace

TEST_P(TwoClientWorld, ARecordSavedByOneClientIsFetchedByTheOther)
{
    // The fields cover text, an integer, a date with half a second and a null string, so the round
    // trip is tested for each of them.
    mac->edit("TaskItem.A", "TaskItem",
              {{"statusRaw", QStringLiteral("active")}, {"durationMin", qint64(30)},
               {"dueAt", Platform::Date(1'700'050'000.5)}},
              {{"title", QStringLiteral("Call Anna about the lease")}, {"notes", QString()}});
    ASSERT_EQ(mac->send(), std::nullopt);
    ASSERT_EQ(phone->fetch(), std::nullopt);

    expectSameRecords(*mac, *phone);
    // The phone needs the system fields so that its own edit below goes out as a change to the
    // existing record.
    EXPECT_TRUE(phone->hasSystemFields("TaskItem.A"));
    EXPECT_EQ(phone->value("TaskItem.A", "dueAt"), RecordValue(Platform::Date(1'700'050'000.5)));

    // Only statusRaw is named, yet the save carries all fields the phone holds; the comparison
    // after the mac's fetch shows that the encrypted ones survived.
    phone->edit("TaskItem.A", "TaskItem", {{"statusRaw", QStringLiteral("done")}});
    ASSERT_EQ(phone->send(), std::nullopt);
    ASSERT_EQ(mac->fetch(), std::nullopt);
    EXPECT_EQ(mac->value("TaskItem.A", "statusRaw"), RecordValue(QStringLiteral("done")));
    expectSameRecords(*mac, *phone);

    // What the store holds, read with the store's own tools.
    QByteArray stored;
    if (GetParam() == CloudBackend::server) {
        const auto [status, body] = TestSupport::CouchServer::shared().adminRequest(
            "GET", location.serverDatabase() + QStringLiteral("/_all_docs?include_docs=true"));
        ASSERT_EQ(status, 200);
        stored = body;
    } else {
        const auto dump = TestSupport::sqlite(location.pathOrName(), QStringLiteral(".dump"));
        ASSERT_EQ(dump.exitCode, 0) << dump.err.constData();
        stored = dump.out;
    }
    // Finding the plain status proves that the output really holds the record. Only then does the
    // absence of "Anna", part of the encrypted title, show that the title is not stored readable.
    EXPECT_TRUE(stored.contains("done"));
    EXPECT_FALSE(stored.contains("Anna"));
}

TEST_P(TwoClientWorld, APushNoticeMakesTheOtherClientFetchOnItsOwn)
{
    mac->edit("TaskItem.A", "TaskItem", {{"statusRaw", QStringLiteral("active")}});
    scheduler->advance(1); // the mac's automatic send
    // The send was started by the virtual clock but finishes in real time, hence a wait of up to
    // 5000 milliseconds.
    ASSERT_TRUE(QTest::qWaitFor([&] { return mac->engine().state().pendingRecordZoneChanges().empty(); }, 5000));
    drainEvents();
    // The notice has only scheduled a fetch; until the clock is run, the phone must not have the
    // record.
    EXPECT_FALSE(phone->records().contains("TaskItem.A"));
    scheduler->advance(0); // the phone's fetch after the notice
    ASSERT_TRUE(QTest::qWaitFor([&] { return phone->records().contains("TaskItem.A"); }, 5000));
}

TEST_P(TwoClientWorld, AConcurrentChangeIsResolvedThroughServerRecordChanged)
{
    mac->edit("TaskItem.A", "TaskItem", {{"statusRaw", QStringLiteral("active")}},
              {{"title", QStringLiteral("Draft"), }, {"notes", QStringLiteral("")}});
    ASSERT_EQ(mac->send(), std::nullopt);
    ASSERT_EQ(phone->fetch(), std::nullopt);

    // Both edit the same version of the record but different fields, so a merge can keep both
    // changes.
    phone->edit("TaskItem.A", "TaskItem", {}, {{"title", QStringLiteral("Title from the phone")}});
    mac->edit("TaskItem.A", "TaskItem", {}, {{"notes", QStringLiteral("Notes from the mac")}});
    // The phone sends first, so its save is accepted and the mac's is the one refused.
    ASSERT_EQ(phone->send(), std::nullopt);
    // One call is enough despite the refusal. The mac takes the phone's title in place of "Draft",
    // keeps its own unsent notes and queues the save again, and that second try goes out within
    // the same send.
    ASSERT_EQ(mac->send(), std::nullopt);

    // Exactly one refusal: the repeated save was built on the server's version and passed.
    EXPECT_EQ(countFailures(*mac, CloudErrorCode::serverRecordChanged), 1);
    const Record server = awaited(mac->database().fetchRecord(recordID("TaskItem.A")));
    EXPECT_EQ(server.encryptedValues().value("title"), RecordValue(QStringLiteral("Title from the phone")));
    EXPECT_EQ(server.encryptedValues().value("notes"), RecordValue(QStringLiteral("Notes from the mac")));
    ASSERT_EQ(phone->fetch(), std::nullopt);
    ASSERT_EQ(mac->fetch(), std::nullopt);
    expectSameRecords(*mac, *phone);
    EXPECT_EQ(mac->value("TaskItem.A", "title"), RecordValue(QStringLiteral("Title from the phone")));
}

TEST_P(TwoClientWorld, ADeletedZoneIsNoticedByBothClients)
{
    // Each client adds one record, and after the fetches both hold both. Either could then restore
    // the whole zone.
    mac->edit("TaskItem.A", "TaskItem", {{"statusRaw", QStringLiteral("active")}});
    phone->edit("TaskItem.B", "TaskItem", {{"statusRaw", QStringLiteral("active")}});
    ASSERT_EQ(mac->send(), std::nullopt);
    ASSERT_EQ(phone->send(), std::nullopt);
    ASSERT_EQ(mac->fetch(), std::nullopt);
    ASSERT_EQ(phone->fetch(), std::nullopt);

    awaited(mac->database().deleteZoneFromOutside(appZone()));
    // The fetch reports the deletion, to which handle answers by counting it, forgetting the
    // system fields and queueing the zone and all records.
    ASSERT_EQ(mac->fetch(), std::nullopt);
    ASSERT_EQ(phone->fetch(), std::nullopt);
    EXPECT_EQ(mac->zoneDeletions(), 1);
    EXPECT_EQ(phone->zoneDeletions(), 1);

    // Both answer by uploading what they hold; the second meets the first's copies and merges.
    ASSERT_EQ(mac->send(), std::nullopt);
    // The phone has no unsent fields left from before, so where it meets the mac's copies the
    // merge takes the server's values.
    ASSERT_EQ(phone->send(), std::nullopt);
    ASSERT_EQ(mac->fetch(), std::nullopt);
    ASSERT_EQ(phone->fetch(), std::nullopt);
    EXPECT_EQ(mac->records().size(), 2u);
    expectSameRecords(*mac, *phone);
    EXPECT_EQ(mac->zoneDeletions(), 1) << "the deletion is reported once";
}

TEST_P(TwoClientWorld, AnAccountSwitchShowsTheOtherAccountsDataOnly)
{
    mac->edit("TaskItem.A", "TaskItem", {{"statusRaw", QStringLiteral("active")}});
    ASSERT_EQ(mac->send(), std::nullopt);
    const CloudLocation otherAccount = places.fresh();
    {
        // The other account is filled through a connection of its own, let go at the end of this
        // block, before the mac signs in there.
        auto other = connect(otherAccount);
        awaited(other->saveZone(RecordZone{appZone()}));
        Record record(QStringLiteral("TaskItem"), recordID("TaskItem.B"));
        record.values().setValue(QStringLiteral("statusRaw"), QStringLiteral("fromB"));
        awaited(other->saveRecord(record));
    }
    // Copied before the sign-in, since afterwards the database gives the new account's name.
    const QString firstUser = *mac->database().userRecordName();

    awaited(mac->database().signIn(otherAccount));
    drainEvents();
    bool switched = false;
    // Each account change overwrites the result, so the last one logged decides. It must be a
    // switch and carry both the old and the new name.
    for (const auto& logged : mac->events())
        if (const auto* change = std::get_if<AccountChangeEvent>(&logged.event))
            switched = change->change.kind == AccountChange::Kind::switchAccounts
                && change->change.previousUserRecordName == firstUser
                && change->change.currentUserRecordName == mac->database().userRecordName();
    EXPECT_TRUE(switched);
    ASSERT_EQ(mac->fetch(), std::nullopt);
    EXPECT_EQ(mac->value("TaskItem.B", "statusRaw"), RecordValue(QStringLiteral("fromB")));

    // The phone never signed in elsewhere, so it must still see the first account and nothing of
    // the second.
    ASSERT_EQ(phone->fetch(), std::nullopt);
    EXPECT_FALSE(phone->records().contains("TaskItem.B"));
    EXPECT_EQ(phone->database().userRecordName(), firstUser);
}

TEST_P(TwoClientWorld, NothingIsLostAcrossAnOfflinePeriodAndARestart)
{
    mac->database().setOffline(true);
    for (const char* name : {"TaskItem.1", "TaskItem.2", "TaskItem.3"})
        mac->edit(name, "TaskItem", {{"statusRaw", QStringLiteral("active")}}, {{"title", QString::fromLatin1(name)}});
    // An explicit send reports the failure to its caller, while the three edits stay queued.
    EXPECT_EQ(codeOf(mac->send()), CloudErrorCode::networkUnavailable);
    // Lets ten virtual minutes pass, so that automatic tries come due while the mac is still
    // offline.
    scheduler->advance(600);
    drainEvents();

    phone->edit("TaskItem.P", "TaskItem", {{"statusRaw", QStringLiteral("active")}});
    ASSERT_EQ(phone->send(), std::nullopt);

    // The mac quits while offline and comes back from its kept state.
    const auto kept = mac->lastState();
    ASSERT_TRUE(kept);
    // Only the engine is new. The client's record store remains, as an application's saved data
    // would, and the queue has to come from the kept state: three edits, three pending saves.
    mac->startEngine(kept);
    EXPECT_EQ(mac->engine().state().pendingRecordZoneChanges().size(), 3u);

    mac->database().setOffline(false);
    // Runs what is due now without moving the clock forward.
    scheduler->advance(0);
    // Waits for both directions: the mac's queue must empty and the phone's record must arrive.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return mac->engine().state().pendingRecordZoneChanges().empty() && mac->records().contains("TaskItem.P"); },
        5000));
    ASSERT_EQ(phone->fetch(), std::nullopt);
    // Three records from the mac and one from the phone.
    EXPECT_EQ(phone->records().size(), 4u);
    expectSameRecords(*mac, *phone);
}

// Runs each test of the fixture once per backend and puts the backend's name into the test's name.
INSTANTIATE_TEST_SUITE_P(Backends, TwoClientWorld, ::testing::Values(CloudBackend::file, CloudBackend::server),
                         [](const ::testing::TestParamInfo<CloudBackend>& info) { return backendName(info.param); });

namespace {

// Two clients of one account on a server that keeps its data on disk, so that it can die and come
// back on the same folder.
class TwoClientWorldServerRestart : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(folder.isValid());
        // The data lies in the fixture's folder, so a start after a kill finds the same databases.
        couch = std::make_unique<TestSupport::CouchServer>(folder.filePath(QStringLiteral("data")));
        // The account has to exist before the clients are made, since options copies its password.
        account = couch->freshAccount();
        location = CloudLocation::server(account.url, account.user, account.database);
        mac = makeClient();
        phone = makeClient();
        mac->engine().state().addPendingDatabaseChanges({PendingDatabaseChange::saveZone(RecordZone{appZone()})});
        ASSERT_EQ(mac->send(), std::nullopt);
        ASSERT_EQ(phone->fetch(), std::nullopt);
        drainEvents();
    }

    void TearDown() override { drainEvents(); }

    CloudDatabaseOptions options(std::optional<QString> known = std::nullopt)
    {
        CloudDatabaseOptions options;
        options.keySource = keySource;
        options.clock = [clock = scheduler] { return clock->now(); };
        options.serverTimeout = std::chrono::seconds(10);
        options.serverPassword = [password = account.password](const CloudLocation&) {
            return std::optional<QString>(password);
        };
        // An empty value stands for a launch that remembers no account; a name stands for one kept
        // from an earlier launch.
        options.knownUserRecordName = [known](const CloudLocation&) { return known; };
        // Records each name a connection reports. The vector is shared, so the callback remains
        // valid even if a database outlives the fixture.
        options.keepUserRecordName = [kept = keptNames](const CloudLocation&, const QString& name) {
            kept->push_back(name);
        };
        return options;
    }

    std::shared_ptr<TestClient> makeClient(std::optional<QString> known = std::nullopt)
    {
        // With the server gone, openCloud fails unless a known name is given, so a client made
        // during an outage has to pass one.
        auto client = std::make_shared<TestClient>(openCloud(location, options(std::move(known))), scheduler);
        client->startEngine();
        return client;
    }

    // Lets the virtual clock run a second at a time, with what each second starts run to its end on
    // the event loop, until done or the seconds are up.
    bool runUntil(const std::function<bool()>& done, int seconds)
    {
        // Events are drained before each check, so that work begun by the last step counts. With
        // seconds at 5 the loop advances six times, for second 0 to 5, and the check after it
        // covers the last step.
        for (int second = 0; second <= seconds; ++second) {
            drainEvents();
            if (done())
                return true;
            scheduler->advance(1);
        }
        drainEvents();
        return done();
    }

    static bool nothingPending(TestClient& client)
    {
        // Looks at record changes only; a zone still waiting to be saved does not count.
        return client.engine().state().pendingRecordZoneChanges().empty();
    }

    // Declared before the server, so the folder is removed only after the server object is
    // destroyed.
    QTemporaryDir folder;
    std::unique_ptr<TestSupport::CouchServer> couch;
    TestSupport::CouchAccount account;
    // Only holds the place until SetUp knows the server's address and account.
    CloudLocation location = CloudLocation::memory(QString());
    std::shared_ptr<MemoryKeySource> keySource = std::make_shared<MemoryKeySource>();
    std::shared_ptr<VirtualScheduler> scheduler = std::make_shared<VirtualScheduler>();
    std::shared_ptr<TestClient> mac;
    std::shared_ptr<TestClient> phone;
    std::shared_ptr<std::vector<QString>> keptNames = std::make_shared<std::vector<QString>>();
};

} // namespace

TEST_F(TwoClientWorldServerRestart, EditsMadeWhileTheServerIsGoneAreKeptAndArriveOnceItIsBack)
{
    for (int i = 0; i < 20; ++i)
        mac->edit(QStringLiteral("TaskItem.%1").arg(i), "TaskItem", {{"statusRaw", QStringLiteral("active")}},
                  {{"title", QStringLiteral("task %1").arg(i)}});
    ASSERT_EQ(mac->send(), std::nullopt);
    ASSERT_EQ(phone->fetch(), std::nullopt);

    couch->kill();
    // The mac changes records 0 to 4 and the phone 10 to 14. The sets do not overlap, so no
    // conflict blurs what the outage itself does.
    for (int i = 0; i < 5; ++i) {
        mac->edit(QStringLiteral("TaskItem.%1").arg(i), "TaskItem", {}, {{"title", QStringLiteral("mac %1").arg(i)}});
        phone->edit(QStringLiteral("TaskItem.%1").arg(i + 10), "TaskItem", {{"statusRaw", QStringLiteral("done")}});
    }
    mac->edit(QStringLiteral("TaskItem.new"), "TaskItem", {{"statusRaw", QStringLiteral("active")}},
              {{"title", QStringLiteral("made while the server was gone")}});
    const std::optional<CloudError> macFailure = mac->send();
    const std::optional<CloudError> phoneFailure = phone->send();
    // Both must have failed before either error is read below.
    ASSERT_TRUE(macFailure && phoneFailure);
    EXPECT_TRUE(macFailure->isTransient()) << macFailure->message().toStdString();
    EXPECT_TRUE(phoneFailure->isTransient()) << phoneFailure->message().toStdString();
    // Five edited records and the new one make 6 for the mac; the phone has its five.
    EXPECT_EQ(mac->engine().state().pendingRecordZoneChanges().size(), 6u);
    EXPECT_EQ(phone->engine().state().pendingRecordZoneChanges().size(), 5u);

    couch->start();
    ASSERT_EQ(mac->send(), std::nullopt);
    ASSERT_EQ(phone->send(), std::nullopt);
    ASSERT_EQ(mac->fetch(), std::nullopt);
    ASSERT_EQ(phone->fetch(), std::nullopt);
    EXPECT_TRUE(mac->engine().state().pendingRecordZoneChanges().empty());
    EXPECT_TRUE(phone->engine().state().pendingRecordZoneChanges().empty());
    // The 20 first records and the one made during the outage.
    EXPECT_EQ(mac->records().size(), 21u);
    expectSameRecordsIn(*mac, *phone);
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(phone->value(QStringLiteral("TaskItem.%1").arg(i), "title"), RecordValue(QStringLiteral("mac %1").arg(i)));
        EXPECT_EQ(mac->value(QStringLiteral("TaskItem.%1").arg(i + 10), "statusRaw"), RecordValue(QStringLiteral("done")));
    }
    EXPECT_EQ(phone->value("TaskItem.new", "title"), RecordValue(QStringLiteral("made while the server was gone")));
}

TEST_F(TwoClientWorldServerRestart, WhileTheServerIsGoneItShowsAndTheNextRetryAfterItsReturnSyncsUnaided)
{
    for (int i = 0; i < 3; ++i)
        mac->edit(QStringLiteral("TaskItem.%1").arg(i), "TaskItem", {{"statusRaw", QStringLiteral("active")}});
    // No explicit send here: the engines must sync by themselves as the clock runs.
    ASSERT_TRUE(runUntil([&] { return nothingPending(*mac); }, 5));
    ASSERT_TRUE(runUntil([&] { return phone->records().size() == 3; }, 5)) << "the phone's fetch after the push";
    EXPECT_EQ(mac->database().serverProblem(), ServerProblem::none);

    couch->kill();
    // Set up after the first sync, so it counts only the changes of the outage: one when the
    // server is found gone, a second when it is back.
    QSignalSpy macProblems(&mac->database(), &CloudDatabase::serverProblemChanged);
    mac->edit("TaskItem.0", "TaskItem", {{"statusRaw", QStringLiteral("done")}});
    phone->edit("TaskItem.new", "TaskItem", {{"statusRaw", QStringLiteral("active")}},
                {{"title", QStringLiteral("made while the server was gone")}});
    // The automatic sends fail, keep their changes and wait for the next try; nobody asks again.
    ASSERT_TRUE(runUntil([&] { return mac->database().serverProblem() == ServerProblem::unreachable
                                   && phone->database().serverProblem() == ServerProblem::unreachable; },
                         5));
    // The state changed once, however many calls have failed since.
    EXPECT_EQ(macProblems.count(), 1);
    // The condition never holds, so this just runs the clock for 41 seconds, and its result has no
    // meaning.
    runUntil([] { return false; }, 40);  // a retry meets the server still gone
    EXPECT_EQ(mac->database().serverProblem(), ServerProblem::unreachable);
    EXPECT_FALSE(nothingPending(*mac));
    EXPECT_FALSE(nothingPending(*phone));

    couch->start();
    // Waits for both queues and both arrivals, since an empty queue alone would not show that the
    // other client has fetched. The long limit leaves room for a retry that was put off during the
    // outage.
    ASSERT_TRUE(runUntil([&] { return nothingPending(*mac) && nothingPending(*phone)
                                   && phone->value("TaskItem.0", "statusRaw") == RecordValue(QStringLiteral("done"))
                                   && mac->records().count(QStringLiteral("TaskItem.new")) == 1; },
                         90));
    EXPECT_EQ(mac->database().serverProblem(), ServerProblem::none);
    EXPECT_EQ(phone->database().serverProblem(), ServerProblem::none);
    EXPECT_EQ(macProblems.count(), 2);
    expectSameRecordsIn(*mac, *phone);
    EXPECT_EQ(mac->value("TaskItem.new", "title"), RecordValue(QStringLiteral("made while the server was gone")));
}

TEST_F(TwoClientWorldServerRestart, ALaunchWhileTheServerIsGoneKeepsItsKnownAccountAndSignsInOnceItIsBack)
{
    const QString name = *mac->database().userRecordName();
    // The mac and the phone each opened one connection, hence the same name twice.
    ASSERT_EQ(*keptNames, std::vector<QString>({name, name})) << "each connection keeps the name it learned";

    couch->kill();
    EXPECT_EQ(codeOfCall([&] { openCloud(location, options()); }), CloudErrorCode::networkUnavailable)
        << "without a known name there is no account to keep";
    // With a known name the client can be made while the server is down, and it shows that account
    // at once.
    const auto relaunched = makeClient(name);
    EXPECT_EQ(relaunched->database().userRecordName(), name);
    relaunched->edit("TaskItem.relaunched", "TaskItem", {{"statusRaw", QStringLiteral("active")}});
    runUntil([] { return false; }, 5);
    // The launch did not ask the server; its first calls did, and say why they could not sync.
    EXPECT_EQ(relaunched->database().userRecordName(), name);
    EXPECT_EQ(relaunched->database().serverProblem(), ServerProblem::unreachable);
    // A willSendChanges event shows that the engine did try to send, so the change still pending
    // below is a failed try and not an idle engine.
    const std::vector<QString> tried = relaunched->eventNames();
    EXPECT_NE(std::find(tried.begin(), tried.end(), QStringLiteral("willSendChanges")), tried.end());
    EXPECT_FALSE(nothingPending(*relaunched));

    couch->start();
    ASSERT_TRUE(runUntil([&] { return nothingPending(*relaunched); }, 60));
    EXPECT_EQ(relaunched->database().serverProblem(), ServerProblem::none);
    ASSERT_EQ(phone->fetch(), std::nullopt);
    EXPECT_EQ(phone->value("TaskItem.relaunched", "statusRaw"), RecordValue(QStringLiteral("active")));
    // The server confirmed the known name, so no account change may be reported.
    for (const auto& logged : relaunched->events())
        EXPECT_FALSE(std::holds_alternative<AccountChangeEvent>(logged.event)) << "the same account resumed";

    // A server that answers with another account than the one known: nothing of the old one goes there.
    couch->kill();
    // Made while the server is down, so the wrong name can come to light only once the server
    // answers.
    const auto stale = makeClient(QStringLiteral("_someoneelse"));
    stale->edit("TaskItem.stale", "TaskItem", {{"statusRaw", QStringLiteral("active")}});
    couch->start();
    // Ends at the first account change in the log, whatever its kind.
    ASSERT_TRUE(runUntil([&] {
        for (const auto& logged : stale->events())
            if (std::holds_alternative<AccountChangeEvent>(logged.event))
                return true;
        return false;
    }, 60));
    // The name given at launch has been replaced by the one the server knows.
    EXPECT_EQ(stale->database().userRecordName(), name);
    ASSERT_EQ(phone->fetch(), std::nullopt);
    EXPECT_EQ(phone->records().count(QStringLiteral("TaskItem.stale")), 0u);
}
