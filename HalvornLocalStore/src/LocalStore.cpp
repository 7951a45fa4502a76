/*
 * Keeps items, cursors, task links, usage and failures in one SQLite database. A public write
 * copies its arguments into a job, passes it through write() and enqueue(), and ends in the Writes
 * method of the same name; with a file store that happens on the writer's connection while the
 * caller waits. Reads query m_db directly and turn rows into structs, leaving out rows that lack a
 * required column. The constructor must finish the schema before the writer opens its own
 * connection. An OpenTransaction spans several jobs and ends in commitWith() or in a rollback
 * queued by its destructor.
 */
#include "HalvornLocalStore/LocalStore.h"

#include <PlatformFoundation/SerialThread.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QFuture>

#include <algorithm>
#include <cmath>
#include <utility>

namespace Halvorn {

namespace {

// Kept verbatim: databases made by earlier versions run it again on every open.
const char* const schemaScript = R"sql(CREATE TABLE IF NOT EXISTS items(
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    source TEXT NOT NULL,
    ext_id TEXT NOT NULL,
    conv_id TEXT NOT NULL,
    conv_label TEXT NOT NULL,
    participants INTEGER NOT NULL,
    sender_key TEXT,
    from_me INTEGER NOT NULL,
    automated INTEGER NOT NULL,
    at REAL NOT NULL,
    text TEXT NOT NULL,
    triage TEXT,
    awaiting_body INTEGER NOT NULL DEFAULT 0,
    ingested_at REAL,
    UNIQUE(source, ext_id)
);
CREATE INDEX IF NOT EXISTS items_conv ON items(source, conv_id, at);
CREATE TABLE IF NOT EXISTS cursors(key TEXT PRIMARY KEY, value INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS task_links(
    task_id TEXT NOT NULL,
    source TEXT NOT NULL,
    conv_id TEXT NOT NULL,
    PRIMARY KEY(task_id, source, conv_id)
);
CREATE TABLE IF NOT EXISTS usage(
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    job TEXT NOT NULL,
    at REAL NOT NULL,
    input_tokens INTEGER NOT NULL,
    output_tokens INTEGER NOT NULL,
    cache_read_tokens INTEGER NOT NULL,
    cache_write_tokens INTEGER NOT NULL,
    cost_micros INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS failures(
    key TEXT PRIMARY KEY,
    count INTEGER NOT NULL,
    retry_at REAL NOT NULL
);
-- The fast lane's tables (0.2): phone requests now arrive as synced `PendingAction`s.
DROP TABLE IF EXISTS own_actions;
DROP TABLE IF EXISTS handled_requests;
DROP TABLE IF EXISTS fast_lane;)sql";

// The twelve placeholders are bound by position in Writes::insertItems, so both lists must change
// together. The triage column is left out on purpose: it starts as NULL, which is what marks an
// item as untriaged in the queries below.
const char* const insertItemSQL = "INSERT OR IGNORE INTO items\n"
                                  "(source, ext_id, conv_id, conv_label, participants, sender_key, from_me,\n"
                                  " automated, at, text, awaiting_body, ingested_at)\n"
                                  "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)\n"
                                  // A row comes back only for an item that was new: one statement per item.
                                  "RETURNING id";

// Added after the first release, beside the script above: each lets a query that runs every engine run
// read only the rows it wants instead of the whole table, which never stops growing. Partial, so that
// they hold only those rows and cost little to keep.
const char* const indexScript = R"sql(CREATE INDEX IF NOT EXISTS items_untriaged ON items(at, id) WHERE triage IS NULL;
CREATE INDEX IF NOT EXISTS items_unpurged ON items(at) WHERE triage IS NOT NULL AND text <> '';
CREATE INDEX IF NOT EXISTS items_awaiting ON items(source, ingested_at) WHERE triage IS NULL AND awaiting_body = 1;)sql";

// FailureRecord::isDue() takes a retry time more than 86400 seconds ahead as already over, so a
// longest back-off above that would end at once instead of lasting longer.
constexpr double firstBackOffSeconds = 3600;
constexpr double longestBackOffSeconds = 86400;

// These overloads fix how each type is stored, so writes and lookups agree. Pass a QString rather
// than a string literal: a literal would pick the bool overload, since pointer to bool is a
// built-in conversion, and be stored as 1.
SQLValue value(SourceKind source) { return SQLValue::text(Platform::rawValue(source)); }
SQLValue value(TriageOutcome outcome) { return SQLValue::text(Platform::rawValue(outcome)); }
// Stored as seconds since 1970 with their fraction; the readers below rebuild the date from the
// same number.
SQLValue value(Platform::Date date) { return SQLValue::real(date.secondsSince1970()); }
SQLValue value(bool flag) { return SQLValue::integer(flag ? 1 : 0); }
SQLValue value(qint64 number) { return SQLValue::integer(number); }
SQLValue value(const QString& text) { return SQLValue::text(text); }
// Upper case without braces is the stored form of a task ID. SQLite compares text case-sensitively
// by default, so changing the form here would stop isLinked() from finding links already stored.
SQLValue value(const QUuid& id) { return SQLValue::text(id.toString(QUuid::WithoutBraces).toUpper()); }

// A missing column, NULL or a value that is not an integer reads as false; an integer other than 0
// reads as true.
bool flag(const Row& row, QAnyStringView column)
{
    const std::optional<qint64> number = row.integer(column);
    return number && *number != 0;
}

// The source column as a SourceKind; absent when it is not a text naming one.
std::optional<SourceKind> sourceOf(const Row& row)
{
    const std::optional<QString> raw = row.text("source");
    return raw ? Platform::fromRaw<SourceKind>(*raw) : std::nullopt;
}

// Returns nothing when a required column is absent or of the wrong kind, or when the source names
// no known SourceKind. A missing sender is legitimate and stays absent, and the flags fall back to
// false.
std::optional<StoredRecord> storedRecord(const Row& row)
{
    const std::optional<qint64> id = row.integer("id");
    const std::optional<SourceKind> source = sourceOf(row);
    const std::optional<QString> extID = row.text("ext_id");
    const std::optional<QString> convID = row.text("conv_id");
    const std::optional<QString> convLabel = row.text("conv_label");
    const std::optional<qint64> participants = row.integer("participants");
    const std::optional<double> at = row.real("at");
    const std::optional<QString> text = row.text("text");
    if (!id || !source || !extID || !convID || !convLabel || !participants || !at || !text)
        return std::nullopt;
    StoredItem item;
    item.source = *source;
    item.extID = *extID;
    item.convID = *convID;
    item.convLabel = *convLabel;
    item.participants = *participants;
    item.senderKey = row.text("sender_key");
    item.fromMe = flag(row, "from_me");
    item.automated = flag(row, "automated");
    item.at = Platform::Date(*at);
    item.text = *text;
    item.awaitingBody = flag(row, "awaiting_body");
    return StoredRecord{*id, std::move(item)};
}

// Needs both columns; recordFailure() treats an unreadable row like no row and starts counting
// afresh.
std::optional<FailureRecord> failureRecord(const Row& row)
{
    const std::optional<qint64> count = row.integer("count");
    const std::optional<double> retryAt = row.real("retry_at");
    if (!count || !retryAt)
        return std::nullopt;
    return FailureRecord{*count, Platform::Date(*retryAt)};
}

// Looks at the first row only, which suits the aggregate queries that use it. No row, a missing
// column and a value that is not an integer all give 0.
qint64 integerOrZero(const std::vector<Row>& rows, QAnyStringView column)
{
    return rows.empty() ? 0 : rows.front().integer(column).value_or(0);
}

} // namespace

// The thread every write of a file store runs on, with a connection of its own. Its jobs run one at a
// time in the order they were handed over; the ones still waiting when the store goes are run before
// the thread ends, so that nothing asked is lost at quit.
class LocalStore::Writer {
public:
    // Runs on the thread that builds the store. From then on the connection is touched only by
    // jobs on m_thread, which keeps it to one user at a time.
    explicit Writer(const QString& path)
        : m_db(std::make_unique<SQLiteDB>(path, false)), m_writes(*m_db)
    {
        // Both settings belong to the connection: the writer's must match what the store promises.
        m_db->exec(QStringLiteral("PRAGMA secure_delete = ON"));
        // The journal mode is not set again here, because write-ahead logging is recorded in the
        // database file, unlike these two settings.
        m_db->exec(QStringLiteral("PRAGMA synchronous = FULL"));
    }

    Writer(const Writer&) = delete;
    Writer& operator=(const Writer&) = delete;

    // The job's outcome is written before the future finishes, and read only after it has.
    QFuture<void> add(std::function<void(Writes&)> job)
    {
        // The captured `this` stays valid for waiting jobs because m_thread is declared last and
        // so is destroyed before m_writes and m_db.
        return m_thread.run([this, job = std::move(job)] { job(m_writes); });
    }

private:
    std::unique_ptr<SQLiteDB> m_db;
    // Holds a reference to *m_db, so it has to be declared after it: members are initialised in
    // declaration order.
    Writes m_writes;
    // Last, so that it ends first: what was handed over is written before the connection goes.
    Platform::SerialThread m_thread;
};

LocalStore::LocalStore(const QString& path)
    : m_db(std::make_unique<SQLiteDB>(path, false))
{
    // Purged texts and deleted rows are overwritten with zeros instead of lingering in free pages.
    m_db->exec(QStringLiteral("PRAGMA secure_delete = ON"));
    // Write-ahead log: a commit appends to one log file and syncs it once, where the rollback journal
    // created, synced and deleted a file for every transaction (a usage row per job call, a cursor per
    // ingest page). Syncing stays FULL: triage outcomes are committed here right after the synced
    // store's save, and one lost to a power cut would have its messages triaged, and tasked, again.
    // Where the file system cannot keep the log, SQLite answers with the journal it kept: as safe,
    // only slower, so the store opens either way.
    m_db->query(QStringLiteral("PRAGMA journal_mode = WAL"));
    m_db->exec(QStringLiteral("PRAGMA synchronous = FULL"));
    m_db->exec(QString::fromUtf8(schemaScript));
    // CREATE TABLE IF NOT EXISTS leaves an existing table's columns as they are, so an older items
    // table gets the two later columns here. A new file has both from the script and skips both
    // steps. Rows that were there before get a NULL ingested_at, which pendingForTriage() does not
    // hold back.
    const QSet<QString> itemColumns = m_db->columns(QStringLiteral("items"));
    if (!itemColumns.contains(QStringLiteral("awaiting_body")))
        m_db->exec(QStringLiteral("ALTER TABLE items ADD COLUMN awaiting_body INTEGER NOT NULL DEFAULT 0"));
    if (!itemColumns.contains(QStringLiteral("ingested_at")))
        m_db->exec(QStringLiteral("ALTER TABLE items ADD COLUMN ingested_at REAL"));
    // Has to follow the ALTER statements: items_awaiting names awaiting_body and ingested_at, and
    // creating it would fail on an older table without them.
    m_db->exec(QString::fromUtf8(indexScript));
    // An in-memory database, or the temporary one SQLite opens for an empty path, is private to
    // its connection. A second connection would see a different, empty database, so these stores
    // write through m_db.
    if (!path.isEmpty() && path != QLatin1String(":memory:"))
        m_writer = std::make_unique<Writer>(path);
}

// Members go in reverse order: the writer first, running its waiting jobs, then m_db, then
// m_lives. It is defined here because destroying the unique_ptr needs the complete Writer type.
LocalStore::~LocalStore() = default;

// Without a writer the job has already run when this returns, and the future is finished. Jobs
// made by write() keep their exceptions in the outcome, so a failure reaches the caller through
// take() in both cases.
QFuture<void> LocalStore::enqueue(std::function<void(Writes&)> job)
{
    if (m_writer)
        return m_writer->add(std::move(job));
    Writes writes(*m_db);
    job(writes);
    return QtFuture::makeReadyFuture();
}

// BEGIN fails inside an open transaction, so a nested call takes a savepoint instead. Deeper
// levels may reuse the name `inner`, because SQLite resolves it to the most recent savepoint of
// that name. The result must be passed on to end() or undo() of the same level.
bool LocalStore::Writes::begin()
{
    const bool outermost = !m_db.inTransaction();
    m_db.exec(outermost ? QStringLiteral("BEGIN") : QStringLiteral("SAVEPOINT inner"));
    return outermost;
}

// RELEASE only merges the inner work into the enclosing transaction; it reaches the file with the
// outer COMMIT and is still lost if that level is undone.
void LocalStore::Writes::end(bool outermost)
{
    m_db.exec(outermost ? QStringLiteral("COMMIT") : QStringLiteral("RELEASE inner"));
}

void LocalStore::Writes::undo(bool outermost)
{
    try {
        // ROLLBACK TO undoes the work but leaves the savepoint in place, so RELEASE has to follow
        // to remove it. The enclosing transaction stays open for its owner to finish.
        if (!outermost) {
            m_db.exec(QStringLiteral("ROLLBACK TO inner"));
            m_db.exec(QStringLiteral("RELEASE inner"));
        } else if (m_db.inTransaction()) {
            // Also a commit refused with the transaction still open (a busy file) must not leave it
            // open: the next write would start inside it. One refused by its hook has ended it already.
            m_db.exec(QStringLiteral("ROLLBACK"));
        }
    } catch (const DBError&) {
        // The statement that failed is what the caller needs to hear about.
    }
}

LocalStore::Pending<LocalStore::OpenTransaction> LocalStore::writeLeftOpen(std::function<void(Writes&)> first)
{
    return write([this, first = std::move(first)](Writes& writes) {
        // The result is not kept, and the later steps pass `true`, so this relies on no
        // transaction being open on the connection yet. It stands outside the try because a failed
        // BEGIN leaves nothing to undo.
        writes.begin();
        try {
            first(writes);
        } catch (...) {
            writes.undo(true);
            throw;
        }
        // Moving the handle into the outcome empties the one moved from, so just one handle is
        // left to roll back. A result that is never taken still rolls back when its outcome is
        // destroyed.
        return OpenTransaction(this);
    });
}

// Does nothing after a move or commitWith(), which leave m_store null, or once the store is gone.
// Otherwise the rollback is queued behind the earlier jobs and not waited for.
LocalStore::OpenTransaction::~OpenTransaction()
{
    if (!m_store || m_storeLives.expired())
        return;
    m_store->enqueue([](Writes& writes) { writes.undo(true); });
}

// Call this once, on a handle that has not been moved from: it empties m_store and then uses the
// pointer it took. Emptying it first keeps the destructor from queuing a rollback after the
// commit.
LocalStore::Pending<void> LocalStore::OpenTransaction::commitWith(std::function<void(Writes&)> last)
{
    LocalStore* const store = std::exchange(m_store, nullptr);
    return store->write([last = std::move(last)](Writes& writes) {
        try {
            last(writes);
            // Inside the try, so that a refused commit is rolled back as well and the next job
            // does not start in a transaction left open.
            writes.end(true);
        } catch (...) {
            writes.undo(true);
            throw;
        }
    });
}

int LocalStore::insertItems(const std::vector<StoredItem>& items, Platform::Date now)
{
    return writeNow([items, now](Writes& writes) { return writes.insertItems(items, now); });
}

int LocalStore::Writes::insertItems(const std::vector<StoredItem>& items, Platform::Date now)
{
    return transaction([&] {
        int inserted = 0;
        const QString insert = QString::fromUtf8(insertItemSQL);
        for (const StoredItem& item : items) {
            // A new item yields one row and an ignored one yields none. For the batch A, B, A with
            // B already stored, the sizes are 1, 0 and 0, so the method returns 1.
            const std::vector<Row> added = m_db.query(insert, {value(item.source), value(item.extID), value(item.convID), value(item.convLabel),
                                 value(item.participants),
                                 item.senderKey ? value(*item.senderKey) : SQLValue::null(), value(item.fromMe),
                                 value(item.automated), value(item.at), value(item.text), value(item.awaitingBody),
                                 value(now)});
            inserted += static_cast<int>(added.size());
        }
        return inserted;
    });
}

// Rows that cannot be decoded are skipped after LIMIT was applied, so a result shorter than the
// limit does not prove that nothing is left.
std::vector<StoredRecord> LocalStore::records(const QString& sql, const std::vector<SQLValue>& args)
{
    std::vector<StoredRecord> result;
    for (const Row& row : m_db->query(sql, args)) {
        if (std::optional<StoredRecord> stored = storedRecord(row))
            result.push_back(std::move(*stored));
    }
    return result;
}

std::vector<StoredRecord> LocalStore::pendingForTriage(qint64 limit, std::optional<Platform::Date> cutOff,
                                                       std::optional<PendingPosition> after)
{
    // The numbered ?1 lets one bound cut-off serve both places, and a NULL one switches the hold
    // off. With a cut-off of 1000, an item awaiting its body and stored at 1200 is held back,
    // while one stored at 1000 is given out.
    const QString held = QStringLiteral("AND (?1 IS NULL OR awaiting_body = 0 OR ingested_at IS NULL OR ingested_at <= ?1)\n");
    if (!after) {
        return records(QStringLiteral("SELECT * FROM items WHERE triage IS NULL\n") + held +
                           QStringLiteral("ORDER BY at, id LIMIT ?2"),
                       {cutOff ? value(*cutOff) : SQLValue::null(), value(limit)});
    }
    // Compares time first and id second, matching the sort order. After position (100, 7), the row
    // (100, 8) follows and so does (101, 3), while (100, 7) is not repeated. With time alone,
    // items sharing a timestamp across a page border would be skipped or given twice.
    return records(QStringLiteral("SELECT * FROM items WHERE triage IS NULL AND (at, id) > (?3, ?4)\n") + held +
                       QStringLiteral("ORDER BY at, id LIMIT ?2"),
                   {cutOff ? value(*cutOff) : SQLValue::null(), value(limit), value(after->at), value(after->id)});
}

// Rows without an ingested_at are left out, because a comparison with NULL is not true in SQL.
std::vector<StoredRecord> LocalStore::awaitingBodies(SourceKind source, Platform::Date since, qint64 limit)
{
    return records(QStringLiteral("SELECT * FROM items WHERE triage IS NULL AND source = ? AND awaiting_body = 1 "
                                  "AND ingested_at >= ?\n"
                                  "ORDER BY ingested_at, id LIMIT ?"),
                   {value(source), value(since), value(limit)});
}

void LocalStore::fillBody(qint64 id, const QString& text, bool automated)
{
    writeNow([id, text, automated](Writes& writes) { writes.fillBody(id, text, automated); });
}

// Clearing awaiting_body lifts the hold in pendingForTriage(), even when the text is empty. An
// unknown id or an item already triaged matches no row, which is not reported as an error.
void LocalStore::Writes::fillBody(qint64 id, const QString& text, bool automated)
{
    m_db.query(QStringLiteral("UPDATE items SET text = ?, automated = ?, awaiting_body = 0 WHERE id = ? AND triage IS NULL"),
               {value(text), value(automated), value(id)});
}

void LocalStore::fillBodies(const std::vector<BodyFill>& fills)
{
    writeNow([fills](Writes& writes) { writes.fillBodies(fills); });
}

// Each fillBody() here is the one of Writes, running on the same connection, so it joins the
// transaction opened around the loop.
void LocalStore::Writes::fillBodies(const std::vector<BodyFill>& fills)
{
    if (fills.empty())
        return;
    transaction([&] {
        for (const BodyFill& fill : fills)
            fillBody(fill.id, fill.text, fill.automated);
    });
}

void LocalStore::linkTask(const QUuid& taskID, SourceKind source, const QString& convID)
{
    writeNow([taskID, source, convID](Writes& writes) { writes.linkTask(taskID, source, convID); });
}

// The primary key covers all three columns, so linking the same conversation to a task again
// changes nothing.
void LocalStore::Writes::linkTask(const QUuid& taskID, SourceKind source, const QString& convID)
{
    m_db.query(QStringLiteral("INSERT OR IGNORE INTO task_links(task_id, source, conv_id) VALUES (?, ?, ?)"),
               {value(taskID), value(source), value(convID)});
}

bool LocalStore::isLinked(const QUuid& taskID, SourceKind source, const QString& convID)
{
    return !m_db
                ->query(QStringLiteral("SELECT 1 FROM task_links WHERE task_id = ? AND source = ? AND conv_id = ?"),
                        {value(taskID), value(source), value(convID)})
                .empty();
}

int LocalStore::purgeTriagedText(Platform::Date before)
{
    return writeNow([before](Writes& writes) { return writes.purgeTriagedText(before); });
}

// Blanks the text but keeps the row, so UNIQUE(source, ext_id) still makes insertItems() ignore
// the same item if it is read again. Texts already blank do not match, so a second run with the
// same date returns 0.
int LocalStore::Writes::purgeTriagedText(Platform::Date before)
{
    // Counted with changes(): RETURNING would hand every blanked row back just to be counted.
    m_db.query(QStringLiteral("UPDATE items SET text = '' WHERE triage IS NOT NULL AND at < ? AND text <> ''"),
               {value(before)});
    // Must directly follow the UPDATE on the same connection, since changes() reports the most
    // recent INSERT, UPDATE or DELETE and another write in between would replace the count.
    return static_cast<int>(integerOrZero(m_db.query(QStringLiteral("SELECT changes() AS n")), "n"));
}

// Sorting newest first makes LIMIT keep the items closest to `before`; the reversal then restores
// reading order. With items at 1 to 5, `before` 5 and a limit of 2, the query gives 4, 3 and the
// method returns 3, 4.
std::vector<StoredRecord> LocalStore::earlierContext(SourceKind source, const QString& convID, Platform::Date before,
                                                     qint64 limit)
{
    std::vector<StoredRecord> newestFirst =
        records(QStringLiteral("SELECT * FROM items WHERE source = ? AND conv_id = ? AND at < ? AND text <> ''\n"
                               "ORDER BY at DESC, id DESC LIMIT ?"),
                {value(source), value(convID), value(before), value(limit)});
    std::reverse(newestFirst.begin(), newestFirst.end());
    return newestFirst;
}

// Also empty when the row exists but storedRecord() cannot decode it.
std::optional<StoredRecord> LocalStore::record(qint64 id)
{
    std::vector<StoredRecord> found = records(QStringLiteral("SELECT * FROM items WHERE id = ?"), {value(id)});
    if (found.empty())
        return std::nullopt;
    return std::move(found.front());
}

void LocalStore::setOutcome(const std::vector<qint64>& ids, TriageOutcome outcome)
{
    writeNow([ids, outcome](Writes& writes) { writes.setOutcome(ids, outcome); });
}

// Replaces an outcome set earlier, and passes over ids that match no row. Once set, the item
// leaves the untriaged queries and becomes eligible for purgeTriagedText().
void LocalStore::Writes::setOutcome(const std::vector<qint64>& ids, TriageOutcome outcome)
{
    if (ids.empty())
        return;
    transaction([&] {
        for (const qint64 id : ids)
            m_db.query(QStringLiteral("UPDATE items SET triage = ? WHERE id = ?"), {value(outcome), value(id)});
    });
}

// Absent when the key has no row and also when the stored value is not an integer.
std::optional<qint64> LocalStore::cursor(const QString& key)
{
    const std::vector<Row> rows = m_db->query(QStringLiteral("SELECT value FROM cursors WHERE key = ?"), {value(key)});
    return rows.empty() ? std::nullopt : rows.front().integer("value");
}

void LocalStore::setCursor(const QString& key, qint64 cursorValue)
{
    writeNow([key, cursorValue](Writes& writes) { writes.setCursor(key, cursorValue); });
}

// The parameter is called cursorValue because one named `value` would hide the value() helpers
// used in the body.
void LocalStore::Writes::setCursor(const QString& key, qint64 cursorValue)
{
    m_db.query(QStringLiteral("INSERT OR REPLACE INTO cursors(key, value) VALUES (?, ?)"),
               {value(key), value(cursorValue)});
}

void LocalStore::deleteCursor(const QString& key)
{
    writeNow([key](Writes& writes) { writes.deleteCursor(key); });
}

void LocalStore::Writes::deleteCursor(const QString& key)
{
    m_db.query(QStringLiteral("DELETE FROM cursors WHERE key = ?"), {value(key)});
}

void LocalStore::addUsage(const UsageRecord& usage)
{
    writeNow([usage](Writes& writes) { writes.addUsage(usage); });
}

// Appends a row per call without looking for duplicates, so recording the same usage twice counts
// it twice in usageTotals().
void LocalStore::Writes::addUsage(const UsageRecord& usage)
{
    m_db.query(QStringLiteral("INSERT INTO usage(job, at, input_tokens, output_tokens, cache_read_tokens,\n"
                               "                  cache_write_tokens, cost_micros)\n"
                               "VALUES (?, ?, ?, ?, ?, ?, ?)"),
                {value(usage.job), value(usage.at), value(usage.inputTokens), value(usage.outputTokens),
                 value(usage.cacheReadTokens), value(usage.cacheWriteTokens), value(usage.costMicros)});
}

// `since` is inclusive. SUM over no rows is NULL, so COALESCE turns an empty period into zeros,
// while COUNT gives 0 by itself.
UsageTotals LocalStore::usageTotals(Platform::Date since)
{
    const std::vector<Row> rows = m_db->query(
        QStringLiteral("SELECT COUNT(*) AS calls, COALESCE(SUM(cost_micros), 0) AS cost,\n"
                       "       COALESCE(SUM(input_tokens), 0) AS inp, COALESCE(SUM(output_tokens), 0) AS outp\n"
                       "FROM usage WHERE at >= ?"),
        {value(since)});
    return UsageTotals{integerOrZero(rows, "calls"), integerOrZero(rows, "cost"), integerOrZero(rows, "inp"),
                       integerOrZero(rows, "outp")};
}

FailureRecord LocalStore::recordFailure(const QString& key, Platform::Date now)
{
    return writeNow([key, now](Writes& writes) { return writes.recordFailure(key, now); });
}

// Reads the old count and then replaces the row in two statements. No other write falls between
// them because jobs on the writer run one at a time.
FailureRecord LocalStore::Writes::recordFailure(const QString& key, Platform::Date now)
{
    const std::vector<Row> rows =
        m_db.query(QStringLiteral("SELECT count, retry_at FROM failures WHERE key = ?"), {value(key)});
    const qint64 count = (rows.empty() ? std::nullopt : failureRecord(rows.front())).value_or(FailureRecord{}).count + 1;
    // Clamping bounds the exponent while the stored count goes on growing. A third failure gives 2
    // doublings and 3600 * 4 = 14400 seconds; from the sixth on, 5 doublings give 115200, which
    // the minimum cuts to 86400.
    const qint64 doublings = std::clamp<qint64>(count, 1, 6) - 1;
    const double delay = std::min(firstBackOffSeconds * std::pow(2.0, static_cast<double>(doublings)),
                                  longestBackOffSeconds);
    const FailureRecord next{count, now.addingSeconds(delay)};
    m_db.query(QStringLiteral("INSERT OR REPLACE INTO failures(key, count, retry_at) VALUES (?, ?, ?)"),
                {value(key), value(next.count), value(next.retryAt)});
    return next;
}

std::optional<FailureRecord> LocalStore::failure(const QString& key)
{
    const std::vector<Row> rows =
        m_db->query(QStringLiteral("SELECT count, retry_at FROM failures WHERE key = ?"), {value(key)});
    return rows.empty() ? std::nullopt : failureRecord(rows.front());
}

// Compares the leading characters instead of using LIKE, so `%` and `_` in a prefix stand for
// themselves and case matters.
QHash<QString, FailureRecord> LocalStore::failures(const QString& prefix)
{
    QHash<QString, FailureRecord> result;
    const std::vector<Row> rows = m_db->query(
        QStringLiteral("SELECT key, count, retry_at FROM failures WHERE substr(key, 1, length(?1)) = ?1"),
        {value(prefix)});
    for (const Row& row : rows) {
        const std::optional<QString> key = row.text("key");
        const std::optional<FailureRecord> record = failureRecord(row);
        if (key && record)
            result.insert(*key, *record);
    }
    return result;
}

qint64 LocalStore::maxFailureCount()
{
    return integerOrZero(m_db->query(QStringLiteral("SELECT COALESCE(MAX(count), 0) AS n FROM failures")), "n");
}

void LocalStore::clearFailures(const std::vector<QString>& keys)
{
    writeNow([keys](Writes& writes) { writes.clearFailures(keys); });
}

// A key without an entry is passed over. When a delete fails, the earlier ones stay done unless
// the caller runs this inside transaction().
void LocalStore::Writes::clearFailures(const std::vector<QString>& keys)
{
    for (const QString& key : keys)
        m_db.query(QStringLiteral("DELETE FROM failures WHERE key = ?"), {value(key)});
}

std::vector<ConversationLabel> LocalStore::conversationLabels(Platform::Date since, qint64 limit)
{
    // SQLite takes a bare column beside a single MAX() from the row holding the maximum, so
    // conv_label comes from the newest item; adding a MIN() or a second MAX() would lose that. The
    // filter also drops NULL senders, as comparing NULL with '' is not true.
    const std::vector<Row> rows =
        m_db->query(QStringLiteral("SELECT source, conv_id, conv_label, MAX(at) AS last,\n"
                                   "json_group_array(DISTINCT sender_key) FILTER (WHERE from_me = 0 AND sender_key <> '') AS handles\n"
                                   "FROM items WHERE at >= ?\n"
                                   "GROUP BY source, conv_id ORDER BY last DESC, conv_id LIMIT ?"),
                    {value(since), value(limit)});
    std::vector<ConversationLabel> labels;
    for (const Row& row : rows) {
        const std::optional<SourceKind> source = sourceOf(row);
        const std::optional<QString> convID = row.text("conv_id");
        const std::optional<QString> label = row.text("conv_label");
        const std::optional<double> last = row.real("last");
        if (!source || !convID || !label || !last)
            continue;
        QStringList handles;
        // The handles travel as a JSON array so that they stay apart whatever characters they
        // contain. Text that does not parse gives an empty list.
        for (const QJsonValue& handle : QJsonDocument::fromJson(row.text("handles").value_or(QString()).toUtf8()).array())
            if (handle.isString())
                handles.push_back(handle.toString());
        // The aggregate promises no order, and ConversationLabel's equality compares the lists in
        // order, so equal sets of handles need the same sequence.
        handles.sort();
        labels.push_back(ConversationLabel{*source, *convID, *label, Platform::Date(*last), handles});
    }
    return labels;
}

} // namespace Halvorn
