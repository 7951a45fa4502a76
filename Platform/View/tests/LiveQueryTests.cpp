/*
 * Checks when a LiveQuery fetches again and what it shows after inserts, edits and saves in its
 * own context and in another one of the same container. A change only marks work for later:
 * results stay as they were until harness.settle() lets the next turn run, and resultsChanged then
 * reports the refresh. The tests count that signal to tell one refresh from several. They also
 * cover a query that outlives its context and one that stops following for a while.
 */
#include <PlatformStore/Container.h>
#include <PlatformStore/RecordFields.h>
#include <PlatformView/LiveQuery.h>
#include <PlatformViewTesting/Harness.h>

#include <gtest/gtest.h>

using namespace Platform;

namespace {

// One list of fields, expanded both inside the class and in the entity definition below, so the
// two cannot drift apart. A new field belongs here only. The second column is the spelling used in
// setters such as setRank.
#define LIVE_TEST_ITEM_FIELDS(F)                 \
    F(id, Id, uuid, {}, identity)                \
    F(title, Title, string, {}, plain)           \
    F(rank, Rank, integer, {0}, plain)           \
    F(doneAt, DoneAt, optionalDate, {}, plain)

class Item final : public Store::Record {
    PLATFORM_STORE_RECORD(Item, LIVE_TEST_ITEM_FIELDS)

public:
    // Each item gets a fresh id, so equal titles still make separate records. The item belongs to
    // no context until a test inserts it.
    static std::shared_ptr<Item> make(const QString& title, qint64 rank)
    {
        auto item = std::make_shared<Item>();
        item->setId(QUuid::createUuid());
        item->setTitle(title);
        item->setRank(rank);
        return item;
    }
};

PLATFORM_STORE_DEFINE_ENTITY(Item, LIVE_TEST_ITEM_FIELDS)

std::shared_ptr<Store::Container> openStore()
{
    // Built on the first call and kept until the process ends, so it outlives every container
    // opened with it.
    static const Store::Schema schema{QStringLiteral("1.0.0"), {&Item::entity()}};
    return Store::Container::open(schema, {QStringLiteral("Live"), true, {}});
}

QStringList titles(const View::LiveQuery<Item>& query)
{
    // Reads the results the query holds at this moment and does not ask for a refresh, which is
    // what lets the tests see the state before a turn has run.
    QStringList result;
    for (const auto& item : query.results())
        result << item->title();
    return result;
}

} // namespace

TEST(LiveQuery, FollowsUnsavedInsertsEditsAndSavesOfOtherContextsOnTheNextTurn)
{
    View::Testing::Harness harness;
    auto container = openStore();
    Store::Context& main = container->mainContext();
    main.insert(Item::make(QStringLiteral("b"), 2));
    main.insert(Item::make(QStringLiteral("open-late"), 9));
    main.save();

    // Items without doneAt, lowest rank first, at most 3.
    View::LiveQuery<Item> query(&main, {Item::Key::doneAt.isAbsent(), {{Item::Key::rank, Store::SortOrder::ascending}}, 3});
    int refreshes = 0;
    QObject::connect(&query, &View::LiveQueryBase::resultsChanged, [&] { ++refreshes; });
    EXPECT_EQ(titles(query), (QStringList{"b", "open-late"}));

    main.insert(Item::make(QStringLiteral("a"), 1));
    EXPECT_EQ(titles(query), (QStringList{"b", "open-late"})) << "not inside the change";
    harness.settle();
    EXPECT_EQ(titles(query), (QStringList{"a", "b", "open-late"})) << "an unsaved insert shows";
    EXPECT_EQ(refreshes, 1);

    // Moves a from rank 1 to 5, between b at 2 and open-late at 9. The edit goes straight to the
    // object the query handed out.
    query.results().front()->setRank(5);
    harness.settle();
    EXPECT_EQ(titles(query), (QStringList{"b", "a", "open-late"})) << "an unsaved edit resorts";

    auto other = container->makeContext(QStringLiteral("sync"));
    other->insert(Item::make(QStringLiteral("first"), 0));
    // The second context fetches its own view of the record. Its changes reach the query only
    // through the save below, which leaves first at 0, b at 2 and a at 5, with open-late out
    // because doneAt is now set.
    auto late = other->fetch<Item>({Item::Key::title == QStringLiteral("open-late")});
    ASSERT_EQ(late.size(), 1u);
    late.front()->setDoneAt(Date(5));
    other->save();
    harness.settle();
    EXPECT_EQ(titles(query), (QStringList{"first", "b", "a"})) << "a merged save filters and the limit holds";
}

TEST(LiveQuery, AQueryWhoseContextIsGoneKeepsItsLastResults)
{
    View::Testing::Harness harness;
    auto container = openStore();
    auto context = container->makeContext();
    context->insert(Item::make(QStringLiteral("kept"), 1));
    View::LiveQuery<Item> query(context.get());
    // The query was given a plain pointer, so it has to notice that the context is gone: the
    // refresh that follows must neither use it nor empty the results.
    context.reset();
    query.refresh();
    EXPECT_EQ(titles(query), QStringList{"kept"});
}

TEST(LiveQuery, NotFollowingItKeepsItsResultsAndFetchesAgainOnlyAfterAChange)
{
    View::Testing::Harness harness;
    auto container = openStore();
    Store::Context& main = container->mainContext();
    main.insert(Item::make(QStringLiteral("a"), 1));
    main.save();
    View::LiveQuery<Item> query(&main, {{}, {{Item::Key::rank, Store::SortOrder::ascending}}, {}});
    int refreshes = 0;
    QObject::connect(&query, &View::LiveQueryBase::resultsChanged, [&] { ++refreshes; });

    query.setFollowing(false);
    query.setFollowing(true);
    EXPECT_EQ(refreshes, 0) << "nothing changed in between";

    query.setFollowing(false);
    main.insert(Item::make(QStringLiteral("b"), 2));
    harness.settle();
    EXPECT_EQ(titles(query), QStringList{"a"}) << "a change while it does not follow";
    EXPECT_EQ(refreshes, 0);
    // Catches up inside the call: the new results and the signal are checked before any further
    // turn runs.
    query.setFollowing(true);
    EXPECT_EQ(titles(query), (QStringList{"a", "b"}));
    EXPECT_EQ(refreshes, 1);

    // Following again in the turn of a change: the change signal that comes after it has nothing new.
    query.setFollowing(false);
    main.insert(Item::make(QStringLiteral("c"), 3));
    query.setFollowing(true);
    EXPECT_EQ(titles(query), (QStringList{"a", "b", "c"}));
    harness.settle();
    // One refresh from the first catch-up and one from the second. A 3 would mean that the late
    // change signal caused another fetch.
    EXPECT_EQ(refreshes, 2);
}
