/*
 * Checks MessagesReader against real SQLite databases that a short python script builds in a
 * temporary directory, comparing the rows, errors and health values it returns with hand-worked
 * expectations. A test usually fills chat.db through makeChatDB(), may then alter the schema with
 * sql(), and only afterwards asks a new reader for its result. The tables of cases run on classes
 * derived from the same fixture, so they share its directory and helpers. The last test replaces
 * the builder with a python process that stays alive, because closing its connection would change
 * what is being tested.
 */
#include "HalvornReaders/MessagesReader.h"

#include "ReaderTesting.h"

#include <TestSupport/Oracle.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace Halvorn;
using Platform::Date;
using ReaderTesting::now;
using ReaderTesting::SchemaCase;
using ReaderTesting::thrownBy;

namespace {

// Database dates count nanoseconds from 2001-01-01 while Date counts seconds from another origin,
// so this offset joins the two: a stored 1500000000 is expected back as referenceDate + 1.5.
constexpr double referenceDate = Date::referenceDateOffset;

// googletest constructs the fixture anew for each test and each parameter, so every run starts
// with an empty directory of its own and no database until the test makes one.
class MessagesReaderTest : public ::testing::Test {
protected:
    QString dbPath() const { return m_dir.filePath("chat.db"); }
    // Builds a new reader on every call, so two calls within one test share nothing but the file
    // at dbPath().
    MessagesReader reader() const { return MessagesReader{dbPath()}; }

    // Builds chat.db with python's sqlite3 through the fixture helper; `body` sees `db` (a ChatDB).
    void makeChatDB(const QString& body) const
    {
        // The module path has to be extended before the import, or python would not find chatdb.
        // The body is pasted in at the top level, so its statements must start in column one, and
        // it runs between the opening and the closing of `db`.
        const QString script = QStringLiteral("import sys\n"
                                              "sys.path.insert(0, sys.argv[2])\n"
                                              "from chatdb import *\n"
                                              "db = ChatDB(sys.argv[1])\n")
                               + body + QStringLiteral("\ndb.close()\n");
        const TestSupport::ProcessResult result =
            TestSupport::python(script, {dbPath(), QStringLiteral(HALVORN_TEST_DATA_DIR)});
        // ASSERT_EQ returns from the function it stands in, so this helper must return void. The
        // calling test carries on after a failure here; python's error output in the message is
        // then the place to look first.
        ASSERT_EQ(result.exitCode, 0) << result.err.constData();
    }

    void sql(const QString& text) const { ReaderTesting::runSQL(dbPath(), text); }

    // Keeps the order in which read() returned the rows, so comparing vectors checks the sequence
    // as well as the membership. The arguments are ordered differently from read(), which takes
    // `since` before `limit`.
    std::vector<qint64> rowIDs(qint64 after, int limit, std::optional<Date> since = std::nullopt) const
    {
        std::vector<qint64> ids;
        for (const MessageRow& row : reader().read(after, since, limit))
            ids.push_back(row.rowID);
        return ids;
    }

    // Owns the directory and deletes it with everything in it when the fixture is destroyed.
    QTemporaryDir m_dir;
};

} // namespace

TEST_F(MessagesReaderTest, ReadsAMessageWithItsChatSenderAndDate)
{
    makeChatDB("family = db.chat('iMessage;+;chat1', 'Family', ['+4915112345678', 'ann@example.org', '+49301234'])\n"
               "solo = db.chat('iMessage;-;+4915112345678', '', ['+4915112345678'])\n"
               "db.message([family], text='Dinner at 8?', sender='ann@example.org', date=1500000000, rowid=5)\n"
               "db.message([solo], text='On my way', from_me=1, service=None, date=-2500000000, rowid=6)\n");
    // Covers the optional values as well: the empty display name and the absent sender come back
    // as nullopt, but a null service comes back as an empty string. The participant count follows
    // the handles given to the chat, three and one. The second date is before 2001: -2500000000 ns
    // becomes referenceDate - 2.5.
    const std::vector<MessageRow> rows = reader().read(0, std::nullopt, 10);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0], (MessageRow{5, "iMessage;+;chat1", QString("Family"), 3, QString("ann@example.org"), false,
                                   "iMessage", Date(referenceDate + 1.5), "Dinner at 8?"}));
    EXPECT_TRUE(rows[0].isGroup());
    EXPECT_EQ(rows[1], (MessageRow{6, "iMessage;-;+4915112345678", std::nullopt, 1, std::nullopt, true, "",
                                   Date(referenceDate - 2.5), "On my way"}));
    EXPECT_FALSE(rows[1].isGroup());
}

TEST_F(MessagesReaderTest, TheHomeFolderReaderLooksInLibraryMessages)
{
    EXPECT_EQ(MessagesReader::forHome("/home/ann").dbPath, "/home/ann/Library/Messages/chat.db");
}

TEST_F(MessagesReaderTest, PagesAfterTheCursorInRowOrder)
{
    makeChatDB("c = db.chat('chat-a')\n"
               "for i in range(1, 8):\n"
               "    db.message([c], text='message %d' % i, date=i, rowid=i)\n");
    // The cursor is exclusive, so the last ID of one page is the cursor of the next: pages of
    // three over seven rows end at 3, 6 and 7, and reading after 7 gives an empty result.
    EXPECT_EQ(rowIDs(0, 3), (std::vector<qint64>{1, 2, 3}));
    EXPECT_EQ(rowIDs(3, 3), (std::vector<qint64>{4, 5, 6}));
    EXPECT_EQ(rowIDs(6, 3), (std::vector<qint64>{7}));
    EXPECT_TRUE(rowIDs(7, 3).empty());
}

TEST_F(MessagesReaderTest, RowsWithoutTextDoNotShortenAPage)
{
    makeChatDB("c = db.chat('chat-a')\n"
               "db.message([c], text='ten', rowid=10)\n"
               "db.message([c], text='', rowid=11)\n"
               "db.message([c], text='twelve', rowid=12)\n"
               "db.message([c], text='thirteen', rowid=13)\n"
               "db.message([c], text='fourteen', rowid=14)\n");
    // The limit counts returned messages, not rows looked at. Row 11 has an empty text, so row 13
    // takes its place; counting it would give only 10 and 12, and a caller could take the short
    // page for the end.
    EXPECT_EQ(rowIDs(9, 3), (std::vector<qint64>{10, 12, 13}));
}

TEST_F(MessagesReaderTest, ReactionsAndOtherItemsAreLeftOutAndDoNotCount)
{
    makeChatDB("c = db.chat('chat-a')\n"
               "db.message([c], text='question', rowid=1)\n"
               "db.message([c], text='Loved \\u201cquestion\\u201d', associated=2000, rowid=2)\n"
               "db.message([c], text='renamed the group', item_type=2, rowid=3)\n"
               "db.message([c], text='answer', rowid=4)\n");
    // Row 2 is left out for its associated type and row 3 for its item type, although both have
    // text. Neither uses up the limit of two, so row 4 still fits.
    EXPECT_EQ(rowIDs(0, 2), (std::vector<qint64>{1, 4}));
}

TEST_F(MessagesReaderTest, AMessageInSeveralChatsTakesTheLowestChat)
{
    // The lowest chat is the one with the smallest row ID, 4 against 9. Both the order of the list
    // and the alphabetical order of the GUIDs would pick chat-high, so neither can pass by
    // accident. The message in two chats must appear once, and the one in no chat not at all.
    makeChatDB("high = db.chat('chat-high', rowid=9)\n"
               "low = db.chat('chat-low', rowid=4)\n"
               "db.message([high, low], text='shared', rowid=1)\n"
               "db.message([], text='in no chat', rowid=2)\n"
               "db.message([high], text='only high', rowid=3)\n");
    const std::vector<MessageRow> rows = reader().read(0, std::nullopt, 10);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].chatGUID, "chat-low");
    EXPECT_EQ(rows[1].chatGUID, "chat-high");
    EXPECT_EQ(rows[1].rowID, 3);
}

TEST_F(MessagesReaderTest, SinceIsComparedInNanosecondsSince2001)
{
    makeChatDB("c = db.chat('chat-a')\n"
               "db.message([c], text='early', date=1999999999, rowid=1)\n"
               "db.message([c], text='on time', date=2000000000, rowid=2)\n"
               "db.message([c], text='late', date=2000000001, rowid=3)\n");
    // The bound is inclusive: two seconds become 2000000000 ns, which keeps row 2 and drops row 1,
    // one nanosecond earlier. Clamping matters because converting a double outside the range of a
    // 64-bit integer is undefined in C++.
    EXPECT_EQ(rowIDs(0, 10, Date(referenceDate + 2)), (std::vector<qint64>{2, 3}));
    // Dates beyond the 64-bit range of nanoseconds are clamped to it.
    EXPECT_TRUE(rowIDs(0, 10, Date(1e300)).empty());
    EXPECT_EQ(rowIDs(0, 10, Date(-1e300)), (std::vector<qint64>{1, 2, 3}));
}

struct WindowCase {
    const char* name;
    // False drops the index on the date column before reading. The expected rows stay the same,
    // since an index may change how the window is found but not what it holds.
    bool dateIndex;
    qint64 after;
    int limit;
    double sinceSeconds; // after 2001-01-01
    std::vector<qint64> expected;
};

class MessagesWindow : public MessagesReaderTest, public ::testing::WithParamInterface<WindowCase> {};

// Dates out of ROWID order: a recent message before old ones, an old one after recent ones.
TEST_P(MessagesWindow, HoldsEveryRowOfTheWindowAfterTheCursorInRowOrder)
{
    // With a start of 100 seconds the window holds rows 1 (150), 4 (200), 7 (300) and 8 (exactly
    // 100), so old rows lie between recent ones. Row 6 has the latest date of all but is a
    // reaction, so it may not be returned even when it alone falls in the window.
    makeChatDB("c = db.chat('chat-a')\n"
               "for rowid, seconds in [(1, 150), (2, 10), (3, 20), (4, 200), (5, 50), (7, 300), (8, 100)]:\n"
               "    db.message([c], text='m%d' % rowid, date=seconds * 1_000_000_000, rowid=rowid)\n"
               "db.message([c], text='reaction', date=400 * 1_000_000_000, associated=2000, rowid=6)\n");
    if (!GetParam().dateIndex)
        sql("DROP INDEX message_idx_date");
    EXPECT_EQ(rowIDs(GetParam().after, GetParam().limit, Date(referenceDate + GetParam().sinceSeconds)),
              GetParam().expected);
}

// Three cases worth tracing: a start of 50 adds row 5, which lies exactly on the bound; a cursor
// of 5 leaves only 7 and 8 of the window; and a start of 350 matches just the reaction at 400, so
// the result is empty.
INSTANTIATE_TEST_SUITE_P(
    Cases, MessagesWindow,
    ::testing::ValuesIn(std::vector<WindowCase>{
        {"WholeWindow", true, 0, 10, 100, {1, 4, 7, 8}},
        {"WholeWindowWithoutIndex", false, 0, 10, 100, {1, 4, 7, 8}},
        {"AfterTheFirstRecentRow", true, 1, 10, 100, {4, 7, 8}},
        {"AfterTheFirstRecentRowWithoutIndex", false, 1, 10, 100, {4, 7, 8}},
        {"OnePage", true, 0, 2, 100, {1, 4}},
        {"OnePageWithoutIndex", false, 0, 2, 100, {1, 4}},
        {"CursorPastTheWindowStart", true, 5, 10, 100, {7, 8}},
        {"StartsAtAnOldRowInTheMiddle", true, 0, 10, 50, {1, 4, 5, 7, 8}},
        {"OnlyAReactionInTheWindow", true, 0, 10, 350, {}},
        {"OnlyAReactionInTheWindowWithoutIndex", false, 0, 10, 350, {}},
        {"NothingInTheWindow", true, 0, 10, 1000, {}},
        {"EverythingInTheWindow", true, 0, 10, -1, {1, 2, 3, 4, 5, 7, 8}},
        {"CursorAtTheEnd", true, 8, 10, 0, {}},
    }),
    [](const auto& info) { return std::string(info.param.name); });

// The two python expressions are pasted into the script unquoted, so None stores a null and a
// string needs its own python quotes.
struct TextCase {
    const char* name;
    const char* text; // python expression for the text column
    const char* body; // python expression for attributedBody
    std::optional<QString> expected; // absent: the row is skipped
};

class MessageText : public MessagesReaderTest, public ::testing::WithParamInterface<TextCase> {};

TEST_P(MessageText, ComesFromTheTextColumnElseTheAttributedBody)
{
    // Both values go into a single arg() call, which replaces the markers in one pass, so a
    // percent sign inside a value cannot be taken for a marker.
    makeChatDB(QStringLiteral("c = db.chat('chat-a')\n"
                              "db.message([c], text=%1, body=%2, rowid=1)\n"
                              "db.message([c], text='after', rowid=2)\n")
                   .arg(QString::fromUtf8(GetParam().text), QString::fromUtf8(GetParam().body)));
    // With a limit of one, the single row tells the outcome: row 1 if its text could be used,
    // otherwise row 2, which has moved up to fill the page.
    const std::vector<MessageRow> rows = reader().read(0, std::nullopt, 1);
    ASSERT_EQ(rows.size(), 1u);
    if (GetParam().expected) {
        EXPECT_EQ(rows[0].rowID, 1);
        EXPECT_EQ(rows[0].text, *GetParam().expected);
    } else {
        EXPECT_EQ(rows[0].rowID, 2);
    }
}

// Doubled backslashes leave the escapes to python; there \xff takes exactly two digits, whereas
// C++ would read on into "cd". The lengths surround the limits of their encodings: 127 is the
// largest signed byte and 70000 exceeds 16 bits. The multi-byte text has 12 UTF-8 bytes per
// repeat, 240 in all, but only 160 QString units, so a length taken in characters would cut
// wrongly. A body that is cut off, is invalid UTF-8 or is stored as text rather than a blob makes
// the row be skipped, not the read fail.
INSTANTIATE_TEST_SUITE_P(
    Cases, MessageText,
    ::testing::Values(
        TextCase{"PlainText", "'  See you\\n'", "None", QString("See you")},
        TextCase{"ObjectReplacementAndSpacesOnly", "' \\ufffc \\ufffc '", "None", std::nullopt},
        TextCase{"ObjectReplacementAfterText", "'ok \\ufffc'", "None", QString("ok")},
        TextCase{"TextColumnWinsOverBody", "'column'", "typedstream('body')", QString("column")},
        TextCase{"BodyWithOneByteLength", "None", "typedstream('Hello')", QString("Hello")},
        TextCase{"BodyWhenTextIsOnlyAnAttachment", "'\\ufffc'", "typedstream('\\ufffc Look at this ')",
                 QString("Look at this")},
        TextCase{"BodyOf127Bytes", "None", "typedstream('x' * 127)", QString(127, 'x')},
        TextCase{"BodyOf128BytesInOneByte", "None", "typedstream('y' * 128, form='byte')", QString(128, 'y')},
        TextCase{"BodyOf200BytesIn16Bits", "None", "typedstream('z' * 200, form='16')", QString(200, 'z')},
        TextCase{"BodyOf300BytesIn16Bits", "None", "typedstream('w' * 300)", QString(300, 'w')},
        TextCase{"BodyOf200BytesIn32Bits", "None", "typedstream('v' * 200, form='32')", QString(200, 'v')},
        TextCase{"BodyOf70000BytesIn32Bits", "None", "typedstream('u' * 70000)", QString(70000, 'u')},
        TextCase{"BodyWithMultiByteCharacters", "None", "typedstream('Gr\\u00fc\\u00dfe \\U0001F44B' * 20)",
                 QString::fromUtf8("Grüße 👋").repeated(20).trimmed()},
        TextCase{"BodyWithInvalidUtf8", "None", "typedstream('', raw=b'ab\\xffcd')", std::nullopt},
        TextCase{"BodyLongerThanItsBlob", "None", "typedstream('short', raw=b'short')[:70]", std::nullopt},
        TextCase{"BodyInAnotherLayout", "None", "b'bplist00' + b'NSString' + b'+\\x05Hello'", std::nullopt},
        TextCase{"BodyStoredAsText", "None", "'streamtyped NSString +\\x05Hello'", std::nullopt},
        TextCase{"NoTextAndNoBody", "None", "None", std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

class MissingSchema : public MessagesReaderTest, public ::testing::WithParamInterface<SchemaCase> {};

TEST_P(MissingSchema, IsReportedAsFormatNotRecognised)
{
    // The message is readable until the change below is applied, so the error can only come from
    // the altered schema.
    makeChatDB("db.message([db.chat('chat-a')], text='hi', date=nanoseconds(1700000000))");
    sql(QString::fromUtf8(GetParam().change));
    const ReaderError expected = ReaderError::formatNotRecognised(GetParam().missing);
    EXPECT_EQ(thrownBy([&] { reader().read(0, std::nullopt, 10); }), expected);
    EXPECT_EQ(ReaderTesting::schemaCheckError<MessagesReader>(dbPath()), expected);
    // Passing ok as the previous health shows that an unrecognised format replaces it, unlike a
    // statement that fails while running.
    EXPECT_EQ(reader().probeHealth(Date(now), ReaderHealth::ok), ReaderHealth::formatNotRecognised);
}

// SQLite ignores case in column names, so a query for guid would still work after the rename to
// GUID; the check must compare names exactly. A dropped table is reported through each of its
// required columns, so the last case lists them all.
INSTANTIATE_TEST_SUITE_P(
    Cases, MissingSchema,
    ::testing::Values(
        SchemaCase{"MessageWithoutTypeColumns",
                   "ALTER TABLE message DROP COLUMN item_type; ALTER TABLE message DROP COLUMN associated_message_type;",
                   {"message.associated_message_type", "message.item_type"}},
        SchemaCase{"NoChatHandleJoin", "DROP TABLE chat_handle_join;",
                   {"chat_handle_join.chat_id", "chat_handle_join.handle_id"}},
        SchemaCase{"ColumnNamesAreCaseSensitive",
                   "ALTER TABLE chat RENAME COLUMN guid TO GUID; ALTER TABLE handle RENAME COLUMN id TO address;",
                   {"chat.guid", "handle.id"}},
        SchemaCase{"NoTablesAtAll",
                   "DROP TABLE message; DROP TABLE chat; DROP TABLE handle; DROP TABLE chat_message_join;"
                   " DROP TABLE chat_handle_join;",
                   {"message.text", "message.attributedBody", "message.handle_id", "message.is_from_me",
                    "message.service", "message.date", "message.associated_message_type", "message.item_type",
                    "chat.guid", "chat.display_name", "handle.id", "chat_message_join.chat_id",
                    "chat_message_join.message_id", "chat_handle_join.chat_id", "chat_handle_join.handle_id"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(MessagesReaderTest, ALimitBelowOneReadsNothingAndOpensNothing)
{
    // No database is built here, so the file could exist afterwards only if read() had created it.
    // The limit therefore has to be checked before the database is opened.
    EXPECT_TRUE(reader().read(0, std::nullopt, 0).empty());
    EXPECT_TRUE(reader().read(0, std::nullopt, -5).empty());
    EXPECT_FALSE(QFile::exists(dbPath()));
}

struct HealthCase {
    const char* name;
    std::optional<double> newestMessageAge; // days before now; absent: no message at all
    ReaderHealth expected;
};

class Health : public MessagesReaderTest, public ::testing::WithParamInterface<HealthCase> {};

TEST_P(Health, LooksForAMessageOfTheLastTwoWeeks)
{
    // The 40-day-old message is present in every case, so nothingFound means too old rather than
    // an empty table. The 'f' format with no decimals writes whole seconds; the default would
    // round a ten-digit number to six significant digits.
    QString body = QStringLiteral("c = db.chat('chat-a')\n"
                                  "db.message([c], text='old', date=nanoseconds(%1 - 40 * 86400))\n")
                       .arg(now, 0, 'f', 0);
    if (GetParam().newestMessageAge) {
        body += QStringLiteral("db.message([c], text='newest', date=nanoseconds(%1 - %2 * 86400))\n")
                    .arg(now, 0, 'f', 0)
                    .arg(*GetParam().newestMessageAge);
    }
    makeChatDB(body);
    // The previous health is notSetUp, which no case expects, so merely handing it back would
    // fail. Thirteen days lies inside the two weeks and fifteen outside.
    EXPECT_EQ(reader().probeHealth(Date(now), ReaderHealth::notSetUp), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, Health,
                         ::testing::Values(HealthCase{"ThirteenDaysOld", 13, ReaderHealth::ok},
                                           HealthCase{"FifteenDaysOld", 15, ReaderHealth::nothingFound},
                                           HealthCase{"OnlyOldMessages", std::nullopt, ReaderHealth::nothingFound}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(MessagesReaderTest, AReactionAloneIsNothingFound)
{
    // The reaction is dated now, so its age cannot be why it is ignored: the health probe skips
    // reactions just as read() does.
    makeChatDB(QStringLiteral("db.message([db.chat('c')], text='Liked', associated=2001, date=nanoseconds(%1))")
                   .arg(now, 0, 'f', 0));
    EXPECT_EQ(reader().probeHealth(Date(now), ReaderHealth::ok), ReaderHealth::nothingFound);
}

class NoAccess : public MessagesReaderTest, public ::testing::WithParamInterface<ReaderTesting::UnopenableCase> {};

TEST_P(NoAccess, MeansTheDatabaseCannotBeOpened)
{
    GetParam().make(dbPath());
    EXPECT_EQ(thrownBy([&] { reader().read(0, std::nullopt, 10); }), ReaderError::cannotOpen());
    // maxRowID() runs its own path to the database, so it has to report the same error as read().
    EXPECT_EQ(thrownBy([&] { reader().maxRowID(); }), ReaderError::cannotOpen());
    EXPECT_EQ(reader().probeHealth(Date(now), ReaderHealth::ok), ReaderHealth::noAccess);
}

INSTANTIATE_TEST_SUITE_P(Cases, NoAccess, ::testing::ValuesIn(ReaderTesting::unopenableDatabases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(MessagesReaderTest, AFailingStatementKeepsThePreviousHealth)
{
    // The message "table" is a view whose rows fail while they are read (integer overflow).
    makeChatDB("db.message([db.chat('c')], text='hi', date=nanoseconds(1700000000), rowid=1)");
    // The view keeps the column names, so the schema check passes and the failure comes only when
    // a row is evaluated. For a date d of zero or more, d - 9223372036854775807 - 1 - d is the
    // smallest 64-bit integer; its absolute value does not fit, and SQLite's abs() raises an
    // error.
    sql("ALTER TABLE message RENAME TO stored_message;"
        "CREATE VIEW message AS SELECT ROWID, text, attributedBody, handle_id, is_from_me, service,"
        " abs(date - 9223372036854775807 - 1 - date) AS date, associated_message_type, item_type"
        " FROM stored_message;");
    EXPECT_EQ(thrownBy([&] { reader().read(0, std::nullopt, 10); }), ReaderError::query(1));
    // Two different previous values are tried, so a fixed answer could not satisfy both.
    EXPECT_EQ(reader().probeHealth(Date(now), ReaderHealth::nothingFound), ReaderHealth::nothingFound);
    EXPECT_EQ(reader().probeHealth(Date(now), ReaderHealth::ok), ReaderHealth::ok);
}

TEST_F(MessagesReaderTest, MaxRowIDIsTheHighestMessageOfAnyKind)
{
    makeChatDB("");
    // The tables exist but are empty, and the result is nullopt rather than 0.
    EXPECT_EQ(reader().maxRowID(), std::nullopt);
    ASSERT_TRUE(QFile::remove(dbPath()));
    makeChatDB("c = db.chat('c')\n"
               "db.message([c], text='a', rowid=3)\n"
               "db.message([c], text='Liked', associated=2000, rowid=8)\n"
               "db.message([], text='no chat', rowid=5)\n");
    // Row 8 is a reaction that read() would skip, yet it counts here. Row 5 was inserted last, so
    // the result is the highest ID and not the latest insertion.
    EXPECT_EQ(reader().maxRowID(), 8);
    sql("DROP TABLE message;");
    // Without the message table this is a plain query error, whereas read() reports the same state
    // as an unrecognised format.
    EXPECT_EQ(thrownBy([&] { reader().maxRowID(); }), ReaderError::query(1));
}

TEST_F(MessagesReaderTest, ReadsRowsKeptInTheWalFile)
{
    // A writer that keeps its connection open and never checkpoints, as Messages does between
    // checkpoints: the new rows exist only in chat.db-wal.
    const QString script = QStringLiteral(
        "import os, sys\n"
        "sys.path.insert(0, sys.argv[2])\n"
        "from chatdb import *\n"
        "db = ChatDB(sys.argv[1], wal=True)\n"
        "db.db.execute('PRAGMA wal_autocheckpoint=0')\n"
        "c = db.chat('chat-wal', 'Team', ['a@example.org', 'b@example.org'])\n"
        "db.commit()\n"
        "db.db.execute('PRAGMA wal_checkpoint(TRUNCATE)')\n"
        "for i in range(1, 4):\n"
        "    db.message([c], body=typedstream('from the wal %d' % i), sender='a@example.org', rowid=i)\n"
        "db.commit()\n"
        "main = sqlite3.connect('file:' + sys.argv[1] + '?immutable=1', uri=True)\n"
        "print(os.path.getsize(sys.argv[1] + '-wal'), main.execute('SELECT count(*) FROM message').fetchone()[0],"
        " flush=True)\n"
        "sys.stdin.readline()\n"
        "db.close()\n");
    QProcess writer;
    // The process is started directly because the python helper returns only a finished result.
    // The script checkpoints the tables and the chat into the main file, commits three messages to
    // the WAL, prints one line and then waits on its input with the connection open.
    writer.start("/usr/bin/python3", {"-c", script, dbPath(), QStringLiteral(HALVORN_TEST_DATA_DIR)});
    ASSERT_TRUE(writer.waitForStarted());
    // The line is printed after the commit, so its arrival means the rows can be read. One wait
    // may deliver only part of a line, hence the loop.
    while (!writer.canReadLine())
        ASSERT_TRUE(writer.waitForReadyRead(60000)) << writer.readAllStandardError().constData();
    const QList<QByteArray> state = writer.readLine().trimmed().split(' ');
    ASSERT_EQ(state.size(), 2);
    EXPECT_GT(state[0].toLongLong(), 0);   // the WAL holds pages
    // The script counted through an immutable connection, which ignores the WAL, so 0 proves that
    // the rows read below cannot come from the main file.
    EXPECT_EQ(state[1], QByteArray("0"));   // the main file alone holds no message

    // Must happen before the newline is sent: closing the last connection copies the WAL into the
    // main file, and the read would then succeed without looking at the WAL.
    const std::vector<MessageRow> rows = reader().read(0, std::nullopt, 10);
    EXPECT_EQ(reader().maxRowID(), 3);
    // Ends the script's readline(), so that it closes the database and exits. The rows are checked
    // only afterwards, when a failed assertion no longer leaves the writer waiting.
    writer.write("\n");
    writer.closeWriteChannel();
    EXPECT_TRUE(writer.waitForFinished(60000));

    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[2].text, "from the wal 3");
    EXPECT_EQ(rows[2].chatName, "Team");
    EXPECT_EQ(rows[2].participants, 2);
}
