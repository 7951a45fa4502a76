// Reading a large result through SQLiteDB against the same loop written directly on the C API.
// Both loops turn every column into the value a caller would keep (QString for text, QByteArray for
// blobs), so the difference is what the layer adds: materialising rows and looking columns up by name.
// The "fresh" cases open a connection for every read, as the readers and the setup probe do; the others
// keep one connection open across reads, as the local store does. The readers step the shared layer's
// statement themselves instead of materialising rows: throughFreshReaderPath reads the same columns with
// the same column readers they use.
#include "BenchSQLite.h"

#include "HalvornLocalStore/SQLiteDB.h"
#include "PlatformSqlite/Connection.h"
#include "PlatformSqlite/Statement.h"

#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <chrono>
#include <optional>

namespace {

constexpr int rowCount = 100000;
const char* const selectSQL = "SELECT id, amount, name, note, payload FROM things";

// The database lives for the whole program; both benchmarks read the same file.
const QString& databasePath()
{
    static QTemporaryDir dir;
    static const QString path = [] {
        const QString file = dir.filePath("bench.sqlite");
        Halvorn::SQLiteDB db(file, false);
        db.exec("CREATE TABLE things(id INTEGER PRIMARY KEY, amount REAL, name TEXT, note TEXT, payload BLOB);"
                "BEGIN;"
                "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 100000)"
                " INSERT INTO things SELECT i, i * 0.25, 'name number ' || i, printf('a somewhat longer note %d', i),"
                " randomblob(16) FROM n;"
                "COMMIT;");
        return file;
    }();
    return path;
}

void readThroughSQLiteDB(benchmark::State& state, Halvorn::SQLiteDB& db)
{
        qint64 sum = 0;
        const std::vector<Halvorn::Row> rows = db.query(QString::fromUtf8(selectSQL));
        for (const Halvorn::Row& row : rows) {
            sum += row.integer("id").value_or(0);
            sum += static_cast<qint64>(row.real("amount").value_or(0));
            sum += row.text("name").value_or(QString()).size();
            sum += row.text("note").value_or(QString()).size();
            sum += row.blob("payload").value_or(QByteArray()).size();
        }
        if (rows.size() != rowCount)
            state.SkipWithError("wrong row count");
        benchmark::DoNotOptimize(sum);
}

void throughSQLiteDB(benchmark::State& state)
{
    Halvorn::SQLiteDB db(databasePath(), true);
    for (auto _ : state)
        readThroughSQLiteDB(state, db);
    state.SetItemsProcessed(state.iterations() * rowCount);
}

void throughFreshSQLiteDB(benchmark::State& state)
{
    for (auto _ : state) {
        Halvorn::SQLiteDB db(databasePath(), true);
        readThroughSQLiteDB(state, db);
    }
    state.SetItemsProcessed(state.iterations() * rowCount);
}

void readThroughCAPI(benchmark::State& state, sqlite3* db)
{
        qint64 sum = 0;
        int rows = 0;
        sqlite3_stmt* statement = nullptr;
        sqlite3_prepare_v2(db, selectSQL, -1, &statement, nullptr);
        while (sqlite3_step(statement) == SQLITE_ROW) {
            ++rows;
            sum += sqlite3_column_int64(statement, 0);
            sum += static_cast<qint64>(sqlite3_column_double(statement, 1));
            for (int c = 2; c <= 3; ++c) {
                const QString text = QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(statement, c)),
                                                       sqlite3_column_bytes(statement, c));
                sum += text.size();
            }
            const int bytes = sqlite3_column_bytes(statement, 4);
            const QByteArray blob(static_cast<const char*>(sqlite3_column_blob(statement, 4)), bytes);
            sum += blob.size();
        }
        sqlite3_finalize(statement);
        if (rows != rowCount)
            state.SkipWithError("wrong row count");
        benchmark::DoNotOptimize(sum);
}

void throughCAPI(benchmark::State& state)
{
    const BenchSQLite::Database db = BenchSQLite::open(databasePath(), SQLITE_OPEN_READONLY);
    for (auto _ : state)
        readThroughCAPI(state, db.get());
    state.SetItemsProcessed(state.iterations() * rowCount);
}

// The same work a fresh SQLiteDB does besides the rows: open, and read the schema once so that an
// unreadable file fails at open.
void throughFreshCAPI(benchmark::State& state)
{
    for (auto _ : state) {
        const BenchSQLite::Database db = BenchSQLite::open(databasePath(), SQLITE_OPEN_READONLY);
        sqlite3_exec(db.get(), "PRAGMA schema_version", nullptr, nullptr, nullptr);
        readThroughCAPI(state, db.get());
    }
    state.SetItemsProcessed(state.iterations() * rowCount);
}

void throughFreshReaderPath(benchmark::State& state)
{
    using Platform::Sqlite::Statement;
    for (auto _ : state) {
        const auto db = Platform::Sqlite::Connection::openReadOnly(databasePath(), std::chrono::milliseconds(2000));
        Statement statement(db, QString::fromUtf8(selectSQL));
        qint64 sum = 0;
        int rows = 0;
        while (statement.step()) {
            ++rows;
            sum += statement.integerValue(0).value_or(0);
            sum += static_cast<qint64>(statement.realValue(1).value_or(0));
            sum += statement.textValue(2).value_or(QString()).size();
            sum += statement.textValue(3).value_or(QString()).size();
            sum += statement.blobValue(4).value_or(QByteArray()).size();
        }
        if (rows != rowCount)
            state.SkipWithError("wrong row count");
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * rowCount);
}

} // namespace

BENCHMARK(throughCAPI)->Unit(benchmark::kMillisecond);
BENCHMARK(throughSQLiteDB)->Unit(benchmark::kMillisecond);
BENCHMARK(throughFreshCAPI)->Unit(benchmark::kMillisecond);
BENCHMARK(throughFreshSQLiteDB)->Unit(benchmark::kMillisecond);
BENCHMARK(throughFreshReaderPath)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
