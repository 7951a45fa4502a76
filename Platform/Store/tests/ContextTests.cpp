/*
 * Follows records through a context: insertion, edits, saving, deletion, rollback and failed
 * saves, and what fetches return at each stage. Every test gets its own in-memory container from
 * the fixture and works mostly in its main context. Where a test must know what really reached the
 * store, it asks a second context from the same container, because that one does not see the first
 * one's unsaved changes. Failures are injected by type name through the container.
 */
#include "TestRecords.h"

#include <PlatformStore/StoreError.h>

#include <gtest/gtest.h>

using namespace Platform::Store;
using StoreTest::Note;
using StoreTest::Tag;

namespace {

class ContextTest : public ::testing::Test {
protected:
    // Must be declared before context: members are initialised in order of declaration, and the
    // reference below is taken from this container.
    std::shared_ptr<Container> container = StoreTest::openInMemory();
    Context& context = container->mainContext();

    // Saves the whole context, so changes already pending there are committed too, and one history
    // transaction is added. The returned object is the one the context goes on tracking.
    std::shared_ptr<Note> saved(const QString& title, qint64 rank = 7)
    {
        auto note = Note::make(title, rank);
        context.insert(note);
        context.save();
        return note;
    }
};

TEST_F(ContextTest, NewRecordHoldsDefaultsAndBelongsToNoContext)
{
    const auto a = std::make_shared<Note>();
    const auto b = std::make_shared<Note>();
    EXPECT_EQ(a->title(), QStringLiteral("untitled"));
    EXPECT_EQ(a->rank(), 7);
    EXPECT_EQ(a->createdAt(), Platform::Date(100.5));
    EXPECT_FALSE(a->ref().has_value());
    EXPECT_FALSE(a->comment().has_value());
    EXPECT_FALSE(a->minutes().has_value());
    EXPECT_FALSE(a->dueAt().has_value());
    EXPECT_FALSE(a->done());
    EXPECT_FALSE(a->id().isNull());
    EXPECT_NE(a->id(), b->id());
    EXPECT_EQ(a->context(), nullptr);
    EXPECT_FALSE(a->isDeleted());
    // The id exists from creation, but the persistent identifier is given only by a save.
    EXPECT_FALSE(a->persistentIdentifier().has_value());
}

TEST_F(ContextTest, RecordsWithEqualValuesAreDistinct)
{
    const auto a = Note::make(QStringLiteral("same"));
    const auto b = Note::make(QStringLiteral("same"));
    // Ids are the one value in which two fresh notes of the same title differ, so after this line
    // all values match. The inequality below compares the pointers, that is, which object it is.
    b->setId(a->id());
    EXPECT_NE(a, b);
    EXPECT_EQ(a->values(), b->values());
}

TEST_F(ContextTest, InsertedRecordIsFetchedBeforeAndAfterSave)
{
    const auto note = Note::make(QStringLiteral("one"));
    context.insert(note);
    EXPECT_EQ(note->context(), &context);
    EXPECT_TRUE(context.hasChanges());
    ASSERT_EQ(context.fetch<Note>().size(), 1u);
    EXPECT_EQ(context.fetch<Note>().front(), note);

    context.save();
    EXPECT_FALSE(context.hasChanges());
    ASSERT_TRUE(note->persistentIdentifier().has_value());
    EXPECT_EQ(note->persistentIdentifier()->store, container->storeIdentifier());
    EXPECT_EQ(context.fetch<Note>().front(), note);
}

TEST_F(ContextTest, OneObjectPerStoredRowInAContext)
{
    const auto note = saved(QStringLiteral("one"));
    EXPECT_EQ(context.fetch<Note>().front(), note);

    const auto other = container->makeContext(QStringLiteral("other"));
    const auto first = other->fetch<Note>().front();
    // However the row is reached within one context, by plain fetch, by filter or by identifier,
    // the same object comes back. The main context has a different object for that row.
    const auto again = other->fetch<Note>(FetchRequest{Note::Key::title == QStringLiteral("one"), {}, {}}).front();
    EXPECT_NE(first, note);
    EXPECT_EQ(first, again);
    EXPECT_EQ(other->record(*note->persistentIdentifier()), first);
}

TEST_F(ContextTest, FetchFiltersSortsAndLimits)
{
    saved(QStringLiteral("c"), 3);
    saved(QStringLiteral("a"), 1);
    saved(QStringLiteral("d"), 4);
    saved(QStringLiteral("b"), 2);

    EXPECT_EQ(StoreTest::titles(context.fetch<Note>()), (QStringList{"c", "a", "d", "b"}));
    // Rank above 1 leaves c, d and b; descending by title gives d, c, b; the limit of 2 cuts that
    // to d, c.
    FetchRequest request{Note::Key::rank > 1, {SortDescriptor(Note::Key::title, SortOrder::descending)}, 2};
    EXPECT_EQ(StoreTest::titles(context.fetch<Note>(request)), (QStringList{"d", "c"}));
    EXPECT_EQ(context.fetchCount<Note>(Note::Key::rank >= 2), 3);
    EXPECT_EQ(context.fetchCount<Tag>(), 0);
    // A limit of 0 means no records, whereas a limit left out means no limit.
    EXPECT_TRUE(context.fetch<Note>(FetchRequest{{}, {}, 0}).empty());
}

TEST_F(ContextTest, UnsavedChangesTakePartInFetches)
{
    const auto kept = saved(QStringLiteral("kept"), 5);
    const auto renamed = saved(QStringLiteral("old name"), 6);
    const auto gone = saved(QStringLiteral("gone"), 7);
    renamed->setTitle(QStringLiteral("new name"));
    context.remove(gone);
    const auto fresh = Note::make(QStringLiteral("fresh"), 1);
    context.insert(fresh);

    // The edited note keeps its place, the removed one is gone, and the unsaved one comes after
    // the stored rows.
    EXPECT_EQ(StoreTest::titles(context.fetch<Note>()), (QStringList{"kept", "new name", "fresh"}));
    // The stored row still matches this filter, so the result is empty only if the filter is
    // applied to the unsaved title.
    EXPECT_EQ(StoreTest::titles(context.fetch<Note>(FetchRequest{Note::Key::title == QStringLiteral("old name"), {}, {}})),
              QStringList{});
    // With pending changes merged in, the ranks are fresh 1, kept 5 and new name 6, so the first
    // two are fresh and kept.
    FetchRequest byRank{{}, {SortDescriptor(Note::Key::rank)}, 2};
    EXPECT_EQ(StoreTest::titles(context.fetch<Note>(byRank)), (QStringList{"fresh", "kept"}));
    EXPECT_EQ(context.fetchCount<Note>(), 3);

    // Another context sees only what was saved.
    const auto other = container->makeContext();
    EXPECT_EQ(StoreTest::titles(other->fetch<Note>()), (QStringList{"kept", "old name", "gone"}));
}

TEST_F(ContextTest, DeletedRecordReadsAsDeletedAndKeepsItsValues)
{
    const auto note = saved(QStringLiteral("short-lived"));
    // Copied before the removal so that the row can still be asked for after the record has left
    // its context.
    const auto identifier = *note->persistentIdentifier();
    context.remove(note);
    EXPECT_TRUE(note->isDeleted());
    EXPECT_TRUE(context.hasChanges());
    EXPECT_TRUE(context.fetch<Note>().empty());
    EXPECT_EQ(context.record(identifier), nullptr);

    context.save();
    EXPECT_TRUE(note->isDeleted());
    EXPECT_EQ(note->context(), nullptr);
    EXPECT_EQ(note->title(), QStringLiteral("short-lived"));
    // A new context holds no objects yet, so this null comes from the store and not from what the
    // first context remembers.
    EXPECT_EQ(container->makeContext()->record(identifier), nullptr);
}

TEST_F(ContextTest, RemovingAnUnsavedRecordJustDropsIt)
{
    const auto note = Note::make(QStringLiteral("draft"));
    context.insert(note);
    context.remove(note);
    // The store has no row to delete, so the removal merely cancels the insertion, and the record
    // is left detached and not marked as deleted.
    EXPECT_FALSE(note->isDeleted());
    EXPECT_EQ(note->context(), nullptr);
    EXPECT_FALSE(context.hasChanges());
}

TEST_F(ContextTest, WritingTheStoredValueBackLeavesNothingToSave)
{
    const auto note = saved(QStringLiteral("same"));
    note->setTitle(QStringLiteral("different"));
    EXPECT_TRUE(context.hasChanges());
    note->setTitle(QStringLiteral("same"));
    // Changes are judged against the stored value and not by whether a setter was called. The save
    // that follows therefore writes nothing, and the only transaction is the one from saved().
    EXPECT_FALSE(context.hasChanges());
    context.save();
    EXPECT_EQ(context.fetchHistory().size(), 1u);
}

TEST_F(ContextTest, RollbackDropsEveryUnsavedChange)
{
    const auto edited = saved(QStringLiteral("edited"));
    const auto deleted = saved(QStringLiteral("deleted"));
    edited->setTitle(QStringLiteral("changed"));
    edited->setComment(QStringLiteral("note"));
    context.remove(deleted);
    const auto inserted = Note::make(QStringLiteral("inserted"));
    context.insert(inserted);

    // Undoes all three kinds of change at once: edited fields return to their stored values, the
    // deletion is withdrawn, and the inserted record is detached.
    context.rollback();
    EXPECT_FALSE(context.hasChanges());
    EXPECT_EQ(edited->title(), QStringLiteral("edited"));
    EXPECT_FALSE(edited->comment().has_value());
    EXPECT_FALSE(deleted->isDeleted());
    EXPECT_EQ(inserted->context(), nullptr);
    EXPECT_EQ(StoreTest::titles(context.fetch<Note>()), (QStringList{"edited", "deleted"}));
}

TEST_F(ContextTest, FailedSaveKeepsTheChangesForALaterSave)
{
    const auto note = Note::make(QStringLiteral("retry"));
    context.insert(note);
    container->failNextSave(QStringLiteral("Note"));
    EXPECT_THROW(context.save(), StoreError);
    EXPECT_TRUE(context.hasChanges());
    // Neither rows nor history may remain from the failed save. The second context reads the store
    // itself, where the first would still count its pending note.
    EXPECT_EQ(container->makeContext()->fetchCount<Note>(), 0);
    EXPECT_TRUE(context.fetchHistory().empty());

    // The injected failure is used up, so the same pending insertion goes through without being
    // made again.
    context.save();
    EXPECT_EQ(container->makeContext()->fetchCount<Note>(), 1);
}

TEST_F(ContextTest, InjectedFailureHitsOnlyTheNamedTypeOnce)
{
    saved(QStringLiteral("a"));
    container->failNextFetch(QStringLiteral("Note"));
    // Fetching another type neither fails nor uses up the failure waiting for Note.
    EXPECT_NO_THROW(context.fetch<Tag>());
    try {
        context.fetch<Note>();
        FAIL() << "the fetch should have failed";
    } catch (const StoreError& error) {
        EXPECT_EQ(error.code(), StoreError::Code::injectedFailure);
    }
    EXPECT_EQ(context.fetch<Note>().size(), 1u);

    const auto tag = std::make_shared<Tag>();
    context.insert(tag);
    container->failNextSave(QStringLiteral("Note"));
    // Only a Tag is pending, so the failure set for Note is not triggered. It cannot spill into
    // other tests, since each has its own container.
    EXPECT_NO_THROW(context.save());
}

TEST_F(ContextTest, RequestOnAnotherTypeIsRefused)
{
    // Predicates and sort descriptors are bound to the type whose field they name. Both are
    // checked, and so is the kind of the compared value: the text "7" is refused for an integer
    // field, not converted.
    EXPECT_THROW(context.fetch<Tag>(FetchRequest{Note::Key::rank == 1, {}, {}}), StoreError);
    EXPECT_THROW(context.fetch<Tag>(FetchRequest{{}, {SortDescriptor(Note::Key::rank)}, {}}), StoreError);
    EXPECT_THROW(context.fetch<Note>(FetchRequest{Predicate::compare(Note::entity(), Note::FieldIndex::rank,
                                                                     Comparison::equal, QStringLiteral("7")),
                                                  {}, {}}),
                 StoreError);
}

TEST_F(ContextTest, GenericAccessChecksNamesAndKinds)
{
    const auto note = std::make_shared<Note>();
    EXPECT_TRUE(note->setValue(u"rank", qint64(42)));
    EXPECT_FALSE(note->setValue(u"rank", QStringLiteral("42")));
    // An empty Value means no value, which title refuses and the optional comment accepts. A
    // refused call returns false and leaves the record as it was, which is why rank still reads 42
    // below.
    EXPECT_FALSE(note->setValue(u"title", Value{}));
    EXPECT_TRUE(note->setValue(u"comment", Value{}));
    EXPECT_FALSE(note->setValue(u"missing", qint64(1)));
    EXPECT_EQ(note->rank(), 42);
    EXPECT_EQ(std::get<qint64>(note->value(u"rank")), 42);
    // An unknown name reads the same as an absent optional value; only setValue tells them apart,
    // by returning false.
    EXPECT_TRUE(std::holds_alternative<std::monostate>(note->value(u"missing")));
}

TEST_F(ContextTest, RecordsOutliveTheirContext)
{
    auto other = container->makeContext();
    const auto note = Note::make(QStringLiteral("orphan"));
    other->insert(note);
    other->save();
    const auto fetched = other->fetch<Note>().front();
    fetched->setTitle(QStringLiteral("unsaved"));
    // Destroys the context while records are still held. They must lose their link to it instead
    // of keeping a dangling pointer, and their setters must go on working without it.
    other.reset();
    EXPECT_EQ(fetched->context(), nullptr);
    EXPECT_EQ(fetched->title(), QStringLiteral("unsaved"));
    fetched->setTitle(QStringLiteral("still fine"));
    EXPECT_EQ(StoreTest::titles(context.fetch<Note>()), QStringList{"orphan"});
}

TEST_F(ContextTest, ARecordOfAnotherContextIsNotTakenOver)
{
    const auto note = saved(QStringLiteral("mine"));
    const auto other = container->makeContext();
    // The call is ignored without an error: a record stays with its first context, and the second
    // has nothing to save.
    other->insert(note);
    EXPECT_EQ(note->context(), &context);
    EXPECT_FALSE(other->hasChanges());
}

} // namespace
