/*
 * Tests saves and history deletions whose commit happens on a writer thread while the context
 * takes the result in on its own thread. Most tests start the work, look at or change things while
 * it is in flight, and then let QCoro::waitFor turn the event loop until it has finished. Results
 * are checked in the saving context, often in a second context, and in the file itself through the
 * sqlite3 program. A second fixture covers OwnChanges, which ties a set of changes to the fate of
 * one save, and the last tests show that an in-memory store does the work during the call.
 */
#include "TestRecords.h"

#include <PlatformFoundation/SerialThread.h>
#include <PlatformStore/StoreError.h>
#include <TestSupport/CommitThreads.h>
#include <TestSupport/Oracle.h>
#include <TestSupport/WriteLock.h>

#include <QCoro/QCoroTask>
#include <QDeadlineTimer>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <tuple>

using namespace Platform::Store;
using StoreTest::Note;
using StoreTest::Tag;

namespace {

// Connections to files named background.store count their commits from the start.
TestSupport::CommitThreads& commits = TestSupport::CommitThreads::watching("background.store");

// Takes the task by value so that it lives in this coroutine's frame until it ends. The error
// pointer must stay valid just as long.
QCoro::Task<void> catching(QCoro::Task<void> task, std::exception_ptr* error)
{
    try {
        co_await std::move(task);
    } catch (...) {
        *error = std::current_exception();
    }
}

// Waits for a save and gives what it threw: the event loop's wait cannot carry it out itself.
std::exception_ptr thrownBy(QCoro::Task<void> task)
{
    std::exception_ptr error;
    // The address of a local is fine here because waitFor returns only after catching has
    // finished. The pointer stays null when the task threw nothing.
    QCoro::waitFor(catching(std::move(task), &error));
    return error;
}

// The StoreError a save threw; a failure when it threw nothing or something else.
StoreError storeErrorOf(QCoro::Task<void> task)
{
    const std::exception_ptr error = thrownBy(std::move(task));
    if (!error) {
        ADD_FAILURE() << "the save went through";
        // ADD_FAILURE does not end the function, so the caller still needs an error to look at;
        // this one has an empty detail.
        return StoreError(StoreError::Code::query, QString());
    }
    try {
        // Rethrowing is the way to get at the type of an exception held by an exception_ptr.
        std::rethrow_exception(error);
    } catch (const StoreError& storeError) {
        return storeError;
    } catch (...) {
        ADD_FAILURE() << "the save threw something else";
    }
    return StoreError(StoreError::Code::query, QString());
}

// Members are built from top to bottom and destroyed in reverse, so the fixture lets go of its
// container before the temporary directory is deleted. The file must keep the name
// background.store, or the commit counter would not see its connections.
class BackgroundSaveTest : public ::testing::Test {
protected:
    QTemporaryDir dir;
    QString path = dir.filePath(QStringLiteral("background.store"));
    std::shared_ptr<Container> container =
        Container::open(StoreTest::schema(), Configuration{QStringLiteral("Background"), false, path});
    Context& context = container->mainContext();

    // The titles of the stored notes, read by the sqlite3 program.
    QByteArray storedTitles()
    {
        // The inner query fixes the order in which the titles are joined. With no notes
        // group_concat gives NULL, which is printed as an empty line and trimmed to "".
        return TestSupport::sqlite(path, QStringLiteral("SELECT group_concat(title, ',') FROM (SELECT title FROM Note ORDER BY _pk);"))
            .out.trimmed();
    }
};

TEST_F(BackgroundSaveTest, AnAwaitedSaveIsCommittedOffTheMainThreadAndReadsAsASave)
{
    const auto other = container->makeContext(QStringLiteral("sync"));
    const auto kept = Note::make(QStringLiteral("kept"));
    context.insert(kept);
    context.save();
    // This fetch also loads the record into the other context, so that the test can later see the
    // loaded object change.
    ASSERT_EQ(other->fetch<Note>().size(), 1u);
    const auto seenThere = other->fetch<Note>().front();
    std::vector<SaveResult> saves;
    // Connected after the first save, so only the background save is recorded.
    QObject::connect(container.get(), &Container::didSave,
                     [&saves](Context*, const SaveResult& result) { saves.push_back(result); });

    // The counter runs from the start of the program and has already seen commits, so the test
    // compares against these readings.
    const int onMainBefore = commits.onMain();
    const int elsewhereBefore = commits.elsewhere();
    const auto added = Note::make(QStringLiteral("added"));
    context.insert(added);
    kept->setRank(3);
    QCoro::Task<void> saving = context.saveInBackground();
    // Until it is taken in, the save has not happened for anyone but its own unsaved changes.
    EXPECT_TRUE(context.hasChanges());
    // The saving context sees its own insert while the other one still sees only the stored note.
    EXPECT_EQ(StoreTest::titles(context.fetch<Note>()), QStringList({"kept", "added"}));
    EXPECT_EQ(other->fetch<Note>().size(), 1u);
    EXPECT_TRUE(saves.empty());
    QCoro::waitFor(std::move(saving));

    EXPECT_EQ(commits.onMain(), onMainBefore);
    // The insert and the update share a single commit, made away from the main thread.
    EXPECT_EQ(commits.elsewhere(), elsewhereBefore + 1);
    EXPECT_FALSE(context.hasChanges());
    ASSERT_TRUE(added->persistentIdentifier().has_value());
    // The object fetched before the save has the new rank without being fetched again.
    EXPECT_EQ(seenThere->rank(), 3);
    EXPECT_EQ(StoreTest::titles(other->fetch<Note>()), QStringList({"kept", "added"}));
    ASSERT_EQ(saves.size(), 1u);
    EXPECT_EQ(saves[0].inserted.size(), 1u);
    ASSERT_EQ(saves[0].updated.size(), 1u);
    EXPECT_EQ(saves[0].updated[0].second, QStringList({"rank"}));
    EXPECT_EQ(storedTitles(), "kept,added");
    const auto history = context.fetchHistory();
    // One history entry belongs to the first save and one to the background save, whose token is
    // also the one the signal delivered.
    ASSERT_EQ(history.size(), 2u);
    EXPECT_EQ(history.back().token, saves[0].token);
}

// At quit the event loop ends with an engine's save still in flight: the coroutine that awaits it is
// never resumed, and the container it holds never goes, so its writer is never ended either. The
// drain at quit still commits what was handed to the writer.
TEST_F(BackgroundSaveTest, ASaveInFlightWhenTheEventLoopEndsIsCommittedByTheDrainAtQuit)
{
    context.insert(Note::make(QStringLiteral("kept")));
    context.save();
    context.insert(Note::make(QStringLiteral("in flight")));
    QCoro::Task<void> saving = context.saveInBackground();
    // The event loop has not turned since the save began, so the row can be in the file only
    // because the drain ran the writer's work to its end.
    Platform::SerialThread::drainAll();
    EXPECT_EQ(storedTitles(), "kept,in flight");
    // The coroutine is still suspended after the drain; waiting lets it finish before the fixture
    // is taken down.
    QCoro::waitFor(std::move(saving));
}

// The writer commits before the context takes the save in; a read in that gap already sees the new
// rows in the file, and each must still be the one record that was inserted, not a second copy of it.
TEST_F(BackgroundSaveTest, ARowCommittedButNotYetTakenInIsTheRecordThatWasInserted)
{
    const auto kept = Note::make(QStringLiteral("kept"));
    context.insert(kept);
    context.save();
    const auto added = Note::make(QStringLiteral("added"));
    context.insert(added);
    QCoro::Task<void> saving = context.saveInBackground();

    sqlite3* reader = nullptr;
    ASSERT_EQ(sqlite3_open_v2(path.toUtf8().constData(), &reader, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    // Each call prepares and finalizes its own statement, so no read stays open and the next call
    // sees the latest commit. The value -1 stands for a count that could not be read, and the loop
    // below simply tries again.
    const auto storedRows = [reader] {
        sqlite3_stmt* count = nullptr;
        sqlite3_prepare_v2(reader, "SELECT count(*) FROM Note", -1, &count, nullptr);
        const int rows = sqlite3_step(count) == SQLITE_ROW ? sqlite3_column_int(count, 0) : -1;
        sqlite3_finalize(count);
        return rows;
    };
    // The writer thread commits in real time; the context's thread takes the save in only when its
    // event loop turns, which it does not do here.
    QDeadlineTimer deadline(60'000);
    int rows = storedRows();
    // Yields instead of processing events: a turn of the event loop would let the context take the
    // save in and close the gap this test is about.
    for (; rows != 2 && !deadline.hasExpired(); rows = storedRows())
        QThread::yieldCurrentThread();
    // Closed before the assertion, which leaves the test at once when it fails.
    sqlite3_close(reader);
    ASSERT_EQ(rows, 2) << "the writer never committed";

    const auto notes = context.fetch<Note>();
    ASSERT_EQ(StoreTest::titles(notes), QStringList({"kept", "added"}));
    // Compares pointers, not titles: the row read from the file must lead to the very object that
    // was inserted.
    EXPECT_EQ(notes[1].get(), added.get());
    // The file already holds both rows and the insert is still pending in the context; counting it
    // from both sides would give 3.
    EXPECT_EQ(context.fetchCount<Note>(), 2);
    QCoro::waitFor(std::move(saving));
    const auto settled = context.fetch<Note>();
    ASSERT_EQ(settled.size(), 2u);
    EXPECT_EQ(settled[1].get(), added.get());
    // A change to the record is a change to the stored row.
    added->setTitle(QStringLiteral("renamed"));
    context.save();
    EXPECT_EQ(storedTitles(), "kept,renamed");
}

TEST_F(BackgroundSaveTest, ASaveMadeMeanwhileLandsAfterIt)
{
    const auto other = container->makeContext(QStringLiteral("sync"));
    std::vector<QString> order;
    // The main context has an empty author, so it is listed as "main"; the other one is listed
    // under its author, "sync".
    QObject::connect(container.get(), &Container::didSave, [&order](Context* saver, const SaveResult&) {
        order.push_back(saver->author().isEmpty() ? QStringLiteral("main") : saver->author());
    });
    context.insert(Note::make(QStringLiteral("first")));
    QCoro::Task<void> saving = context.saveInBackground();
    other->insert(Note::make(QStringLiteral("second")));
    other->save();
    // No event loop has run yet, so the blocking save itself must have brought the earlier save to
    // its end, signal included, before its own.
    EXPECT_EQ(order, std::vector<QString>({"main", "sync"}));
    EXPECT_FALSE(context.hasChanges());
    EXPECT_EQ(StoreTest::titles(context.fetch<Note>()), QStringList({"first", "second"}));
    QCoro::waitFor(std::move(saving));
    // Awaiting the task afterwards must not announce the same save a second time.
    EXPECT_EQ(order.size(), 2u);
    EXPECT_EQ(storedTitles(), "first,second");

    // Two awaited saves one after the other keep their order too.
    context.insert(Note::make(QStringLiteral("third")));
    QCoro::Task<void> third = context.saveInBackground();
    other->insert(Note::make(QStringLiteral("fourth")));
    QCoro::Task<void> fourth = other->saveInBackground();
    // Awaited in reverse on purpose: the order of the saves comes from when they were started, not
    // from who waits first.
    QCoro::waitFor(std::move(fourth));
    QCoro::waitFor(std::move(third));
    EXPECT_EQ(order, std::vector<QString>({"main", "sync", "main", "sync"}));
    EXPECT_EQ(storedTitles(), "first,second,third,fourth");
}

TEST_F(BackgroundSaveTest, AFailedSaveIsThrownToItsCallerAndKeepsTheChanges)
{
    const auto note = Note::make(QStringLiteral("one"));
    context.insert(note);
    // Makes the next save that touches a Note fail, once; the retry below goes through without any
    // reset.
    container->failNextSave(QStringLiteral("Note"));
    EXPECT_EQ(storeErrorOf(context.saveInBackground()).code(), StoreError::Code::injectedFailure);
    EXPECT_TRUE(context.hasChanges());
    EXPECT_EQ(StoreTest::titles(context.fetch<Note>()), QStringList({"one"}));
    // Nothing reached the file, although the context still shows the note as its own unsaved
    // change.
    EXPECT_EQ(storedTitles(), "");
    QCoro::waitFor(context.saveInBackground());
    EXPECT_EQ(storedTitles(), "one");
}

// The write itself fails on the writer thread: the store refuses one of the rows.
TEST_F(BackgroundSaveTest, AWriteThatFailsOnTheWriterKeepsTheChanges)
{
    context.insert(Note::make(QStringLiteral("one")));
    context.save();
    // The trigger is put into the file by the sqlite3 program, so the refusal comes from SQLite
    // during the write and not from a check in the context.
    ASSERT_EQ(TestSupport::sqlite(path, QStringLiteral("CREATE TRIGGER refuse BEFORE INSERT ON Note WHEN NEW.title = 'poison' "
                                                       "BEGIN SELECT RAISE(ABORT, 'refused'); END;"))
                  .exitCode,
              0);
    const auto note = context.fetch<Note>().front();
    // This valid update travels in the same save as the refused insert, which shows whether the
    // write is undone as a whole.
    note->setTitle(QStringLiteral("two"));
    const auto poison = Note::make(QStringLiteral("poison"));
    context.insert(poison);
    const StoreError error = storeErrorOf(context.saveInBackground());
    EXPECT_NE(error.detail().indexOf(QStringLiteral("refused")), -1) << error.detail().toStdString();
    EXPECT_TRUE(context.hasChanges());
    EXPECT_EQ(note->title(), QStringLiteral("two"));
    EXPECT_FALSE(poison->persistentIdentifier().has_value());
    // The title "two" is missing as well: the update was rolled back together with the refused
    // row.
    EXPECT_EQ(storedTitles(), "one");
    // Only the first save left a history entry; the failed one added none.
    EXPECT_EQ(context.fetchHistory().size(), 1u);

    // With the title changed the trigger no longer applies, and the retry writes both the kept
    // update and the insert.
    poison->setTitle(QStringLiteral("cured"));
    QCoro::waitFor(context.saveInBackground());
    EXPECT_EQ(storedTitles(), "two,cured");
}

TEST_F(BackgroundSaveTest, ChangesMadeMeanwhileStayUnsaved)
{
    const auto note = Note::make(QStringLiteral("one"));
    context.insert(note);
    context.save();
    note->setTitle(QStringLiteral("two"));
    const auto fresh = Note::make(QStringLiteral("fresh"));
    context.insert(fresh);
    QCoro::Task<void> saving = context.saveInBackground();
    // These edits come after the save has taken its values, so the file gets "two" and "fresh"
    // while "three" and "fresher" stay pending.
    note->setRank(1);
    note->setTitle(QStringLiteral("three"));
    fresh->setTitle(QStringLiteral("fresher"));
    QCoro::waitFor(std::move(saving));
    EXPECT_EQ(storedTitles(), "two,fresh");
    EXPECT_TRUE(context.hasChanges());
    EXPECT_EQ(note->title(), QStringLiteral("three"));
    context.rollback();
    // Rollback goes back to what the background save stored, not to the "one" of the save before
    // it.
    EXPECT_EQ(note->title(), QStringLiteral("two"));
    // The rank was 7 when the save took the note, so the later 1 is dropped.
    EXPECT_EQ(note->rank(), 7);
    EXPECT_EQ(fresh->title(), QStringLiteral("fresh"));
    EXPECT_FALSE(context.hasChanges());
}

TEST_F(BackgroundSaveTest, WhatASaveHasTakenOutlivesARollbackOrARemovalMeanwhile)
{
    const auto note = Note::make(QStringLiteral("one"));
    context.insert(note);
    QCoro::Task<void> saving = context.saveInBackground();
    // The insert already belongs to the save in flight, so rollback must not throw the record out
    // of the context.
    context.rollback();
    EXPECT_FALSE(note->isDeleted());
    EXPECT_EQ(note->context(), &context);
    // The record has its identifier right after the rollback, before the task is awaited.
    EXPECT_TRUE(note->persistentIdentifier().has_value());
    QCoro::waitFor(std::move(saving));
    EXPECT_EQ(storedTitles(), "one");

    const auto doomed = Note::make(QStringLiteral("doomed"));
    context.insert(doomed);
    saving = context.saveInBackground();
    // The removal comes too late for the running save: the row is written first, and the removal
    // remains as an unsaved change for the next save.
    context.remove(doomed);
    QCoro::waitFor(std::move(saving));
    EXPECT_TRUE(context.hasChanges());
    EXPECT_EQ(storedTitles(), "one,doomed");
    context.save();
    EXPECT_TRUE(doomed->isDeleted());
    EXPECT_EQ(storedTitles(), "one");
}

TEST_F(BackgroundSaveTest, AContextThatGoesLandsItsSaveFirst)
{
    auto other = container->makeContext(QStringLiteral("sync"));
    other->insert(Note::make(QStringLiteral("last words")));
    QCoro::Task<void> saving = other->saveInBackground();
    // Lets go of the context while its save is in flight. The fetch below finds the note before
    // any event loop has turned.
    other.reset();
    EXPECT_EQ(StoreTest::titles(context.fetch<Note>()), QStringList({"last words"}));
    // The task can still be awaited after its context is gone.
    QCoro::waitFor(std::move(saving));
    EXPECT_EQ(storedTitles(), "last words");
}

TEST_F(BackgroundSaveTest, AHistoryDeletionIsCommittedOffTheMainThreadAndDeletesWhatDeleteHistoryDeletes)
{
    std::vector<HistoryToken> tokens;
    for (const char* title : {"one", "two", "three"}) {
        context.insert(Note::make(QString::fromLatin1(title)));
        context.save();
        // Keeps the token of each save, so tokens[0] to tokens[2] stand for "one" to "three".
        tokens.push_back(*context.newestHistoryToken());
    }
    // Counted before the save starts: its writer may commit before this thread reads the counts.
    const int onMainBefore = commits.onMain();
    const int elsewhereBefore = commits.elsewhere();
    // A save still on its way lands first and keeps its history.
    context.insert(Note::make(QStringLiteral("four")));
    QCoro::Task<void> saving = context.saveInBackground();
    // The deletion stops short of the token it is given: "one" and "two" go, while "three" and the
    // save of "four" stay.
    QCoro::waitFor(context.deleteHistoryInBackground(tokens[2]));
    QCoro::waitFor(std::move(saving));
    EXPECT_EQ(commits.onMain(), onMainBefore);
    // One commit for the save of "four" and one for the deletion.
    EXPECT_EQ(commits.elsewhere(), elsewhereBefore + 2);

    // Expects two transactions, their two changes, and a mark at tokens[1], the last transaction
    // that was deleted.
    EXPECT_EQ(TestSupport::sqlite(path, QStringLiteral("SELECT count(*) FROM _transactions; SELECT count(*) FROM _changes; "
                                                       "SELECT value FROM _store WHERE key = 'historyDeletedThrough';"))
                  .out,
              QStringLiteral("2\n2\n%1\n").arg(tokens[1].transaction).toUtf8());
    EXPECT_EQ(context.fetchHistory().size(), 2u);
    // Reading after tokens[2] leaves only the save of "four".
    EXPECT_EQ(context.fetchHistory(tokens[2]).size(), 1u);
    // The entry for "two", which follows tokens[0], is gone, so the token has expired.
    // fetchHistory throws directly; the co_return makes the lambda a coroutine, so the exception
    // ends up in the task that storeErrorOf awaits.
    EXPECT_EQ(storeErrorOf([&]() -> QCoro::Task<void> {
                  context.fetchHistory(tokens[0]);
                  co_return;
              }()).code(),
              StoreError::Code::historyTokenExpired);

    // An older token moves nothing back.
    QCoro::waitFor(context.deleteHistoryInBackground(tokens[1]));
    // Deleting up to tokens[1] would put the mark at tokens[0], but the mark never moves to a
    // lower transaction.
    EXPECT_EQ(TestSupport::sqlite(path, QStringLiteral("SELECT value FROM _store WHERE key = 'historyDeletedThrough';")).out,
              QByteArray::number(tokens[1].transaction) + "\n");
}

TEST_F(BackgroundSaveTest, ASaveOnTheMainThreadAfterAHistoryDeletionWaitsForIt)
{
    context.insert(Note::make(QStringLiteral("one")));
    context.save();
    context.insert(Note::make(QStringLiteral("two")));
    context.save();
    // The token is that of "two", so only the history of "one" is to be deleted.
    QCoro::Task<void> deleting = context.deleteHistoryInBackground(*context.newestHistoryToken());
    context.insert(Note::make(QStringLiteral("three")));
    context.save();
    QCoro::waitFor(std::move(deleting));
    EXPECT_EQ(storedTitles(), "one,two,three");
    // The entries for "two" and "three" remain: the save that came meanwhile added its history
    // without disturbing the deletion.
    EXPECT_EQ(context.fetchHistory().size(), 2u);
}

TEST_F(BackgroundSaveTest, AHistoryDeletionWithAnotherStoresTokenFails)
{
    context.insert(Note::make(QStringLiteral("one")));
    context.save();
    // The transaction number is one this store really has, so only the foreign UUID can make the
    // call fail.
    const HistoryToken foreign{QUuid::createUuid(), context.newestHistoryToken()->transaction};
    EXPECT_EQ(storeErrorOf(context.deleteHistoryInBackground(foreign)).code(), StoreError::Code::historyTokenExpired);
    EXPECT_EQ(context.fetchHistory().size(), 1u);
}

// One piece of work and someone else share a context; the store is locked by another program for
// longer than a save waits for it.
class OwnChangesTest : public ::testing::Test {
protected:
    QTemporaryDir dir;
    QString path = dir.filePath(QStringLiteral("own.store"));
    std::shared_ptr<Container> container = Container::open(
        StoreTest::schema(), Configuration{QStringLiteral("Own"), false, path, std::chrono::milliseconds(100)});
    Context& context = container->mainContext();

    // New notes of these titles, saved together.
    std::vector<std::shared_ptr<Note>> stored(const QStringList& titles)
    {
        std::vector<std::shared_ptr<Note>> notes;
        // emplace_back returns the new element, so the same object is kept for the test and
        // inserted into the context.
        for (const QString& title : titles)
            context.insert(notes.emplace_back(Note::make(title)));
        context.save();
        return notes;
    }
    // title|rank|comment of every stored note, read by the sqlite3 program.
    QByteArray storedNotes()
    {
        return TestSupport::sqlite(path, QStringLiteral("SELECT title, rank, ifnull(comment, '-') FROM Note ORDER BY _pk;"))
            .out.trimmed();
    }
};

TEST_F(OwnChangesTest, AFailedSaveGivesUpTheWorksChangesAndKeepsEveryoneElses)
{
    const auto notes = stored({QStringLiteral("one"), QStringLiteral("two"), QStringLiteral("gone")});
    // std::tie makes the three names references to the vector's elements, so notes must live as
    // long as they are used.
    const auto& [one, two, gone] = std::tie(notes[0], notes[1], notes[2]);
    TestSupport::WriteLock lock(path);
    // Someone's edit whose own save failed: it waits in the context.
    two->setComment(QStringLiteral("mine"));
    // The error is not looked at further, but storeErrorOf still fails the test unless the save
    // threw a StoreError.
    storeErrorOf(context.saveInBackground());

    // Starts after the "mine" edit, so that edit counts as someone else's.
    OwnChanges own(context);
    one->setTitle(QStringLiteral("the work's"));
    one->setRank(1);
    // Overwrites a value that is itself unsaved. Giving this up must bring back "mine", not the
    // empty comment in the file.
    two->setComment(QStringLiteral("the work's"));
    const auto made = Note::make(QStringLiteral("made"));
    context.insert(made);
    context.remove(gone);
    // Moving own into the call ties the changes made so far to this save; edits from here on are
    // no longer the work's.
    QCoro::Task<void> saving = context.saveInBackground(std::move(own));
    // While the save is on its way.
    one->setRank(2);
    two->setTitle(QStringLiteral("renamed"));
    const auto added = Note::make(QStringLiteral("added"));
    context.insert(added);
    storeErrorOf(std::move(saving));

    // The title goes back to the stored one, while the rank keeps the 2 set during the save
    // instead of returning to 7.
    EXPECT_EQ(one->title(), QStringLiteral("one"));
    EXPECT_EQ(one->rank(), 2);
    EXPECT_EQ(two->comment(), std::optional<QString>(QStringLiteral("mine")));
    EXPECT_EQ(two->title(), QStringLiteral("renamed"));
    // The inserted record leaves the context and the removed one is back, as if the work had never
    // touched them.
    EXPECT_EQ(made->context(), nullptr);
    EXPECT_FALSE(gone->isDeleted());
    EXPECT_EQ(added->context(), &context);
    EXPECT_EQ(StoreTest::titles(context.fetch<Note>()), QStringList({"one", "renamed", "gone", "added"}));

    lock.release();
    QCoro::waitFor(context.saveInBackground());
    EXPECT_FALSE(context.hasChanges());
    // After the lock is released an ordinary save writes what the others left behind: rank 2, the
    // new title, the comment "mine" and the added note.
    EXPECT_EQ(storedNotes(), "one|2|-\nrenamed|7|mine\ngone|7|-\nadded|7|-");
}

// The work's save may fail before anything is written, or the work may end by an exception before it
// hands its changes over.
TEST_F(OwnChangesTest, ChangesNotSavedAreGivenUpWhateverEndsTheWork)
{
    const auto notes = stored({QStringLiteral("one"), QStringLiteral("two")});
    const auto& [one, two] = std::tie(notes[0], notes[1]);
    two->setComment(QStringLiteral("mine"));

    container->failNextSave(QStringLiteral("Note"));
    {
        OwnChanges own(context);
        one->setRank(1);
        // The injected failure strikes before anything is written, and the work's rank is given up
        // all the same.
        EXPECT_EQ(storeErrorOf(context.saveInBackground(std::move(own))).code(), StoreError::Code::injectedFailure);
    }
    EXPECT_EQ(one->rank(), 7);
    try {
        OwnChanges own(context);
        one->setRank(3);
        context.insert(Note::make(QStringLiteral("half made")));
        // Unwinding destroys own without it ever being handed to a save, which must also take back
        // the rank and the new note.
        throw std::runtime_error("the work broke off");
    } catch (const std::runtime_error&) {
    }
    EXPECT_EQ(one->rank(), 7);
    container->failNextSave(QStringLiteral("Note"));
    {
        OwnChanges own(context);
        one->setRank(4);
        // The blocking save follows the same rule: it throws, and the rank of 4 is given up.
        EXPECT_THROW(context.save(std::move(own)), StoreError);
    }
    EXPECT_EQ(one->rank(), 7);
    EXPECT_EQ(two->comment(), std::optional<QString>(QStringLiteral("mine")));
    EXPECT_EQ(StoreTest::titles(context.fetch<Note>()), QStringList({"one", "two"}));

    // A plain save afterwards shows what was still pending: the comment "mine" is written, and
    // nothing of the three broken-off pieces of work.
    context.save();
    EXPECT_EQ(storedNotes(), "one|7|-\ntwo|7|mine");
}

TEST(BackgroundSaveInMemory, DeletesHistoryAtOnce)
{
    const auto container = StoreTest::openInMemory();
    Context& context = container->mainContext();
    for (int i = 0; i < 2; ++i) {
        context.insert(std::make_shared<Tag>());
        context.save();
    }
    QCoro::Task<void> deleting = context.deleteHistoryInBackground(*context.newestHistoryToken());
    // Checked before the task is awaited: the older of the two entries is already gone when the
    // call returns.
    EXPECT_EQ(context.fetchHistory().size(), 1u);
    QCoro::waitFor(std::move(deleting));
}

TEST(BackgroundSaveInMemory, WritesAtOnce)
{
    const auto container = StoreTest::openInMemory();
    Context& context = container->mainContext();
    context.insert(std::make_shared<Tag>());
    QCoro::Task<void> saving = context.saveInBackground();
    // The context has no unsaved changes left as soon as the call returns; awaiting the task
    // afterwards must still work.
    EXPECT_FALSE(context.hasChanges());
    QCoro::waitFor(std::move(saving));
    EXPECT_EQ(context.fetchCount<Tag>(), 1);
}

} // namespace
