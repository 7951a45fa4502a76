/*
 * Checks the history a store keeps beside its data: each save that changes something adds one
 * transaction, and a token marks a position from which later transactions can be read. The tests
 * save through one or two contexts, then read the history whole, after a token or in pages, and
 * delete its older part to find out when a token expires. The fixture's helpers give the token of
 * a fresh save and turn an expected StoreError into its code.
 */
#include "TestRecords.h"

#include <PlatformStore/StoreError.h>

#include <gtest/gtest.h>

using namespace Platform::Store;
using StoreTest::Note;
using StoreTest::Tag;
using Kind = HistoryChange::Kind;

namespace {

class HistoryTest : public ::testing::Test {
protected:
    // Declared before main, which refers to this container's main context and is initialised after
    // it.
    std::shared_ptr<Container> container = StoreTest::openInMemory();
    Context& main = container->mainContext();

    HistoryToken saveNote(Context& context, const QString& title)
    {
        context.insert(Note::make(title));
        context.save();
        // The history comes oldest first, so the last entry belongs to the save just made.
        return context.fetchHistory().back().token;
    }

    // Returns the code of the StoreError the call throws; other exceptions pass through. If
    // nothing is thrown, the test is already marked as failed and the returned code only satisfies
    // the return type.
    static StoreError::Code failureOf(const std::function<void()>& call)
    {
        try {
            call();
        } catch (const StoreError& error) {
            return error.code();
        }
        ADD_FAILURE() << "no StoreError";
        return StoreError::Code::query;
    }
};

TEST_F(HistoryTest, EachSaveWritesOneTransactionWithItsAuthorAndChanges)
{
    const auto note = Note::make(QStringLiteral("a"));
    const auto tag = std::make_shared<Tag>();
    main.insert(note);
    main.insert(tag);
    main.save();

    // The name given to the context becomes the author of its transactions; the main context
    // writes a null author.
    const auto sync = container->makeContext(QStringLiteral("sync"));
    const auto theirs = sync->fetch<Note>().front();
    theirs->setTitle(QStringLiteral("b"));
    // Two edits to one record in a single save must give one change that lists both fields.
    theirs->setDueAt(Platform::Date(5));
    sync->save();

    const auto history = main.fetchHistory();
    ASSERT_EQ(history.size(), 2u);
    EXPECT_EQ(history[0].author, QString());
    EXPECT_EQ(history[1].author, QStringLiteral("sync"));
    EXPECT_LT(history[0].token, history[1].token);
    ASSERT_EQ(history[0].changes.size(), 2u);
    EXPECT_EQ(history[0].changes[0].kind, Kind::inserted);
    EXPECT_EQ(history[0].changes[0].record, *note->persistentIdentifier());
    EXPECT_EQ(history[0].changes[1].record, *tag->persistentIdentifier());
    ASSERT_EQ(history[1].changes.size(), 1u);
    EXPECT_EQ(history[1].changes[0].kind, Kind::updated);
    EXPECT_EQ(history[1].changes[0].record, *note->persistentIdentifier());
    EXPECT_EQ(history[1].changes[0].updatedFields, (QStringList{"title", "dueAt"}));
    // The edit was made through the other context's object, yet the identifier still leads to the
    // main context's own object for that row.
    EXPECT_EQ(main.record(history[1].changes[0].record), note);
}

TEST_F(HistoryTest, DeletionKeepsTheIdentityInItsTombstone)
{
    const auto note = Note::make(QStringLiteral("doomed"));
    main.insert(note);
    main.save();
    const QUuid id = note->id();
    // This new id is not saved before the removal, so the tombstone must hold the stored id and
    // not the pending one.
    note->setId(QUuid::createUuid());
    main.remove(note);
    main.save();

    const auto history = main.fetchHistory();
    ASSERT_EQ(history.size(), 2u);
    const HistoryChange& change = history[1].changes.at(0);
    EXPECT_EQ(change.kind, Kind::deleted);
    EXPECT_EQ(change.record.entity, QStringLiteral("Note"));
    EXPECT_EQ(std::get<QUuid>(change.tombstoneValue(QStringLiteral("id"))), id);
    // Only identity fields are kept.
    EXPECT_TRUE(std::holds_alternative<std::monostate>(change.tombstoneValue(QStringLiteral("title"))));
    EXPECT_EQ(main.record(change.record), nullptr);
}

TEST_F(HistoryTest, HistoryAfterATokenHoldsOnlyLaterTransactions)
{
    const HistoryToken first = saveNote(main, QStringLiteral("1"));
    const HistoryToken second = saveNote(main, QStringLiteral("2"));
    const HistoryToken third = saveNote(main, QStringLiteral("3"));

    const auto later = main.fetchHistory(first);
    ASSERT_EQ(later.size(), 2u);
    EXPECT_EQ(later[0].token, second);
    EXPECT_EQ(later[1].token, third);
    EXPECT_TRUE(main.fetchHistory(third).empty());
}

TEST_F(HistoryTest, DeletingHistoryKeepsTheBoundaryTokenUsable)
{
    const HistoryToken first = saveNote(main, QStringLiteral("1"));
    const HistoryToken second = saveNote(main, QStringLiteral("2"));
    const HistoryToken third = saveNote(main, QStringLiteral("3"));

    // Deletes what lies before the given token and keeps that token's own transaction, so the
    // second and third remain.
    main.deleteHistory(second);
    const auto all = main.fetchHistory();
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0].token, second);
    EXPECT_EQ(main.fetchHistory(second).size(), 1u);
    // The first token's successor is still there, so reading after it loses nothing.
    EXPECT_EQ(main.fetchHistory(first).size(), 2u);

    main.deleteHistory(third);
    // Now the second transaction is gone too. A reader at the first token would miss it unnoticed,
    // so the token is refused instead of returning a list with a gap.
    EXPECT_EQ(failureOf([&] { main.fetchHistory(first); }), StoreError::Code::historyTokenExpired);
    EXPECT_TRUE(main.fetchHistory(third).empty());
}

TEST_F(HistoryTest, TokensOfOtherStoresAndFromTheFutureAreExpired)
{
    const HistoryToken token = saveNote(main, QStringLiteral("1"));
    const auto other = StoreTest::openInMemory();
    EXPECT_EQ(failureOf([&] { other->mainContext().fetchHistory(token); }), StoreError::Code::historyTokenExpired);
    EXPECT_EQ(failureOf([&] { other->mainContext().deleteHistory(token); }), StoreError::Code::historyTokenExpired);
    EXPECT_EQ(failureOf([&] { main.fetchHistory(HistoryToken{token.store, token.transaction + 5}); }),
              StoreError::Code::historyTokenExpired);
    // Same transaction number but another store: positions in different stores have no order, so
    // the comparison gives unordered and neither token counts as earlier.
    const HistoryToken foreign{other->storeIdentifier(), token.transaction};
    EXPECT_EQ(token <=> foreign, std::partial_ordering::unordered);
}

TEST_F(HistoryTest, TokenSurvivesItsTextForm)
{
    // The number is 2^53 + 1, which a double cannot hold; passing through a JSON number of that
    // type would turn it into 9007199254740992.
    const HistoryToken token{QUuid::createUuid(), 9007199254740993LL};
    EXPECT_EQ(HistoryToken::fromJson(token.toJson()), token);
    // Covers empty input, missing keys, an array in place of an object, a store that is no UUID,
    // and a transaction given as a number where text is required.
    for (const QByteArray& bad : {QByteArray(), QByteArray("{}"), QByteArray("[1]"),
                                   QByteArray(R"({"store":"nope","transaction":"1"})"),
                                   QByteArray(R"({"store":"6F0B0C1E-2A3B-4C5D-8E9F-0A1B2C3D4E5F","transaction":1})")})
        EXPECT_FALSE(HistoryToken::fromJson(bad).has_value()) << bad.constData();
}

TEST_F(HistoryTest, InjectedHistoryFailureHitsOnce)
{
    saveNote(main, QStringLiteral("1"));
    container->failNextHistoryFetch();
    EXPECT_EQ(failureOf([&] { main.fetchHistory(); }), StoreError::Code::injectedFailure);
    EXPECT_EQ(main.fetchHistory().size(), 1u);
}

TEST_F(HistoryTest, RollbackAndEmptySavesWriteNoHistory)
{
    main.insert(Note::make(QStringLiteral("dropped")));
    main.rollback();
    // Nothing is pending after the rollback, so this save must not leave an empty transaction
    // behind.
    main.save();
    EXPECT_TRUE(main.fetchHistory().empty());
}

} // namespace

namespace {

TEST_F(HistoryTest, ReadsHistoryInPagesAndFindsTheNewestToken)
{
    EXPECT_EQ(main.newestHistoryToken(), std::nullopt);
    std::vector<HistoryToken> tokens;
    for (int i = 0; i < 5; ++i)
        tokens.push_back(saveNote(main, QStringLiteral("n%1").arg(i)));
    EXPECT_EQ(main.newestHistoryToken(), tokens.back());
    EXPECT_EQ(main.newestHistoryToken(tokens[1]), tokens.back());
    // Nothing follows the newest token, so the answer is nullopt, the same as for an empty
    // history.
    EXPECT_EQ(main.newestHistoryToken(tokens.back()), std::nullopt);

    // A transaction of three changes in the middle: a page never splits it.
    main.insert(Note::make(QStringLiteral("x")));
    main.insert(Note::make(QStringLiteral("y")));
    main.insert(Note::make(QStringLiteral("z")));
    main.save();
    const HistoryToken big = main.newestHistoryToken().value();
    // The five earlier tokens take indexes 0 to 4, so this one goes to index 5 and the last save
    // to index 6, seven in all.
    tokens.insert(tokens.begin() + 5, big);
    tokens.push_back(saveNote(main, QStringLiteral("last")));

    std::vector<HistoryToken> paged;
    std::vector<std::size_t> pageSizes;
    std::optional<HistoryToken> after;
    for (;;) {
        // The limit counts transactions, not changes: the third page holds the fifth single insert
        // and the big transaction, four changes in two entries.
        const auto page = main.fetchHistory(after, 2);
        if (page.empty())
            break;
        pageSizes.push_back(page.size());
        for (const auto& transaction : page) {
            paged.push_back(transaction.token);
            // Each page carries its own changes only, and whole transactions.
            ASSERT_EQ(transaction.changes.size(), transaction.token == big ? 3u : 1u);
        }
        // The last token of a page is where the next one starts; without this step the loop would
        // read the first page forever.
        after = page.back().token;
    }
    EXPECT_EQ(paged, tokens);
    // Seven transactions in pages of two give 2, 2, 2 and 1; the fifth read is empty and ends the
    // loop.
    EXPECT_EQ(pageSizes, (std::vector<std::size_t>{2, 2, 2, 1}));

    // This removes the first two transactions. The one right after tokens[0] is among them, so
    // both ways of reading after that token must report it as expired.
    main.deleteHistory(tokens[2]);
    EXPECT_EQ(failureOf([&] { main.newestHistoryToken(tokens[0]); }), StoreError::Code::historyTokenExpired);
    EXPECT_EQ(failureOf([&] { main.fetchHistory(tokens[0], 1); }), StoreError::Code::historyTokenExpired);
    // The failure set for history reads also hits the search for the newest token, and again only
    // once.
    container->failNextHistoryFetch();
    EXPECT_EQ(failureOf([&] { main.newestHistoryToken(); }), StoreError::Code::injectedFailure);
    EXPECT_EQ(main.newestHistoryToken(), tokens.back());
}

} // namespace
