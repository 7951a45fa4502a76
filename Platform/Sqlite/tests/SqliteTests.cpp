/*
 * Tests the SQLite wrapper against real databases. Where storage itself matters, the sqlite3 tool
 * stands on the other side: it reads what the binders wrote, or writes what the column readers
 * then read, so that a mistake shared by both halves of the wrapper cannot hide. Two parameterized
 * suites run tables of cases, one for binding values and one for failures with their exact code
 * and message. The remaining tests cover opening, transactions, resetting and shared in-memory
 * databases.
 */
#include "PlatformSqlite/Connection.h"
#include "TestSupport/Oracle.h"

#include <QFile>
#include <QSet>
#include <QTemporaryDir>
#include <functional>
#include <gtest/gtest.h>
#include <limits>

using Platform::Sqlite::Connection;
using Platform::Sqlite::Error;
using Platform::Sqlite::Statement;
using Platform::Sqlite::Value;

namespace {

// SQLITE_OPEN_CREATE lets a test start from a path where no file exists yet.
constexpr int readWrite = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE;

// What the sqlite3 tool reports for every row of a query, one line a row.
QString oracle(const QString& path, const QString& sql)
{
    const TestSupport::ProcessResult result = TestSupport::sqlite(path, sql);
    // A non-fatal check, so the output is still returned and the caller's own comparison fails
    // with it.
    EXPECT_EQ(result.exitCode, 0) << result.err.constData();
    return QString::fromUtf8(result.out).trimmed();
}

struct BindCase {
    // Becomes the last part of the test's name, so it has to be unique in the table and made of
    // letters and digits.
    const char* name;
    // Binds parameter 1, the single parameter of the INSERT that the test prepares.
    std::function<void(Statement&)> bind;
    const char* stored; // typeof(v) and quote(v), as the sqlite3 tool shows them
};

class Binding : public ::testing::TestWithParam<BindCase> {};

} // namespace

TEST_P(Binding, StoresTheValueInItsStorageClass)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("bind.sqlite"));
    {
        // The inner scope finalizes the statement and closes the connection before the sqlite3
        // tool opens the file.
        Connection db(path, readWrite);
        // The column has no declared type and so no affinity: SQLite stores each value in the
        // class it was bound with instead of converting it.
        db.execute("CREATE TABLE t(v)");
        Statement insert(db, "INSERT INTO t(v) VALUES(?)");
        GetParam().bind(insert);
        // An INSERT gives no row, so its first step completes it and returns false.
        EXPECT_FALSE(insert.step());
    }
    // typeof() tells apart values that look alike, such as NULL, an empty text and an empty blob;
    // quote() shows the exact content, so the blob "ab" reads as X'6162'.
    EXPECT_EQ(oracle(path, QStringLiteral("SELECT typeof(v) || ' ' || quote(v) FROM t;")), QString::fromUtf8(GetParam().stored));
}

// The cases cover each typed binder and each alternative of Value. Null strings and null byte
// arrays are included because they must be stored as empty values, not as NULL.
INSTANTIATE_TEST_SUITE_P(
    Cases, Binding,
    ::testing::Values(
        BindCase{"Null", [](Statement& s) { s.bindNull(1); }, "null NULL"},
        BindCase{"LargestInteger", [](Statement& s) { s.bindInt64(1, std::numeric_limits<qint64>::max()); },
                 "integer 9223372036854775807"},
        BindCase{"NegativeInteger", [](Statement& s) { s.bindInt64(1, -42); }, "integer -42"},
        BindCase{"Real", [](Statement& s) { s.bindDouble(1, 1.5); }, "real 1.5"},
        BindCase{"TextOutsideAscii", [](Statement& s) { s.bindText(1, QStringLiteral("Grüße · “so”")); },
                 "text 'Grüße · “so”'"},
        BindCase{"TextWithQuote", [](Statement& s) { s.bindText(1, QStringLiteral("it's")); }, "text 'it''s'"},
        BindCase{"NullStringIsEmptyText", [](Statement& s) { s.bindText(1, QString()); }, "text ''"},
        BindCase{"Utf8Bytes", [](Statement& s) { s.bindUtf8(1, QByteArrayView("ABC-123")); }, "text 'ABC-123'"},
        BindCase{"NullBytesAreEmptyText", [](Statement& s) { s.bindUtf8(1, QByteArray()); }, "text ''"},
        BindCase{"BlobWithZeroBytes", [](Statement& s) { s.bindBlob(1, QByteArray("\0\x01\xff", 3)); },
                 "blob X'0001FF'"},
        BindCase{"EmptyBlobIsNotNull", [](Statement& s) { s.bindBlob(1, QByteArray()); }, "blob X''"},
        BindCase{"ValueNone", [](Statement& s) { s.bind(1, Value(std::monostate{})); }, "null NULL"},
        BindCase{"ValueInteger", [](Statement& s) { s.bind(1, Value(qint64(7))); }, "integer 7"},
        BindCase{"ValueReal", [](Statement& s) { s.bind(1, Value(0.25)); }, "real 0.25"},
        BindCase{"ValueText", [](Statement& s) { s.bind(1, Value(QStringLiteral("zone"))); }, "text 'zone'"},
        BindCase{"ValueBlob", [](Statement& s) { s.bind(1, Value(QByteArray("ab"))); }, "blob X'6162'"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Columns, ReadRowsTheSqliteToolWrote)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("read.sqlite"));
    oracle(path, QStringLiteral("CREATE TABLE t(i, r, s, b, n);"
                                "INSERT INTO t VALUES(-9007199254740993, 2.75, 'Ünïcode ·', x'00ff10', NULL);"));
    // Opened without write access, as the rows are already in place and the readers need no more.
    Connection db(path, SQLITE_OPEN_READONLY);
    Statement read(db, "SELECT i, r, s, b, n FROM t");
    ASSERT_TRUE(read.step());
    EXPECT_EQ(read.columnType(0), SQLITE_INTEGER);
    // A double cannot hold this integer exactly, so the check would fail if the value passed
    // through floating point on its way.
    EXPECT_EQ(read.columnInt64(0), Q_INT64_C(-9007199254740993));
    EXPECT_EQ(read.columnType(1), SQLITE_FLOAT);
    EXPECT_EQ(read.columnDouble(1), 2.75);
    EXPECT_EQ(read.columnType(2), SQLITE_TEXT);
    EXPECT_EQ(read.columnText(2), QStringLiteral("Ünïcode ·"));
    EXPECT_EQ(read.columnUtf8(2), QByteArrayView("Ünïcode ·"));
    EXPECT_EQ(read.columnType(3), SQLITE_BLOB);
    // The length is given explicitly because the first byte is 0, where a C string would end.
    EXPECT_EQ(read.columnBlob(3), QByteArray("\0\xff\x10", 3));
    EXPECT_FALSE(read.isNull(3));
    EXPECT_TRUE(read.isNull(4));
    // SQLite returns a null pointer and a size of 0 for NULL, which columnText() turns into a null
    // QString rather than an empty one.
    EXPECT_TRUE(read.columnText(4).isNull());
    EXPECT_TRUE(read.columnBlob(4).isEmpty());
    // The table holds one row, so the second step reaches the end.
    EXPECT_FALSE(read.step());
}

TEST(Columns, KindReadersAnswerOnlyForTheirOwnStorageClass)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("kinds.sqlite"));
    // The text holds a NUL character between its two words, and column e holds a blob of no bytes
    // beside the true NULL in column n.
    oracle(path, QStringLiteral("CREATE TABLE t(i, r, s, b, e, n);"
                                "INSERT INTO t VALUES(7, 2.5, 'before' || char(0) || 'after', x'00ff', x'', NULL);"));
    const Connection db = Connection::openReadOnly(path, std::chrono::milliseconds(0));
    Statement read(db, "SELECT i, r, s, b, e, n FROM t");
    ASSERT_TRUE(read.step());
    EXPECT_EQ(read.integerValue(0), 7);
    // The same column answers as a real too: realValue() accepts integers, while integerValue()
    // below does not accept the real 2.5.
    EXPECT_EQ(read.realValue(0), 7.0);
    EXPECT_EQ(read.integerValue(1), std::nullopt);
    EXPECT_EQ(read.realValue(1), 2.5);
    // textValue() reads a C string and so stops at the embedded NUL; "after" is not returned.
    EXPECT_EQ(read.textValue(2), QStringLiteral("before"));
    EXPECT_EQ(read.integerValue(2), std::nullopt);
    EXPECT_EQ(read.blobValue(3), QByteArray("\0\xff", 2));
    // A blob is not offered as text, even though SQLite could convert it.
    EXPECT_EQ(read.textValue(3), std::nullopt);
    const std::optional<QByteArray> empty = read.blobValue(4);
    // An empty blob is a value, so the optional is filled and holds an empty array; the NULL in
    // column 5 gives no value at all.
    ASSERT_TRUE(empty.has_value());
    EXPECT_TRUE(empty->isEmpty());
    EXPECT_EQ(read.textValue(5), std::nullopt);
    EXPECT_EQ(read.integerValue(5), std::nullopt);
    EXPECT_EQ(read.realValue(5), std::nullopt);
    EXPECT_EQ(read.blobValue(5), std::nullopt);
}

TEST(Connections, ReadOnlyOpenFailsAtOnceForWhatIsNoDatabase)
{
    QTemporaryDir dir;
    const QString missing = dir.filePath(QStringLiteral("missing.sqlite"));
    EXPECT_THROW(Connection::openReadOnly(missing, std::chrono::milliseconds(0)), Error);
    // A read-only open must not leave a new, empty database behind in place of the missing one.
    EXPECT_FALSE(QFile::exists(missing));
    const QString text = dir.filePath(QStringLiteral("text.sqlite"));
    QFile file(text);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // The file needs some content, because SQLite takes a file of no bytes for an empty database.
    file.write(QByteArray(4096, 'x'));
    file.close();
    try {
        // SQLite's open call accepts this file; the failure comes from the schema read inside
        // openReadOnly().
        Connection::openReadOnly(text, std::chrono::milliseconds(0));
        FAIL() << "a file of text opened as a database";
    } catch (const Error& error) {
        EXPECT_EQ(error.code(), SQLITE_NOTADB);
    }
}

TEST(Connections, ListColumnsAndRollBackOnlyAnOpenTransaction)
{
    Connection db(QStringLiteral(":memory:"), readWrite);
    // The table's name is a"b, written with its quote doubled. columns() below gets the plain name
    // and has to do the same doubling.
    db.execute("CREATE TABLE \"a\"\"b\"(x, \"y z\")");
    EXPECT_EQ(db.columns(QStringLiteral("a\"b")), (QSet<QString>{QStringLiteral("x"), QStringLiteral("y z")}));
    EXPECT_TRUE(db.columns(QStringLiteral("missing")).isEmpty());

    db.execute("CREATE TABLE t(v)");
    // No transaction is open here, so this call must do nothing; the statements after it show that
    // the connection still works.
    db.rollback();
    db.execute("BEGIN");
    // The temporary statement is finalized at the end of this line, before the rollback.
    Statement(db, "INSERT INTO t VALUES(1), (2)").run();
    EXPECT_EQ(db.changes(), 2);
    // The new table numbers its rows from 1, so the second of the two inserted rows has ID 2.
    EXPECT_EQ(db.lastInsertRowID(), 2);
    EXPECT_TRUE(db.inTransaction());
    db.rollback();
    EXPECT_FALSE(db.inTransaction());
    Statement count(db, "SELECT count(*) FROM t");
    ASSERT_TRUE(count.step());
    // Both inserted rows are gone, while the table remains, because it was created before BEGIN.
    EXPECT_EQ(count.columnInt64(0), 0);
}

TEST(Statements, RunAgainAfterResetWithNothingBound)
{
    Connection db(QStringLiteral(":memory:"), readWrite);
    const QString sql = QStringLiteral("SELECT ?1 || '·'");
    Statement select(db, sql);
    EXPECT_EQ(select.sql(), sql);
    select.bindText(1, QStringLiteral("a"));
    ASSERT_TRUE(select.step());
    EXPECT_EQ(select.columnText(0), QStringLiteral("a·"));
    EXPECT_FALSE(select.step());
    // The parameter is unbound again, so the next run joins NULL with text, which gives NULL
    // instead of the earlier result.
    select.reset();
    ASSERT_TRUE(select.step());
    EXPECT_TRUE(select.isNull(0));
}

TEST(Statements, RunStepsThroughEveryRow)
{
    Connection db(QStringLiteral(":memory:"), readWrite);
    db.execute("CREATE TABLE t(v); CREATE TABLE copy(v); INSERT INTO t VALUES(1), (2), (3)");
    // The binder returns a reference to the temporary statement, which lives until the end of this
    // line, so run() can be chained to it.
    Statement(db, "INSERT INTO copy SELECT v * ? FROM t").bindInt64(1, 10).run();
    Statement sum(db, "SELECT sum(v), count(*) FROM copy");
    ASSERT_TRUE(sum.step());
    // The rows 1, 2 and 3 are copied as 10, 20 and 30, which add up to 60; the count shows that
    // none was added twice.
    EXPECT_EQ(sum.columnInt64(0), 60);
    EXPECT_EQ(sum.columnInt64(1), 3);
}

TEST(Connections, ShareAnInMemoryDatabaseNamedByUri)
{
    // With the memdb VFS, a name that starts with a slash is shared by the connections of one
    // process.
    const QString uri = QStringLiteral("file:/shared-by-uri?vfs=memdb");
    Connection writer(uri, readWrite | SQLITE_OPEN_URI);
    writer.execute("CREATE TABLE t(v); INSERT INTO t VALUES('seen')");
    // The writer stays open here, since a shared memory database disappears with its last
    // connection.
    Connection reader(uri, readWrite | SQLITE_OPEN_URI);
    Statement read(reader, "SELECT v FROM t");
    ASSERT_TRUE(read.step());
    EXPECT_EQ(read.columnText(0), QStringLiteral("seen"));
}

namespace {

struct FailureCase {
    const char* name;
    // Makes the call fail; the folder is an empty one of its own.
    std::function<void(const QString& folder)> fail;
    // The extended code where SQLite has one, so a repeated key and a repeated unique value are
    // told apart.
    int code;
    // Compared in full with both message() and what(), so a change in SQLite's wording shows up
    // here.
    const char* message;
};

class Failures : public ::testing::TestWithParam<FailureCase> {};

// Column k is not declared INTEGER, so it is no alias of the row ID and a repeated key fails with
// the primary key code. The returned connection owns the database; a case that needs it for more
// than one statement has to keep it in a variable.
Connection withTable(const QString& folder)
{
    Connection db(folder + QStringLiteral("/t.sqlite"), readWrite);
    db.execute("CREATE TABLE t(k PRIMARY KEY, u UNIQUE)");
    return db;
}

} // namespace

TEST_P(Failures, CarryTheExtendedCodeAndSqlitesMessage)
{
    QTemporaryDir dir;
    try {
        GetParam().fail(dir.path());
        // Reached when nothing was thrown; without it, a case that succeeds would pass unnoticed.
        FAIL() << "the call should fail";
    } catch (const Error& error) {
        EXPECT_EQ(error.code(), GetParam().code);
        EXPECT_EQ(error.message(), QString::fromUtf8(GetParam().message));
        EXPECT_STREQ(error.what(), GetParam().message);
    }
}

// The cases fail in different calls, namely open, prepare, execute, bind and step, so that each of
// these paths is shown to throw Error.
INSTANTIATE_TEST_SUITE_P(
    Cases, Failures,
    ::testing::Values(
        FailureCase{"OpenInAMissingFolder",
                    [](const QString& folder) { Connection(folder + QStringLiteral("/missing/db.sqlite"), readWrite); },
                    SQLITE_CANTOPEN, "unable to open database file"},
        FailureCase{"FileThatIsNoDatabase",
                    [](const QString& folder) {
                        const QString path = folder + QStringLiteral("/text.sqlite");
                        QFile file(path);
                        // When this fails it leaves just the lambda, and the test then also
                        // reports that the call did not fail.
                        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
                        file.write(QByteArray(4096, 'x'));
                        file.close();
                        // Opening succeeds because SQLite has not read the file yet; the query is
                        // the first to look at its content.
                        Connection(path, readWrite).execute("SELECT count(*) FROM sqlite_master");
                    },
                    SQLITE_NOTADB, "file is not a database"},
        FailureCase{"PrepareBadSql", [](const QString& folder) { Statement(withTable(folder), "SELEC 1"); },
                    SQLITE_ERROR, "near \"SELEC\": syntax error"},
        FailureCase{"ExecuteOnAMissingTable",
                    [](const QString& folder) { withTable(folder).execute("INSERT INTO missing VALUES(1)"); },
                    SQLITE_ERROR, "no such table: missing"},
        FailureCase{"ExecuteRepeatedKey",
                    [](const QString& folder) {
                        // The values of u differ, 1 and 2, so the repeated 1 in k is the one
                        // conflict. The first INSERT succeeds, and execute() fails on the second.
                        withTable(folder).execute("INSERT INTO t VALUES(1, 1); INSERT INTO t VALUES(1, 2)");
                    },
                    SQLITE_CONSTRAINT_PRIMARYKEY, "UNIQUE constraint failed: t.k"},
        FailureCase{"StepRepeatedUniqueValue",
                    [](const QString& folder) {
                        // Declared before the statement, so that the statement is finalized first
                        // and the connection closed after it.
                        Connection db = withTable(folder);
                        Statement insert(db, "INSERT INTO t VALUES(?, 'same')");
                        insert.bindInt64(1, 1).run();
                        // The statement has to be reset before it can be bound again. The keys 1
                        // and 2 differ, so the second run fails on the text 'same' in u.
                        insert.reset();
                        insert.bindInt64(1, 2).run();
                    },
                    SQLITE_CONSTRAINT_UNIQUE, "UNIQUE constraint failed: t.u"},
        FailureCase{"BindPastTheLastParameter",
                    [](const QString& folder) { Statement(withTable(folder), "SELECT ?").bindText(2, QStringLiteral("x")); },
                    SQLITE_RANGE, "column index out of range"},
        FailureCase{"WriteLockHeldByAnotherConnection",
                    [](const QString& folder) {
                        Connection holder = withTable(folder);
                        // BEGIN IMMEDIATE takes the write lock at once instead of at the first
                        // write, and holder keeps it until the lambda ends.
                        holder.execute("BEGIN IMMEDIATE");
                        Connection other(folder + QStringLiteral("/t.sqlite"), readWrite);
                        // With no time to wait, the second connection reports the lock immediately
                        // and the test does not stall.
                        other.setBusyTimeout(std::chrono::milliseconds(0));
                        other.execute("BEGIN IMMEDIATE");
                    },
                    SQLITE_BUSY, "database is locked"}),
    [](const auto& info) { return std::string(info.param.name); });
