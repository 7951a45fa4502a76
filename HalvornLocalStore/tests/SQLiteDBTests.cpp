/*
 * Runs SQLiteDB against files in a temporary folder and against in-memory databases, and compares
 * what it returns as Row and SQLValue or throws as DBError. Where a file is involved, the sqlite3
 * command line often plays the other side: it writes what SQLiteDB then reads, or reads back what
 * SQLiteDB wrote, so an error shared by its reading and writing cannot cancel out. Expected
 * failures pass through thrownBy and compare by value; the numbers in DBError::query are SQLite's
 * primary result codes. Two table-driven suites cover the typed accessors of Row and the equality
 * of SQLValue.
 */
#include "HalvornLocalStore/SQLiteDB.h"

#include <TestSupport/FileMode.h>
#include <TestSupport/Oracle.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "Thrown.h"

#include <cmath>
#include <functional>
#include <limits>

using namespace Halvorn;

namespace {

// GoogleTest builds a new fixture for each test, so file names may repeat between tests without
// clashing. Locals of a test body are destroyed before the fixture, so connections close before
// QTemporaryDir removes the folder.
class SQLiteDBTest : public ::testing::Test {
protected:
    // Joins the name to the folder and creates nothing, which is why a path below a missing folder
    // stays missing.
    QString path(const QString& name) const { return m_dir.filePath(name); }

    // Runs SQL through the sqlite3 CLI and returns its output, failing the test when the CLI fails.
    QString cli(const QString& database, const QString& sql) const
    {
        // Trimming removes the newline after the last row, so one-row results compare with a bare
        // string; the newlines between rows stay.
        return TestSupport::sqliteOutput(database, sql).trimmed();
    }

    QTemporaryDir m_dir;
};

} // namespace

TEST_F(SQLiteDBTest, OpeningAMissingFileReadOnlyFailsAndReadWriteCreatesIt)
{
    const QString file = path("new.sqlite");
    EXPECT_EQ(thrownBy([&] { SQLiteDB db(file, true); }), DBError::cannotOpen());
    // A failed read-only open must not leave an empty file behind.
    EXPECT_FALSE(QFile::exists(file));

    {
        // The inner scope closes the connection before the command line reads the file.
        SQLiteDB db(file, false);
        db.exec("CREATE TABLE t(x)");
    }
    EXPECT_EQ(cli(file, "SELECT name FROM sqlite_master;"), "t");
}

TEST_F(SQLiteDBTest, AWritableDatabaseIsReadableOnlyByItsOwner)
{
    // The next test shows that a file the command line creates under this umask gets 0644, so 0600
    // here has to come from SQLiteDB.
    const TestSupport::CommonUmask umask;
    const QString file = path("local.sqlite");
    SQLiteDB db(file, false);
    // WAL mode comes before the first table, so the writes that follow create the -wal and -shm
    // files whose modes are checked.
    db.exec("PRAGMA journal_mode=WAL");
    db.exec("CREATE TABLE t(x); INSERT INTO t VALUES ('message text')");
    // The modes are read while the connection is open, because SQLite normally deletes both side
    // files when the last connection closes.
    for (const QString& name : {file, file + "-wal", file + "-shm"})
        EXPECT_EQ(TestSupport::fileMode(name), 0600u) << name.toStdString();
}

TEST_F(SQLiteDBTest, OpeningReadOnlyLeavesTheModeOfSomeoneElsesFile)
{
    const TestSupport::CommonUmask umask;
    const QString file = path("chat.db");
    cli(file, "CREATE TABLE t(x);");
    ASSERT_EQ(TestSupport::fileMode(file), 0644u);
    SQLiteDB db(file, true);
    EXPECT_EQ(TestSupport::fileMode(file), 0644u);
}

TEST_F(SQLiteDBTest, OpeningInAMissingFolderFails)
{
    EXPECT_EQ(thrownBy([&] { SQLiteDB db(path("no/such/folder/db.sqlite"), false); }), DBError::cannotOpen());
}

TEST_F(SQLiteDBTest, AFileThatIsNotADatabaseCannotBeOpenedReadOnly)
{
    const QString file = path("notes.txt");
    QFile out(file);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    // SQLite takes a zero-length file for an empty database, so the file needs content that does
    // not match the database header.
    out.write(QByteArray(4096, 'x'));
    // QFile buffers its writes; closing it puts the bytes on disk before SQLite looks at them.
    out.close();

    EXPECT_EQ(thrownBy([&] { SQLiteDB db(file, true); }), DBError::cannotOpen());

    // Read-write opens lazily; the first statement meets the bad file (SQLITE_NOTADB).
    SQLiteDB db(file, false);
    EXPECT_EQ(thrownBy([&] { db.query("SELECT * FROM sqlite_master"); }), DBError::query(26));
}

TEST_F(SQLiteDBTest, AFolderInPlaceOfTheFileCannotBeOpenedReadOnly)
{
    // Has to succeed for the check to mean anything: a missing file gives cannotOpen as well.
    ASSERT_TRUE(QDir(m_dir.path()).mkdir("chat.db"));
    EXPECT_EQ(thrownBy([&] { SQLiteDB db(path("chat.db"), true); }), DBError::cannotOpen());
}

TEST_F(SQLiteDBTest, AReadOnlyConnectionReadsButCannotWrite)
{
    const QString file = path("ro.sqlite");
    cli(file, "CREATE TABLE t(x); INSERT INTO t VALUES (41);");
    SQLiteDB db(file, true);
    EXPECT_EQ(db.query("SELECT x FROM t").front().integer("x"), 41);
    // 8 is SQLITE_READONLY. The connection opens normally and the write itself is refused.
    EXPECT_EQ(thrownBy([&] { db.query("INSERT INTO t VALUES (1)"); }), DBError::query(8));
}

TEST_F(SQLiteDBTest, EachInMemoryDatabaseStartsEmpty)
{
    SQLiteDB first(":memory:", false);
    first.exec("CREATE TABLE t(x)");
    // Opened while the first connection is still alive, so an empty schema shows that the two
    // share no storage.
    SQLiteDB second(":memory:", false);
    EXPECT_TRUE(second.query("SELECT name FROM sqlite_master").empty());
    // A table that does not exist gives an empty set, not an error.
    EXPECT_EQ(second.columns("t"), QSet<QString>());
}

TEST_F(SQLiteDBTest, ColumnsListsATableWhoseNameNeedsQuoting)
{
    const QString file = path("cols.sqlite");
    // Inside a quoted identifier a doubled quote stands for one, so the table is called we"ird.
    cli(file, "CREATE TABLE \"we\"\"ird\"(a INTEGER, \"b c\" TEXT, ROWID_not INTEGER);");
    SQLiteDB db(file, true);
    // The caller passes the bare name; columns has to do the quoting itself.
    EXPECT_EQ(db.columns("we\"ird"), (QSet<QString>{"a", "b c", "ROWID_not"}));
    EXPECT_EQ(db.columns("items"), QSet<QString>());
    // A name that would end the identifier early if it were pasted in unquoted.
    EXPECT_EQ(db.columns("x\"); DROP TABLE \"we\"\"ird"), QSet<QString>());
    EXPECT_EQ(cli(file, "SELECT count(*) FROM sqlite_master;"), "1");
}

TEST_F(SQLiteDBTest, TheLaterOfTwoColumnsWithOneNameWins)
{
    SQLiteDB db(":memory:", false);
    const std::vector<Row> rows = db.query("SELECT 1 AS x, 'two' AS y, 3 AS x");
    ASSERT_EQ(rows.size(), 1u);
    // Row looks values up by column name, so three result columns become two entries, and the 3
    // read last replaces the 1.
    EXPECT_EQ(rows[0].integer("x"), 3);
    EXPECT_EQ(rows[0].values(), (QHash<QString, SQLValue>{{"x", SQLValue::integer(3)}, {"y", SQLValue::text("two")}}));
}

TEST_F(SQLiteDBTest, ColumnsAreNamedByAliasElseByTheirName)
{
    const QString file = path("names.sqlite");
    cli(file, "CREATE TABLE t(plain, \"Ünï\"); INSERT INTO t VALUES (1, 2);");
    SQLiteDB db(file, true);
    const Row row = db.query("SELECT plain, \"Ünï\", plain AS alias FROM t").front();
    EXPECT_EQ(row.integer("plain"), 1);
    // The same name is asked for as UTF-16, UTF-8 and Latin-1. Lookup has to compare characters,
    // since the bytes differ between the three.
    EXPECT_EQ(row.integer(QStringLiteral("Ünï")), 2);
    EXPECT_EQ(row.integer(u8"Ünï"), 2);
    EXPECT_EQ(row.integer(QLatin1StringView("\xdcn\xef")), 2);
    EXPECT_EQ(row.integer("alias"), 1);
    // Lookup is case-sensitive, although SQL itself would accept PLAIN for this column. An unknown
    // name gives nullopt.
    EXPECT_EQ(row.integer("PLAIN"), std::nullopt);
}

TEST_F(SQLiteDBTest, AStatementThatIsEmptyFailsWithCodeZero)
{
    SQLiteDB db(":memory:", false);
    // SQLite accepts blank or comment-only text without an error but produces no statement, hence
    // code 0 (SQLITE_OK). The misspelt keyword below is a real syntax error and gives 1
    // (SQLITE_ERROR).
    EXPECT_EQ(thrownBy([&] { db.query(""); }), DBError::query(0));
    EXPECT_EQ(thrownBy([&] { db.query("  -- nothing here\n  "); }), DBError::query(0));
    EXPECT_EQ(thrownBy([&] { db.query("SELEC 1"); }), DBError::query(1));
}

TEST_F(SQLiteDBTest, OnlyTheFirstOfTwoStatementsRuns)
{
    const QString file = path("two.sqlite");
    cli(file, "CREATE TABLE t(x);");
    {
        SQLiteDB db(file, false);
        // The text after the first statement is dropped without an error, so scripts belong in
        // exec, which runs them all.
        EXPECT_TRUE(db.query("INSERT INTO t VALUES (1); INSERT INTO t VALUES (2)").empty());
    }
    EXPECT_EQ(cli(file, "SELECT group_concat(x) FROM t;"), "1");
}

TEST_F(SQLiteDBTest, MoreArgumentsThanParametersFailWithCode25AndRunNothing)
{
    const QString file = path("bind.sqlite");
    cli(file, "CREATE TABLE t(a, b);");
    {
        SQLiteDB db(file, false);
        // 25 is SQLITE_RANGE: there is no third parameter to bind. The error has to come before
        // the statement is stepped.
        EXPECT_EQ(thrownBy([&] {
                      db.query("INSERT INTO t VALUES (?, ?)",
                               {SQLValue::integer(1), SQLValue::integer(2), SQLValue::integer(3)});
                  }),
                  DBError::query(25));
        // Parameters without an argument stay NULL.
        db.query("INSERT INTO t VALUES (?, ?)", {SQLValue::integer(7)});
    }
    // The single output line also shows that the rejected insert stored nothing; its row would
    // have come first, as 1|integer.
    EXPECT_EQ(cli(file, "SELECT a, typeof(b) FROM t;"), "7|null");
}

TEST_F(SQLiteDBTest, BoundValuesAreStoredWithTheirStorageClass)
{
    const QString file = path("values.sqlite");
    cli(file, "CREATE TABLE t(k, v);");
    {
        SQLiteDB db(file, false);
        // The table's columns have no declared type, so SQLite converts nothing and typeof reports
        // what was bound. The explicit lengths keep the bytes after an embedded zero: "before",
        // the zero and "after" make 6 + 1 + 5 = 12.
        const std::vector<std::pair<QString, SQLValue>> values{
            {"int", SQLValue::integer(std::numeric_limits<qint64>::min())},
            {"real", SQLValue::real(0.1)},
            {"text", SQLValue::text(QString::fromUtf8("Grüße 👋"))},
            {"nul", SQLValue::text(QString::fromUtf8("before\0after", 12))},
            {"blob", SQLValue::blob(QByteArray("\x00\xff\x10", 3))},
            {"empty", SQLValue::blob(QByteArray())},
            {"null", SQLValue::null()}};
        for (const auto& [key, v] : values)
            db.query("INSERT INTO t VALUES (?, ?)", {SQLValue::text(key), v});
    }
    // quote() ends a text at its first zero byte, so the 12-character value prints as 'before'.
    // typeof keeps the empty blob apart from NULL.
    EXPECT_EQ(cli(file, "SELECT k || ':' || typeof(v) || ':' || quote(v) FROM t ORDER BY rowid;"),
              QString::fromUtf8("int:integer:-9223372036854775808\n"
                                "real:real:0.1\n"
                                "text:text:'Grüße 👋'\n"
                                "nul:text:'before'\n"
                                "blob:blob:X'00FF10'\n"
                                "empty:blob:X''\n"
                                "null:null:NULL"));
}

TEST_F(SQLiteDBTest, StoredValuesReadBackWithTheirKind)
{
    const QString file = path("read.sqlite");
    // Written by the CLI, including a text with an invalid UTF-8 byte and an empty blob.
    cli(file, "CREATE TABLE t(k, v);"
              "INSERT INTO t VALUES ('int', 9223372036854775807), ('real', -2.5), ('text', 'zwölf'),"
              " ('bad', CAST(x'61ff62' AS TEXT)), ('blob', x'000102'), ('empty', x''), ('null', NULL);");
    SQLiteDB db(file, true);
    const std::vector<Row> rows = db.query("SELECT k, v FROM t ORDER BY rowid");
    // The loop below indexes expected by row number, so a different row count has to stop the test
    // here.
    ASSERT_EQ(rows.size(), 7u);
    const std::vector<SQLValue> expected{SQLValue::integer(std::numeric_limits<qint64>::max()),
                                         SQLValue::real(-2.5),
                                         SQLValue::text(QString::fromUtf8("zwölf")),
                                         SQLValue::text(QString::fromUtf16(u"a\uFFFDb")),
                                         SQLValue::blob(QByteArray("\x00\x01\x02", 3)),
                                         SQLValue::blob(QByteArray()),
                                         SQLValue::null()};
    for (std::size_t i = 0; i < rows.size(); ++i) {
        // The optional says whether the column exists. A NULL column is present and holds a null
        // SQLValue, so the last row passes this check too.
        ASSERT_TRUE(rows[i].value("v"));
        EXPECT_EQ(*rows[i].value("v"), expected[i]) << rows[i].text("k")->toStdString();
    }
    // SQLite returns a null pointer for a zero-length blob, so the kind has to come from the
    // column's type and not from the pointer.
    EXPECT_EQ(rows[5].value("v")->kind(), SQLValue::Kind::blob);
}

// Which accessors answer for which kind of value.
struct AccessorCase {
    // Becomes the test name's suffix, so it has to be unique in the table and free of spaces and
    // punctuation.
    const char* name;
    const char* column;
    // In this and the next three fields, nullopt means that the accessor must give no answer.
    std::optional<qint64> integer;
    std::optional<double> real;
    std::optional<QString> text;
    std::optional<QByteArray> blob;
};

class RowAccessors : public ::testing::TestWithParam<AccessorCase> {};

TEST_P(RowAccessors, AnswerOnlyForTheirOwnKind)
{
    SQLiteDB db(":memory:", false);
    // All cases read this one row. The digits column holds the text '7', which must not be parsed
    // into a number.
    const Row row = db.query("SELECT 7 AS i, 2.5 AS r, 'hi' AS t, x'0102' AS b, NULL AS n, '7' AS digits").front();
    const AccessorCase& c = GetParam();
    EXPECT_EQ(row.integer(c.column), c.integer);
    EXPECT_EQ(row.real(c.column), c.real);
    EXPECT_EQ(row.text(c.column), c.text);
    EXPECT_EQ(row.blob(c.column), c.blob);
}

// Widening goes one way: real answers 7.0 for the integer 7, but integer gives nothing for 2.5.
// NULL and a missing column look alike through these accessors; value tells them apart.
INSTANTIATE_TEST_SUITE_P(
    Cases, RowAccessors,
    ::testing::Values(AccessorCase{"Integer", "i", 7, 7.0, std::nullopt, std::nullopt},
                      AccessorCase{"Real", "r", std::nullopt, 2.5, std::nullopt, std::nullopt},
                      AccessorCase{"Text", "t", std::nullopt, std::nullopt, QString("hi"), std::nullopt},
                      AccessorCase{"TextOfDigits", "digits", std::nullopt, std::nullopt, QString("7"), std::nullopt},
                      AccessorCase{"Blob", "b", std::nullopt, std::nullopt, std::nullopt, QByteArray("\x01\x02")},
                      AccessorCase{"Null", "n", std::nullopt, std::nullopt, std::nullopt, std::nullopt},
                      AccessorCase{"Missing", "nope", std::nullopt, std::nullopt, std::nullopt, std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SQLiteDBTest, AUniqueViolationFailsWithCode19)
{
    SQLiteDB db(":memory:", false);
    db.exec("CREATE TABLE t(x UNIQUE)");
    db.query("INSERT INTO t VALUES (?)", {SQLValue::text("a")});
    // 19 is the primary code SQLITE_CONSTRAINT. The extended code for a unique violation is 2067,
    // whose low byte is 19.
    EXPECT_EQ(thrownBy([&] { db.query("INSERT INTO t VALUES (?)", {SQLValue::text("a")}); }), DBError::query(19));
}

TEST_F(SQLiteDBTest, AStepThatFailsMidwayDropsTheRowsAlreadyRead)
{
    SQLiteDB db(":memory:", false);
    db.exec("CREATE TABLE t(x); INSERT INTO t VALUES (1), (2), (3);");
    // The subtraction yields the smallest 64-bit integer, whose absolute value does not fit, so
    // abs raises an error. CASE reaches it for x = 3 only; the caller still gets the exception,
    // not the values 1 and 2.
    EXPECT_EQ(thrownBy([&] {
                  db.query("SELECT CASE WHEN x = 3 THEN abs(-9223372036854775807 - 1) ELSE x END AS v FROM t "
                           "ORDER BY x");
              }),
              DBError::query(1));
    // The connection is still usable: nothing was left unfinalized.
    EXPECT_EQ(db.query("SELECT count(*) AS n FROM t").front().integer("n"), 3);
}

TEST_F(SQLiteDBTest, AScriptStopsAtItsFirstFailureAndKeepsWhatRanBefore)
{
    const QString file = path("script.sqlite");
    {
        SQLiteDB db(file, false);
        // The script is not wrapped in a transaction, so table a is already committed when the
        // insert fails, and the last statement is not reached.
        EXPECT_EQ(thrownBy([&] { db.exec("CREATE TABLE a(x); INSERT INTO missing VALUES (1); CREATE TABLE b(x);"); }),
                  DBError::query(1));
    }
    EXPECT_EQ(cli(file, "SELECT group_concat(name) FROM sqlite_master;"), "a");
}

TEST_F(SQLiteDBTest, AStatementWithoutResultColumnsGivesNoRows)
{
    SQLiteDB db(":memory:", false);
    db.exec("CREATE TABLE t(x)");
    // An empty result is not an error, so callers must test for it before using front().
    EXPECT_TRUE(db.query("INSERT INTO t VALUES (1)").empty());
    EXPECT_TRUE(db.query("SELECT x FROM t WHERE x > 5").empty());
}

struct EqualityCase {
    const char* name;
    SQLValue a;
    SQLValue b;
    bool equal;
};

class SQLValueEquality : public ::testing::TestWithParam<EqualityCase> {};

TEST_P(SQLValueEquality, NeedsTheSameKindAndPayload)
{
    EXPECT_EQ(GetParam().a == GetParam().b, GetParam().equal);
}

// Equality is stricter than SQL's, where 1 = 1.0 holds: the kinds have to match first. Reals
// compare as doubles, so NaN differs from itself, and a default-constructed SQLValue equals null.
INSTANTIATE_TEST_SUITE_P(
    Cases, SQLValueEquality,
    ::testing::Values(
        EqualityCase{"IntegerAndRealOfOneNumber", SQLValue::integer(1), SQLValue::real(1.0), false},
        EqualityCase{"SameIntegers", SQLValue::integer(-4), SQLValue::integer(-4), true},
        EqualityCase{"NaNIsNotItself", SQLValue::real(std::nan("")), SQLValue::real(std::nan("")), false},
        EqualityCase{"SameTexts", SQLValue::text("a"), SQLValue::text("a"), true},
        EqualityCase{"TextAndBlobOfOneByte", SQLValue::text("a"), SQLValue::blob("a"), false},
        EqualityCase{"EmptyBlobIsNotNull", SQLValue::blob(QByteArray()), SQLValue::null(), false},
        EqualityCase{"NullIsNull", SQLValue::null(), SQLValue(), true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(DBErrorEquality, ComparesQueryCodesAndKinds)
{
    EXPECT_EQ(DBError::query(19), DBError::query(19));
    EXPECT_NE(DBError::query(19), DBError::query(5));
    // Code 0 is a real query error, that of an empty statement, so the kind has to count in the
    // comparison as well as the code.
    EXPECT_NE(DBError::query(0), DBError::cannotOpen());
    EXPECT_EQ(DBError::cannotOpen(), DBError::cannotOpen());
}

TEST_F(SQLiteDBTest, RowsKeepTheirValuesWhileLaterQueriesRun)
{
    SQLiteDB db(":memory:", false);
    db.exec("CREATE TABLE t(a, b); INSERT INTO t VALUES (1, 'one'), (2, 'two');");
    // Not const, because it is cleared below while second is still in use.
    std::vector<Row> first = db.query("SELECT a, b FROM t ORDER BY a");
    // Reuses the name a for the text column and reverses the order, so first and second disagree
    // on what a holds: first[1] has the integer 2, second[0] the text "two".
    const std::vector<Row> second = db.query("SELECT b AS a, 'x' AS c FROM t ORDER BY a DESC");
    EXPECT_EQ(first[1].text("b"), "two");
    EXPECT_EQ(first[1].integer("a"), 2);
    EXPECT_EQ(second[0].text("a"), "two");
    first.clear();
    // A result whose rows are all gone may lend its storage to the next query.
    const std::vector<Row> third = db.query("SELECT 'z' AS b");
    // Comparing the whole map would reveal a column a or c left over from an earlier result.
    EXPECT_EQ(third[0].values(), (QHash<QString, SQLValue>{{"b", SQLValue::text("z")}}));
    EXPECT_EQ(second[1].value("c"), SQLValue::text("x"));
    // The newer result has a column b; second must keep its own column names.
    EXPECT_EQ(second[1].value("b"), std::nullopt);
}

TEST_F(SQLiteDBTest, AStatementRunAgainTakesOnlyItsNewArguments)
{
    SQLiteDB db(":memory:", false);
    db.exec("CREATE TABLE t(a, b)");
    // The same text is run four times, so a prepared statement kept for reuse would be exercised
    // here. Resetting an SQLite statement keeps its bindings; unless they are cleared, the second
    // run would store "first" again.
    const QString insert = "INSERT INTO t VALUES (?, ?)";
    db.query(insert, {SQLValue::integer(1), SQLValue::text("first")});
    db.query(insert, {SQLValue::integer(2)});
    EXPECT_EQ(thrownBy([&] {
                  db.query(insert, {SQLValue::integer(3), SQLValue::integer(4), SQLValue::integer(5)});
              }),
              DBError::query(25));
    // Follows the rejected run on purpose: a binding left from it would put 4 into b, where NULL
    // is expected.
    db.query(insert, {SQLValue::integer(6)});
    const std::vector<Row> rows = db.query("SELECT a, typeof(b) AS kind FROM t ORDER BY a");
    // Rows 1, 2 and 6; the run with three arguments stored nothing.
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0].text("kind"), "text");
    EXPECT_EQ(rows[1].text("kind"), "null");
    EXPECT_EQ(rows[2].integer("a"), 6);
    EXPECT_EQ(rows[2].text("kind"), "null");
}

TEST_F(SQLiteDBTest, AStatementRunAgainSeesTheTableAsItIsNow)
{
    const QString file = path("again.sqlite");
    SQLiteDB db(file, false);
    db.exec("CREATE TABLE t(x); INSERT INTO t VALUES (1);");
    const QString everything = "SELECT * FROM t";
    // The column does not exist yet, so the optional is empty.
    EXPECT_FALSE(db.query(everything).front().integer("y"));
    db.exec("ALTER TABLE t ADD COLUMN y DEFAULT 7");
    // The existing row takes the default 7. The column names have to be read afresh too, or y
    // would stay unknown.
    EXPECT_EQ(db.query(everything).front().integer("y"), 7);
    // Changed by another connection.
    cli(file, "DROP TABLE t; CREATE TABLE t(z); INSERT INTO t VALUES (5), (6);");
    const std::vector<Row> rows = db.query(everything);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[1].integer("z"), 6);
    cli(file, "DROP TABLE t;");
    // A table that is gone gives the general code 1, and no rows of the earlier run.
    EXPECT_EQ(thrownBy([&] { db.query(everything); }), DBError::query(1));
}

TEST_F(SQLiteDBTest, AStatementThatFailedMidwayRunsAgainFromTheStart)
{
    SQLiteDB db(":memory:", false);
    db.exec("CREATE TABLE t(x); INSERT INTO t VALUES (1), (2), (3);");
    // The parameter picks the failing row, so one text serves both runs: 2 matches a row and
    // fails, 9 matches none and succeeds.
    const QString failing = "SELECT CASE WHEN x = ? THEN abs(-9223372036854775807 - 1) ELSE x END AS v FROM t ORDER BY x";
    EXPECT_EQ(thrownBy([&] { db.query(failing, {SQLValue::integer(2)}); }), DBError::query(1));
    const std::vector<Row> rows = db.query(failing, {SQLValue::integer(9)});
    // All three rows have to come back, starting at 1; a statement continued from where it failed
    // would not give that.
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0].integer("v"), 1);
    // Nothing of the failed run holds the database: a transaction opens and commits.
    db.exec("BEGIN; INSERT INTO t VALUES (4); COMMIT;");
    EXPECT_EQ(db.query("SELECT count(*) AS n FROM t").front().integer("n"), 4);
}
