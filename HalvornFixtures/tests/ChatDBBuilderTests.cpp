/*
 * Checks the databases ChatDBBuilder writes from two sides: MessagesReader reads them back as
 * messages, and the sqlite helper runs SQL against the file for exact rows and schema. ChatDBTest
 * gives each test fresh temporary folders, and the parameterised suites LeftOutColumns and WalTail
 * build on it. A test fills a builder, calls write() and then inspects the result. Where rows must
 * stay in the write-ahead log, the fixture that write() returns has to be held, because releasing
 * it folds the log into the main file.
 */
#include "HalvornFixtures/ChatDBBuilder.h"

#include "FixtureTesting.h"

#include <HalvornReaders/MessagesReader.h>

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace Halvorn;
using FixtureTesting::sqlite;
using FixtureTesting::thrownBy;
using Platform::Date;

namespace {

Date sinceReference(double seconds)
{
    return Date::fromReferenceSeconds(seconds);
}

// The queries go to chat.db in m_dir, which is where write(folder(), ...) puts the database;
// m_copies keeps copies out of that folder.
class ChatDBTest : public ::testing::Test {
protected:
    QString folder() const { return m_dir.path(); }
    QString dbPath() const { return m_dir.filePath("chat.db"); }
    QString query(const QString& sql) const { return sqlite(dbPath(), sql); }
    MessagesReader reader() const { return MessagesReader{dbPath()}; }

    // A message with every optional part at its plainest.
    static void addText(ChatDBBuilder& builder, qint64 chat, const QString& text, double seconds = 1)
    {
        builder.addMessage(chat, {}, QString("ann@example.org"), text, std::nullopt, false, "iMessage",
                           sinceReference(seconds), 0, 0);
    }

    // The messages in the main database file alone: a copy of it without its write-ahead log.
    QString mainFileOnly(const QString& sql) const
    {
        const QString copy = m_copies.filePath("main-only.db");
        // QFile::copy refuses to replace an existing file, so a copy from an earlier call in the
        // same test has to go first.
        QFile::remove(copy);
        EXPECT_TRUE(QFile::copy(dbPath(), copy));
        // A log beside the copy would be read along with it and hide what the main file lacks.
        EXPECT_FALSE(QFile::exists(copy + "-wal"));
        return sqlite(copy, sql);
    }

    QTemporaryDir m_dir;
    QTemporaryDir m_copies;
};

} // namespace

TEST_F(ChatDBTest, TheMessagesReaderReadsBackChatsSendersTextsAndDates)
{
    ChatDBBuilder builder;
    const qint64 family =
        builder.addChat("iMessage;+;chat1", QString("Family"), {"+4915112345678", "ann@example.org", "+49301234"});
    const qint64 solo = builder.addChat("iMessage;-;ann@example.org", std::nullopt, {"ann@example.org"});
    EXPECT_EQ(family, 1);
    EXPECT_EQ(solo, 2);
    builder.addMessage(family, {}, QString("ann@example.org"), QString("Dinner at 8?"), std::nullopt, false,
                       "iMessage", sinceReference(1.5), 0, 0);
    // Has only archived text, ending in U+FFFC, the object replacement character; the reader
    // returns it without that mark.
    builder.addMessage(solo, {}, std::nullopt, std::nullopt, QString("Archived reply\uFFFC"), true, "SMS",
                       sinceReference(-2.25), 0, 0);
    builder.addMessage(family, {}, QString("+49301234"), QString("Plain wins"), QString("archived loses"), false,
                       "iMessage", sinceReference(3), 0, 0);
    // This message and the next are in the database but not in the expected list: the reader skips
    // the one with associated type 2000 and the one with item type 2.
    builder.addMessage(family, {}, QString("ann@example.org"), QString("Loved \u201cDinner at 8?\u201d"), std::nullopt,
                       false, "iMessage", sinceReference(4), 2000, 0);
    builder.addMessage(family, {}, QString("ann@example.org"), QString("named the conversation"), std::nullopt, false,
                       "iMessage", sinceReference(5), 0, 2);
    // Solo is given first and family as the extra chat, so the join rows are 2 then 1; the reader
    // still returns the message once, under family.
    builder.addMessage(solo, {family}, QString("ann@example.org"), QString("in two chats"), std::nullopt, false,
                       "iMessage", sinceReference(6), 0, 0);
    const std::shared_ptr<ChatDBFixture> fixture = builder.write(folder(), 0);
    EXPECT_EQ(fixture->path(), dbPath());

    const QString familyGUID = "iMessage;+;chat1";
    const std::vector<MessageRow> expected{
        {1, familyGUID, QString("Family"), 3, QString("ann@example.org"), false, "iMessage", sinceReference(1.5),
         "Dinner at 8?"},
        {2, "iMessage;-;ann@example.org", std::nullopt, 1, std::nullopt, true, "SMS", sinceReference(-2.25),
         "Archived reply"},
        {3, familyGUID, QString("Family"), 3, QString("+49301234"), false, "iMessage", sinceReference(3), "Plain wins"},
        {6, familyGUID, QString("Family"), 3, QString("ann@example.org"), false, "iMessage", sinceReference(6),
         "in two chats"},
    };
    EXPECT_EQ(reader().read(0, std::nullopt, 10), expected);

    // Both columns are written when a message has both texts; the joins keep the order given.
    EXPECT_EQ(query("SELECT text, typeof(attributedBody) FROM message WHERE ROWID = 3"), "Plain wins|blob");
    EXPECT_EQ(query("SELECT chat_id FROM chat_message_join WHERE message_id = 6 ORDER BY rowid"), "2\n1");
    EXPECT_EQ(query("SELECT guid, associated_message_type, item_type FROM message WHERE ROWID IN (4, 5)"),
              "message-4|2000|0\nmessage-5|0|2");
}

// Creation order is part of what is checked, since sqlite_master is read by rowid. The exact SQL
// of the message table is checked in LeftOutColumns instead.
TEST_F(ChatDBTest, CreatesOnlyTheFiveTablesAndTheirIndexesInWalMode)
{
    ChatDBBuilder builder;
    // The fixture is dropped at once; WAL mode is recorded in the database file, so a later
    // connection still reports it.
    builder.write(folder(), 0);
    EXPECT_EQ(query("PRAGMA journal_mode"), "wal");
    // AUTOINCREMENT brings sqlite_sequence; the keys and UNIQUE constraints bring their own indexes.
    EXPECT_EQ(query("SELECT type || ' ' || name FROM sqlite_master ORDER BY rowid"),
              "table handle\ntable sqlite_sequence\ntable chat\nindex sqlite_autoindex_chat_1\n"
              "table chat_message_join\nindex sqlite_autoindex_chat_message_join_1\n"
              "table chat_handle_join\nindex sqlite_autoindex_chat_handle_join_1\n"
              "index chat_message_join_idx_message_id_only\nindex chat_handle_join_idx_handle_id\n"
              "table message\nindex message_idx_handle\nindex message_idx_date");
    // Each column reads name:type:notnull:pk, so id:TEXT:1:0 is a NOT NULL text column outside the
    // primary key. The word notnull is quoted because it is an SQL keyword.
    const QString columns = "SELECT group_concat(name || ':' || type || ':' || \"notnull\" || ':' || pk, ' ') "
                            "FROM pragma_table_info('%1')";
    EXPECT_EQ(query(columns.arg("handle")), "ROWID:INTEGER:0:1 id:TEXT:1:0");
    EXPECT_EQ(query(columns.arg("chat")),
              "ROWID:INTEGER:0:1 guid:TEXT:1:0 chat_identifier:TEXT:0:0 display_name:TEXT:0:0");
    // This join table has a two-column primary key, hence positions 1 and 2; chat_handle_join has
    // none, and its automatic index comes from a UNIQUE constraint.
    EXPECT_EQ(query(columns.arg("chat_message_join")), "chat_id:INTEGER:0:1 message_id:INTEGER:0:2");
    EXPECT_EQ(query(columns.arg("chat_handle_join")), "chat_id:INTEGER:0:0 handle_id:INTEGER:0:0");
}

TEST_F(ChatDBTest, HandlesAreSharedByExactTextOnly)
{
    ChatDBBuilder builder;
    const qint64 first = builder.addChat("c1", QString("Two of us"), {"+49 151 1234", "ann@example.org"});
    const qint64 second = builder.addChat("c2", std::nullopt, {"ann@example.org", "Ann@example.org", " ann@example.org"});
    // A sender outside the chat's participants gets a handle, row 5, but no row in
    // chat_handle_join.
    builder.addMessage(second, {}, QString("bob@example.org"), QString("from outside"), std::nullopt, false, "iMessage",
                       sinceReference(1), 0, 0);
    builder.addMessage(first, {}, QString("ann@example.org"), QString("from ann"), std::nullopt, false, "iMessage",
                       sinceReference(2), 0, 0);
    builder.addMessage(first, {}, std::nullopt, QString("no sender"), std::nullopt, false, "iMessage",
                       sinceReference(3), 0, 0);
    EXPECT_EQ(builder.handleRow("Ann@example.org"), 3);
    EXPECT_EQ(builder.handles(),
              QStringList({"+49 151 1234", "ann@example.org", "Ann@example.org", " ann@example.org", "bob@example.org"}));
    builder.write(folder(), 0);

    EXPECT_EQ(query("SELECT ROWID, id FROM handle ORDER BY ROWID"),
              "1|+49 151 1234\n2|ann@example.org\n3|Ann@example.org\n4| ann@example.org\n5|bob@example.org");
    EXPECT_EQ(query("SELECT ROWID, guid, chat_identifier, quote(display_name) FROM chat ORDER BY ROWID"),
              "1|c1|c1|'Two of us'\n2|c2|c2|NULL");
    EXPECT_EQ(query("SELECT chat_id || '-' || handle_id FROM chat_handle_join ORDER BY rowid"), "1-1\n1-2\n2-2\n2-3\n2-4");
    EXPECT_EQ(query("SELECT handle_id FROM message ORDER BY ROWID"), "5\n2\n0");
}

namespace {

struct LeftOutCase {
    // Becomes the suffix of the test's name, so gtest needs it unique and made of letters, digits
    // and underscores.
    const char* name;
    QSet<QString> leftOut;
    // Compared as text with what sqlite_master keeps, so spacing and column order count.
    QString create;
    // Columns the reader's error should name; empty means the read succeeds.
    QStringList readerMissing;
};

class LeftOutColumns : public ChatDBTest, public ::testing::WithParamInterface<LeftOutCase> {};

const QString fullMessageTable =
    "CREATE TABLE message (ROWID INTEGER PRIMARY KEY AUTOINCREMENT, guid TEXT, text TEXT, attributedBody BLOB, "
    "handle_id INTEGER DEFAULT 0, is_from_me INTEGER DEFAULT 0, service TEXT, date INTEGER, "
    "associated_message_type INTEGER DEFAULT 0, item_type INTEGER DEFAULT 0)";

} // namespace

TEST_P(LeftOutColumns, AreGoneFromTheTableAndTheRows)
{
    ChatDBBuilder builder;
    builder.leaveOutMessageColumns = GetParam().leftOut;
    const qint64 chat = builder.addChat("c1", std::nullopt, {"ann@example.org"});
    // The flag and both types differ from their column default of 0, so a value lost on the way
    // would not go unnoticed.
    builder.addMessage(chat, {}, QString("ann@example.org"), QString("hi"), std::nullopt, true, "iMessage",
                       sinceReference(1), 3, 4);
    builder.write(folder(), 0);

    EXPECT_EQ(query("SELECT sql FROM sqlite_master WHERE name = 'message'"), GetParam().create);
    // One second becomes 1000000000 ns, and handle_id is 1 although the message is from me, since
    // a sender was given.
    QJsonObject expected{{"ROWID", 1},    {"guid", "message-1"},      {"text", "hi"},
                         {"attributedBody", QJsonValue::Null},      {"handle_id", 1},
                         {"is_from_me", 1}, {"service", "iMessage"}, {"date", 1000000000},
                         {"associated_message_type", 3},              {"item_type", 4}};
    for (const QString& column : GetParam().leftOut) {
        if (column != "ROWID") // never left out
            expected.remove(column);
    }
    // JSON output names each column, so a column that is absent can be told from one that holds
    // NULL.
    const QJsonArray rows = QJsonDocument::fromJson(query(".mode json\nSELECT * FROM message").toUtf8()).array();
    ASSERT_EQ(rows.size(), 1);
    EXPECT_EQ(rows[0].toObject(), expected);

    const std::optional<ReaderError> error = thrownBy<ReaderError>([&] { reader().read(0, std::nullopt, 10); });
    if (GetParam().readerMissing.isEmpty())
        EXPECT_FALSE(error.has_value());
    else
        EXPECT_EQ(error, ReaderError::formatNotRecognised(GetParam().readerMissing));
}

// In the last case guid is gone too, but the reader's error names only message.date, so guid is
// not among the columns it requires.
INSTANTIATE_TEST_SUITE_P(
    Cases, LeftOutColumns,
    ::testing::Values(
        LeftOutCase{"NothingLeftOut", {}, fullMessageTable, {}},
        LeftOutCase{"UnknownNamesHaveNoEffect", {"subject", "ROWID"}, fullMessageTable, {}},
        LeftOutCase{"AttributedBodyAndItemType",
                    {"attributedBody", "item_type"},
                    "CREATE TABLE message (ROWID INTEGER PRIMARY KEY AUTOINCREMENT, guid TEXT, text TEXT, "
                    "handle_id INTEGER DEFAULT 0, is_from_me INTEGER DEFAULT 0, service TEXT, date INTEGER, "
                    "associated_message_type INTEGER DEFAULT 0)",
                    {"message.attributedBody", "message.item_type"}},
        LeftOutCase{"TextIsWrittenNowhere",
                    {"text"},
                    "CREATE TABLE message (ROWID INTEGER PRIMARY KEY AUTOINCREMENT, guid TEXT, attributedBody BLOB, "
                    "handle_id INTEGER DEFAULT 0, is_from_me INTEGER DEFAULT 0, service TEXT, date INTEGER, "
                    "associated_message_type INTEGER DEFAULT 0, item_type INTEGER DEFAULT 0)",
                    {"message.text"}},
        LeftOutCase{"GuidAndDate",
                    {"guid", "date"},
                    "CREATE TABLE message (ROWID INTEGER PRIMARY KEY AUTOINCREMENT, text TEXT, attributedBody BLOB, "
                    "handle_id INTEGER DEFAULT 0, is_from_me INTEGER DEFAULT 0, service TEXT, "
                    "associated_message_type INTEGER DEFAULT 0, item_type INTEGER DEFAULT 0)",
                    {"message.date"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ChatDBTest, DatesAreNanosecondsSince2001RoundedHalfAwayFromZero)
{
    // 1/1024 s is 976562.5 ns exactly: truncation and rounding half to even would both give 976562.
    const struct {
        // All are exact in binary, so only the two values of 1/1024 s depend on rounding.
        double seconds;
        const char* nanoseconds;
    } cases[] = {
        {1, "1000000000"},          {-1, "-1000000000"},          {0, "0"},
        {1.0 / 1024, "976563"},     {-1.0 / 1024, "-976563"},     {0.25, "250000000"},
        {7.5e8, "750000000000000000"}, {-2.5e9, "-2500000000000000000"},
    };
    ChatDBBuilder builder;
    const qint64 chat = builder.addChat("c1", std::nullopt, {});
    QStringList expected;
    for (const auto& c : cases) {
        addText(builder, chat, "t", c.seconds);
        expected.append(c.nanoseconds);
    }
    builder.write(folder(), 0);
    EXPECT_EQ(query("SELECT date FROM message ORDER BY ROWID"), expected.join('\n'));
}

namespace {

// Messages added, the tail asked for and the state that should follow: 5 messages with a tail of 2
// leave 3 in the main file.
struct WalCase {
    const char* name;
    int messages;
    int walTail;
    int inMainFile;
    bool walEmpty;
    int autoCheckpoint; // on the writer after the write; SQLite's default is 1000
};

class WalTail : public ChatDBTest, public ::testing::WithParamInterface<WalCase> {};

} // namespace

TEST_P(WalTail, LeavesTheLastMessagesInTheLogWhileTheFixtureLives)
{
    const WalCase& c = GetParam();
    ChatDBBuilder builder;
    const qint64 chat = builder.addChat("chat-wal", QString("Team"), {"a@example.org", "b@example.org"});
    for (int i = 1; i <= c.messages; ++i)
        builder.addMessage(chat, {}, QString("a@example.org"), std::nullopt, QString("message %1").arg(i), false,
                           "iMessage", sinceReference(i), 0, 0);
    const std::shared_ptr<ChatDBFixture> fixture = builder.write(folder(), c.walTail);

    // The live database, log included, as the reader sees it through a connection of its own.
    EXPECT_EQ(static_cast<int>(reader().read(0, std::nullopt, 100).size()), c.messages);
    // The four counts come out one per line. Handles and their joins are 2 even when no message
    // has reached the main file, so they are folded in ahead of the tail.
    EXPECT_EQ(mainFileOnly("SELECT count(*) FROM message; SELECT count(*) FROM chat_message_join;"
                           "SELECT count(*) FROM handle; SELECT count(*) FROM chat_handle_join"),
              QString("%1\n%1\n2\n2").arg(c.inMainFile));
    // QFileInfo gives size 0 for a missing file as well, so an absent log counts as empty.
    EXPECT_EQ(QFileInfo(dbPath() + "-wal").size() == 0, c.walEmpty);
    // This setting belongs to a connection, not to the file, so the fixture's own writer must be
    // asked. With 0 SQLite does not checkpoint by itself, which keeps the tail in the log.
    const std::vector<Row> setting = fixture->writer().query("PRAGMA wal_autocheckpoint");
    ASSERT_EQ(setting.size(), 1u);
    EXPECT_EQ(setting[0].integer("wal_autocheckpoint"), c.autoCheckpoint);
}

// A tail below zero counts as none, and one longer than the messages covers all of them. Without
// messages even a tail of 3 leaves an empty log and the default setting.
INSTANTIATE_TEST_SUITE_P(Cases, WalTail,
                         ::testing::Values(WalCase{"NoTail", 5, 0, 5, true, 1000},
                                           WalCase{"NegativeTail", 5, -2, 5, true, 1000},
                                           WalCase{"TwoOfFive", 5, 2, 3, false, 0},
                                           WalCase{"AllOfFive", 5, 5, 0, false, 0},
                                           WalCase{"TailLongerThanTheMessages", 5, 10, 0, false, 0},
                                           WalCase{"NoMessages", 0, 3, 0, true, 1000}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ChatDBTest, ReleasingTheFixtureFoldsTheLogIntoTheMainFile)
{
    ChatDBBuilder builder;
    const qint64 chat = builder.addChat("c1", std::nullopt, {});
    for (int i = 1; i <= 4; ++i)
        addText(builder, chat, QString("message %1").arg(i), i);
    std::shared_ptr<ChatDBFixture> fixture = builder.write(folder(), 3);
    EXPECT_EQ(mainFileOnly("SELECT count(*) FROM message"), "1");
    // Drops the only reference, which closes the writer; SQLite checkpoints the log when the last
    // connection closes.
    fixture.reset();
    EXPECT_EQ(mainFileOnly("SELECT count(*) FROM message"), "4");
}

// write() leaves the builder's contents as they were, and row numbers and guids start from 1 again
// in the second database.
TEST_F(ChatDBTest, TheSameBuilderWritesAgainIntoAnotherFolder)
{
    ChatDBBuilder builder;
    addText(builder, builder.addChat("c1", std::nullopt, {}), "once");
    const QTemporaryDir other;
    const std::shared_ptr<ChatDBFixture> first = builder.write(folder(), 0);
    const std::shared_ptr<ChatDBFixture> second = builder.write(other.path(), 0);
    EXPECT_EQ(sqlite(second->path(), "SELECT ROWID, guid, text FROM message"), "1|message-1|once");
    EXPECT_EQ(query("SELECT ROWID, guid, text FROM message"), "1|message-1|once");
}

TEST_F(ChatDBTest, AMissingFolderCannotBeOpened)
{
    ChatDBBuilder builder;
    // SQLite creates a missing database file but not a missing folder, so opening fails before any
    // statement runs.
    const std::optional<DBError> error =
        thrownBy<DBError>([&] { builder.write(QDir(folder()).filePath("missing"), 0); });
    EXPECT_EQ(error, DBError::cannotOpen());
}

// The numbers are SQLite result codes: 1 is SQLITE_ERROR, here for a table that exists, and 19 is
// SQLITE_CONSTRAINT, here for a repeated guid.
TEST_F(ChatDBTest, AFailingStatementStopsTheWriteAndKeepsWhatWentBefore)
{
    ChatDBBuilder twice;
    addText(twice, twice.addChat("c1", std::nullopt, {}), "first");
    // The returned fixture is released at the end of this statement, so the second write meets a
    // closed, complete database.
    twice.write(folder(), 0);
    // The tables exist already: the first CREATE fails.
    EXPECT_EQ(thrownBy<DBError>([&] { twice.write(folder(), 0); }), DBError::query(1));
    EXPECT_EQ(query("SELECT count(*) FROM message"), "1");

    const QTemporaryDir other;
    ChatDBBuilder repeated;
    repeated.addChat("same", std::nullopt, {"ann@example.org"});
    repeated.addChat("same", std::nullopt, {"bob@example.org"});
    addText(repeated, 1, "never written");
    std::shared_ptr<ChatDBFixture> fixture;
    EXPECT_EQ(thrownBy<DBError>([&] { fixture = repeated.write(other.path(), 0); }), DBError::query(19));
    EXPECT_EQ(fixture, nullptr);
    const QString path = QDir(other.path()).filePath("chat.db");
    // Handles go in first, then chats one by one: both handles and the first chat were stored
    // before the second chat's guid broke the UNIQUE constraint, and no rollback removed them.
    EXPECT_EQ(sqlite(path, "SELECT count(*) FROM handle; SELECT count(*) FROM chat; SELECT count(*) FROM message"),
              "2\n1\n0");
}
