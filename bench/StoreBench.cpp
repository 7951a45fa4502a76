// The object store against plain prepared SQLite statements writing and reading the same task rows:
// inserting 10,000 tasks in one save, and fetching them back with a condition and a sort.

#include <HalvornModel/HalvornStore.h>
#include <HalvornModel/TaskItem.h>
#include <PlatformStore/Container.h>

#include <QCoreApplication>
#include <QTemporaryDir>
#include <QUuid>
#include <benchmark/benchmark.h>
#include <memory>
#include <optional>
#include <sqlite3.h>
#include <vector>

using namespace Halvorn;
using Platform::Date;

namespace {

// Half of these get the active status in makeTasks, so both fetches expect 5,000 rows.
constexpr int taskCount = 10'000;

struct Database {
    sqlite3* db = nullptr;
    explicit Database(const QString& path)
    {
        sqlite3_open_v2(path.toUtf8().constData(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
        // With WAL and FULL, SQLite syncs the log at each commit, so the insert figure includes
        // making the one transaction durable.
        sqlite3_exec(db, "PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL", nullptr, nullptr, nullptr);
    }
    ~Database() { sqlite3_close_v2(db); }
};

// Ties a prepared statement to a scope. The length -1 makes SQLite read the SQL up to its
// terminating zero, and finalizing a null statement does nothing.
struct Statement {
    sqlite3_stmt* s = nullptr;
    Statement(sqlite3* db, const char* sql) { sqlite3_prepare_v2(db, sql, -1, &s, nullptr); }
    ~Statement() { sqlite3_finalize(s); }
};

// The columns of the store's task table, as a hand-written schema would have them.
constexpr const char* createTable = R"(CREATE TABLE IF NOT EXISTS TaskItem(
  _pk INTEGER PRIMARY KEY AUTOINCREMENT, id TEXT, title TEXT, notes TEXT, sourceRaw TEXT, sourceLabel TEXT,
  quoteFrom TEXT, quoteText TEXT, quoteAt REAL, statusRaw TEXT, bucketRaw TEXT, dueAt REAL, durationMin INTEGER,
  reason TEXT, looksDone INTEGER, notBefore REAL, doneAt REAL, createdAt REAL, updatedAt REAL);
CREATE INDEX IF NOT EXISTS TaskItem_id ON TaskItem(id))";

// One row as plain values, so that readPlain also pays for turning columns into strings, ids and
// dates. The optional members are those whose column may hold NULL.
struct PlainTask {
    QUuid id;
    QString title, notes, sourceRaw, sourceLabel;
    std::optional<QString> quoteFrom, quoteText;
    std::optional<Date> quoteAt;
    QString statusRaw, bucketRaw;
    std::optional<Date> dueAt;
    std::optional<qint64> durationMin;
    QString reason;
    bool looksDone = false;
    std::optional<Date> notBefore, doneAt;
    Date createdAt, updatedAt;
};

std::vector<std::shared_ptr<TaskItem>> makeTasks()
{
    std::vector<std::shared_ptr<TaskItem>> tasks;
    tasks.reserve(taskCount);
    for (int i = 0; i < taskCount; ++i) {
        // Odd numbers are active and even ones done. The last date is shuffled so that the sort
        // has work to do: offsets run 0, 7919, 5838, 3757 and so on. 7919 shares no factor with
        // 10,000, so no offset repeats and the order has no ties. The largest product, 9,999 *
        // 7,919 = 79,182,081, fits an int; a much larger taskCount would need a wider type.
        auto task = TaskItem::make(QStringLiteral("Task number %1 to do soon").arg(i),
                                   i % 2 ? TaskStatus::active : TaskStatus::done, Bucket::today, TaskSource::messages,
                                   Date(1'700'000'000.0 + i * 60), Date(1'690'000'000.0 + (i * 7919) % taskCount));
        task->setNotes(QStringLiteral("Context of the conversation where task %1 came up.").arg(i));
        task->setSourceLabel(QStringLiteral("Family chat"));
        task->setQuoteFrom(QStringLiteral("Ann"));
        task->setQuoteText(QStringLiteral("Could you do number %1 please?").arg(i));
        task->setQuoteAt(Date(1'689'000'000.5 + i));
        task->setDurationMin(30);
        task->setReason(QStringLiteral("Asked directly"));
        tasks.push_back(std::move(task));
    }
    return tasks;
}

void bindText(sqlite3_stmt* s, int index, const QString& text)
{
    const QByteArray utf8 = text.toUtf8();
    // SQLITE_TRANSIENT makes SQLite copy the bytes during the call. The array dies when this
    // function returns, before the statement is stepped.
    sqlite3_bind_text(s, index, utf8.constData(), static_cast<int>(utf8.size()), SQLITE_TRANSIENT);
}

void bindOptionalText(sqlite3_stmt* s, int index, const std::optional<QString>& text)
{
    if (text)
        bindText(s, index, *text);
    else
        sqlite3_bind_null(s, index);
}

// An absent date is bound as NULL, since 0 would read back as a real date, the start of 1970.
void bindOptionalDate(sqlite3_stmt* s, int index, const std::optional<Date>& date)
{
    if (date)
        sqlite3_bind_double(s, index, date->secondsSince1970());
    else
        sqlite3_bind_null(s, index);
}

// Writes all rows through one prepared statement inside one transaction, the counterpart of the
// store's single save. The parameter numbers follow the column list in the INSERT, so a change to
// either must be made in both.
void writePlain(sqlite3* db, const std::vector<std::shared_ptr<TaskItem>>& tasks)
{
    Statement insert(db, "INSERT INTO TaskItem(id, title, notes, sourceRaw, sourceLabel, quoteFrom, quoteText, quoteAt, "
                         "statusRaw, bucketRaw, dueAt, durationMin, reason, looksDone, notBefore, doneAt, createdAt, "
                         "updatedAt) VALUES(?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)");
    // Without an explicit transaction each step would commit, and sync, on its own: 10,000 times
    // instead of once. IMMEDIATE takes the write lock here rather than at the first insert.
    sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
    for (const auto& t : tasks) {
        sqlite3_stmt* s = insert.s;
        // The id is stored as 36 characters of text, upper-case hex with hyphens. readPlain parses
        // the same form back, as QUuid accepts either case and missing braces.
        const QByteArray id = t->id().toByteArray(QUuid::WithoutBraces).toUpper();
        sqlite3_bind_text(s, 1, id.constData(), static_cast<int>(id.size()), SQLITE_TRANSIENT);
        bindText(s, 2, t->title());
        bindText(s, 3, t->notes());
        bindText(s, 4, t->sourceRaw());
        bindText(s, 5, t->sourceLabel());
        bindOptionalText(s, 6, t->quoteFrom());
        bindOptionalText(s, 7, t->quoteText());
        bindOptionalDate(s, 8, t->quoteAt());
        bindText(s, 9, t->statusRaw());
        bindText(s, 10, t->bucketRaw());
        bindOptionalDate(s, 11, t->dueAt());
        if (t->durationMin())
            sqlite3_bind_int64(s, 12, *t->durationMin());
        else
            sqlite3_bind_null(s, 12);
        bindText(s, 13, t->reason());
        sqlite3_bind_int(s, 14, t->looksDone() ? 1 : 0);
        bindOptionalDate(s, 15, t->notBefore());
        bindOptionalDate(s, 16, t->doneAt());
        sqlite3_bind_double(s, 17, t->createdAt().secondsSince1970());
        sqlite3_bind_double(s, 18, t->updatedAt().secondsSince1970());
        sqlite3_step(s);
        // The statement must be reset before it can be bound again. A reset keeps the old
        // bindings, which is why absent values above are bound as NULL explicitly: a skipped
        // parameter would carry over the previous row's value.
        sqlite3_reset(s);
    }
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
}

QString columnText(sqlite3_stmt* s, int column)
{
    // SQLite owns the returned bytes only until the next step or finalize, so they are decoded
    // into a QString of its own at once. The byte count spares a search for the terminating zero.
    return QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(s, column)), sqlite3_column_bytes(s, column));
}

std::optional<QString> optionalText(sqlite3_stmt* s, int column)
{
    // The type is asked before the value is read, because a NULL read as text would come out as an
    // empty string and the difference would be lost.
    if (sqlite3_column_type(s, column) == SQLITE_NULL)
        return std::nullopt;
    return columnText(s, column);
}

std::optional<Date> optionalDate(sqlite3_stmt* s, int column)
{
    if (sqlite3_column_type(s, column) == SQLITE_NULL)
        return std::nullopt;
    return Date(sqlite3_column_double(s, column));
}

// Prepares, runs and finalizes the query on each call, so a fetch pass includes parsing the SQL.
// Result columns count from 0 while bound parameters count from 1: the title is parameter 2 in
// writePlain and column 1 here.
std::vector<PlainTask> readPlain(sqlite3* db)
{
    // The only index made is on id, so this scans the whole table for the status and then sorts
    // the matches by createdAt. The column order must agree with the numbers used in the loop.
    Statement select(db, "SELECT id, title, notes, sourceRaw, sourceLabel, quoteFrom, quoteText, quoteAt, statusRaw, "
                         "bucketRaw, dueAt, durationMin, reason, looksDone, notBefore, doneAt, createdAt, updatedAt "
                         "FROM TaskItem WHERE statusRaw = ? ORDER BY createdAt");
    bindText(select.s, 1, QStringLiteral("active"));
    std::vector<PlainTask> tasks;
    // Room for every task, though half match, so the vector does not grow and move its rows while
    // being timed.
    tasks.reserve(taskCount);
    while (sqlite3_step(select.s) == SQLITE_ROW) {
        sqlite3_stmt* s = select.s;
        PlainTask t;
        // The view points into SQLite's memory without copying, so the id has to be parsed before
        // the next step. Latin-1 is enough for hex digits and hyphens.
        t.id = QUuid::fromString(QLatin1StringView(reinterpret_cast<const char*>(sqlite3_column_text(s, 0)),
                                                   sqlite3_column_bytes(s, 0)));
        t.title = columnText(s, 1);
        t.notes = columnText(s, 2);
        t.sourceRaw = columnText(s, 3);
        t.sourceLabel = columnText(s, 4);
        t.quoteFrom = optionalText(s, 5);
        t.quoteText = optionalText(s, 6);
        t.quoteAt = optionalDate(s, 7);
        t.statusRaw = columnText(s, 8);
        t.bucketRaw = columnText(s, 9);
        t.dueAt = optionalDate(s, 10);
        if (sqlite3_column_type(s, 11) != SQLITE_NULL)
            t.durationMin = sqlite3_column_int64(s, 11);
        t.reason = columnText(s, 12);
        t.looksDone = sqlite3_column_int(s, 13) != 0;
        t.notBefore = optionalDate(s, 14);
        t.doneAt = optionalDate(s, 15);
        t.createdAt = Date(sqlite3_column_double(s, 16));
        t.updatedAt = Date(sqlite3_column_double(s, 17));
        tasks.push_back(std::move(t));
    }
    return tasks;
}

std::shared_ptr<Platform::Store::Container> openStore(const QString& path)
{
    return Platform::Store::Container::open(HalvornStore::schema(), {QStringLiteral("Halvorn"), false, path});
}

// Times writePlain alone against a new, empty database on each pass; making the tasks, opening the
// file and creating the table happen with the clock paused.
void BM_InsertPlainSQLite(benchmark::State& state)
{
    for (auto _ : state) {
        state.PauseTiming();
        QTemporaryDir dir;
        const auto tasks = makeTasks();
        auto database = std::make_unique<Database>(dir.filePath("plain.sqlite"));
        sqlite3_exec(database->db, createTable, nullptr, nullptr, nullptr);
        state.ResumeTiming();
        writePlain(database->db, tasks);
        state.PauseTiming();
        // Closing the last connection makes SQLite copy the log back into the database file. Done
        // explicitly here, that falls in the pause; left to the end of the scope it would run
        // after the clock resumes.
        database.reset();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_InsertPlainSQLite)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// The store's side of the same insert. The clock covers handing the records to the context as well
// as the save, just as the plain side's includes binding each value.
void BM_InsertStore(benchmark::State& state)
{
    for (auto _ : state) {
        state.PauseTiming();
        QTemporaryDir dir;
        const auto tasks = makeTasks();
        auto container = openStore(dir.filePath("store.store"));
        auto& context = container->mainContext();
        state.ResumeTiming();
        for (const auto& task : tasks)
            context.insert(task);
        context.save();
        state.PauseTiming();
        // The container is closed while the clock is paused, as on the plain side. The context
        // reference came from it and must not be used after this.
        container.reset();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_InsertStore)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// The table is filled once before timing, and every pass reads it over the same open connection.
// The database is declared after the directory, so it closes before its files are removed.
void BM_FetchPlainSQLite(benchmark::State& state)
{
    QTemporaryDir dir;
    Database database(dir.filePath("plain.sqlite"));
    sqlite3_exec(database.db, createTable, nullptr, nullptr, nullptr);
    writePlain(database.db, makeTasks());
    for (auto _ : state) {
        const auto tasks = readPlain(database.db);
        benchmark::DoNotOptimize(tasks.data());
        // 5,000 rows are expected. Without this check an empty or partial read would pass for a
        // fast one.
        if (tasks.size() != taskCount / 2)
            state.SkipWithError("wrong row count");
    }
}
BENCHMARK(BM_FetchPlainSQLite)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_FetchStore(benchmark::State& state)
{
    QTemporaryDir dir;
    const auto container = openStore(dir.filePath("store.store"));
    for (const auto& task : makeTasks())
        container->mainContext().insert(task);
    // The passes below read through other contexts, so the tasks have to be saved before the loop
    // starts.
    container->mainContext().save();
    using namespace Platform::Store;
    // The same condition and order as the SQL in readPlain; the two must change together for the
    // figures to stay comparable. The request is built once, outside the timing.
    const FetchRequest request{TaskItem::Key::statusRaw == QStringLiteral("active"),
                               {SortDescriptor(TaskItem::Key::createdAt)}, std::nullopt};
    for (auto _ : state) {
        // A new context each time, so every row is read and made into a record again.
        const auto context = container->makeContext();
        // Declared after the context, so the records are released before it at the end of each
        // pass, and that release is part of the time.
        const auto tasks = context->fetch<TaskItem>(request);
        benchmark::DoNotOptimize(tasks.data());
        if (tasks.size() != taskCount / 2)
            state.SkipWithError("wrong record count");
    }
}
BENCHMARK(BM_FetchStore)->Unit(benchmark::kMillisecond)->MinTime(2.0);

} // namespace

int main(int argc, char** argv)
{
    // Contexts post their coalesced change signal to the event loop, which needs an application object.
    QCoreApplication app(argc, argv);
    // Takes the benchmark flags it knows out of argv and lowers argc to match, so it has to run
    // before the benchmarks are chosen and started.
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
