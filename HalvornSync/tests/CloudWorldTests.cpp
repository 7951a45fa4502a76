#include <HalvornSyncTesting/CloudWorld.h>

#include <HalvornModel/HalvornStore.h>
#include <HalvornModel/PendingAction.h>
#include <HalvornModel/StoreMeta.h>
#include <HalvornModel/TaskActions.h>
#include <HalvornModel/TaskItem.h>
#include <HalvornModel/TaskQuestion.h>
#include <PlatformLog/CapturedLog.h>
#include <PlatformSqlite/Connection.h>
#include <TestSupport/Coro.h>
#include <TestSupport/CouchServer.h>
#include <TestSupport/HttpRequestRelay.h>
#include <TestSupport/Oracle.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>

using namespace Halvorn;
using namespace SyncTest;
using TestSupport::drainEvents;

namespace {

class CloudWorld : public ::testing::TestWithParam<CloudPlace> {
protected:
    void TearDown() override { drainEvents(); }

    void settle()
    {
        if (!SyncTest::settle(*cloud.scheduler, mac, phone))
            ADD_FAILURE() << "the world did not settle";
    }
    Contents cloudContents() { return SyncTest::cloudContents(*server); }
    void expectConverged() { SyncTest::expectConverged(mac, phone, *server); }

    QTemporaryDir dir;
    CloudFixture cloud{GetParam()};
    std::shared_ptr<CloudDatabase> server = cloud.connect();
    Side mac{cloud, SyncRole::mac, dir.filePath(QStringLiteral("mac.sync"))};
    Side phone{cloud, SyncRole::phone, dir.filePath(QStringLiteral("phone.sync"))};
};

TEST_P(CloudWorld, FirstSyncMovesTheMacAndSeedsThePhone)
{
    // Format-1 data on the Mac, stale models on the phone from before the move.
    const auto a = mac.addTask(QStringLiteral("a"));
    mac.addTask(QStringLiteral("b"));
    mac.container->mainContext().insert(StoreMeta::make(1));
    mac.container->mainContext().save();
    const auto stale = phone.addTask(QStringLiteral("stale on the phone"));
    phone.core->markHistory();
    ASSERT_TRUE(phone.core->saveState());

    TestSupport::waitFor(mac.coordinator->start());
    TestSupport::waitFor(phone.coordinator->start());
    settle();
    EXPECT_TRUE(mac.core->state().moved);
    EXPECT_TRUE(phone.core->state().moved);
    EXPECT_EQ(phone.task(stale->id()), nullptr);
    EXPECT_EQ(phone.task(a->id())->title(), QStringLiteral("a"));
    // The marker went up last.
    const auto markers = mac.container->mainContext().fetch<StoreMeta>(
        Platform::Store::FetchRequest{StoreMeta::Key::formatVersion == qint64(2)});
    ASSERT_EQ(markers.size(), 1u);
    const auto markerAt = awaited(server->fetchRecord(*SyncCore::recordID(*markers[0]))).systemFields().modificationDate;
    for (const auto& task : mac.container->mainContext().fetch<TaskItem>())
        EXPECT_LE(awaited(server->fetchRecord(*SyncCore::recordID(*task))).systemFields().modificationDate, markerAt);
    expectConverged();

    // The phone makes a task; then a fresh Mac joins the same cloud: nothing of the phone's goes.
    const auto fromPhone = phone.addTask(QStringLiteral("from the phone"));
    settle();
    Side fresh{cloud, SyncRole::mac, dir.filePath(QStringLiteral("fresh.sync"))};
    fresh.addTask(QStringLiteral("fresh mac task"));
    TestSupport::waitFor(fresh.coordinator->start());
    settle();
    TestSupport::waitFor(fresh.coordinator->send());
    settle();
    EXPECT_TRUE(fresh.core->state().moved);
    EXPECT_EQ(awaited(server->fetchRecord(SyncRecords::recordID(QStringLiteral("TaskItem"), fromPhone->id())))
                  .encryptedValues()
                  .value(QStringLiteral("title")),
              RecordValue(QStringLiteral("from the phone")));
    EXPECT_NE(fresh.task(fromPhone->id()), nullptr);
    EXPECT_EQ(cloudContents().size(), fresh.contents().size());
}

TEST_P(CloudWorld, EverydayEditsRequestsAndTheirStampsMeetWithoutLosingAField)
{
    const auto task = mac.addTask(QStringLiteral("t"));
    TestSupport::waitFor(mac.coordinator->start());
    TestSupport::waitFor(phone.coordinator->start());
    settle();

    // One send and one fetch carry an edit across.
    task->setTitle(QStringLiteral("edited on the Mac"));
    mac.container->mainContext().save();
    mac.core->collectLocalChanges();
    TestSupport::waitFor(mac.coordinator->send());
    int fetched = 0;
    phone.coordinator->onFetched = [&] { ++fetched; };
    TestSupport::waitFor(phone.coordinator->fetch(SyncReason::push));
    EXPECT_EQ(phone.task(task->id())->title(), QStringLiteral("edited on the Mac"));
    EXPECT_GE(fetched, 1);

    // The phone answers the Mac's question and asks for a new plan; the Mac hears of both through
    // onFetched and stamps them settled, as its request handling will; the phone sees the outcome.
    const auto question = TaskQuestion::make(task->id(), QStringLiteral("Which day?"), Platform::Date(1'700'000'100.0));
    mac.container->mainContext().insert(question);
    mac.save();
    settle();
    std::vector<QUuid> stamped;
    mac.coordinator->onFetched = [&] {
        for (const auto& request : mac.container->mainContext().fetch<PendingAction>()) {
            if (request->processedAt())
                continue;
            const Platform::Date at = cloud.scheduler->now();
            request->setProcessedAt(at);
            request->setStatusAt(at);
            request->setOutcome(RequestOutcome::planned);
            stamped.push_back(request->id());
        }
        mac.save();
    };
    auto& phoneContext = phone.container->mainContext();
    const auto onPhoneQuestion = std::static_pointer_cast<TaskQuestion>(
        SyncCore::findModel(QStringLiteral("TaskQuestion"), question->id(), phoneContext));
    ASSERT_NE(onPhoneQuestion, nullptr);
    const auto answer = TaskActions::answerQuestion(*onPhoneQuestion, QStringLiteral("Thursday"), phoneContext,
                                                    cloud.scheduler->now());
    const auto replan = TaskActions::requestReplan(phoneContext, cloud.scheduler->now());
    ASSERT_TRUE(answer && replan);
    phone.save();
    cloud.scheduler->advance(SyncCoordinator::sendDelay);
    drainEvents();
    EXPECT_TRUE(phone.idle()) << "the phone's delayed send went out";
    TestSupport::waitFor(mac.coordinator->fetch(SyncReason::push));
    std::sort(stamped.begin(), stamped.end());
    std::vector<QUuid> expected{answer->id(), replan->id()};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(stamped, expected);
    EXPECT_EQ(question->answer(), QStringLiteral("Thursday"));
    mac.coordinator->onFetched = nullptr;
    settle();
    for (const auto& request : {answer, replan}) {
        EXPECT_EQ(request->outcome(), RequestOutcome::planned);
        EXPECT_TRUE(request->processedAt());
        EXPECT_EQ(request->processedAt(), request->statusAt());
    }

    // Both edit different fields of the task at once.
    task->setNotes(QStringLiteral("notes from the Mac"));
    mac.save();
    const auto onPhone = phone.task(task->id());
    onPhone->setReason(QStringLiteral("reason from the phone"));
    phone.save();
    settle();
    EXPECT_EQ(mac.task(task->id())->reason(), QStringLiteral("reason from the phone"));
    EXPECT_EQ(phone.task(task->id())->notes(), QStringLiteral("notes from the Mac"));
    expectConverged();
}

TEST_P(CloudWorld, FaultsOfflineExpiredTokensPurgedHistoryDamagedStateAndOneFieldChangedOnBothSides)
{
    const auto task = mac.addTask(QStringLiteral("t"));
    const auto other = mac.addTask(QStringLiteral("u"));
    const auto doomed = mac.addTask(QStringLiteral("deleted on the phone while tokens are expired"));
    TestSupport::waitFor(mac.coordinator->start());
    TestSupport::waitFor(phone.coordinator->start());
    settle();

    // Offline on both sides, edits on both.
    mac.transport->openedEngine()->database()->setOffline(true);
    phone.transport->openedEngine()->database()->setOffline(true);
    task->setNotes(QStringLiteral("offline mac"));
    mac.save();
    phone.task(other->id())->setReason(QStringLiteral("offline phone"));
    phone.save();
    cloud.scheduler->advance(5);
    drainEvents();
    mac.transport->openedEngine()->database()->setOffline(false);
    phone.transport->openedEngine()->database()->setOffline(false);
    settle();
    expectConverged();

    // Expired server tokens. A known limit: the full refetch that follows reports only the records
    // that exist, so a deletion made between the Mac's last fetch and the expiry never reaches the
    // Mac, which keeps its copy. (The Mac is offline in that gap, so that its engine does not fetch
    // on its own in between.)
    mac.transport->openedEngine()->database()->setOffline(true);
    phone.container->mainContext().remove(phone.task(doomed->id()));
    phone.container->mainContext().save();
    phone.core->collectLocalChanges();
    TestSupport::waitFor(phone.coordinator->send());
    ASSERT_FALSE(cloudContents().contains(SyncCore::recordID(*doomed)->recordName));
    awaited(server->expireChangeTokens());
    mac.transport->openedEngine()->database()->setOffline(false);
    TestSupport::waitFor(mac.coordinator->fetch(SyncReason::push));
    TestSupport::waitFor(mac.coordinator->fetch(SyncReason::push));
    EXPECT_NE(mac.task(doomed->id()), nullptr) << "the deletion was reported after all: the limit is gone";
    // The user deletes it on the Mac too; the server, which no longer has it, counts that as done.
    mac.container->mainContext().remove(mac.task(doomed->id()));
    mac.save();
    settle();
    expectConverged();

    // More edits across another expiry, with the Mac's history purged past its token.
    awaited(server->expireChangeTokens());
    task->setTitle(QStringLiteral("after expiry"));
    mac.save();
    mac.addTask(QStringLiteral("purged meanwhile"));
    mac.container->mainContext().deleteHistory(*mac.container->mainContext().newestHistoryToken());
    settle();
    expectConverged();

    // The Mac quits with edits unsent and comes back to a saved engine state that is garbage.
    const QString statePath = dir.filePath(QStringLiteral("mac.sync"));
    task->setNotes(QStringLiteral("edit before the garbage"));
    mac.container->mainContext().save();
    mac.restart(cloud, statePath);
    SyncState::update(statePath, [](SyncState& saved) { saved.engine = StateSerialization(QByteArray("garbage")); });
    TestSupport::waitFor(mac.coordinator->start());
    settle();
    EXPECT_NE(SyncState::load(statePath).engine, StateSerialization(QByteArray("garbage")));
    EXPECT_EQ(phone.task(task->id())->notes(), QStringLiteral("edit before the garbage"));
    expectConverged();

    // Then a damaged state file, again with Mac edits unsent: nothing is lost.
    task->setNotes(QStringLiteral("edit before the damage"));
    mac.container->mainContext().save();
    QFile file(statePath);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write("damaged");
    file.close();
    mac.restart(cloud, statePath);
    Platform::CapturedLog log;
    TestSupport::waitFor(mac.coordinator->start());
    settle();
    EXPECT_TRUE(log.messages().contains(QStringLiteral("syncFailed code=-1003")));
    EXPECT_EQ(phone.task(task->id())->notes(), QStringLiteral("edit before the damage"));
    expectConverged();

    // Both sides change the title of the same 50 tasks at once: one value wins everywhere.
    std::vector<std::shared_ptr<TaskItem>> many;
    for (int i = 0; i < 50; ++i)
        many.push_back(mac.addTask(QStringLiteral("task %1").arg(i)));
    settle();
    for (int i = 0; i < 50; ++i) {
        many[i]->setTitle(QStringLiteral("mac %1").arg(i));
        phone.task(many[i]->id())->setTitle(QStringLiteral("phone %1").arg(i));
    }
    mac.save();
    phone.save();
    settle();
    expectConverged();
    for (int i = 0; i < 50; ++i) {
        const QString title = phone.task(many[i]->id())->title();
        EXPECT_TRUE(title == QStringLiteral("mac %1").arg(i) || title == QStringLiteral("phone %1").arg(i))
            << title.toStdString();
    }
}

TEST_P(CloudWorld, ResetsZoneDeletedAccountSwitchesAndASignOutThenSignIn)
{
    const auto task = mac.addTask(QStringLiteral("t"));
    const auto other = mac.addTask(QStringLiteral("u"));
    TestSupport::waitFor(mac.coordinator->start());
    TestSupport::waitFor(phone.coordinator->start());
    settle();

    // The zone deleted from outside: the Mac uploads again, the phone empties and seeds again.
    Platform::CapturedLog log;
    awaited(server->deleteZoneFromOutside(SyncRecords::zoneID()));
    drainEvents();
    for (int i = 0; i < 3; ++i) {
        TestSupport::waitFor(mac.coordinator->fetch(SyncReason::push));
        TestSupport::waitFor(mac.coordinator->send());
    }
    settle();
    EXPECT_TRUE(phone.core->state().moved);
    EXPECT_NE(phone.task(task->id()), nullptr);
    EXPECT_EQ(log.messages().count(QStringLiteral("syncReset reason=2")), 2) << "once on each side";
    expectConverged();

    // The Mac signs out, is edited meanwhile (as is the phone), and signs in to the same account:
    // everything goes up again and no edit of either side is lost.
    const auto macDatabase = mac.transport->openedEngine()->database();
    macDatabase->signOut();
    drainEvents();
    task->setNotes(QStringLiteral("while signed out"));
    mac.save();
    phone.task(other->id())->setReason(QStringLiteral("phone while the Mac was out"));
    phone.save();
    cloud.scheduler->advance(2);
    drainEvents();
    EXPECT_NE(awaited(server->fetchRecord(*SyncCore::recordID(*task))).encryptedValues().value(QStringLiteral("notes")),
              RecordValue(QStringLiteral("while signed out")));
    awaited(macDatabase->signIn(cloud.location));
    drainEvents();
    settle();
    EXPECT_EQ(phone.task(task->id())->notes(), QStringLiteral("while signed out"));
    EXPECT_EQ(other->reason(), QStringLiteral("phone while the Mac was out"));
    expectConverged();

    // The account switched on both sides: a new, empty cloud; the Mac uploads everything there.
    const auto second = cloud.freshLocation();
    awaited(mac.transport->openedEngine()->database()->signIn(second));
    awaited(phone.transport->openedEngine()->database()->signIn(second));
    awaited(server->signIn(second));
    drainEvents();
    settle();
    EXPECT_GE(log.messages().count(QStringLiteral("syncReset reason=1")), 2);
    EXPECT_NE(phone.task(task->id()), nullptr);
    expectConverged();

    // Switched again while the Mac was not running, with an edit it had not sent: it finds out from
    // the engine state it kept, starts over on the new account, and the phone seeds from it.
    task->setTitle(QStringLiteral("edited before quitting"));
    mac.container->mainContext().save();
    const auto third = cloud.freshLocation();
    mac.coordinator.reset();
    awaited(phone.transport->openedEngine()->database()->signIn(third));
    awaited(server->signIn(third));
    drainEvents();
    settle();
    EXPECT_EQ(phone.task(task->id()), nullptr) << "the phone starts the new account empty";
    const int resetsBefore = log.messages().count(QStringLiteral("syncReset reason=1"));
    mac.restart(cloud, dir.filePath(QStringLiteral("mac.sync")), third);
    TestSupport::waitFor(mac.coordinator->start());
    settle();
    EXPECT_EQ(log.messages().count(QStringLiteral("syncReset reason=1")), resetsBefore + 1);
    EXPECT_EQ(phone.task(task->id())->title(), QStringLiteral("edited before quitting"));
    EXPECT_TRUE(phone.core->state().moved);
    expectConverged();
}

TEST_P(CloudWorld, ADeletionPendingAtSignOutIsSentAfterSigningInAgain)
{
    const auto kept = mac.addTask(QStringLiteral("kept"));
    const auto deleted = mac.addTask(QStringLiteral("deleted while signing out"));
    TestSupport::waitFor(mac.coordinator->start());
    TestSupport::waitFor(phone.coordinator->start());
    settle();
    ASSERT_NE(phone.task(deleted->id()), nullptr);

    // Deleted, and signed out before the delayed send ran.
    mac.container->mainContext().remove(deleted);
    mac.save();
    mac.connection->signOut();
    drainEvents();
    awaited(mac.connection->signIn(cloud.location));
    drainEvents();
    settle();

    EXPECT_EQ(mac.task(deleted->id()), nullptr) << "the deletion was undone";
    EXPECT_EQ(phone.task(deleted->id()), nullptr) << "the phone never heard of the deletion";
    EXPECT_EQ(cloudContents().count(SyncRecords::recordID(QStringLiteral("TaskItem"), deleted->id()).recordName), 0u);
    EXPECT_NE(phone.task(kept->id()), nullptr);
    expectConverged();
}

// A Mac whose store has no format marker looks at a cloud that another Mac has already moved, while
// the phone's tasks sit in pages of the feed after the marker's.
INSTANTIATE_TEST_SUITE_P(Places, CloudWorld, ::testing::Values(CloudPlace::memory, CloudPlace::server),
                         [](const ::testing::TestParamInfo<CloudPlace>& info) {
                             return std::string(info.param == CloudPlace::server ? "Server" : "Memory");
                         });

class CloudWorldLook : public ::testing::Test {
protected:
    CloudWorldLook()
    {
        cloud.changesPageSize = 2;
        server = cloud.connect();
        first = std::make_unique<Side>(cloud, SyncRole::mac, dir.filePath(QStringLiteral("first.sync")));
        phone = std::make_unique<Side>(cloud, SyncRole::phone, dir.filePath(QStringLiteral("phone.sync")));
    }
    void TearDown() override { drainEvents(); }

    void SetUp() override
    {
        first->addTask(QStringLiteral("first mac 0"));
        first->addTask(QStringLiteral("first mac 1"));
        TestSupport::waitFor(first->coordinator->start());
        TestSupport::waitFor(phone->coordinator->start());
        ASSERT_TRUE(settle(*cloud.scheduler, *first, *phone));
        for (int i = 0; i < 5; ++i)
            phoneTasks.push_back(phone->addTask(QStringLiteral("phone %1").arg(i))->id());
        ASSERT_TRUE(settle(*cloud.scheduler, *first, *phone));
        first.reset();  // gone for good: it must not upload again what the look may lose
        shape = feedShape(*server);
        ASSERT_TRUE(shape.markerPage);
        ASSERT_LT(*shape.markerPage + 1, shape.pages) << "no page after the marker's";
        cloudBefore = cloudContents(*server);
    }

    // Every record the cloud held before the look is still there, the phone's tasks on the phone too.
    void expectNothingLost(Side& second)
    {
        ASSERT_TRUE(settle(*cloud.scheduler, second, *phone));
        const Contents after = cloudContents(*server);
        for (const auto& [name, values] : cloudBefore)
            EXPECT_EQ(after.count(name), 1u) << "lost from the cloud: " << name.toStdString();
        for (const QUuid& id : phoneTasks)
            EXPECT_NE(phone->task(id), nullptr) << "lost from the phone";
        expectConverged(second, *phone, *server);
    }

    QTemporaryDir dir;
    CloudFixture cloud;
    std::shared_ptr<CloudDatabase> server;
    std::unique_ptr<Side> first;
    std::unique_ptr<Side> phone;
    std::vector<QUuid> phoneTasks;
    FeedShape shape;
    Contents cloudBefore;
};

TEST_F(CloudWorldLook, AZoneFeedFailureAfterTheMarkersPageLosesNothing)
{
    Side second{cloud, SyncRole::mac, dir.filePath(QStringLiteral("second.sync"))};
    const auto own = second.addTask(QStringLiteral("second mac"));
    second.connection->failNext(CloudOperation::fetchRecordZoneChanges, 1,
                                CloudError(CloudErrorCode::networkFailure, QStringLiteral("dropped")),
                                *shape.markerPage + 1);
    TestSupport::waitFor(second.coordinator->start());
    expectNothingLost(second);
    EXPECT_NE(phone->task(own->id()), nullptr);
    EXPECT_TRUE(second.core->state().moved);
}

TEST(CloudWorldUnreadable, ARecordThatCannotBeReadIsReportedAndFetchedAgainOnceItCanBe)
{
    QTemporaryDir dir;
    CloudFixture cloud;
    const QString cloudFile = dir.filePath(QStringLiteral("cloud.sqlite"));
    cloud.location = CloudLocation::file(cloudFile);
    Side mac{cloud, SyncRole::mac, dir.filePath(QStringLiteral("mac.sync"))};
    Side phone{cloud, SyncRole::phone, dir.filePath(QStringLiteral("phone.sync"))};
    mac.addTask(QStringLiteral("first"));
    TestSupport::waitFor(mac.coordinator->start());
    TestSupport::waitFor(phone.coordinator->start());
    ASSERT_TRUE(settle(*cloud.scheduler, mac, phone));

    const auto unreadable = mac.addTask(QStringLiteral("unreadable for a while"));
    const auto readable = mac.addTask(QStringLiteral("readable"));
    TestSupport::waitFor(mac.coordinator->send());
    const QString name = SyncCore::recordID(*unreadable)->recordName;
    const auto damaged = TestSupport::sqlite(
        cloudFile, QStringLiteral("CREATE TABLE kept AS SELECT * FROM fields WHERE record = '%1' AND encrypted = 1;"
                                  "UPDATE fields SET value = zeroblob(40) WHERE record = '%1' AND encrypted = 1;")
                       .arg(name));
    ASSERT_EQ(damaged.exitCode, 0) << damaged.err.toStdString();

    Platform::CapturedLog log;
    TestSupport::waitFor(phone.coordinator->fetch(SyncReason::push));
    EXPECT_EQ(log.messages().filter(QStringLiteral("syncFailed")), QStringList{QStringLiteral("syncFailed code=1")});
    EXPECT_EQ(phone.task(unreadable->id()), nullptr);
    EXPECT_NE(phone.task(readable->id()), nullptr) << "the rest of the page still comes";

    const auto repaired = TestSupport::sqlite(
        cloudFile, QStringLiteral("UPDATE fields SET value = (SELECT k.value FROM kept k WHERE k.zone = fields.zone "
                                  "AND k.record = fields.record AND k.key = fields.key AND k.encrypted = 1) "
                                  "WHERE record = '%1' AND encrypted = 1;")
                       .arg(name));
    ASSERT_EQ(repaired.exitCode, 0) << repaired.err.toStdString();
    TestSupport::waitFor(phone.coordinator->fetch(SyncReason::push));
    ASSERT_NE(phone.task(unreadable->id()), nullptr) << "skipped for good";
    EXPECT_EQ(phone.task(unreadable->id())->title(), QStringLiteral("unreadable for a while"));
    ASSERT_TRUE(settle(*cloud.scheduler, mac, phone));
    expectConverged(mac, phone, *cloud.connect());
}

} // namespace

namespace {

// A mac and a phone on one account of a sync server reached at `url`, with their state files in a
// folder of their own.
struct ServerSides {
    ServerSides(const QUrl& url, const TestSupport::CouchAccount& account)
        : cloud(on(url, account))
        , server(cloud.connect())
        , mac(cloud, SyncRole::mac, folder.filePath(QStringLiteral("mac.sync")))
        , phone(cloud, SyncRole::phone, folder.filePath(QStringLiteral("phone.sync")))
    {
    }

    // The mac makes `tasks` tasks; both sides start and sync until the phone has them.
    bool start(int tasks)
    {
        for (int i = 0; i < tasks; ++i)
            ids.push_back(mac.addTask(QStringLiteral("task %1").arg(i))->id());
        TestSupport::waitFor(mac.coordinator->start());
        TestSupport::waitFor(phone.coordinator->start());
        return settle(*cloud.scheduler, mac, phone);
    }

    static CloudFixture on(const QUrl& url, const TestSupport::CouchAccount& account)
    {
        CloudFixture cloud;
        cloud.location = CloudLocation::server(url, account.user, account.database);
        (*cloud.serverPasswords)[account.user] = account.password;
        return cloud;
    }

    QTemporaryDir folder;
    CloudFixture cloud;
    std::shared_ptr<CloudDatabase> server;
    Side mac;
    Side phone;
    std::vector<QUuid> ids;
};

// The objects whose records the side's engine has a send queued for.
std::set<QUuid> queuedIDs(Side& side)
{
    std::set<QUuid> pending;
    for (const auto& change : side.transport->openedEngine()->state().pendingRecordZoneChanges())
        if (const auto parsed = SyncRecords::parseRecordID(change.recordID))
            pending.insert(parsed->id);
    return pending;
}

// Runs the virtual clock a second at a time, for two minutes at most, until the mac has nothing left
// to send and the phone shows every task under the title; only the retries can bring that about.
bool retriedUntilThePhoneShows(CloudFixture& cloud, Side& mac, Side& phone, const std::vector<QUuid>& ids,
                               const QString& title)
{
    const auto shown = [&] {
        return std::all_of(ids.begin(), ids.end(), [&](const QUuid& id) {
            const auto task = phone.task(id);
            return task && task->title() == title;
        });
    };
    for (int second = 0; second < 120; ++second) {
        cloud.scheduler->advance(1);
        drainEvents();
        if (mac.idle() && shown())
            return true;
    }
    return false;
}

} // namespace

// The server goes away while both sides edit; only the clock runs from then on.
TEST(CloudWorldServerGone, BothSidesEditWhileItIsGoneAndTheyConvergeUnaidedOnceItIsBack)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    TestSupport::CouchServer couch(folder.filePath(QStringLiteral("data")));
    const TestSupport::CouchAccount account = couch.freshAccount();
    ServerSides sides(account.url, account);
    ASSERT_TRUE(sides.start(4));
    CloudFixture& cloud = sides.cloud;
    Side& mac = sides.mac;
    Side& phone = sides.phone;
    const std::vector<QUuid>& ids = sides.ids;
    expectConverged(mac, phone, *sides.server);

    const auto runClock = [&](int seconds, const std::function<bool()>& done) {
        for (int second = 0; second < seconds; ++second) {
            cloud.scheduler->advance(1);
            drainEvents();
            if (done())
                return true;
        }
        return done();
    };
    couch.kill();
    mac.task(ids[0])->setTitle(QStringLiteral("edited on the mac while the server was gone"));
    mac.save();
    phone.task(ids[1])->setTitle(QStringLiteral("edited on the phone while the server was gone"));
    phone.save();
    const QUuid added = phone.addTask(QStringLiteral("added on the phone while the server was gone"))->id();
    EXPECT_TRUE(runClock(40, [&] {
        return mac.connection->serverProblem() == ServerProblem::unreachable
            && phone.connection->serverProblem() == ServerProblem::unreachable;
    }));
    EXPECT_FALSE(mac.idle());
    EXPECT_FALSE(phone.idle());

    couch.start();
    EXPECT_TRUE(runClock(180, [&] {
        const auto macs = mac.task(ids[1]);
        const auto phones = phone.task(ids[0]);
        return mac.idle() && phone.idle() && mac.task(added) && macs
            && macs->title() == QLatin1String("edited on the phone while the server was gone") && phones
            && phones->title() == QLatin1String("edited on the mac while the server was gone");
    })) << "no explicit sync was asked for";
    EXPECT_EQ(mac.connection->serverProblem(), ServerProblem::none);
    EXPECT_EQ(phone.connection->serverProblem(), ServerProblem::none);
    expectConverged(mac, phone, *sides.server);
}

// A server just started again can refuse some documents of a bulk save for a fault of its own. The
// edits it refused stay queued and go out with the next try, unaided.
TEST(CloudWorldServerFault, EditsTheServerRefusedForItsOwnPassingFaultGoOutAtTheNextTry)
{
    TestSupport::CouchServer& couch = TestSupport::CouchServer::shared();
    const TestSupport::CouchAccount account = couch.freshAccount();
    TestSupport::HttpRequestRelay relay(couch.port());
    std::atomic<bool> armed{false};
    std::atomic<bool> struck{false};
    std::atomic<int> refused{0};
    const auto isBulkWrite = [](const TestSupport::HttpRequestRelay::Request& request) {
        return request.method == "POST" && request.target.endsWith("/_bulk_docs");
    };
    // The server must not store what it refuses: every task gets a revision of the same body just
    // before the save arrives, so that the save stores nothing, and each of its rows is then told as
    // the fault CouchDB answers for what it cannot name.
    relay.beforeForwarding([&](const TestSupport::HttpRequestRelay::Request& request) {
        if (!isBulkWrite(request) || !armed.exchange(false))
            return;
        const auto [status, body] = couch.adminRequest("GET", account.database + QStringLiteral("/_all_docs?include_docs=true"));
        for (const QJsonValue& row : QJsonDocument::fromJson(body).object().value(QStringLiteral("rows")).toArray()) {
            const QJsonObject doc = row.toObject().value(QStringLiteral("doc")).toObject();
            if (doc.value(QStringLiteral("type")) != QLatin1String("TaskItem"))
                continue;
            couch.adminRequest("PUT",
                               account.database + QLatin1Char('/')
                                   + QString::fromLatin1(QUrl::toPercentEncoding(doc.value(QStringLiteral("_id")).toString())),
                               QJsonDocument(doc).toJson(QJsonDocument::Compact));
        }
        struck = true;
    });
    relay.rewritingAnswers([&](const TestSupport::HttpRequestRelay::Request& request,
                               const QByteArray& body) -> std::optional<QByteArray> {
        if (!isBulkWrite(request) || !struck.exchange(false))
            return std::nullopt;
        QJsonArray rows;
        for (const QJsonValue& value : QJsonDocument::fromJson(body).array()) {
            QJsonObject row = value.toObject();
            if (row.value(QStringLiteral("error")) == QLatin1String("conflict")) {
                row.insert(QStringLiteral("error"), QStringLiteral("unknown_error"));
                row.insert(QStringLiteral("reason"), QStringLiteral("function_clause"));
                ++refused;
            }
            rows.append(row);
        }
        return QJsonDocument(rows).toJson(QJsonDocument::Compact);
    });
    ServerSides sides(relay.url(), account);
    ASSERT_TRUE(sides.start(3));
    CloudFixture& cloud = sides.cloud;
    Side& mac = sides.mac;
    Side& phone = sides.phone;
    const std::vector<QUuid>& ids = sides.ids;

    armed = true;
    for (const QUuid& id : ids)
        mac.task(id)->setTitle(QStringLiteral("edited while the server was unwell"));
    mac.save();
    TestSupport::waitFor(mac.coordinator->send());
    ASSERT_EQ(refused, 3) << "the save of the edits did not meet the fault in one bulk write";

    EXPECT_EQ(queuedIDs(mac), mac.core->unsentIDs()) << "an edit left unsent has no send queued";

    EXPECT_TRUE(retriedUntilThePhoneShows(cloud, mac, phone, ids, QStringLiteral("edited while the server was unwell")))
        << "no explicit sync was asked for; still unsent on the mac: " << mac.core->unsentIDs().size();
    expectConverged(mac, phone, *sides.server);
}

// Another program holds the cloud file's write lock for longer than a save waits for it. The edits that
// could not be written stay queued and go out with the next try once the lock is gone, unaided.
TEST(CloudWorldFileLocked, EditsThatMetTheLockGoOutAtTheNextTryOnceItIsGone)
{
    QTemporaryDir dir;
    CloudFixture cloud;
    const QString cloudFile = dir.filePath(QStringLiteral("cloud.sqlite"));
    cloud.location = CloudLocation::file(cloudFile);
    cloud.busyTimeout = std::chrono::milliseconds(20);
    Side mac{cloud, SyncRole::mac, dir.filePath(QStringLiteral("mac.sync"))};
    Side phone{cloud, SyncRole::phone, dir.filePath(QStringLiteral("phone.sync"))};
    std::vector<QUuid> ids;
    for (int i = 0; i < 3; ++i)
        ids.push_back(mac.addTask(QStringLiteral("task %1").arg(i))->id());
    TestSupport::waitFor(mac.coordinator->start());
    TestSupport::waitFor(phone.coordinator->start());
    ASSERT_TRUE(settle(*cloud.scheduler, mac, phone));
    const QString tags = QStringLiteral("SELECT name || ' ' || change_tag FROM records WHERE type = 'TaskItem' ORDER BY name;");
    const auto before = TestSupport::sqlite(cloudFile, tags);
    ASSERT_EQ(before.exitCode, 0) << before.err.toStdString();
    ASSERT_EQ(before.out.count('\n'), 3);

    auto other = std::make_unique<Platform::Sqlite::Connection>(cloudFile, SQLITE_OPEN_READWRITE);
    other->execute("BEGIN IMMEDIATE");
    for (const QUuid& id : ids)
        mac.task(id)->setTitle(QStringLiteral("edited while the file was locked"));
    mac.save();
    TestSupport::waitFor(mac.coordinator->send());
    EXPECT_EQ(mac.core->unsentIDs(), std::set<QUuid>(ids.begin(), ids.end())) << "the locked file took the edits";
    EXPECT_EQ(queuedIDs(mac), mac.core->unsentIDs()) << "an edit left unsent has no send queued";
    other->execute("COMMIT");
    other.reset();

    EXPECT_TRUE(retriedUntilThePhoneShows(cloud, mac, phone, ids, QStringLiteral("edited while the file was locked")))
        << "no explicit sync was asked for; still unsent on the mac: " << mac.core->unsentIDs().size();
    const auto after = TestSupport::sqlite(cloudFile, tags);
    ASSERT_EQ(after.exitCode, 0) << after.err.toStdString();
    const QList<QByteArray> was = before.out.trimmed().split('\n');
    const QList<QByteArray> now = after.out.trimmed().split('\n');
    ASSERT_EQ(now.size(), was.size());
    for (qsizetype row = 0; row < now.size(); ++row)
        EXPECT_NE(now[row].toStdString(), was[row].toStdString()) << "not written to the file again";
    expectConverged(mac, phone, *cloud.connect());
}
