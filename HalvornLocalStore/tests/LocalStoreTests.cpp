/*
 * Drives a SQLite-backed store of messages and mail through its public calls, then checks the file
 * itself with SQL run over a separate connection. The fixture opens the store on first use, so SQL
 * run before that shapes the file the store will find, and resetting the pointer closes the
 * database. In a fresh file rows get ids from 1 in storing order, which is why literal ids match
 * positions in the inserted batches. Triggers added from outside make a chosen row fail, to show
 * what is rolled back. Later tests cover queued writes, transactions left open, paging and query
 * plans.
 */
#include "HalvornLocalStore/LocalStore.h"

#include <TestSupport/Oracle.h>

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "Thrown.h"

using namespace Halvorn;
using Platform::Date;

namespace {

// Leaves fromMe, automated and awaitingBody at the type's own defaults. Label, sender and
// participant count are the same for all items made here, so a test that depends on one of them
// must set it itself.
StoredItem message(const QString& extID, double at, const QString& convID = "chat-1", const QString& text = "hello")
{
    StoredItem item;
    item.source = SourceKind::messages;
    item.extID = extID;
    item.convID = convID;
    item.convLabel = "Family";
    item.participants = 3;
    item.senderKey = "phone:123456789";
    item.at = Date(at);
    item.text = text;
    return item;
}

// Mails made here share the conversation "mail:7" and have no sender, which the store writes as
// NULL. Only extID and the date tell two of them apart.
StoredItem mailAwaitingBody(const QString& extID, double at)
{
    StoredItem item = message(extID, at, "mail:7", "Subject only");
    item.source = SourceKind::mail;
    item.participants = 1;
    item.senderKey.reset();
    item.automated = true;
    item.awaitingBody = true;
    return item;
}

// Keeps the order of the records, so comparing the result checks the sorting as well as the
// selection.
std::vector<QString> extIDs(const std::vector<StoredRecord>& records)
{
    std::vector<QString> ids;
    for (const StoredRecord& record : records)
        ids.push_back(record.item.extID);
    return ids;
}

class LocalStoreTest : public ::testing::Test {
protected:
    QString path(const QString& name = "local.sqlite") const { return m_dir.filePath(name); }

    // Runs SQL outside the store, on the store's own file unless another is named. Trimming
    // removes the final newline, so a one-row answer compares as plain text and no rows compare as
    // "".
    QString cli(const QString& sql, const QString& database = {}) const
    {
        return TestSupport::sqliteOutput(database.isEmpty() ? path() : database, sql).trimmed();
    }

    // Opens the file on the first call and reuses that store afterwards. After m_store.reset() the
    // next call opens the same file again, which is how tests reopen a database.
    LocalStore& store()
    {
        if (!m_store)
            m_store = std::make_unique<LocalStore>(path());
        return *m_store;
    }

    // Must stay declared before m_store: members are destroyed in reverse order, so the store
    // closes its file before the directory is removed.
    QTemporaryDir m_dir;
    std::unique_ptr<LocalStore> m_store;
};

} // namespace

TEST_F(LocalStoreTest, SchemaIsWhatTheCliMakesOfTheSameScript)
{
    // The macro is a string literal that joins with the file name at compile time.
    QFile script(QStringLiteral(HALVORN_TEST_DATA_DIR "/local-schema.sql"));
    ASSERT_TRUE(script.open(QIODevice::ReadOnly));
    const QString reference = path("reference.sqlite");
    cli(QString::fromUtf8(script.readAll()), reference);
    store();

    // The sql column holds the text of the CREATE statements, so the comparison covers constraints
    // and defaults and not just the names of tables and indexes.
    const QString master = "SELECT type, name, tbl_name, sql FROM sqlite_master ORDER BY type, name;";
    EXPECT_EQ(cli(master), cli(master, reference));
    // Two empty schemas would also compare equal; this rules that out.
    EXPECT_NE(cli(master), "");
}

TEST_F(LocalStoreTest, OpeningAnOlderFileAddsTheNewColumnsAndDropsTheOldTables)
{
    // The old layout has twelve columns, cid 0 to 11, and neither awaiting_body nor ingested_at.
    // It must be created before the first store() call, which is what upgrades it.
    cli("CREATE TABLE items(id INTEGER PRIMARY KEY AUTOINCREMENT, source TEXT NOT NULL, ext_id TEXT NOT NULL,"
        " conv_id TEXT NOT NULL, conv_label TEXT NOT NULL, participants INTEGER NOT NULL, sender_key TEXT,"
        " from_me INTEGER NOT NULL, automated INTEGER NOT NULL, at REAL NOT NULL, text TEXT NOT NULL, triage TEXT,"
        " UNIQUE(source, ext_id));"
        "INSERT INTO items(source, ext_id, conv_id, conv_label, participants, from_me, automated, at, text)"
        " VALUES ('mail', '5', 'mail:row:5', 'Invoice', 1, 0, 0, 100.0, 'old text');"
        "CREATE TABLE own_actions(id); CREATE TABLE handled_requests(id); CREATE TABLE fast_lane(id);");

    // Even the earliest cut-off used here does not hold the old row back, because it comes out of
    // the upgrade as not waiting for a body.
    const std::vector<StoredRecord> pending = store().pendingForTriage(10, Date(0));
    ASSERT_EQ(pending.size(), 1u);
    EXPECT_FALSE(pending[0].item.awaitingBody);
    EXPECT_EQ(pending[0].item.text, "old text");

    // Columns from cid 12 on are the ones the upgrade appended, so this checks their order too.
    EXPECT_EQ(cli("SELECT group_concat(name, ',') FROM pragma_table_info('items') WHERE cid >= 12;"),
              "awaiting_body,ingested_at");
    EXPECT_EQ(cli("SELECT count(*) FROM sqlite_master WHERE name IN ('own_actions', 'handled_requests', 'fast_lane');"),
              "0");
    // The old row gets 0 for awaiting_body but NULL for ingested_at: when it was stored is not
    // known, and no date is made up for it.
    EXPECT_EQ(cli("SELECT awaiting_body, typeof(ingested_at) FROM items;"), "0|null");
}

TEST_F(LocalStoreTest, OpeningAFileWithOneNewColumnAddsOnlyTheOther)
{
    // awaiting_body is already there as cid 12. SQLite refuses to add a column that exists, so the
    // upgrade has to look at the two columns separately.
    cli("CREATE TABLE items(id INTEGER PRIMARY KEY AUTOINCREMENT, source TEXT NOT NULL, ext_id TEXT NOT NULL,"
        " conv_id TEXT NOT NULL, conv_label TEXT NOT NULL, participants INTEGER NOT NULL, sender_key TEXT,"
        " from_me INTEGER NOT NULL, automated INTEGER NOT NULL, at REAL NOT NULL, text TEXT NOT NULL, triage TEXT,"
        " awaiting_body INTEGER NOT NULL DEFAULT 0, UNIQUE(source, ext_id));");
    store();
    EXPECT_EQ(cli("SELECT group_concat(name, ',') FROM pragma_table_info('items') WHERE cid >= 12;"),
              "awaiting_body,ingested_at");
}

TEST_F(LocalStoreTest, AnOlderFileMovesToTheWriteAheadLogWhichOtherConnectionsShare)
{
    cli("CREATE TABLE cursors(key TEXT PRIMARY KEY, value INTEGER NOT NULL);"
        "INSERT INTO cursors VALUES ('mail', 7);");
    // A rollback journal is SQLite's default for a new file; the precondition makes the later
    // "wal" a change brought about by opening the store.
    ASSERT_EQ(cli("PRAGMA journal_mode;"), "delete");

    store().insertItems({message("1", 10)}, Date(0));
    EXPECT_EQ(cli("PRAGMA journal_mode;"), "wal");
    EXPECT_TRUE(QFile::exists(path() + "-wal"));
    // Another connection reads what is still only in the log, and writes beside the open store.
    EXPECT_EQ(cli("SELECT ext_id FROM items;"), "1");
    cli("UPDATE cursors SET value = 9 WHERE key = 'mail';");
    // The value was changed behind the store's back, so 9 shows that it reads the table and does
    // not answer from a copy taken at opening.
    EXPECT_EQ(store().cursor("mail"), 9);

    // The last connection to close folds the log into the file and removes it; the mode stays.
    m_store.reset();
    EXPECT_FALSE(QFile::exists(path() + "-wal"));
    EXPECT_EQ(cli("PRAGMA journal_mode;"), "wal");
    // One item joined with one cursor gives a single row, so both the store's insert and the
    // outside update survived the closing.
    EXPECT_EQ(cli("SELECT ext_id, value FROM items, cursors;"), "1|9");
}

TEST_F(LocalStoreTest, OpeningFailsWhereNoDatabaseCanBe)
{
    // SQLite creates a missing file but not a missing directory, so opening itself fails here.
    EXPECT_EQ(thrownBy([&] { LocalStore s(m_dir.filePath("missing/local.sqlite")); }), DBError::cannotOpen());

    QFile notADatabase(path());
    ASSERT_TRUE(notADatabase.open(QIODevice::WriteOnly));
    // These bytes do not start with SQLite's file header. SQLite reads the header at the first
    // statement rather than on opening, so the error arrives as a query error, 26 (SQLITE_NOTADB),
    // and not as cannotOpen.
    notADatabase.write(QByteArray(2048, 'z'));
    notADatabase.close();
    EXPECT_EQ(thrownBy([&] { LocalStore s(path()); }), DBError::query(26));
}

TEST_F(LocalStoreTest, InsertingStoresEveryFieldAndCountsNewRows)
{
    // The fractions .25 here and .5 in the storing date are exact in binary, so they can be
    // compared as text without rounding.
    StoredItem mine = message("1", 1000.25);
    mine.fromMe = true;
    mine.senderKey.reset();
    EXPECT_EQ(store().insertItems({mine, mailAwaitingBody("2", 1001)}, Date(5000.5)), 2);

    // quote() sets NULL apart from an empty string, which plain output would show alike.
    // typeof(at) proves that a whole number such as 1001 is still stored as a real.
    EXPECT_EQ(cli("SELECT source, ext_id, conv_id, conv_label, participants, quote(sender_key), from_me, automated,"
                  " typeof(at), at, text, quote(triage), awaiting_body, ingested_at FROM items ORDER BY id;"),
              "messages|1|chat-1|Family|3|NULL|1|0|real|1000.25|hello|NULL|0|5000.5\n"
              "mail|2|mail:7|Family|1|NULL|0|1|real|1001.0|Subject only|NULL|1|5000.5");
    // Reading the first row back must give an equal item, including the sender that was left
    // unset.
    const std::optional<StoredRecord> stored = store().record(1);
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->item, mine);
}

TEST_F(LocalStoreTest, InsertingTheSameBatchTwiceStoresItOnce)
{
    const std::vector<StoredItem> batch{message("1", 10), message("2", 20)};
    EXPECT_EQ(store().insertItems(batch, Date(100)), 2);
    // Source and extID decide whether an item is known. The changed text therefore neither adds a
    // row nor updates the old one, and the count of new rows is 0.
    StoredItem changed = message("1", 10, "chat-1", "changed");
    EXPECT_EQ(store().insertItems({changed, batch[1]}, Date(200)), 0);
    // Both rows keep the text and the storing date of the first call; the date 200 appears
    // nowhere.
    EXPECT_EQ(cli("SELECT group_concat(text || '@' || ingested_at, ',') FROM items;"), "hello@100.0,hello@100.0");
}

TEST_F(LocalStoreTest, ABatchWithTheSameItemTwiceKeepsTheFirst)
{
    // The duplicate is inside a single batch, so the first copy has to count as known before the
    // second is inserted. The result is 1 and the later text is discarded.
    EXPECT_EQ(store().insertItems({message("9", 1, "a", "first"), message("9", 2, "a", "second")}, Date(0)), 1);
    EXPECT_EQ(cli("SELECT text FROM items;"), "first");
    // The same extID under the other source is another item.
    StoredItem mail = mailAwaitingBody("9", 3);
    EXPECT_EQ(store().insertItems({mail}, Date(0)), 1);
}

TEST_F(LocalStoreTest, AnEmptyBatchStoresNothing)
{
    EXPECT_EQ(store().insertItems({}, Date(0)), 0);
    EXPECT_EQ(cli("SELECT count(*) FROM items;"), "0");
}

TEST_F(LocalStoreTest, ABatchWithAFailingInsertLeavesNothingStored)
{
    // Opens the store first so that the items table exists for the trigger.
    store();
    cli("CREATE TRIGGER refuse BEFORE INSERT ON items WHEN NEW.ext_id = 'bad'"
        " BEGIN SELECT RAISE(ABORT, 'refused'); END;");
    // The refused item comes third, so two rows have already been inserted when it fails and must
    // be undone. 19 is SQLITE_CONSTRAINT, the code that RAISE(ABORT) produces.
    EXPECT_EQ(thrownBy([&] {
                  store().insertItems({message("1", 1), message("2", 2), message("bad", 3), message("4", 4)}, Date(0));
              }),
              DBError::query(19));
    EXPECT_EQ(cli("SELECT count(*) FROM items;"), "0");
    // The failed batch's transaction is gone: the next one commits on its own.
    EXPECT_EQ(store().insertItems({message("1", 1)}, Date(0)), 1);
    EXPECT_EQ(cli("SELECT count(*) FROM items;"), "1");
}

struct BodyWaitCase {
    const char* name;
    // Unset means that no mail is held back, however recently it was stored.
    std::optional<double> cutOff;
    std::vector<QString> expected;
};

class BodyWait : public LocalStoreTest, public ::testing::WithParamInterface<BodyWaitCase> {};

TEST_P(BodyWait, HoldsBackMailWaitingForItsBodyUntilTheCutOff)
{
    // Stored at 1000: a message (3), a mail waiting for its body (2) and a triaged message (4);
    // an old row without ingested_at that still waits for its body (1).
    store().insertItems({message("3", 30), mailAwaitingBody("2", 20), message("4", 10)}, Date(1000));
    // This is the row id, not the extID: the third item of the batch is the message "4".
    store().setOutcome({3}, TriageOutcome::filtered);
    // Leaves ingested_at out, so it is NULL. The row shares the time 20 with mail "2" but has a
    // higher id, so it follows that mail wherever both are listed.
    cli("INSERT INTO items(source, ext_id, conv_id, conv_label, participants, from_me, automated, at, text,"
        " awaiting_body) VALUES ('mail', '1', 'mail:1', 'x', 1, 0, 0, 20, 'old', 1);");
    const std::optional<Date> cutOff = GetParam().cutOff ? std::optional<Date>(Date(*GetParam().cutOff)) : std::nullopt;
    EXPECT_EQ(extIDs(store().pendingForTriage(10, cutOff)), GetParam().expected);
}

// Mail "2" was stored at 1000. A cut-off of 999.5 holds it back, while 1000 releases it because
// the limit is inclusive. Row "1" appears in all three cases, since a waiting row without a
// storing date is not held back.
INSTANTIATE_TEST_SUITE_P(Cases, BodyWait,
                         ::testing::Values(BodyWaitCase{"CutOffBeforeStoring", 999.5, {"1", "3"}},
                                           BodyWaitCase{"CutOffAtStoring", 1000, {"2", "1", "3"}},
                                           BodyWaitCase{"NoCutOff", std::nullopt, {"2", "1", "3"}}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(LocalStoreTest, PendingItemsComeOldestFirstUpToTheLimit)
{
    // "b" and "a" share the time 50; "b" was stored first and so has the lower id. With a limit of
    // 2 the result is "c" at 10, then "b".
    store().insertItems({message("b", 50), message("a", 50), message("c", 10)}, Date(0));
    EXPECT_EQ(extIDs(store().pendingForTriage(2, std::nullopt)), (std::vector<QString>{"c", "b"}));
}

TEST_F(LocalStoreTest, RowsThatDoNotFitAnItemAreSkipped)
{
    store().insertItems({message("1", 1)}, Date(0));
    // SQLite keeps text that it cannot convert even in a numeric column, so such rows can exist.
    // An unknown source or a participant count that is not a number makes the row unreadable, and
    // it is passed over without an error.
    cli("INSERT INTO items(source, ext_id, conv_id, conv_label, participants, from_me, automated, at, text)"
        " VALUES ('fax', '2', 'c', 'l', 1, 0, 0, 2, 't'), ('messages', '3', 'c', 'l', 'many', 0, 0, 3, 't'),"
        " ('messages', '4', 'c', 'l', 1, 'yes', 0, 4, 't'), ('messages', '5', 'c', 'l', 1, 0, 0, 5, 't');"
        "UPDATE items SET at = CAST(5 AS INTEGER) WHERE ext_id = '5';");
    const std::vector<StoredRecord> pending = store().pendingForTriage(10, std::nullopt);
    EXPECT_EQ(extIDs(pending), (std::vector<QString>{"1", "4", "5"}));
    EXPECT_FALSE(pending[1].item.fromMe); // a flag that is not an integer reads as false
    EXPECT_EQ(pending[2].item.at, Date(5)); // an INTEGER date is accepted
    // Row 2 exists but has the unknown source, and row 99 does not exist; both give an empty
    // result.
    EXPECT_FALSE(store().record(2));
    EXPECT_FALSE(store().record(99));
}

TEST_F(LocalStoreTest, AwaitingBodiesListsUntriagedMailOfTheSourceInStoringOrder)
{
    // The storing dates run against the order of insertion: "late" gets the lowest id but the date
    // 300, so sorting by id would put it first.
    store().insertItems({mailAwaitingBody("late", 1)}, Date(300));
    store().insertItems({mailAwaitingBody("early", 2), mailAwaitingBody("old", 3)}, Date(200));
    store().insertItems({mailAwaitingBody("triaged", 4), message("msg", 5)}, Date(250));
    // Each statement isolates one condition: "old" falls before the date asked for, "triaged" has
    // an outcome, and "msg" waits for a body but belongs to the other source.
    cli("UPDATE items SET ingested_at = 100 WHERE ext_id = 'old';"
        "UPDATE items SET triage = 'dropped' WHERE ext_id = 'triaged';"
        "UPDATE items SET awaiting_body = 1 WHERE ext_id = 'msg';");
    // The date is inclusive, since "early" was stored at exactly 200. Its place before "late"
    // (300) follows the storing date.
    EXPECT_EQ(extIDs(store().awaitingBodies(SourceKind::mail, Date(200), 10)),
              (std::vector<QString>{"early", "late"}));
    EXPECT_EQ(extIDs(store().awaitingBodies(SourceKind::mail, Date(200), 1)), (std::vector<QString>{"early"}));
    EXPECT_EQ(extIDs(store().awaitingBodies(SourceKind::messages, Date(0), 10)), (std::vector<QString>{"msg"}));
}

TEST_F(LocalStoreTest, FillingABodyTouchesOnlyUntriagedItems)
{
    store().insertItems({mailAwaitingBody("1", 1), mailAwaitingBody("2", 2)}, Date(0));
    store().setOutcome({2}, TriageOutcome::applied);
    // The last argument replaces the automated flag, and filling also ends the wait for the body.
    // Row 1 goes from 1 and 1 to 0 and 0.
    store().fillBody(1, "Subject\nBody", false);
    // Row 2 already has an outcome, so the call changes none of its fields and raises no error.
    store().fillBody(2, "Subject\nBody", false);
    EXPECT_EQ(cli("SELECT text, automated, awaiting_body FROM items ORDER BY id;"),
              "Subject\nBody|0|0\nSubject only|1|1");
}

TEST_F(LocalStoreTest, TaskLinksAreKeptOnceUnderTheUpperCaseId)
{
    const QUuid task = QUuid::fromString(QStringLiteral("{0f8fad5b-d9cb-469f-a165-70867728950e}"));
    EXPECT_FALSE(store().isLinked(task, SourceKind::mail, "mail:1"));
    store().linkTask(task, SourceKind::mail, "mail:1");
    // Repeating a link is accepted and adds no row, so callers need not ask isLinked first.
    store().linkTask(task, SourceKind::mail, "mail:1");
    EXPECT_TRUE(store().isLinked(task, SourceKind::mail, "mail:1"));
    // The source is part of the link: the same conversation id under the other source is not
    // linked.
    EXPECT_FALSE(store().isLinked(task, SourceKind::messages, "mail:1"));
    // The id was given in lower case. It is stored in upper case without braces, and SQL that
    // compares ids as text has to use that form.
    EXPECT_EQ(cli("SELECT task_id, source, conv_id FROM task_links;"),
              "0F8FAD5B-D9CB-469F-A165-70867728950E|mail|mail:1");
}

TEST_F(LocalStoreTest, PurgingBlanksOnlyOldTriagedTexts)
{
    store().insertItems({message("old-triaged", 10), message("old-pending", 10), message("new-triaged", 100)},
                        Date(0));
    // Rows 1 and 3 have an outcome, but row 3 is dated 100, after the purge limit of 50. Row 2 is
    // old enough but still untriaged, so its text is still needed.
    store().setOutcome({1, 3}, TriageOutcome::skippedBadOutput);
    EXPECT_EQ(store().purgeTriagedText(Date(50)), 1);
    // Texts already blanked are not counted again, so a repeated purge reports 0.
    EXPECT_EQ(store().purgeTriagedText(Date(50)), 0);
    EXPECT_EQ(cli("SELECT group_concat(ext_id || '=' || text, ',') FROM items;"),
              "old-triaged=,old-pending=hello,new-triaged=hello");
}

TEST_F(LocalStoreTest, PurgedTextDoesNotLingerInTheFile)
{
    const QString secret = QStringLiteral("meet-me-at-the-old-mill-%1").arg(4711);
    store().insertItems({message("1", 10, "chat-1", secret)}, Date(0));
    store().setOutcome({1}, TriageOutcome::applied);
    ASSERT_EQ(store().purgeTriagedText(Date(50)), 1);
    // Closing folds the write-ahead log into the main file, so the search below sees the final
    // pages rather than an earlier state of them.
    m_store.reset();

    QFile file(path());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // Free space keeps the start of a deleted cell when it is not zeroed, so look for a prefix.
    EXPECT_FALSE(file.readAll().contains(secret.left(16).toUtf8()));
}

TEST_F(LocalStoreTest, EarlierContextGivesTheLastItemsBeforeTheDateOldestFirst)
{
    // "other" at 4.5 lies between "4" and "5" but belongs to another conversation, so it would
    // show up below if the conversation were ignored.
    store().insertItems({message("1", 1), message("2", 2), message("3", 3), message("4", 4), message("5", 5),
                         message("6", 6), message("other", 4.5, "chat-2")},
                        Date(0));
    // The date is exclusive, so "6" is left out. The two nearest items before it are "5" and "4",
    // handed back in the order they were written.
    EXPECT_EQ(extIDs(store().earlierContext(SourceKind::messages, "chat-1", Date(6), 2)),
              (std::vector<QString>{"4", "5"}));
    // An item with a blank text takes no place: "3" moves up to fill the limit of 2. The blank
    // ones must therefore be left out before the limit is applied.
    cli("UPDATE items SET text = '' WHERE ext_id = '5';");
    EXPECT_EQ(extIDs(store().earlierContext(SourceKind::messages, "chat-1", Date(6), 2)),
              (std::vector<QString>{"3", "4"}));
    EXPECT_TRUE(store().earlierContext(SourceKind::mail, "chat-1", Date(6), 2).empty());
}

TEST_F(LocalStoreTest, OutcomesAreSetPerIdAndOverwritten)
{
    store().insertItems({message("1", 1), message("2", 2)}, Date(0));
    // An empty list is accepted and changes nothing.
    store().setOutcome({}, TriageOutcome::applied);
    // Id 99 has no row and is ignored; row 2 is still marked.
    store().setOutcome({2, 99}, TriageOutcome::dropped);
    store().setOutcome({2}, TriageOutcome::skippedBadOutput);
    EXPECT_EQ(cli("SELECT group_concat(quote(triage), ',') FROM items;"), "NULL,'skippedBadOutput'");
}

TEST_F(LocalStoreTest, CursorsAreSetReplacedAndDeleted)
{
    // A missing cursor gives an empty result and not 0, so a caller can tell "not started" from a
    // real position.
    EXPECT_EQ(store().cursor("messages"), std::nullopt);
    store().setCursor("messages", 500);
    store().setCursor("messages", 1000);
    store().setCursor("mail", 7);
    EXPECT_EQ(store().cursor("messages"), 1000);
    store().deleteCursor("messages");
    EXPECT_EQ(store().cursor("messages"), std::nullopt);
    EXPECT_EQ(store().cursor("mail"), 7);
    // A value that is not an integer reads as if no cursor were set.
    cli("INSERT INTO cursors VALUES ('odd', 'text');");
    EXPECT_EQ(store().cursor("odd"), std::nullopt);
}

TEST_F(LocalStoreTest, UsageIsSummedSinceADate)
{
    // SQL's sum over no rows is NULL; the store must turn that into totals equal to a default-made
    // value.
    EXPECT_EQ(store().usageTotals(Date(0)), UsageTotals{});
    store().addUsage(UsageRecord{"triage", Date(100), 1000, 200, 50, 25, 1234});
    store().addUsage(UsageRecord{"plan", Date(200), 10, 20, 0, 0, 6});
    store().addUsage(UsageRecord{"plan", Date(50), 1, 1, 1, 1, 1});
    // The date is inclusive, so the records at 100 and 200 count and the one at 50 does not. Two
    // records cost 1234 + 6 = 1240, with 1000 + 10 = 1010 input and 200 + 20 = 220 output tokens.
    // Cache tokens are not part of the token sums.
    EXPECT_EQ(store().usageTotals(Date(100)), (UsageTotals{2, 1240, 1010, 220}));
    EXPECT_EQ(cli("SELECT job, at, input_tokens, output_tokens, cache_read_tokens, cache_write_tokens, cost_micros"
                  " FROM usage WHERE id = 1;"),
              "triage|100.0|1000|200|50|25|1234");
}

TEST_F(LocalStoreTest, EachFailureInARowDoublesTheWaitUpToADay)
{
    // The wait starts at one hour and doubles with the count. The sixth failure would give 32
    // hours, so the cap of 24 applies from there on.
    const std::vector<double> hours{1, 2, 4, 8, 16, 24, 24};
    for (std::size_t i = 0; i < hours.size(); ++i) {
        // Moves the clock on between failures to show that the wait runs from the latest one. The
        // third failure at 2000 waits 4 hours, until 2000 + 14400 = 16400.
        const Date now(1000.0 * static_cast<double>(i));
        const FailureRecord recorded = store().recordFailure("plan", now);
        EXPECT_EQ(recorded, (FailureRecord{static_cast<qint64>(i) + 1, now.addingSeconds(hours[i] * 3600)}));
        EXPECT_EQ(store().failure("plan"), recorded);
    }
    EXPECT_EQ(store().maxFailureCount(), 7);
}

TEST_F(LocalStoreTest, FailuresAreListedByKeyPrefixAndCleared)
{
    EXPECT_EQ(store().maxFailureCount(), 0);
    EXPECT_EQ(store().failure("plan"), std::nullopt);
    store().recordFailure("triage:messages:a", Date(0));
    store().recordFailure("triage:mail:b", Date(0));
    store().recordFailure("triage:mail:b", Date(0));
    store().recordFailure("plan", Date(0));
    EXPECT_EQ(store().maxFailureCount(), 2);
    // The count is text, so this row cannot be read as a failure record. The listings below leave
    // it out, but it stays in the table.
    cli("INSERT INTO failures VALUES ('triage:bad', 'x', 0);");

    const QHash<QString, FailureRecord> triage = store().failures("triage:");
    EXPECT_EQ(triage.keys().size(), 2);
    // Two failures at time 0 give a wait of 2 hours, 7200 seconds.
    EXPECT_EQ(triage.value("triage:mail:b"), (FailureRecord{2, Date(7200)}));
    EXPECT_EQ(store().failures("plan").keys(), QStringList{"plan"});
    // An empty prefix matches all keys; the three listed are the readable ones.
    EXPECT_EQ(store().failures("").size(), 3);
    // The prefix is taken literally: "%" is not a wildcard here, and no key starts with it.
    EXPECT_EQ(store().failures("%").size(), 0);

    // Keys without a record are ignored. "triage:mail:b" goes while "triage:messages:a" stays, so
    // the keys are matched whole and not as prefixes.
    store().clearFailures({"nothing", "triage:mail:b", "plan"});
    store().clearFailures({});
    EXPECT_EQ(cli("SELECT group_concat(key, ',') FROM (SELECT key FROM failures ORDER BY key);"),
              "triage:bad,triage:messages:a");
}

TEST_F(LocalStoreTest, RecentConversationsCarryTheLabelOfTheirNewestItem)
{
    // Dated 300 but inserted before the message dated 200, so the label must follow the date and
    // not the order of storing.
    StoredItem renamed = message("3", 300, "chat-1");
    renamed.convLabel = "Family & Friends";
    renamed.senderKey = "phone:555";
    // The user's own messages name no one else.
    StoredItem own = message("6", 120, "chat-1");
    own.senderKey = "mail:me@example.org";
    own.fromMe = true;
    StoredItem mail = mailAwaitingBody("m", 250);
    mail.convLabel = "Invoice";
    store().insertItems({message("1", 100, "chat-1"), renamed, message("2", 200, "chat-1"), own,
                         message("4", 250, "chat-0"), mail, message("5", 10, "chat-9")},
                        Date(0));
    // This conversation has the newest date of all, 400, but a source the store does not know.
    cli("INSERT INTO items(source, ext_id, conv_id, conv_label, participants, from_me, automated, at, text)"
        " VALUES ('fax', 'x', 'fax-1', 'Fax', 1, 0, 0, 400, 't');");

    const std::vector<ConversationLabel> labels = store().conversationLabels(Date(50), 10);
    // Conversations come newest first, dated by their latest item. "chat-9" is missing because its
    // only item, at 10, lies before the date asked for. The mail has no sender, so its list is
    // empty.
    EXPECT_EQ(labels, (std::vector<ConversationLabel>{
                          {SourceKind::messages, "chat-1", "Family & Friends", Date(300), {"phone:123456789", "phone:555"}},
                          {SourceKind::messages, "chat-0", "Family", Date(250), {"phone:123456789"}},
                          {SourceKind::mail, "mail:7", "Invoice", Date(250), {}}}));
    // The limit of 2 picks the unknown source at 400 and "chat-1" at 300. The first is then
    // dropped, leaving one, so a caller may get fewer than the limit although more conversations
    // exist.
    EXPECT_EQ(store().conversationLabels(Date(50), 2).size(), 1u); // the unknown source still takes a place
}

TEST_F(LocalStoreTest, WritesOfOneTransactionLandTogetherOrNotAtAll)
{
    store().insertItems({message("1", 10), message("2", 20), message("3", 30), message("4", 40)}, Date(1000));
    const QUuid task = QUuid::fromString(QStringLiteral("0c7d6a1e-5b7e-4c55-9d5e-2f7f0f6b9a11"));
    auto marksWithLink = [&](const std::vector<qint64>& ids) {
        // The ids and the task are captured by value because the store may run the function after
        // this call has returned.
        auto pending = store().write([ids, task](LocalStore::Writes& writes) {
            writes.transaction([&] {
                writes.linkTask(task, SourceKind::messages, "chat-1");
                // A transaction of its own alone; inside this one, a part of it.
                writes.setOutcome(ids, TriageOutcome::applied);
            });
        });
        // Waiting makes the outcome visible to the SQL that follows. It does not report a failure
        // by itself; take() is what throws it.
        pending.done.waitForFinished();
        return pending;
    };

    // A failure at the third id undoes the first two and the link.
    cli("CREATE TRIGGER third BEFORE UPDATE OF triage ON items WHEN OLD.id = 3 BEGIN SELECT RAISE(ABORT, 'no'); END;");
    EXPECT_THROW(marksWithLink({1, 2, 3, 4}).take(), DBError);
    EXPECT_EQ(cli("SELECT count(*) FROM items WHERE triage IS NOT NULL;"), "0");
    EXPECT_EQ(cli("SELECT count(*) FROM task_links;"), "0");
    cli("DROP TRIGGER third;");

    // Leaves row 3 out, so one untriaged row remains for the last check.
    marksWithLink({1, 2, 4}).take();
    EXPECT_EQ(cli("SELECT group_concat(ext_id || ':' || ifnull(triage, '-'), ' ') FROM items ORDER BY id;"),
              "1:applied 2:applied 3:- 4:applied");
    EXPECT_EQ(cli("SELECT count(*) FROM task_links;"), "1");
    // The store goes on working after the transaction.
    store().setOutcome({3}, TriageOutcome::dropped);
    EXPECT_EQ(cli("SELECT triage FROM items WHERE id = 3;"), "dropped");
}

TEST_F(LocalStoreTest, AnOpenTransactionLandsWithItsLastWritesOrNotAtAll)
{
    store().insertItems({message("1", 10), message("2", 20), message("3", 30), message("4", 40)}, Date(1000));
    const QUuid task = QUuid::fromString(QStringLiteral("0c7d6a1e-5b7e-4c55-9d5e-2f7f0f6b9a11"));
    auto opened = [&](const std::vector<qint64>& ids) {
        // Runs the writes but commits nothing. take() then hands over the open transaction, whose
        // owner either commits it or drops it.
        auto pending = store().writeLeftOpen([ids](LocalStore::Writes& writes) {
            writes.setOutcome(ids, TriageOutcome::applied);
        });
        pending.done.waitForFinished();
        return pending;
    };
    // The commit is a queued write too: wait for it, then take() to have a failure thrown here.
    auto landed = [](LocalStore::Pending<void> pending) {
        pending.done.waitForFinished();
        pending.take();
    };
    const QString outcomes = "SELECT group_concat(ext_id || ':' || ifnull(triage, '-'), ' ') FROM items ORDER BY id;";

    // Dropped uncommitted: nothing stays, and the next write is not taken into it.
    { auto open = opened({1, 2}).take(); }
    // The dropped transaction must be over by now. Were it still open, this cursor would be
    // written inside it and the other connection would not see the 4.
    store().setCursor("messages", 4);
    EXPECT_EQ(cli(outcomes), "1:- 2:- 3:- 4:-");
    EXPECT_EQ(cli("SELECT value FROM cursors;"), "4");

    // A failure at the third id undoes the first two.
    cli("CREATE TRIGGER third BEFORE UPDATE OF triage ON items WHEN OLD.id = 3 BEGIN SELECT RAISE(ABORT, 'no'); END;");
    // The failure belongs to the opening writes, so take() throws and there is no open transaction
    // to hold on to.
    EXPECT_THROW(opened({1, 2, 3, 4}).take(), DBError);
    EXPECT_EQ(cli(outcomes), "1:- 2:- 3:- 4:-");
    cli("DROP TRIGGER third;");

    // Open, the marks are not visible to another connection; committed with the last writes, all are.
    LocalStore::OpenTransaction open = opened({1, 2, 4}).take();
    EXPECT_EQ(cli(outcomes), "1:- 2:- 3:- 4:-");
    // The link is written inside the transaction that already holds the marks, so one commit makes
    // both visible.
    landed(open.commitWith([task](LocalStore::Writes& writes) { writes.linkTask(task, SourceKind::messages, "chat-1"); }));
    EXPECT_EQ(cli(outcomes), "1:applied 2:applied 3:- 4:applied");
    EXPECT_EQ(cli("SELECT count(*) FROM task_links;"), "1");

    // A last write that fails undoes the whole transaction.
    cli("CREATE TRIGGER nolinks BEFORE INSERT ON task_links BEGIN SELECT RAISE(ABORT, 'no'); END;");
    // Marking row 3 succeeds and only the closing link is refused, so the unchanged outcomes below
    // prove that the mark was undone with it.
    LocalStore::OpenTransaction again = opened({3}).take();
    EXPECT_THROW(landed(again.commitWith([task](LocalStore::Writes& writes) {
                     writes.linkTask(task, SourceKind::mail, "mail:7");
                 })),
                 DBError);
    EXPECT_EQ(cli(outcomes), "1:applied 2:applied 3:- 4:applied");
    // The store goes on working after the transaction.
    store().setOutcome({3}, TriageOutcome::dropped);
    EXPECT_EQ(cli("SELECT triage FROM items WHERE id = 3;"), "dropped");
}

// Writes handed over without waiting run one after the other in the order asked; one that fails
// stops none after it; those still waiting when the store goes land before it is gone.
TEST_F(LocalStoreTest, WritesLandInTheOrderAskedAndNoneIsLostWhenTheStoreGoes)
{
    // Creates the tables that the triggers below are attached to.
    store();
    // The log is filled in the same transaction as the write that fires the trigger. A write that
    // is rolled back therefore takes its log line with it, and what remains is the order of the
    // committed ones.
    cli("CREATE TABLE log(what TEXT);"
        "CREATE TRIGGER item_added AFTER INSERT ON items BEGIN INSERT INTO log VALUES ('item ' || NEW.ext_id); END;"
        "CREATE TRIGGER cursor_set AFTER INSERT ON cursors BEGIN INSERT INTO log VALUES ('cursor ' || NEW.value); END;"
        "CREATE TRIGGER refused BEFORE INSERT ON items WHEN NEW.ext_id = 'refused' BEGIN SELECT RAISE(ABORT, 'no'); END;");
    std::vector<LocalStore::Pending<int>> pages;
    // Stores an item and moves the cursor in one transaction, so the cursor cannot pass an item
    // that was not stored. Nothing waits here; the result is kept for later.
    auto page = [&](const QString& extID, qint64 cursor) {
        // Captured by value, since the function may still be queued when page() returns and its
        // parameters are gone.
        pages.push_back(store().write([extID, cursor](LocalStore::Writes& writes) {
            return writes.transaction([&] {
                const int stored = writes.insertItems({message(extID, double(cursor))}, Date(0));
                writes.setCursor("messages", cursor);
                return stored;
            });
        }));
    };
    page("1", 1);
    page("2", 2);
    page("refused", 3);
    page("4", 4);
    auto failure = store().write([](LocalStore::Writes& writes) { return writes.recordFailure("triage:x", Date(0)); });

    auto last = store().write([](LocalStore::Writes& writes) { writes.setCursor("mail", 9); });
    // Waiting for the last write is enough, because the writes run one at a time in the order they
    // were asked for.
    last.done.waitForFinished();
    // A read after a write has finished sees it, and every write before it.
    EXPECT_EQ(store().cursor("mail"), 9);
    // The page after the refused one still ran, so the cursor stands at 4 and did not stop at 2.
    EXPECT_EQ(store().cursor("messages"), 4);
    EXPECT_EQ(failure.take().count, 1);

    page("5", 5);
    auto usage = store().write([](LocalStore::Writes& writes) {
        writes.addUsage(UsageRecord{"triage", Date(10), 1, 2, 0, 0, 30});
    });
    // Nobody has waited for page "5" or the usage record. Destroying the store has to finish them
    // first, and their results stay readable afterwards.
    m_store.reset();
    ASSERT_TRUE(pages.back().done.isFinished());
    ASSERT_TRUE(usage.done.isFinished());
    usage.take();

    std::vector<int> stored;
    for (std::size_t i = 0; i < pages.size(); ++i) {
        ASSERT_TRUE(pages[i].done.isFinished()) << i;
        // Index 2 is the refused page, whose error is thrown only when its result is taken. The
        // other four pages stored one item each.
        if (i == 2)
            EXPECT_THROW(pages[i].take(), DBError);
        else
            stored.push_back(pages[i].take());
    }
    EXPECT_EQ(stored, (std::vector<int>{1, 1, 1, 1}));
    // Neither the refused item nor "cursor 3" is logged, since the page failed as a whole. "cursor
    // 2" shows that replacing an existing cursor fires the insert trigger as well.
    EXPECT_EQ(cli("SELECT group_concat(what, ',') FROM log;"),
              "item 1,cursor 1,item 2,cursor 2,item 4,cursor 4,cursor 9,item 5,cursor 5");
    EXPECT_EQ(cli("SELECT count(*), sum(cost_micros) FROM usage;"), "1|30");
}

TEST_F(LocalStoreTest, AStoreInMemoryWritesAtOnce)
{
    // Every SQLite connection to ":memory:" gets a database of its own, so SQL from outside could
    // not see this one. All checks go through the store that wrote the data.
    LocalStore memory(":memory:");
    auto written = memory.write([](LocalStore::Writes& writes) {
        return writes.insertItems({message("1", 10), message("1", 10)}, Date(0));
    });
    // Checked without waiting first: for a store in memory the write is finished by the time
    // write() returns.
    ASSERT_TRUE(written.done.isFinished());
    EXPECT_EQ(written.take(), 1);
    memory.setCursor("messages", 1);
    EXPECT_EQ(memory.cursor("messages"), 1);
    EXPECT_EQ(extIDs(memory.pendingForTriage(10, std::nullopt)), std::vector<QString>{"1"});
}

TEST_F(LocalStoreTest, AFailedOutcomeWritesNoneOfItsList)
{
    store().insertItems({message("1", 10), message("2", 20), message("3", 30), message("4", 40)}, Date(1000));
    cli("CREATE TRIGGER third BEFORE UPDATE OF triage ON items WHEN OLD.id = 3 BEGIN SELECT RAISE(ABORT, 'no'); END;");
    // Rows 1 and 2 are updated before row 3 fails. setOutcome therefore needs a transaction of its
    // own, even when no caller opened one.
    EXPECT_THROW(store().setOutcome({1, 2, 3, 4}, TriageOutcome::filtered), DBError);
    EXPECT_EQ(cli("SELECT count(*) FROM items WHERE triage IS NOT NULL;"), "0");
    cli("DROP TRIGGER third;");
    store().setOutcome({1, 2, 3, 4}, TriageOutcome::filtered);
    EXPECT_EQ(cli("SELECT count(*) FROM items WHERE triage = 'filtered';"), "4");
}

TEST_F(LocalStoreTest, BodiesFilledTogetherLandTogetherOrNotAtAll)
{
    store().insertItems({mailAwaitingBody("1", 1), mailAwaitingBody("2", 2), mailAwaitingBody("3", 3)}, Date(0));
    // Row 3 gets an outcome beforehand, so filling it later must leave it alone without failing
    // the rest of the list.
    store().setOutcome({3}, TriageOutcome::dropped);
    cli("CREATE TRIGGER second BEFORE UPDATE OF text ON items WHEN OLD.id = 2 BEGIN SELECT RAISE(ABORT, 'no'); END;");
    // Each entry holds the row id, the text and the automated flag. Row 1 is filled before row 2
    // is refused, and must be waiting for its body again afterwards.
    EXPECT_THROW(store().fillBodies({{1, "S\nOne", false}, {2, "S\nTwo", true}}), DBError);
    EXPECT_EQ(cli("SELECT count(*) FROM items WHERE awaiting_body = 0;"), "0");
    cli("DROP TRIGGER second;");
    store().fillBodies({{1, "S\nOne", false}, {2, "S\nTwo", true}, {3, "S\nThree", false}});
    // Rows 1 and 2 carry the new texts and flags and no longer wait. Row 3 keeps its subject and
    // both of its flags.
    EXPECT_EQ(cli("SELECT group_concat(id || '=' || text || '/' || automated || '/' || awaiting_body, ',') FROM items;"),
              "1=S\nOne/0/0,2=S\nTwo/1/0,3=Subject only/1/1");
}

TEST_F(LocalStoreTest, TheBacklogIsReadInPagesThatGoOnAfterTheLastItemGiven)
{
    // Two items share each time: a page may end between them.
    store().insertItems({message("a", 20), message("b", 10), message("c", 20), message("d", 10), message("e", 30),
                         message("f", 5)},
                        Date(0));
    store().setOutcome({5}, TriageOutcome::applied);
    std::vector<QString> seen;
    std::optional<LocalStore::PendingPosition> after;
    // The bound makes a position that does not advance fail the comparison below instead of
    // looping for ever.
    for (int page = 0; page < 10; ++page) {
        const std::vector<StoredRecord> records = store().pendingForTriage(2, std::nullopt, after);
        if (records.empty())
            break;
        for (const QString& id : extIDs(records))
            seen.push_back(id);
        // The date alone would not do. The first page is "f" and "b", ending at (10, id 2); "d"
        // has the same date and id 4, so only the pair continues with it, without repeating "b" or
        // skipping "d".
        after = LocalStore::PendingPosition{records.back().item.at, records.back().id};
    }
    // Row 5, "e", has an outcome and is absent. Reading in pages of 2 gives the same order as one
    // large read.
    EXPECT_EQ(seen, (std::vector<QString>{"f", "b", "d", "a", "c"}));
    EXPECT_EQ(seen, extIDs(store().pendingForTriage(10, std::nullopt)));
}

// The queries of every engine run that would otherwise read the whole table (or all of one source), as
// they are written.
struct IndexedQueryRow {
    // Becomes the last part of the test's name, so it has to be unique and may hold only letters
    // and digits.
    const char* name;
    const char* sql;
    const char* index;
};

// GoogleTest finds this by argument type and prints the name in messages about a failing case,
// instead of the raw bytes of the struct.
void PrintTo(const IndexedQueryRow& row, std::ostream* os)
{
    *os << row.name;
}

class IndexedQueries : public LocalStoreTest, public ::testing::WithParamInterface<IndexedQueryRow> {};

// The parameters of the queries are written out as literals, so the planner sees the same
// conditions. NULL stands where no cut-off is given, and (5.0, 7) is a page position of date and
// id. When a query of the store changes, its row here has to change with it, or the plan checked
// is no longer the one used.
INSTANTIATE_TEST_SUITE_P(
    Rows, IndexedQueries,
    ::testing::Values(
        IndexedQueryRow{"Backlog",
                        "SELECT * FROM items WHERE triage IS NULL\n"
                        "AND (NULL IS NULL OR awaiting_body = 0 OR ingested_at IS NULL OR ingested_at <= NULL)\n"
                        "ORDER BY at, id LIMIT 1000",
                        "items_untriaged"},
        IndexedQueryRow{"BacklogPage",
                        "SELECT * FROM items WHERE triage IS NULL AND (at, id) > (5.0, 7)\n"
                        "AND (NULL IS NULL OR awaiting_body = 0 OR ingested_at IS NULL OR ingested_at <= NULL)\n"
                        "ORDER BY at, id LIMIT 1000",
                        "items_untriaged"},
        IndexedQueryRow{"Purge", "UPDATE items SET text = '' WHERE triage IS NOT NULL AND at < 50.0 AND text <> ''",
                        "items_unpurged"},
        IndexedQueryRow{"AwaitingBodies",
                        "SELECT * FROM items WHERE triage IS NULL AND source = 'mail' AND awaiting_body = 1 "
                        "AND ingested_at >= 5.0\nORDER BY ingested_at, id LIMIT 2000",
                        "items_awaiting"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_P(IndexedQueries, AnEarlierFileGainsTheIndexesKeepsItsItemsAndReadsNoMore)
{
    store().insertItems({message("1", 10), message("2", 20)}, Date(0));
    m_store.reset();
    const QString indexes = "SELECT group_concat(name, ',') FROM (SELECT name FROM sqlite_master "
                            "WHERE type = 'index' AND name IN ('items_untriaged', 'items_unpurged', 'items_awaiting') "
                            "ORDER BY name);";
    // Turns the file into one from before the indexes existed; the store is closed at this point
    // and adds them again when it opens.
    cli("DROP INDEX items_untriaged; DROP INDEX items_unpurged; DROP INDEX items_awaiting;");
    EXPECT_EQ(cli(indexes), "");

    store();
    EXPECT_EQ(cli(indexes), "items_awaiting,items_unpurged,items_untriaged");
    EXPECT_EQ(cli("SELECT group_concat(ext_id, ',') FROM items ORDER BY id;"), "1,2");
    // Read through its index, which holds only the rows it wants, in the order it wants them.
    const QString plan = cli(QStringLiteral("EXPLAIN QUERY PLAN ") + GetParam().sql + ";");
    // SQLite names the index it picks in the plan, so a scan of the whole table or the use of
    // another index fails here.
    EXPECT_TRUE(plan.contains(QStringLiteral("USING INDEX ") + GetParam().index)) << plan.toStdString();
    // A temporary B-tree in the plan means that SQLite sorts the rows itself. Its absence shows
    // that the index already delivers them in the order asked for, so a LIMIT can stop early.
    EXPECT_FALSE(plan.contains("TEMP B-TREE")) << plan.toStdString();
}
