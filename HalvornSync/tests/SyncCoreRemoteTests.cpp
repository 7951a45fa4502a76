/*
 * Runs whole sync rounds between clients and a fixture cloud. A client's store feeds its SyncCore,
 * the core hands changes to the CloudKitSync transport, and the transport reports fetched and sent
 * batches back to the core. Clients share the cloud and its scheduler but have their own stores
 * and state files. A local edit has to be saved in the store before it can be collected and sent;
 * conflicts come from edits made straight on the server. Some tests skip the transport and give
 * the core a prepared answer, which fixes the exact outcome it has to handle.
 */
#include <HalvornSyncTesting/SyncTestWorld.h>

#include "HalvornSync/SyncCore.h"

#include <HalvornModel/HalvornStore.h>
#include <HalvornModel/StoreMeta.h>
#include <HalvornModel/TaskItem.h>
#include <PlatformLog/CapturedLog.h>
#include <PlatformStore/StoreError.h>
#include <TestSupport/Coro.h>
#include <TestSupport/Oracle.h>

#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace Halvorn;
using namespace SyncTest;
using TestSupport::drainEvents;
using TestSupport::failureOf;

namespace {

// Turns a thrown CloudError into its code and gives nullopt when nothing was thrown. Other
// exception types are not caught, so they fail the calling test instead of passing for a cloud
// error.
template <class Work>
std::optional<CloudErrorCode> codeOfCall(Work&& work)
{
    try {
        work();
    } catch (const CloudError& error) {
        return error.code();
    }
    return std::nullopt;
}

// One client of the cloud: a store in memory, a state file, a core and a transport.
struct Client {
    // The core reads the time from the cloud's scheduler, the same one the transport runs on, so
    // both follow one clock.
    Client(const CloudFixture& cloud, SyncRole role, const QString& statePath)
        : container(HalvornStore::makeContainer(true))
        , core(std::make_shared<SyncCore>(container, role, statePath, [s = cloud.scheduler] { return s->now(); }))
        , transport(CloudKitSync::make(cloud.connect(), cloud.scheduler, statePath, core))
    {
        // Core and transport refer to each other. The transport takes the core when it is made, so
        // the core can only be given its transport afterwards.
        core->setTransport(transport);
    }

    std::shared_ptr<TaskItem> addTask(const QString& title)
    {
        auto task = TaskItem::make(title, TaskStatus::active, Bucket::today, TaskSource::manual, std::nullopt,
                                   Platform::Date(1'700'000'000.25));
        // Saved at once, so the task is already in the store when a move or a collect reads it.
        container->mainContext().insert(task);
        container->mainContext().save();
        return task;
    }
    std::shared_ptr<TaskItem> task(const QUuid& id)
    {
        // The unchecked cast is valid because findModel matches the exact type name asked for. A
        // missing task stays null through the cast, and tests use that to check that a model is
        // gone.
        return std::static_pointer_cast<TaskItem>(SyncCore::findModel(QStringLiteral("TaskItem"), id, container->mainContext()));
    }
    // A move that fails throws out of this call, unlike fetch and send, which return their error.
    void move() { TestSupport::waitFor(core->startMove(transport)); }
    std::optional<CloudError> fetch() { return failureOf(transport->fetchNow()); }
    std::optional<CloudError> send()
    {
        // Collects before sending, so a test only has to save its edit and call send.
        core->collectLocalChanges();
        return failureOf(transport->sendNow());
    }

    // The order of these members matters: the constructor builds the core from the container and
    // the transport from the core.
    std::shared_ptr<Platform::Store::Container> container;
    std::shared_ptr<SyncCore> core;
    std::shared_ptr<CloudKitSync> transport;
};

class SyncCoreRemoteTest : public ::testing::Test {
protected:
    // Queued work runs here, while the clients and the directory still exist; the members are
    // destroyed only after TearDown.
    void TearDown() override { drainEvents(); }

    // Reads the server's own copy, not a client's. A record keeps plain and encrypted values
    // apart, so a field looked up in the wrong set would seem to be missing. If the record does
    // not exist, the fetch throws.
    std::optional<RecordValue> serverValue(const QUuid& id, const QString& field, bool encrypted = true)
    {
        const Record record = awaited(server->fetchRecord(SyncRecords::recordID(QStringLiteral("TaskItem"), id)));
        return (encrypted ? record.encryptedValues() : record.values()).value(field);
    }
    // A change made by someone else straight on the server, on the record's current change tag.
    void serverEdits(const QUuid& id, const QString& field, const QString& value)
    {
        Record record = awaited(server->fetchRecord(SyncRecords::recordID(QStringLiteral("TaskItem"), id)));
        record.encryptedValues().setValue(field, RecordValue(value));
        awaited(server->saveRecord(record));
    }
    // Counts the records in the zone by reading its changes from the beginning, which is what an
    // empty token asks for. Deletions are not counted.
    int serverCount()
    {
        int count = 0;
        std::optional<ServerChangeToken> token;
        for (;;) {
            const auto page = awaited(server->fetchRecordZoneChanges(SyncRecords::zoneID(), token));
            count += static_cast<int>(page.modifiedRecords.size());
            if (!page.moreComing)
                return count;
            // The next page starts where this one ended; without the new token the loop would read
            // the first page again and again.
            token = page.changeToken;
        }
    }

    // Declared first and so destroyed last, which keeps the directory in place until the clients
    // that write into it are gone.
    QTemporaryDir dir;
    CloudFixture cloud;
    // A connection beside the Mac's own, used by the tests to look at the cloud and change it
    // without going through a client.
    std::shared_ptr<CloudDatabase> server = cloud.connect();
    Client mac{cloud, SyncRole::mac, dir.filePath(QStringLiteral("mac.sync"))};
};

TEST_F(SyncCoreRemoteTest, TheMoveUploadsEverythingThenTheMarker)
{
    const auto a = mac.addTask(QStringLiteral("a"));
    const auto b = mac.addTask(QStringLiteral("b"));
    // A StoreMeta of the old format, 1. It goes up like any other record and must not be taken for
    // the marker, which has format 2.
    mac.container->mainContext().insert(StoreMeta::make(1));
    mac.container->mainContext().save();
    awaited(server->saveZone(RecordZone{SyncRecords::zoneID()}));
    // Leaves a record in the zone that the Mac's store knows nothing about, so the test can tell
    // whether the move cleared it out.
    awaited(server->saveRecord(taskRecord(77, QStringLiteral("stale, from before the move"))));

    mac.move();
    EXPECT_TRUE(mac.core->state().moved);
    EXPECT_EQ(serverValue(a->id(), QStringLiteral("title")), RecordValue(QStringLiteral("a")));
    // No marker anywhere: the zone was emptied first.
    EXPECT_EQ(codeOfCall([&] { awaited(server->fetchRecord(taskID(77))); }), CloudErrorCode::unknownItem);
    // The store now holds two StoreMeta models, and filtering on format 2 leaves just the marker
    // made by the move.
    const auto markers = mac.container->mainContext().fetch<StoreMeta>(
        Platform::Store::FetchRequest{StoreMeta::Key::formatVersion == qint64(2)});
    ASSERT_EQ(markers.size(), 1u);
    // The format version is among the plain values, unlike the task fields checked through
    // serverValue.
    EXPECT_EQ(awaited(server->fetchRecord(*SyncCore::recordID(*markers[0]))).values().value(QStringLiteral("formatVersion")),
              RecordValue(qint64(2)));
    EXPECT_EQ(serverCount(), 4);  // two tasks, the old StoreMeta and the marker, nothing else
    EXPECT_TRUE(mac.core->isConfirmed(QStringLiteral("TaskItem"), b->id()));
}

// Hands everything on to the core, noting as each sent batch comes how many records the core's
// system fields file holds, and how many unsent entries its state file.
class FieldsCountingHandler final : public SyncEventHandler {
public:
    // The system fields are kept in a file of their own, whose path is derived from that of the
    // state file.
    FieldsCountingHandler(std::shared_ptr<SyncCore> core, QString statePath)
        : m_core(std::move(core)), m_statePath(statePath), m_fieldsPath(SyncState::systemFieldsURL(statePath))
    {
    }

    std::vector<int> keptAtEachBatch;
    std::vector<std::size_t> unsentInTheFileAtEachBatch;

    QCoro::Task<void> fetched(std::vector<Record> modifications, std::vector<RecordDeletion> deletions) override
    {
        // Awaited, so the transport goes on only once the core has finished with the batch.
        co_await m_core->fetched(std::move(modifications), std::move(deletions));
    }
    QCoro::Task<void> sent(std::vector<Record> saved, std::vector<RecordID> deleted,
                           std::vector<FailedRecordSave> failedSaves, std::vector<FailedRecordDelete> failedDeletes) override
    {
        // Both counts are taken before the core sees the batch, so each shows what the earlier
        // batches left on disk. An entry for this batch can appear only in the next reading.
        keptAtEachBatch.push_back(kept());
        unsentInTheFileAtEachBatch.push_back(SyncState::load(m_statePath).unsent.size());
        co_await m_core->sent(std::move(saved), std::move(deleted), std::move(failedSaves), std::move(failedDeletes));
    }
    QCoro::Task<std::optional<Record>> recordFor(RecordID recordID) override
    {
        co_return co_await m_core->recordFor(std::move(recordID));
    }
    QCoro::Task<void> accountChanged(AccountChange change) override { co_await m_core->accountChanged(change); }
    QCoro::Task<void> zoneDeleted() override { co_await m_core->zoneDeleted(); }
    QCoro::Task<void> engineStateDropped() override { co_await m_core->engineStateDropped(); }

    int kept() const
    {
        // The file does not exist until the core first writes system fields, and that counts as
        // none kept.
        if (!QFile::exists(m_fieldsPath))
            return 0;
        return TestSupport::sqliteOutput(m_fieldsPath, QStringLiteral("SELECT count(*) FROM systemFields;")).toInt();
    }

private:
    std::shared_ptr<SyncCore> m_core;
    QString m_statePath;
    QString m_fieldsPath;
};

TEST_F(SyncCoreRemoteTest, TheMoveIntoAnEmptiedZoneKeepsWhatItsBatchesConfirmedOnceEveryRecordIsIn)
{
    // Two full batches and a third of 50 records. The marker follows in a batch of its own, which
    // is why four readings are expected below.
    const int count = int(2 * RecordZoneChangeBatch::defaultMaximumCount + 50);
    for (int i = 0; i < count; ++i)
        mac.container->mainContext().insert(TaskItem::make(QStringLiteral("t%1").arg(i), TaskStatus::active, Bucket::today,
                                                           TaskSource::manual, std::nullopt, Platform::Date(1e9 + i)));
    mac.container->mainContext().save();
    const QString statePath = dir.filePath(QStringLiteral("counted.sync"));
    // A second core over the Mac's store, with its own state file and the counting handler placed
    // between transport and core. The fixture's own core and transport are not driven in this
    // test.
    const auto core = std::make_shared<SyncCore>(mac.container, SyncRole::mac, statePath,
                                                 [s = cloud.scheduler] { return s->now(); });
    const auto handler = std::make_shared<FieldsCountingHandler>(core, statePath);
    const auto transport = CloudKitSync::make(cloud.connect(), cloud.scheduler, statePath, handler);
    core->setTransport(transport);

    TestSupport::waitFor(core->startMove(transport));
    ASSERT_TRUE(core->state().moved);
    // Three batches of records wrote nothing; the marker's found every record's fields kept. Into
    // the emptied zone the store went up as it was: no unsent entry for each of its records.
    EXPECT_EQ(handler->keptAtEachBatch, (std::vector<int>{0, 0, 0, count}));
    EXPECT_EQ(handler->unsentInTheFileAtEachBatch, (std::vector<std::size_t>{0, 0, 0, 0}));
    // The marker's own fields are added once its batch has been handled, hence one more than the
    // last reading.
    EXPECT_EQ(handler->kept(), count + 1);
    EXPECT_EQ(serverCount(), count + 1);
    // The write has to be finished before another core loads the same path below.
    ASSERT_TRUE(TestSupport::waitFor(core->stateWritten()));
    EXPECT_EQ(mac.container->mainContext().fetchHistory().size(), 1u) << "the history the written token covers goes";
    // Shares nothing in memory with the first core, so whatever it knows about the sync state came
    // from the files.
    const auto again = std::make_shared<SyncCore>(mac.container, SyncRole::mac, statePath, [] { return Platform::Date(0.0); });
    EXPECT_EQ(again->state().systemFields, core->state().systemFields);
    EXPECT_TRUE(again->state().moved);
    EXPECT_TRUE(again->state().unsent.empty());
}

TEST_F(SyncCoreRemoteTest, AMacWithoutAMarkerKeepsACloudThatHasOne)
{
    Client phone{cloud, SyncRole::phone, dir.filePath(QStringLiteral("phone.sync"))};
    // A cloud moved earlier: a marker, and a task the phone made.
    awaited(server->saveZone(RecordZone{SyncRecords::zoneID()}));
    // Never inserted into a store: the model is turned straight into a record, so the cloud looks
    // as if another client had completed the move.
    const auto marker = StoreMeta::make(2);
    awaited(server->saveRecord(*SyncRecords::fillRecord(*marker)));
    awaited(server->saveRecord(*SyncRecords::fillRecord(*TaskItem::make(QStringLiteral("from the phone"), TaskStatus::active,
                                                                Bucket::today, TaskSource::manual, std::nullopt,
                                                                Platform::Date(5.0)))));
    const auto mine = mac.addTask(QStringLiteral("mine"));
    mac.move();
    EXPECT_TRUE(mac.core->state().moved);
    // The phone's task came down next to the Mac's own, so a zone that already has a marker is
    // merged with and not emptied.
    EXPECT_EQ(mac.container->mainContext().fetchCount<TaskItem>(), 2);
    EXPECT_EQ(mac.container->mainContext().fetchCount<StoreMeta>(), 1) << "the cloud's marker is the one";
    EXPECT_EQ(serverValue(mine->id(), QStringLiteral("title")), RecordValue(QStringLiteral("mine")));
    // The marker and the two tasks; the Mac adds no second marker.
    EXPECT_EQ(serverCount(), 3);
}

TEST_F(SyncCoreRemoteTest, AMoveWithAnUnconfirmedRecordFailsAndTheNextOneCompletes)
{
    mac.addTask(QStringLiteral("a"));
    mac.addTask(QStringLiteral("b"));
    Platform::CapturedLog log;
    // Queues nothing. It comes first so that openedEngine() has an engine to return in the next
    // statement.
    mac.transport->add({}, {});
    // One record save fails and the other goes through, so the move ends with exactly one
    // unconfirmed record, the count=1 in the log line.
    mac.transport->openedEngine()->database()->failNext(CloudOperation::saveRecord, 1,
                                                        CloudError(CloudErrorCode::internalError));
    try {
        mac.move();
        // Reached only if the move succeeds. It records a failure without throwing, so the catch
        // below cannot hide it.
        ADD_FAILURE() << "the move did not fail";
    } catch (const SyncError& error) {
        EXPECT_EQ(error.code(), SyncCore::moveUnconfirmedCode);
    }
    EXPECT_TRUE(log.messages().contains(QStringLiteral("syncFailed code=-1002 count=1")));
    EXPECT_FALSE(mac.core->state().moved);
    EXPECT_EQ(mac.container->mainContext().fetchCount<StoreMeta>(), 0) << "no marker before every record is in";

    // The failure was good for one save, so trying again completes the move: two tasks and the
    // marker.
    mac.move();
    EXPECT_TRUE(mac.core->state().moved);
    EXPECT_EQ(serverCount(), 3);
}

TEST_F(SyncCoreRemoteTest, AMarkerWithoutAStateFileKeepsTheUnsentEdits)
{
    const auto task = mac.addTask(QStringLiteral("t"));
    mac.move();
    // The state file is lost, and an edit was made since the last send; the server has moved on too.
    task->setNotes(QStringLiteral("local notes"));
    mac.container->mainContext().save();
    serverEdits(task->id(), QStringLiteral("title"), QStringLiteral("server title"));
    QFile::remove(dir.filePath(QStringLiteral("mac.sync")));
    // Work still queued may write the state file again, so it is run first and the file is then
    // removed a second time.
    drainEvents();
    QFile::remove(dir.filePath(QStringLiteral("mac.sync")));
    Client again{cloud, SyncRole::mac, dir.filePath(QStringLiteral("mac.sync"))};
    // The constructor gave this client an empty store. Container, core and transport are replaced
    // together, because the core holds the container it was made with and the transport holds its
    // core.
    again.container = mac.container;
    again.core = std::make_shared<SyncCore>(mac.container, SyncRole::mac, dir.filePath(QStringLiteral("mac.sync")),
                                            [] { return Platform::Date(0.0); });
    again.transport = CloudKitSync::make(cloud.connect(), cloud.scheduler, dir.filePath(QStringLiteral("mac.sync")), again.core);
    again.core->setTransport(again.transport);
    // The store already has the marker while the new core has no saved state. The local notes must
    // still count as unsent, or the fetch that follows could overwrite them with the server's
    // empty ones.
    again.move();
    EXPECT_EQ(again.fetch(), std::nullopt);
    EXPECT_EQ(again.send(), std::nullopt);
    EXPECT_EQ(serverValue(task->id(), QStringLiteral("notes")), RecordValue(QStringLiteral("local notes")));
    EXPECT_EQ(again.task(task->id())->notes(), QStringLiteral("local notes"));
}

struct ConflictCase {
    const char* label;
    std::function<void(SyncCoreRemoteTest&, Client&, const std::shared_ptr<TaskItem>&)> act;
    QString title;
    QString notes;
};

TEST_F(SyncCoreRemoteTest, ServerChangesAreMergedFieldByField)
{
    const auto task = mac.addTask(QStringLiteral("t"));
    mac.move();
    task->setNotes(QStringLiteral("local notes"));
    mac.container->mainContext().save();
    // Comes after the local save and before the send, so the Mac's upload is based on a version
    // the server has already replaced.
    serverEdits(task->id(), QStringLiteral("title"), QStringLiteral("server title"));
    // One call settles the conflict: the title changed only on the server and is taken over, the
    // notes changed only locally and are kept and uploaded.
    EXPECT_EQ(mac.send(), std::nullopt);
    EXPECT_EQ(serverValue(task->id(), QStringLiteral("title")), RecordValue(QStringLiteral("server title")));
    EXPECT_EQ(serverValue(task->id(), QStringLiteral("notes")), RecordValue(QStringLiteral("local notes")));
    EXPECT_EQ(task->title(), QStringLiteral("server title"));
    EXPECT_FALSE(mac.core->hasUnsent());
    EXPECT_EQ(mac.core->takeConfirmed(), std::set<QUuid>{task->id()});
}

TEST_F(SyncCoreRemoteTest, AnEditDuringTheSendIsResentAndAKeptDifferenceGivenUp)
{
    const auto task = mac.addTask(QStringLiteral("t"));
    mac.move();
    // Taking the confirmed ids also clears them, so the checks below see only what is confirmed
    // after the move.
    mac.core->takeConfirmed();
    task->setTitle(QStringLiteral("new"));
    mac.container->mainContext().save();
    mac.core->collectLocalChanges();
    // The server's answer to a send that left before the latest edit.
    Record answered = *SyncRecords::fillRecord(*task);
    // The server reports a successful save, but with the title "older" where the store has "new".
    // That one field must stay unsent, and the task must not yet count as confirmed.
    answered.encryptedValues().setValue(QStringLiteral("title"), RecordValue(QStringLiteral("older")));
    const QString name = answered.recordID().recordName;
    // Given to the core directly, since a real send would return the current title.
    TestSupport::waitFor(mac.core->sent({answered}, {}, {}, {}));
    EXPECT_EQ(mac.core->state().unsent.at(name), FieldSet{QStringLiteral("title")});
    EXPECT_TRUE(mac.core->takeConfirmed().empty());
    EXPECT_EQ(mac.send(), std::nullopt);
    EXPECT_FALSE(mac.core->hasUnsent());
    EXPECT_EQ(mac.core->takeConfirmed(), std::set<QUuid>{task->id()});

    // A copy that keeps differing: re-sent three times, then given up.
    task->setTitle(QStringLiteral("newer"));
    mac.container->mainContext().save();
    mac.core->collectLocalChanges();
    Platform::CapturedLog log;
    // Three rounds put the title back in line and the fourth reaches the limit. The log ends up
    // with a single line, so the re-sends themselves are silent.
    for (int i = 0; i < 4; ++i)
        TestSupport::waitFor(mac.core->sent({answered}, {}, {}, {}));
    EXPECT_EQ(log.messages(), QStringList{QStringLiteral("syncFailed code=-1001")});
    EXPECT_FALSE(mac.core->hasUnsent());
}

TEST_F(SyncCoreRemoteTest, DeletesConfirmedByUnknownItemOrMissingZone)
{
    const auto task = mac.addTask(QStringLiteral("t"));
    mac.move();
    // Worked out while the model still exists; after the removal there is nothing to derive it
    // from.
    const RecordID id = *SyncCore::recordID(*task);
    mac.container->mainContext().remove(task);
    mac.container->mainContext().save();
    mac.core->collectLocalChanges();
    // An unknown item means the record is already gone, which is what the delete wanted. It
    // therefore counts as confirmed, and both the unsent entry and the system fields are dropped.
    TestSupport::waitFor(mac.core->sent({}, {}, {}, {FailedRecordDelete{id, CloudError(CloudErrorCode::unknownItem)}}));
    EXPECT_FALSE(mac.core->hasUnsent());
    EXPECT_FALSE(mac.core->state().systemFields.contains(id.recordName));
}

TEST_F(SyncCoreRemoteTest, AFailedSaveOfAFetchedBatchLeavesEverythingAsBefore)
{
    const auto task = mac.addTask(QStringLiteral("t"));
    mac.move();
    task->setNotes(QStringLiteral("unsent"));
    mac.container->mainContext().save();
    mac.core->collectLocalChanges();
    // A copy, not a reference, so it keeps the state as it was before the failing fetch.
    const SyncState before = mac.core->state();
    EXPECT_FALSE(mac.core->fetchedSaveFailure());
    serverEdits(task->id(), QStringLiteral("title"), QStringLiteral("server title"));
    Platform::CapturedLog log;
    mac.container->failNextSave(QStringLiteral("TaskItem"));
    // The fetch reports no error, because the cloud side worked. The store's failure shows up
    // through fetchedSaveFailure and as a reset with reason 4.
    EXPECT_EQ(mac.fetch(), std::nullopt);
    // The server's title had to be undone in the live object too, not just left unsaved.
    EXPECT_EQ(task->title(), QStringLiteral("t"));
    EXPECT_EQ(mac.core->state().unsent, before.unsent);
    EXPECT_EQ(mac.core->state().systemFields, before.systemFields);
    EXPECT_TRUE(log.messages().contains(QStringLiteral("syncReset reason=4")));
    ASSERT_TRUE(mac.core->fetchedSaveFailure());
    EXPECT_EQ(mac.core->fetchedSaveFailure()->code(), Platform::Store::StoreError::Code::injectedFailure);
    // The next fetch starts over and takes the server's title.
    EXPECT_EQ(mac.fetch(), std::nullopt);
    EXPECT_EQ(task->title(), QStringLiteral("server title"));
    // The notes were never uploaded, so the fetch must not replace them while it takes the title.
    EXPECT_EQ(task->notes(), QStringLiteral("unsent"));
    // A fetch whose save succeeds clears the earlier failure.
    EXPECT_FALSE(mac.core->fetchedSaveFailure());
}

TEST_F(SyncCoreRemoteTest, ResetsOfTheMac)
{
    const auto keep = mac.addTask(QStringLiteral("keep"));
    const auto drop = mac.addTask(QStringLiteral("drop"));
    mac.move();
    keep->setNotes(QStringLiteral("edit"));
    // Kept because the test needs the id after the task has been removed.
    const QUuid dropID = drop->id();
    mac.container->mainContext().remove(drop);
    mac.container->mainContext().save();
    // Keeps the edit and the delete from leaving, so both are still unsent when the resets below
    // run.
    mac.transport->openedEngine()->database()->setOffline(true);
    mac.core->collectLocalChanges();
    Platform::CapturedLog log;

    // A reset forgets what is known about the server's copies but not what the user did locally.
    mac.core->reset(1);
    EXPECT_EQ(log.messages().last(), QStringLiteral("syncReset reason=1"));
    EXPECT_TRUE(mac.core->state().systemFields.empty());
    EXPECT_EQ(mac.core->state().unsent.size(), 2u) << "the delete marker stays with the edit";
    // Both changes must also be queued in the engine again; an unsent entry alone would not get
    // them uploaded.
    const auto pending = mac.transport->openedEngine()->state().pendingRecordZoneChanges();
    EXPECT_TRUE(std::find(pending.begin(), pending.end(),
                          PendingRecordZoneChange::saveRecord(*SyncCore::recordID(*keep))) != pending.end());
    EXPECT_TRUE(std::find(pending.begin(), pending.end(),
                          PendingRecordZoneChange::deleteRecord(SyncRecords::recordID(QStringLiteral("TaskItem"), dropID)))
                != pending.end());

    TestSupport::waitFor(mac.core->engineStateDropped());
    EXPECT_EQ(log.messages().last(), QStringLiteral("syncReset reason=3"));
    EXPECT_EQ(mac.core->state().unsent.size(), 2u);

    // The phone test below resets for the same reason, 2, and there moved is cleared; the Mac
    // keeps it.
    TestSupport::waitFor(mac.core->zoneDeleted());
    EXPECT_EQ(log.messages().last(), QStringLiteral("syncReset reason=2"));
    EXPECT_TRUE(mac.core->state().moved) << "the Mac never clears moved";
}

TEST_F(SyncCoreRemoteTest, ThePhoneSeedsOnTheMarkerAndEmptiesOnAReset)
{
    const auto task = mac.addTask(QStringLiteral("mac task"));
    mac.move();
    Client phone{cloud, SyncRole::phone, dir.filePath(QStringLiteral("phone.sync"))};
    // Exists only in the phone's store, so the test can tell whether seeding replaces local
    // content or adds to it.
    const auto stale = phone.addTask(QStringLiteral("made before the phone saw the move"));
    phone.container->mainContext().insert(StoreMeta::make(1));
    phone.container->mainContext().save();
    phone.core->markHistory();  // as if made before this core first ran
    ASSERT_TRUE(phone.core->saveState());
    // This fetch brings the marker along with the Mac's task. Seeing the marker is what makes the
    // phone moved and seeded, and its old models give way to the cloud's.
    EXPECT_EQ(phone.fetch(), std::nullopt);
    EXPECT_TRUE(phone.core->state().moved);
    EXPECT_TRUE(phone.core->isSeeded());
    EXPECT_NE(phone.task(task->id()), nullptr);
    EXPECT_EQ(phone.task(stale->id()), nullptr) << "stale local models go";

    Platform::CapturedLog log;
    phone.core->reset(2);
    EXPECT_EQ(log.messages().last(), QStringLiteral("syncReset reason=2"));
    EXPECT_FALSE(phone.core->state().moved);
    EXPECT_FALSE(phone.core->isSeeded());
    EXPECT_EQ(phone.container->mainContext().fetchCount<TaskItem>(), 0);
    // Collected as ordinary deletes, the removals would take the Mac's tasks out of the cloud as
    // well.
    EXPECT_EQ(phone.core->collectLocalChanges().deletes.size(), 0u) << "the emptying is never uploaded";
}

} // namespace
