/*
 * Drives a CloudKitSync transport against a test cloud and checks what it queues, sends, fetches,
 * passes to its handler and leaves in the state file. The transport and the test's own `server`
 * use separate connections to the same cloud; `server` prepares the cloud and looks at the
 * outcome. The handler supplies the models for outgoing records and records what it is told. Work
 * is partly event driven, so tests that expect a newly kept engine state call drainEvents() before
 * they read it.
 */
#include <HalvornSyncTesting/SyncTestWorld.h>

#include "HalvornSync/SyncState.h"

#include <PlatformLog/CapturedLog.h>

#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace Halvorn;
using namespace SyncTest;
using TestSupport::drainEvents;
using TestSupport::failureOf;

namespace {

// Lets one comparison cover both outcomes: no failure gives nullopt, which equals no code, so an
// expected failure that never came shows up as a mismatch.
std::optional<CloudErrorCode> codeOf(const std::optional<CloudError>& error)
{
    // The explicit optional is needed because the two branches of the conditional have no common
    // type otherwise.
    return error ? std::optional(error->code()) : std::nullopt;
}

class CloudKitSyncTest : public ::testing::Test {
protected:
    // Each call connects anew but keeps the state path and the handler, so a second call in one
    // test plays a later launch of the app.
    std::shared_ptr<CloudKitSync> makeTransport()
    {
        return CloudKitSync::make(cloud.connect(), cloud.scheduler, statePath, handler);
    }

    std::optional<StateSerialization> savedEngine() const { return SyncState::load(statePath).engine; }

    // Runs before the members are destroyed, so work still queued finds the cloud and the handler
    // alive.
    void TearDown() override { drainEvents(); }

    QTemporaryDir dir;
    // Initialised from `dir`, as `server` is from `cloud`, so the order of these members matters.
    QString statePath = dir.filePath(QStringLiteral("Halvorn.sync"));
    CloudFixture cloud;
    std::shared_ptr<CloudDatabase> server = cloud.connect();
    std::shared_ptr<RecordingHandler> handler = std::make_shared<RecordingHandler>();
};

TEST_F(CloudKitSyncTest, AFreshEngineMakesTheZoneSendsAndKeepsItsState)
{
    const auto transport = makeTransport();
    handler->records.emplace(taskID(1).recordName, taskRecord(1, QStringLiteral("one")));
    transport->add({taskID(1), taskID(2)}, {taskID(3)});
    EXPECT_FALSE(transport->isRestored());
    // A reference to the engine's live state, not a snapshot: the check after the send sees the
    // emptied queue through it.
    const auto& state = transport->openedEngine()->state();
    EXPECT_EQ(state.pendingDatabaseChanges(),
              std::vector{PendingDatabaseChange::saveZone(RecordZone{SyncRecords::zoneID()})});
    // Two saves and one delete; the zone save is counted apart, among the database changes.
    EXPECT_EQ(state.pendingRecordZoneChanges().size(), 3u);

    EXPECT_EQ(failureOf(transport->sendNow()), std::nullopt);
    EXPECT_EQ(awaited(server->fetchAllZoneIDs()), std::vector{SyncRecords::zoneID()});
    EXPECT_EQ(awaited(server->fetchRecord(taskID(1))).encryptedValues().value(QStringLiteral("title")),
              RecordValue(QStringLiteral("one")));
    ASSERT_EQ(handler->sentBatches.size(), 1u);
    EXPECT_EQ(handler->sentBatches[0].saved.size(), 1u);  // record 2 has no model: dropped, not failed
    ASSERT_EQ(handler->sentBatches[0].failedDeletes.size(), 1u);
    // The cloud never had record 3, so its delete is answered with unknownItem, yet it leaves the
    // queue like the others.
    EXPECT_EQ(handler->sentBatches[0].failedDeletes[0].error.code(), CloudErrorCode::unknownItem);
    EXPECT_TRUE(state.pendingRecordZoneChanges().empty());
    drainEvents();
    ASSERT_TRUE(savedEngine());

    // A later launch starts from the kept state: no zone save, nothing fetched twice.
    awaited(server->saveRecord(taskRecord(5, QStringLiteral("five"))));
    const auto relaunched = makeTransport();
    EXPECT_EQ(failureOf(relaunched->fetchNow()), std::nullopt);
    EXPECT_TRUE(relaunched->isRestored());
    EXPECT_TRUE(relaunched->openedEngine()->state().pendingDatabaseChanges().empty());
}

TEST_F(CloudKitSyncTest, AGarbageSavedStateIsDroppedOnceAndFetchedAgainFresh)
{
    awaited(server->saveZone(RecordZone{SyncRecords::zoneID()}));
    awaited(server->saveRecord(taskRecord(1, QStringLiteral("one"))));
    SyncState garbage;
    garbage.engine = StateSerialization(QByteArray("not an engine state"));
    // Set so that the test can tell dropping the engine state from rewriting the whole file: this
    // flag must survive.
    garbage.moved = true;
    garbage.write(statePath);

    const auto transport = makeTransport();
    EXPECT_EQ(failureOf(transport->fetchNow()), std::nullopt);
    // The fetch on the restored engine fails, the transport drops the saved state and tells the
    // handler, then fetches once more on a fresh engine. The caller sees only the second result.
    EXPECT_EQ(handler->calls, QStringList({"engineStateDropped", "fetched"}));
    EXPECT_FALSE(transport->isRestored());
    EXPECT_TRUE(SyncState::load(statePath).moved) << "only the engine member is the transport's";
    ASSERT_EQ(handler->fetchedRecords.size(), 1u);

    // The same once more, now with a second fetch that fails: that failure is the answer.
    handler->calls.clear();
    garbage.write(statePath);
    const auto again = makeTransport();
    auto connection = again->openedEngine();
    // No engine exists until the transport is first used, and asking for it does not open one. The
    // empty add() below does, which gives failNext() a database to act on.
    EXPECT_EQ(connection, nullptr);
    again->add({}, {});  // opens the engine on the garbage state
    // This single failure is left for the second fetch: the garbage state is refused without using
    // it up.
    again->openedEngine()->database()->failNext(CloudOperation::fetchDatabaseChanges, 1,
                                                CloudError(CloudErrorCode::internalError));
    EXPECT_EQ(codeOf(failureOf(again->fetchNow())), CloudErrorCode::internalError);
    EXPECT_EQ(handler->calls, QStringList({"engineStateDropped"}));
    EXPECT_NE(savedEngine(), garbage.engine);
}

// The same error that condemns a restored state says nothing about a state file when the engine
// began fresh. There is nothing to drop, so the transport neither retries nor replaces the engine.
TEST_F(CloudKitSyncTest, InvalidArgumentsFromAFreshEngineComeBackAtOnce)
{
    const auto transport = makeTransport();
    transport->add({}, {});
    transport->openedEngine()->database()->failNext(CloudOperation::fetchDatabaseChanges, 1,
                                                    CloudError(CloudErrorCode::invalidArguments));
    const auto engine = transport->openedEngine();
    EXPECT_EQ(codeOf(failureOf(transport->fetchNow())), CloudErrorCode::invalidArguments);
    EXPECT_TRUE(handler->calls.isEmpty());
    EXPECT_EQ(transport->openedEngine(), engine);
}

TEST_F(CloudKitSyncTest, RefetchFromStartCarriesPendingChangesToAFreshEngine)
{
    awaited(server->saveZone(RecordZone{SyncRecords::zoneID()}));
    awaited(server->saveRecord(taskRecord(1, QStringLiteral("one"))));
    const auto transport = makeTransport();
    EXPECT_EQ(failureOf(transport->fetchNow()), std::nullopt);
    drainEvents();
    ASSERT_TRUE(savedEngine());
    transport->add({taskID(2)}, {taskID(3)});

    // Clears the saved state at once, but the old engine stays in place until the next fetch. The
    // add() below therefore still reaches the old engine, and its change must be carried over too.
    transport->refetchFromStart();
    EXPECT_EQ(savedEngine(), std::nullopt);
    transport->add({taskID(4)}, {});  // the old engine's state update is not kept
    drainEvents();
    EXPECT_EQ(savedEngine(), std::nullopt);

    // Holding the old engine keeps it alive for the late events sent in its name further down.
    const auto old = transport->openedEngine();
    handler->fetchedRecords.clear();
    EXPECT_EQ(failureOf(transport->fetchNow()), std::nullopt);
    EXPECT_NE(transport->openedEngine(), old);
    // The changes keep the order in which they were added, including the one made after the
    // refetch was asked for.
    EXPECT_EQ(transport->openedEngine()->state().pendingRecordZoneChanges(),
              (std::vector{PendingRecordZoneChange::saveRecord(taskID(2)), PendingRecordZoneChange::deleteRecord(taskID(3)),
                           PendingRecordZoneChange::saveRecord(taskID(4))}));
    EXPECT_EQ(handler->fetchedRecords.size(), 1u) << "the fresh engine fetches from the start";

    // The replaced engine is heard no more: no events, no batches.
    handler->calls.clear();
    // The sender is passed along with the event; the transport tells a replaced engine from the
    // current one by it.
    QCoro::waitFor(transport->handleEvent(FetchedRecordZoneChangesEvent{{taskRecord(9, "x")}, {}}, *old));
    EXPECT_TRUE(handler->calls.isEmpty());
    const auto batch = QCoro::waitFor(transport->nextRecordZoneChangeBatch(SendChangesContext{}, *old));
    EXPECT_FALSE(batch.has_value());
}

TEST_F(CloudKitSyncTest, ResetZoneDeletesAndMakesTheZoneWithoutCarryingChanges)
{
    awaited(server->saveZone(RecordZone{SyncRecords::zoneID()}));
    awaited(server->saveRecord(taskRecord(1, QStringLiteral("one"))));
    const auto transport = makeTransport();
    transport->add({taskID(2)}, {});
    drainEvents();
    const auto before = savedEngine();
    ASSERT_TRUE(before);
    EXPECT_EQ(failureOf(transport->resetZone()), std::nullopt);
    EXPECT_EQ(awaited(server->fetchAllZoneIDs()), std::vector{SyncRecords::zoneID()});
    // The lambda is a coroutine so that the error is thrown inside the task, where failureOf() can
    // pick it up.
    EXPECT_EQ(codeOf(TestSupport::failureOf([&]() -> QCoro::Task<void> {
                  awaited(server->fetchRecord(taskID(1)));
                  co_return;
              }())),
              CloudErrorCode::unknownItem);
    EXPECT_TRUE(transport->openedEngine()->state().pendingRecordZoneChanges().empty());
    EXPECT_NE(savedEngine(), before);

    // The reset deletes the zone before it saves the new one, so a failed save leaves the cloud
    // with no zone at all.
    transport->openedEngine()->database()->failNext(CloudOperation::saveZone, 1, CloudError(CloudErrorCode::internalError));
    EXPECT_EQ(codeOf(failureOf(transport->resetZone())), CloudErrorCode::internalError);
    EXPECT_TRUE(awaited(server->fetchAllZoneIDs()).empty());
}

TEST_F(CloudKitSyncTest, SavesIntoAMissingZoneMakeTheZoneAndAreQueuedAgain)
{
    handler->records.emplace(taskID(1).recordName, taskRecord(1, QStringLiteral("one")));
    handler->records.emplace(taskID(2).recordName, taskRecord(2, QStringLiteral("two")));
    const auto transport = makeTransport();
    // Nothing is queued but the fresh engine's own zone save, so this send adds no entry to
    // sentBatches.
    EXPECT_EQ(failureOf(transport->sendNow()), std::nullopt);  // makes the zone
    transport->add({taskID(1), taskID(2)}, {});
    awaited(server->deleteZoneFromOutside(SyncRecords::zoneID()));
    EXPECT_EQ(failureOf(transport->sendNow()), std::nullopt);
    // Within the same send: the zone is made before the next batch, which then goes through.
    ASSERT_EQ(handler->sentBatches.size(), 2u);
    ASSERT_EQ(handler->sentBatches[0].failedSaves.size(), 2u);
    EXPECT_EQ(handler->sentBatches[0].failedSaves[1].error.code(), CloudErrorCode::zoneNotFound);
    EXPECT_EQ(handler->sentBatches[1].saved.size(), 2u);
    EXPECT_TRUE(transport->openedEngine()->state().pendingRecordZoneChanges().empty());
    EXPECT_EQ(awaited(server->fetchRecord(taskID(2))).encryptedValues().value(QStringLiteral("title")),
              RecordValue(QStringLiteral("two")));

    // With the handler gone the zone is still repaired.
    handler.reset();
    const auto engine = transport->openedEngine();
    // Fed by hand with only a failed save filled in. One zoneNotFound must queue two things: the
    // zone save and record 3 again.
    QCoro::waitFor(transport->handleEvent(
        SentRecordZoneChangesEvent{{}, {FailedRecordSave{taskRecord(3, "three"), CloudError(CloudErrorCode::zoneNotFound)}}, {}, {}},
        *engine));
    EXPECT_EQ(engine->state().pendingDatabaseChanges(), std::vector{PendingDatabaseChange::saveZone(RecordZone{SyncRecords::zoneID()})});
    EXPECT_EQ(engine->state().pendingRecordZoneChanges(), std::vector{PendingRecordZoneChange::saveRecord(taskID(3))});
}

TEST_F(CloudKitSyncTest, AccountChangesAndZoneDeletionsArePassedOn)
{
    awaited(server->saveZone(RecordZone{SyncRecords::zoneID()}));
    awaited(server->saveZone(RecordZone{ZoneID{QStringLiteral("Other")}}));
    const auto transport = makeTransport();
    // Lets the engine learn of both zones first, so that the later fetches have only the deletions
    // to report.
    EXPECT_EQ(failureOf(transport->fetchNow()), std::nullopt);
    handler->calls.clear();

    awaited(server->deleteZone(ZoneID{QStringLiteral("Other")}));
    EXPECT_EQ(failureOf(transport->fetchNow()), std::nullopt);
    // Only the deletion of the transport's own zone concerns the handler; other zones are passed
    // over in silence.
    EXPECT_TRUE(handler->calls.isEmpty());
    awaited(server->deleteZone(SyncRecords::zoneID()));
    EXPECT_EQ(failureOf(transport->fetchNow()), std::nullopt);
    EXPECT_EQ(handler->calls, QStringList{"zoneDeleted"});

    handler->calls.clear();
    const auto connection = transport->openedEngine()->database();
    connection->signOut();
    drainEvents();
    EXPECT_EQ(handler->calls, QStringList{"accountChanged"});
    EXPECT_EQ(handler->accountChanges.at(0).kind, AccountChange::Kind::signOut);
    awaited(connection->signIn(cloud.location));
    drainEvents();
    EXPECT_EQ(handler->calls, QStringList({"accountChanged", "accountChanged"}));
    EXPECT_EQ(handler->accountChanges.at(1).kind, AccountChange::Kind::signIn);
    // Signing in elsewhere without signing out first counts as one switch, not as a sign-out and a
    // sign-in.
    awaited(connection->signIn(TestSupport::freshMemoryLocation()));
    drainEvents();
    EXPECT_EQ(handler->calls.size(), 3);
    EXPECT_EQ(handler->accountChanges.at(2).kind, AccountChange::Kind::switchAccounts);
}

TEST_F(CloudKitSyncTest, RemovingSavesKeepsDeletesAndOfflineSendsFail)
{
    const auto transport = makeTransport();
    transport->add({taskID(1), taskID(2)}, {taskID(1)});
    // Record 1 was given both as a save and as a delete; only its save is withdrawn.
    transport->remove({taskID(1)});
    EXPECT_EQ(transport->openedEngine()->state().pendingRecordZoneChanges(),
              (std::vector{PendingRecordZoneChange::saveRecord(taskID(2)), PendingRecordZoneChange::deleteRecord(taskID(1))}));
    transport->openedEngine()->database()->setOffline(true);
    EXPECT_EQ(codeOf(failureOf(transport->sendNow())), CloudErrorCode::networkUnavailable);
    EXPECT_EQ(codeOf(failureOf(transport->fetchNow())), CloudErrorCode::networkUnavailable);
    // Being offline is reported to the caller alone, and the handler hears nothing of it.
    EXPECT_TRUE(handler->calls.isEmpty());
}

TEST_F(CloudKitSyncTest, AnUnreadableStateFileIsNotWrittenOver)
{
    // A directory in the file's place makes reading fail with EISDIR, which is different from
    // having no state file yet.
    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("Halvorn.sync")));
    Platform::CapturedLog log;
    const auto transport = makeTransport();
    // Would normally rewrite the file without its engine state; here it must leave the path as it
    // is.
    transport->refetchFromStart();
    EXPECT_TRUE(QFileInfo(statePath).isDir());
    // Comparing the whole list also proves that the failure is logged just once.
    EXPECT_EQ(log.messages(), QStringList{QStringLiteral("syncFailed code=%1").arg(EISDIR)});
}

} // namespace
