/*
 * Checks how SyncCore turns store history into pending work and keeps it across restarts. A test
 * saves models in the main context, collectLocalChanges() reads the history past the stored token,
 * and the result shows up in the core's unsent map, in the recording transport and in the state
 * file. Several tests write a state file first and then make a core on it, because a core takes up
 * its state when it is made; a second core on the same path plays the next start. State is written
 * on another thread, so a test waits on stateWritten() before it looks at the files with outside
 * tools.
 */
#include <HalvornSyncTesting/SyncTestWorld.h>

#include "HalvornSync/SyncCore.h"

#include <HalvornModel/HalvornStore.h>
#include <HalvornModel/MacStatus.h>
#include <HalvornModel/TaskItem.h>
#include <HalvornModel/TaskQuestion.h>
#include <PlatformLog/CapturedLog.h>
#include <TestSupport/Coro.h>
#include <TestSupport/Oracle.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

using namespace Halvorn;
using namespace SyncTest;
using Platform::Store::Container;

namespace {

std::shared_ptr<TaskItem> newTask(const QString& title)
{
    return TaskItem::make(title, TaskStatus::active, Bucket::today, TaskSource::manual, std::nullopt, Platform::Date(100.0));
}

// Gives the key under which the state's unsent and systemFields maps hold a model. The record ID
// is dereferenced unchecked, so the model must be of a kind that has one.
QString nameOf(const Platform::Store::Record& model)
{
    return SyncCore::recordID(model)->recordName;
}

// The set a freshly inserted task is expected to have unsent. Taking it from SyncRecords keeps the
// expectation in step when a field is added to the record.
FieldSet allTaskFields()
{
    const QStringList names = SyncRecords::fieldNames(QStringLiteral("TaskItem"));
    return FieldSet(names.begin(), names.end());
}

// Members are initialised in the order they are declared: main refers into container and statePath
// is built from dir, so neither pair may be swapped.
class SyncCoreTest : public ::testing::Test {
protected:
    // Each call gives a new core on the same container, state file and transport, as a restarted
    // process would have. What the transport has recorded therefore carries over from one core to
    // the next within a test.
    std::shared_ptr<SyncCore> makeCore(SyncRole role)
    {
        // The clock stands still, so no result depends on when the test runs.
        auto core = std::make_shared<SyncCore>(container, role, statePath, [] { return Platform::Date(1'700'000'000.0); });
        core->setTransport(transport);
        return core;
    }

    std::shared_ptr<Container> container = HalvornStore::makeContainer(true);
    Platform::Store::Context& main = container->mainContext();
    QTemporaryDir dir;
    QString statePath = dir.filePath(QStringLiteral("Halvorn.sync"));
    std::shared_ptr<RecordingTransport> transport = std::make_shared<RecordingTransport>();
};

// The state file's identity: every write puts a new file in its place.
ino_t stateFileIdentity(const QString& path)
{
    struct stat info {};
    // A missing file gives 0, and two missing files would compare equal. The caller therefore
    // asserts a finished write before it takes the first identity to compare with.
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? info.st_ino : 0;
}

// Follows two files through a migration, an idle save, an edit and a confirmation, telling from
// the state file's inode whether it was rewritten and from the row count what the fields file
// holds.
TEST_F(SyncCoreTest, SavesWriteOnlyWhatChangedAndKeepSystemFieldsApart)
{
    std::vector<std::shared_ptr<TaskItem>> tasks;
    for (int i = 0; i < 3; ++i) {
        tasks.push_back(newTask(QStringLiteral("t%1").arg(i)));
        main.insert(tasks.back());
    }
    main.save();
    SyncState earlier;
    earlier.moved = true;
    for (const auto& task : tasks)
        earlier.systemFields[nameOf(*task)] = QByteArray(120, 'k');
    earlier.write(statePath);
    const QString fieldsPath = SyncState::systemFieldsURL(statePath);

    // Fields an earlier state file held move to their own file at the first save.
    auto core = makeCore(SyncRole::mac);
    // The three inserts are already in the history. Marking it puts the token past them, so that
    // the collection further down has nothing to find.
    core->markHistory();
    ASSERT_TRUE(core->saveState());
    // The state file is written on the writer thread: looked at once it is on disk.
    ASSERT_TRUE(TestSupport::waitFor(core->stateWritten()));
    // Three archives of 120 bytes each make 360, so every archive moved over whole.
    EXPECT_EQ(TestSupport::sqliteOutput(fieldsPath, QStringLiteral("SELECT count(*), sum(length(archive)) FROM systemFields;")),
              QStringLiteral("3|360"));
    // The raw property list is read by a separate parser, because a core made on these files shows
    // the system fields whichever of the two holds them. The dictionary must be empty here while
    // the moved flag is kept.
    const auto inFile = TestSupport::python(QStringLiteral("import plistlib, sys\n"
                                                           "d = plistlib.load(open(sys.argv[1], 'rb'))\n"
                                                           "print(len(d['systemFields']), d['moved'])\n"),
                                            {statePath});
    EXPECT_EQ(inFile.out.trimmed(), QByteArray("0 True"));

    // Nothing new: nothing written.
    const ino_t written = stateFileIdentity(statePath);
    // The unchanged inode checked below is a stronger proof than equal contents: rewriting the
    // same bytes would also have put a new file in place.
    EXPECT_EQ(core->collectLocalChanges(), SyncCore::Changes{});
    EXPECT_TRUE(core->saveState());
    ASSERT_TRUE(TestSupport::waitFor(core->stateWritten()));
    EXPECT_EQ(stateFileIdentity(statePath), written);

    // One edit: the state file with its token, then the history it covers goes; the fields file
    // keeps its rows.
    tasks[1]->setNotes(QStringLiteral("edited"));
    main.save();
    EXPECT_EQ(core->collectLocalChanges().saves, SyncCore::RecordIDs{*SyncCore::recordID(*tasks[1])});
    ASSERT_TRUE(TestSupport::waitFor(core->stateWritten()));
    EXPECT_NE(stateFileIdentity(statePath), written);
    EXPECT_EQ(SyncState::load(statePath).historyToken, core->state().historyToken);
    // The store has seen one transaction for the inserts and one for the edit; after the
    // collection a single one is left.
    EXPECT_EQ(main.fetchHistory().size(), 1u);

    // Fields confirmed or dropped are written alone, and read back by the next core.
    const ino_t edited = stateFileIdentity(statePath);
    Platform::Cloud::Record confirmed(QStringLiteral("TaskItem"), *SyncCore::recordID(*tasks[0]));
    // The arguments are saved records, deleted IDs, failed saves and failed deletes. Task 0
    // already has a row, which is replaced, and the row of task 2 is dropped, so 3 rows become 2.
    TestSupport::waitFor(core->sent({confirmed}, {*SyncCore::recordID(*tasks[2])}, {}, {}));
    ASSERT_TRUE(TestSupport::waitFor(core->stateWritten()));
    EXPECT_EQ(stateFileIdentity(statePath), edited) << "the state file's part did not change";
    EXPECT_EQ(TestSupport::sqliteOutput(fieldsPath, QStringLiteral("SELECT count(*) FROM systemFields;")), QStringLiteral("2"));
    const auto again = makeCore(SyncRole::mac);
    EXPECT_EQ(again->state().systemFields, core->state().systemFields);
    // The edit of task 1 was not among the sent records, so it must still be pending for the next
    // core.
    EXPECT_EQ(again->state().unsent, core->state().unsent);
}

TEST_F(SyncCoreTest, CollectsLocalChangesFromTheHistory)
{
    const auto core = makeCore(SyncRole::mac);
    Platform::CapturedLog log;
    const auto a = newTask(QStringLiteral("a"));
    const auto b = newTask(QStringLiteral("b"));
    main.insert(a);
    main.insert(b);
    main.save();
    const auto saved = core->collectLocalChanges();
    EXPECT_EQ(saved.saves, (SyncCore::RecordIDs{*SyncCore::recordID(*a), *SyncCore::recordID(*b)}));
    EXPECT_TRUE(saved.deletes.empty());
    // An insert has no earlier version to compare with, so every field of the record counts as
    // unsent.
    EXPECT_EQ(core->state().unsent.at(nameOf(*a)), allTaskFields());
    EXPECT_EQ(transport->addCalls, 0) << "nothing is queued before the move";
    ASSERT_TRUE(core->state().historyToken);
    ASSERT_TRUE(TestSupport::waitFor(core->stateWritten()));
    EXPECT_EQ(SyncState::load(statePath).unsent, core->state().unsent);
    EXPECT_EQ(main.fetchHistory().size(), 1u) << "consumed history is deleted up to the newest transaction";

    // Moved from here on; two edits of one task unite their fields and list it once.
    SyncState moved = SyncState::load(statePath);
    moved.moved = true;
    // The first core's token stays in the file while its unsent entries are emptied. The next core
    // thus starts past the inserts of a and b, and whatever it lists comes from the saves below.
    moved.unsent.clear();
    moved.write(statePath);
    const auto movedCore = makeCore(SyncRole::mac);
    a->setTitle(QStringLiteral("a2"));
    main.save();
    a->setNotes(QStringLiteral("n"));
    // The first save changed the title, the second changes notes and title; united they give notes
    // and title, under one record ID.
    a->setTitle(QStringLiteral("a3"));
    main.save();
    // Inserted and deleted before collection: only its delete.
    const auto gone = newTask(QStringLiteral("gone"));
    main.insert(gone);
    main.save();
    // The ID is taken while the task is still in the store, since the deletion has to be
    // recognised by it afterwards.
    const RecordID goneID = *SyncCore::recordID(*gone);
    main.remove(gone);
    main.save();
    // The sync's own save is skipped, but the token moves past it.
    const auto sync = container->makeContext(QStringLiteral("sync"));
    // Only b is touched here, so any trace of b in the unsent map would mean that a change from
    // the cloud was about to be sent back to it.
    sync->fetch<TaskItem>(Platform::Store::FetchRequest{TaskItem::Key::title == QStringLiteral("b")}).at(0)->setReason(
        QStringLiteral("from the cloud"));
    sync->save();
    const auto newest = main.newestHistoryToken();

    const auto changes = movedCore->collectLocalChanges();
    EXPECT_EQ(changes.saves, SyncCore::RecordIDs{*SyncCore::recordID(*a)});
    EXPECT_EQ(changes.deletes, SyncCore::RecordIDs{goneID});
    EXPECT_EQ(movedCore->state().unsent.at(nameOf(*a)), (FieldSet{QStringLiteral("notes"), QStringLiteral("title")}));
    // A deletion is marked with "*" in place of field names.
    EXPECT_EQ(movedCore->state().unsent.at(goneID.recordName), FieldSet{QStringLiteral("*")});
    EXPECT_FALSE(movedCore->state().unsent.contains(nameOf(*b)));
    EXPECT_EQ(transport->saves, changes.saves);
    EXPECT_EQ(transport->deletes, changes.deletes);
    EXPECT_EQ(movedCore->state().historyToken, newest->toJson());
    EXPECT_TRUE(log.messages().isEmpty());

    // A failed history read changes nothing.
    a->setReason(QStringLiteral("r"));
    main.save();
    // This snapshot serves twice: against the failed read just below, and against the expired
    // history, which must leave the unsent map alone as well.
    const SyncState before = movedCore->state();
    // The failure hits one fetch. The token stays where it was, so the edit just saved is not
    // skipped over by the failed attempt.
    container->failNextHistoryFetch();
    EXPECT_EQ(movedCore->collectLocalChanges(), SyncCore::Changes{});
    EXPECT_EQ(movedCore->state(), before);
    EXPECT_EQ(log.messages(), QStringList{QStringLiteral("syncFailed code=5")});

    // History purged past the token: every model queued again, unsent as it was.
    a->setNotes(QStringLiteral("n2"));
    main.save();
    // Both the reason edit and this notes edit are deleted from the history before they were
    // collected, so the core can no longer tell which fields changed.
    main.deleteHistory(*main.newestHistoryToken());
    transport->saves.clear();
    const auto expired = movedCore->collectLocalChanges();
    EXPECT_EQ(log.messages().last(), QStringLiteral("syncReset reason=5"));
    // The two are a and b, the tasks still in the store. The deleted task is not among the models,
    // but its "*" stays in the unsent map.
    EXPECT_EQ(expired.saves.size(), 2u);
    EXPECT_EQ(transport->saves, expired.saves);
    EXPECT_EQ(movedCore->state().unsent, before.unsent);
    EXPECT_EQ(movedCore->state().historyToken, main.newestHistoryToken()->toJson());
}

TEST_F(SyncCoreTest, AnUndecodableTokenIsTreatedAsExpired)
{
    SyncState state;
    // Tokens are stored as JSON, so these bytes cannot be turned back into one.
    state.historyToken = QByteArray("not json");
    state.write(statePath);
    const auto core = makeCore(SyncRole::mac);
    main.insert(newTask(QStringLiteral("x")));
    main.save();
    Platform::CapturedLog log;
    EXPECT_EQ(core->collectLocalChanges(), SyncCore::Changes{});  // not moved: nothing queued
    EXPECT_EQ(log.messages(), QStringList{QStringLiteral("syncReset reason=5")});
    // The token jumps to the newest transaction, so the next collection starts from a readable
    // token and the reset does not repeat.
    EXPECT_EQ(core->state().historyToken, main.newestHistoryToken()->toJson());
    EXPECT_TRUE(core->state().unsent.empty());
}

// A phone that has not moved marks its history by itself, without the markHistory() call the Mac
// tests make. What was saved before that stays out of the collection, and what is saved after it
// is listed.
TEST_F(SyncCoreTest, ThePhoneMarksItsHistoryUntilItHasMoved)
{
    main.insert(newTask(QStringLiteral("before the move")));
    main.save();
    const auto phone = makeCore(SyncRole::phone);
    EXPECT_TRUE(phone->isHistoryMarked());
    EXPECT_EQ(SyncState::load(statePath).historyToken, main.newestHistoryToken()->toJson());
    EXPECT_EQ(phone->collectLocalChanges().saves.size(), 0u);
    EXPECT_TRUE(phone->state().unsent.empty());
    main.insert(newTask(QStringLiteral("after")));
    main.save();
    EXPECT_EQ(phone->collectLocalChanges().saves.size(), 1u);
}

// Stored system fields are used only if the record ID inside them is the one asked for. Otherwise
// the record is built afresh, without a change tag.
TEST_F(SyncCoreTest, BuildsOutgoingRecordsOnMatchingSystemFieldsOnly)
{
    const auto core = makeCore(SyncRole::mac);
    const auto task = newTask(QStringLiteral("t"));
    main.insert(task);
    main.save();
    const RecordID id = *SyncCore::recordID(*task);

    Platform::Cloud::Record server(QStringLiteral("TaskItem"), id);
    server.setSystemFields({QStringLiteral("tag-7"), Platform::Date(1.0), Platform::Date(2.0)});
    Platform::Cloud::Record other(QStringLiteral("TaskItem"), taskID(99));
    other.setSystemFields({QStringLiteral("tag-other"), Platform::Date(1.0), Platform::Date(2.0)});

    SyncState state;
    state.systemFields[id.recordName] = server.encodeSystemFields();
    state.write(statePath);
    // A new core is made after each write of the state file, since the one made at the top has
    // already taken up its state.
    auto built = makeCore(SyncRole::mac)->buildRecord(id);
    ASSERT_TRUE(built);
    EXPECT_EQ(built->recordChangeTag(), QStringLiteral("tag-7"));
    EXPECT_EQ(built->encryptedValues().value(QStringLiteral("title")), RecordValue(QStringLiteral("t")));

    // The archive is filed under the task's name but was encoded for record 99. Using it would put
    // another record's identity and tag on this task's values.
    state.systemFields[id.recordName] = other.encodeSystemFields();
    state.write(statePath);
    built = makeCore(SyncRole::mac)->buildRecord(id);
    ASSERT_TRUE(built);
    EXPECT_EQ(built->recordChangeTag(), std::nullopt);
    EXPECT_EQ(built->recordID(), id);

    // Three ways to have nothing to send: a well-formed ID with no task behind it, a name that
    // cannot be parsed, and a task deleted since. Each gives an empty result, not an error.
    EXPECT_EQ(core->buildRecord(taskID(98)), std::nullopt);
    EXPECT_EQ(core->buildRecord(RecordID{QStringLiteral("garbage"), SyncRecords::zoneID()}), std::nullopt);
    main.remove(task);
    main.save();
    EXPECT_EQ(core->buildRecord(id), std::nullopt);
}

TEST_F(SyncCoreTest, SentMarksAndConfirmations)
{
    SyncState state;
    const QString a = taskID(1).recordName;
    const QString b = taskID(2).recordName;
    state.unsent[a] = {QStringLiteral("title")};
    state.unsent[b] = {QStringLiteral("*")};
    // A name that holds no task ID is left out of unsentIDs() but stays in the map, which is why
    // one entry remains in the saved file at the end.
    state.unsent[QStringLiteral("Bogus.name")] = {QStringLiteral("x")};
    state.systemFields[taskID(3).recordName] = QByteArray("x");
    state.seeded = true;
    state.engine = StateSerialization(QByteArray("engine"));
    state.write(statePath);
    const auto core = makeCore(SyncRole::phone);
    EXPECT_TRUE(core->isSeeded());
    EXPECT_TRUE(core->hasUnsent());
    EXPECT_EQ(core->unsentIDs(), (std::set<QUuid>{taskUUID(1), taskUUID(2)}));
    EXPECT_TRUE(core->isConfirmed(QStringLiteral("TaskItem"), taskUUID(3)));
    EXPECT_FALSE(core->isConfirmed(QStringLiteral("TaskItem"), taskUUID(1)));
    // Three cases: a is pending and confirmed, so it leaves the map and is reported; b leaves the
    // map unreported; task 4 was not pending, so its confirmation is not reported either. Of three
    // entries, 3 - 2 = 1 is left.
    core->markSent(a, true);
    core->markSent(b, false);
    core->markSent(taskID(4).recordName, true);
    EXPECT_EQ(core->takeConfirmed(), std::set<QUuid>{taskUUID(1)});
    // Taking the confirmed IDs empties the set, so each confirmation is handed out once.
    EXPECT_TRUE(core->takeConfirmed().empty());
    ASSERT_TRUE(core->saveState());
    const SyncState saved = SyncState::load(statePath);
    EXPECT_EQ(saved.engine, state.engine) << "the core keeps the transport's member";
    EXPECT_EQ(saved.unsent.size(), 1u);
}

TEST_F(SyncCoreTest, AnUnreadableFileIsReadAgainBeforeTheFirstSave)
{
    // A directory at the path makes the read fail with EISDIR, which differs from a missing file:
    // there may be a state that could not be read, so the core must not start over and write its
    // own.
    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("Halvorn.sync")));
    const auto core = makeCore(SyncRole::mac);
    main.insert(newTask(QStringLiteral("x")));
    main.save();
    Platform::CapturedLog log;
    core->collectLocalChanges();
    EXPECT_EQ(log.messages(), QStringList{QStringLiteral("syncFailed code=%1").arg(EISDIR)});
    EXPECT_TRUE(QFileInfo(statePath).isDir());
    EXPECT_EQ(main.fetchHistory().size(), 1u) << "history stays while the state could not be saved";

    // Readable again, holding what an earlier run left: merged, nothing lost.
    ASSERT_TRUE(QDir(dir.path()).rmdir(QStringLiteral("Halvorn.sync")));
    SyncState earlier;
    earlier.unsent[taskID(7).recordName] = {QStringLiteral("title")};
    earlier.moved = true;
    earlier.write(statePath);
    // The save reads the file again first. Its entry for task 7 joins the one for the new task,
    // giving 2, and the moved flag is taken from the file although the core in memory did not have
    // it.
    ASSERT_TRUE(core->saveState());
    const SyncState merged = SyncState::load(statePath);
    EXPECT_TRUE(merged.moved);
    EXPECT_EQ(merged.unsent.size(), 2u);
}

// Two starts in a row find the state file damaged: each damaged file is kept for a look by hand, the
// second beside the first rather than over it, and each start writes a state of its own that loads.
TEST_F(SyncCoreTest, ASecondDamagedStateFileIsSetAsideBesideTheFirst)
{
    const QList<QByteArray> damaged{"first damage", "second damage"};
    for (const QByteArray& bytes : damaged) {
        // In the second round this overwrites the good state that the first round's core wrote, so
        // both starts meet a damaged file at the same path.
        QFile file(statePath);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        ASSERT_EQ(file.write(bytes), bytes.size());
        file.close();
        // Made anew in each round, so that the one expected line belongs to this start alone.
        Platform::CapturedLog log;
        const auto core = makeCore(SyncRole::mac);
        main.insert(newTask(QString::fromLatin1(bytes)));
        main.save();
        core->markHistory();
        ASSERT_TRUE(core->saveState());
        ASSERT_TRUE(TestSupport::waitFor(core->stateWritten()));
        EXPECT_EQ(log.messages(), QStringList{QStringLiteral("syncFailed code=%1").arg(SyncState::damagedFileCode)});
        // The load status tells a file that was read from one that yielded a state for some other
        // reason, which the returned state alone might not show.
        SyncState::LoadResult loaded;
        const SyncState written = SyncState::load(statePath, &loaded);
        EXPECT_EQ(loaded.status, SyncState::LoadStatus::loaded);
        EXPECT_EQ(written.historyToken, core->state().historyToken);
    }

    // Sorting by name puts the plain ".bad" before ".bad.2", the order in which the two were set
    // aside, so index i below matches damaged[i].
    const QStringList aside = QDir(dir.path()).entryList({QStringLiteral("Halvorn.sync.bad*")}, QDir::Files, QDir::Name);
    ASSERT_EQ(aside.join(QLatin1Char(' ')).toStdString(), "Halvorn.sync.bad Halvorn.sync.bad.2");
    for (qsizetype i = 0; i < aside.size(); ++i) {
        QFile kept(dir.filePath(aside[i]));
        ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
        EXPECT_EQ(kept.readAll(), damaged[i]) << aside[i].toStdString();
    }
}

// A write of the system fields that the file refuses (here through a trigger another program added)
// is logged where it ran, and its records are written again by the next save: never taken as done.
TEST_F(SyncCoreTest, AFieldsWriteTheFileRefusesIsLoggedAndMadeAgainByTheNextSave)
{
    std::vector<std::shared_ptr<TaskItem>> tasks;
    for (int i = 0; i < 2; ++i) {
        tasks.push_back(newTask(QStringLiteral("t%1").arg(i)));
        main.insert(tasks.back());
    }
    main.save();
    SyncState earlier;
    earlier.moved = true;
    // Only the first task has stored fields. The table starts with one row, and the second task's
    // confirmation has to insert another, which is what the trigger blocks.
    earlier.systemFields[nameOf(*tasks[0])] = QByteArray(120, 'k');
    earlier.write(statePath);
    const QString fieldsPath = SyncState::systemFieldsURL(statePath);
    const auto core = makeCore(SyncRole::mac);
    core->markHistory();
    ASSERT_TRUE(core->saveState());
    ASSERT_TRUE(TestSupport::waitFor(core->stateWritten()));
    ASSERT_EQ(TestSupport::sqliteOutput(fieldsPath, QStringLiteral("SELECT count(*) FROM systemFields;")), QStringLiteral("1"));
    const auto refuse = TestSupport::sqlite(
        fieldsPath, QStringLiteral("CREATE TRIGGER refuse BEFORE INSERT ON systemFields BEGIN SELECT RAISE(ABORT, 'refused'); END;"));
    ASSERT_EQ(refuse.exitCode, 0) << refuse.err.constData();

    Platform::CapturedLog log;
    Platform::Cloud::Record confirmed(QStringLiteral("TaskItem"), *SyncCore::recordID(*tasks[1]));
    TestSupport::waitFor(core->sent({confirmed}, {}, {}, {}));
    // stateWritten() answers for the state file alone. A refused fields write shows in the log and
    // in the row count, not in this result.
    EXPECT_TRUE(TestSupport::waitFor(core->stateWritten())) << "the state file's part was written";
    EXPECT_EQ(log.messages(), QStringList{QStringLiteral("syncFailed code=%1").arg(SQLITE_CONSTRAINT_TRIGGER)});
    EXPECT_EQ(TestSupport::sqliteOutput(fieldsPath, QStringLiteral("SELECT count(*) FROM systemFields;")), QStringLiteral("1"));

    ASSERT_EQ(TestSupport::sqlite(fieldsPath, QStringLiteral("DROP TRIGGER refuse;")).exitCode, 0);
    // Nothing was edited or confirmed since the refusal, so a second row can come only from the
    // core remembering the records it failed to write.
    EXPECT_TRUE(core->saveState());
    ASSERT_TRUE(TestSupport::waitFor(core->stateWritten()));
    QStringList names{nameOf(*tasks[0]), nameOf(*tasks[1])};
    // Record names hold generated IDs, so their order is not known beforehand; sorting matches the
    // ORDER BY of the query, whose rows come one to a line.
    names.sort();
    EXPECT_EQ(TestSupport::sqliteOutput(fieldsPath, QStringLiteral("SELECT name FROM systemFields ORDER BY name;")),
              names.join(QLatin1Char('\n')));
    EXPECT_EQ(makeCore(SyncRole::mac)->state().systemFields, core->state().systemFields);
}

// Fails every state file write on the writer thread while it lives.
class FailingWrites {
public:
    FailingWrites()
    {
        // The hook is static and so shared by every core in the process. Its exception carries
        // EIO, the code the test then looks for in the log.
        SyncState::setWriteHook(
            [](const QString& path) { throw SyncStateError(EIO, QStringLiteral("cannot write %1").arg(path)); });
    }
    // Without this reset, the state writes of every later test in the process would fail too.
    ~FailingWrites() { SyncState::setWriteHook({}); }
};

TEST_F(SyncCoreTest, AWriteThatFailsOnTheWriterIsLoggedNeverTakenAsDoneAndMadeAgainByTheNextSave)
{
    // The first save must succeed, so that there is a good file with nothing unsent for the failed
    // writes to leave untouched.
    const auto core = makeCore(SyncRole::mac);
    core->markHistory();
    ASSERT_TRUE(core->saveState());
    ASSERT_TRUE(TestSupport::waitFor(core->stateWritten()));
    const auto task = newTask(QStringLiteral("a"));
    main.insert(task);
    main.save();
    const std::size_t historyBefore = main.fetchHistory().size();

    Platform::CapturedLog log;
    {
        FailingWrites failing;
        EXPECT_EQ(core->collectLocalChanges().saves, SyncCore::RecordIDs{*SyncCore::recordID(*task)});
        // Waited for inside the block, because the writes run on another thread and the hook has
        // to stay in place until they have ended.
        EXPECT_FALSE(TestSupport::waitFor(core->stateWritten()));
    }
    // The write and the one try again both failed, each with its line; the file and the history the
    // token would cover are as they were.
    EXPECT_EQ(log.messages(), QStringList(2, QStringLiteral("syncFailed code=%1").arg(EIO)));
    EXPECT_TRUE(SyncState::load(statePath).unsent.empty());
    EXPECT_EQ(main.fetchHistory().size(), historyBefore);

    // The hook is gone and no new change was made: the core kept the unsent entry and the token in
    // memory, so this save brings the file level with it, and the history it covers can then be
    // trimmed.
    EXPECT_TRUE(core->saveState());
    EXPECT_TRUE(TestSupport::waitFor(core->stateWritten()));
    EXPECT_EQ(SyncState::load(statePath).unsent, core->state().unsent);
    EXPECT_EQ(SyncState::load(statePath).historyToken, core->state().historyToken);
    EXPECT_EQ(main.fetchHistory().size(), 1u);
}

} // namespace
