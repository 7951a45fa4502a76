/*
 * Follows a change from a record to whoever listens: observers on the record, the context's
 * recordChanged, changed and didSave signals, the container's didSave, and the context's change
 * count. The tests work on the main context of an in-memory container, and a second context from
 * that container, named "sync", plays the other writer whose save the main one must take over.
 * Writes are checked right after they happen, whereas changed is counted only once
 * StoreTest::settle() has turned the event loop. The last test covers reads, which AccessRecorder
 * collects.
 */
#include "TestRecords.h"

#include <gtest/gtest.h>

#include <functional>

using namespace Platform::Store;
using StoreTest::Note;

namespace {

// Compared whole and in sequence, so a missing, extra or reordered announcement fails a test. The
// record is compared by address, and the pointer does not keep it alive: the test must hold the
// note.
struct Announcement {
    Record* record;
    int field;
    friend bool operator==(const Announcement&, const Announcement&) = default;
};

class ObservationTest : public ::testing::Test {
protected:
    std::shared_ptr<Container> container = StoreTest::openInMemory();
    // Must stay declared after container, because members are initialised in declaration order and
    // this one reads it.
    Context& main = container->mainContext();

    // Saving writes whatever is pending in main, not just this note, and gives other contexts a
    // stored row to fetch. The returned note is the instance main itself holds.
    std::shared_ptr<Note> saved(const QString& title)
    {
        auto note = Note::make(title);
        main.insert(note);
        main.save();
        return note;
    }
};

TEST_F(ObservationTest, EverySetterAnnouncesItsField)
{
    // Never inserted anywhere, so observers have to work without a context.
    const auto note = std::make_shared<Note>();
    std::vector<Announcement> seen;
    const Observation observation =
        note->observe([&seen](Record& record, int field) { seen.push_back({&record, field}); });
    note->setTitle(QStringLiteral("a"));
    // The same title again is expected to be announced again: setters report the write, not a
    // difference. Setting dueAt, absent by default, to absent is the same case.
    note->setTitle(QStringLiteral("a"));
    note->setDueAt(std::nullopt);
    EXPECT_EQ(seen, (std::vector<Announcement>{{note.get(), Note::FieldIndex::title},
                                                {note.get(), Note::FieldIndex::title},
                                                {note.get(), Note::FieldIndex::dueAt}}));
}

TEST_F(ObservationTest, ObservationEndsWithItsHandle)
{
    const auto note = std::make_shared<Note>();
    int calls = 0;
    {
        const Observation observation = note->observe([&calls](Record&, int) { ++calls; });
        note->setRank(1);
    }
    // The handle was destroyed with the inner scope, so this write must not reach the callback and
    // the count stays at 1.
    note->setRank(2);
    EXPECT_EQ(calls, 1);

    // The temporary note dies at the end of this statement, which leaves a handle that has
    // outlived its record. It must report itself inactive.
    Observation outlived = std::make_shared<Note>()->observe([](Record&, int) {});
    EXPECT_FALSE(outlived.isActive());
}

TEST_F(ObservationTest, ContextAnnouncesWritesAndCoalescesChanged)
{
    const auto note = saved(QStringLiteral("a"));
    std::vector<Announcement> seen;
    int changed = 0;
    // Connected after saved(), so the writes that set up the note are not in the list.
    QObject::connect(&main, &Context::recordChanged,
                     [&seen](Record* record, int field) { seen.push_back({record, field}); });
    QObject::connect(&main, &Context::changed, [&changed] { ++changed; });

    note->setTitle(QStringLiteral("b"));
    note->setRank(3);
    // An insert adds no entry to seen, because recordChanged is about field writes and make() sets
    // its fields before the note has a context.
    main.insert(Note::make(QStringLiteral("c")));
    EXPECT_EQ(seen, (std::vector<Announcement>{{note.get(), Note::FieldIndex::title},
                                                {note.get(), Note::FieldIndex::rank}}));
    EXPECT_EQ(changed, 0);
    StoreTest::settle();
    // Two setters and one insert end in a single signal. The second settle() below shows that no
    // further one was left in the queue.
    EXPECT_EQ(changed, 1);
    StoreTest::settle();
    EXPECT_EQ(changed, 1);

    main.rollback();
    StoreTest::settle();
    // The rollback is a change of its own and brings one more signal, from 1 to 2.
    EXPECT_EQ(changed, 2);
    EXPECT_EQ(seen.back(), (Announcement{note.get(), Note::FieldIndex::rank}));
}

TEST_F(ObservationTest, DidSaveReportsWhatTheSaveWrote)
{
    const auto kept = saved(QStringLiteral("kept"));
    const auto gone = saved(QStringLiteral("gone"));
    const auto sync = container->makeContext(QStringLiteral("sync"));
    std::vector<SaveResult> fromContext;
    std::vector<std::pair<Context*, SaveResult>> fromContainer;
    // Both signals are checked straight after save() without settle(), so they have to arrive
    // while save() runs.
    QObject::connect(sync.get(), &Context::didSave, [&](const SaveResult& r) { fromContext.push_back(r); });
    QObject::connect(container.get(), &Container::didSave,
                     [&](Context* c, const SaveResult& r) { fromContainer.emplace_back(c, r); });

    // No sort order is given, so the test relies on the notes coming in the order they were saved:
    // index 0 is "kept", index 1 is "gone".
    const auto mine = sync->fetch<Note>();
    mine[0]->setComment(QStringLiteral("c"));
    mine[0]->setDone(true);
    sync->remove(mine[1]);
    const auto added = Note::make(QStringLiteral("added"));
    sync->insert(added);
    sync->save();

    // Asserted rather than expected, since front() on an empty vector is undefined.
    ASSERT_EQ(fromContext.size(), 1u);
    const SaveResult& result = fromContext.front();
    EXPECT_EQ(result.author, QStringLiteral("sync"));
    EXPECT_EQ(result.inserted, std::vector<PersistentIdentifier>{*added->persistentIdentifier()});
    ASSERT_EQ(result.updated.size(), 1u);
    EXPECT_EQ(result.updated[0].first, *kept->persistentIdentifier());
    // Names just the two fields written, not the whole row.
    EXPECT_EQ(result.updated[0].second, (QStringList{"comment", "done"}));
    EXPECT_EQ(result.deleted, std::vector<PersistentIdentifier>{*gone->persistentIdentifier()});
    ASSERT_EQ(fromContainer.size(), 1u);
    EXPECT_EQ(fromContainer[0].first, sync.get());
    // The equal token ties both signals to the same save.
    EXPECT_EQ(fromContainer[0].second.token, result.token);
}

TEST_F(ObservationTest, SaveIsMergedIntoOtherContextsAtOnce)
{
    const auto note = saved(QStringLiteral("shared"));
    const auto gone = saved(QStringLiteral("gone"));
    // Leaves one field with an unsaved write, so that the merge below meets a conflict in comment
    // but none in title.
    note->setComment(QStringLiteral("unsaved here"));

    std::vector<Announcement> seen;
    int changed = 0;
    // Registered after the comment was written, so whatever it sees comes from the merge.
    const Observation observation =
        note->observe([&seen](Record& record, int field) { seen.push_back({&record, field}); });
    QObject::connect(&main, &Context::changed, [&changed] { ++changed; });

    const auto sync = container->makeContext(QStringLiteral("sync"));
    const auto theirs = sync->fetch<Note>();
    theirs[0]->setTitle(QStringLiteral("renamed"));
    theirs[0]->setComment(QStringLiteral("theirs"));
    sync->remove(theirs[1]);
    sync->save();

    // Merged without waiting for the event loop.
    EXPECT_EQ(note->title(), QStringLiteral("renamed"));
    // A field with an unsaved write keeps its local value, while title, untouched here, takes the
    // new stored one. That is why title alone is announced below.
    EXPECT_EQ(note->comment(), QStringLiteral("unsaved here"));
    EXPECT_TRUE(gone->isDeleted());
    EXPECT_EQ(gone->context(), nullptr);
    EXPECT_EQ(seen, (std::vector<Announcement>{{note.get(), Note::FieldIndex::title}}));
    StoreTest::settle();
    EXPECT_EQ(changed, 1);

    // What the other context saved is now the stored state here too.
    main.rollback();
    // Dropping "unsaved here" uncovers "theirs", not the absent comment the note was first saved
    // with.
    EXPECT_EQ(note->comment(), QStringLiteral("theirs"));
    EXPECT_EQ(StoreTest::titles(main.fetch<Note>()), QStringList{"renamed"});
}

// One step on a context holding one saved note, and whether the step moves the context's change count
// at once (before the event loop turns). The note's observers already read the moved count.
struct ChangeCountCase {
    const char* name;
    // May be empty. It runs before the count is first read, so what it changes is not credited to
    // the step.
    std::function<void(Context&, const std::shared_ptr<Note>&)> prepare;
    std::function<void(Context&, Container&, const std::shared_ptr<Note>&)> step;
    bool moves;
};

// GoogleTest finds this by its name and signature and prints a failing case with it.
void PrintTo(const ChangeCountCase& c, std::ostream* os)
{
    *os << c.name;
}

class ChangeCountTest : public ObservationTest, public ::testing::WithParamInterface<ChangeCountCase> {};

TEST_P(ChangeCountTest, MovesWithEveryChangeInMemoryAsItHappens)
{
    const ChangeCountCase& c = GetParam();
    const auto note = saved(QStringLiteral("a"));
    // Calling an empty std::function would throw std::bad_function_call.
    if (c.prepare)
        c.prepare(main, note);
    std::vector<quint64> seenByObserver;
    const Observation observation = note->observe([&](Record&, int) { seenByObserver.push_back(main.changeCount()); });
    const quint64 before = main.changeCount();
    c.step(main, *container, note);
    // Asks only whether the count differs, not by how much, so a step may move it more than once.
    EXPECT_EQ(main.changeCount() != before, c.moves);
    // An observer must find the count already moved. Steps that leave the count alone may
    // therefore not announce anything on this note: the value seen would equal before and fail.
    for (const quint64 seen : seenByObserver)
        EXPECT_NE(seen, before);
}

// The count follows the data in memory, not the store. A fetch and a save of the context's own
// writes alter no value there and must leave it alone, while a save merged from another context
// does alter one. The names become part of the test names, so they must be unique and hold only
// letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Steps, ChangeCountTest,
    ::testing::Values(
        ChangeCountCase{"aSetter", {}, [](Context&, Container&, const std::shared_ptr<Note>& note) { note->setRank(3); }, true},
        ChangeCountCase{"anInsert", {}, [](Context& main, Container&, const std::shared_ptr<Note>&) { main.insert(Note::make(QStringLiteral("b"))); }, true},
        ChangeCountCase{"aRemove", {}, [](Context& main, Container&, const std::shared_ptr<Note>& note) { main.remove(note); }, true},
        ChangeCountCase{"aRollback", [](Context&, const std::shared_ptr<Note>& note) { note->setRank(3); },
                        [](Context& main, Container&, const std::shared_ptr<Note>&) { main.rollback(); }, true},
        ChangeCountCase{"aSaveMergedFromElsewhere", {},
                        [](Context&, Container& container, const std::shared_ptr<Note>&) {
                            const auto sync = container.makeContext(QStringLiteral("sync"));
                            // saved() stored exactly one note, so front() is that note as the sync
                            // context sees it.
                            sync->fetch<Note>().front()->setTitle(QStringLiteral("renamed"));
                            sync->save();
                        },
                        true},
        ChangeCountCase{"aFetch", {}, [](Context& main, Container&, const std::shared_ptr<Note>&) { (void)main.fetch<Note>(); }, false},
        ChangeCountCase{"aSaveOfItsOwn", [](Context&, const std::shared_ptr<Note>& note) { note->setRank(3); },
                        [](Context& main, Container&, const std::shared_ptr<Note>&) { main.save(); }, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ObservationTest, InsertElsewhereRefreshesLiveQueries)
{
    int changed = 0;
    QObject::connect(&main, &Context::changed, [&changed] { ++changed; });
    const auto sync = container->makeContext(QStringLiteral("sync"));
    sync->insert(Note::make(QStringLiteral("from sync")));
    sync->save();
    StoreTest::settle();
    // The main context has no object for the new row and must still signal once, or a query shown
    // from it would never be fetched again.
    EXPECT_EQ(changed, 1);
    EXPECT_EQ(StoreTest::titles(main.fetch<Note>()), QStringList{"from sync"});
}

TEST_F(ObservationTest, RecordDeletedElsewhereStaysUsable)
{
    const auto note = saved(QStringLiteral("held by a view"));
    // Left unsaved on purpose, so the deletion meets a record with a pending write.
    note->setRank(99);
    const auto sync = container->makeContext(QStringLiteral("sync"));
    sync->remove(sync->fetch<Note>().front());
    sync->save();
    EXPECT_TRUE(note->isDeleted());
    // The object keeps the unsaved 99 rather than going back to the stored 7.
    EXPECT_EQ(note->rank(), 99);
    // The deletion wins: the pending rank is dropped from the context, so there is nothing left to
    // save.
    EXPECT_FALSE(main.hasChanges());
    // Still allowed, but it changes only the object and must not make the context dirty again.
    note->setRank(100);
    EXPECT_FALSE(main.hasChanges());
}

TEST_F(ObservationTest, AccessRecorderCollectsReads)
{
    const auto note = std::make_shared<Note>();
    std::vector<int> fields;
    {
        AccessRecorder recorder;
        (void)note->title();
        {
            // The innermost live recorder takes the read, so rank lands here and is missing from
            // the outer list.
            AccessRecorder inner;
            (void)note->rank();
            EXPECT_EQ(inner.accesses().size(), 1u);
        }
        (void)note->value(Note::FieldIndex::dueAt);
        // Reading through value() with a field index is recorded just like a getter. The list has
        // to be copied out before recorder leaves its scope.
        for (const auto& access : recorder.accesses()) {
            EXPECT_EQ(access.record.lock(), note);
            fields.push_back(access.field);
        }
    }
    EXPECT_EQ(fields, (std::vector<int>{Note::FieldIndex::title, Note::FieldIndex::dueAt}));
}

} // namespace
