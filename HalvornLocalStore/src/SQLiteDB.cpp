#include "HalvornLocalStore/SQLiteDB.h"

#include "ResultSet.h"

#include <PlatformFoundation/PrivateFiles.h>
#include <PlatformSqlite/Connection.h>
#include <PlatformSqlite/Statement.h>

#include <atomic>
#include <cstring>
#include <mutex>

namespace Halvorn {

namespace {

using Platform::Sqlite::Connection;
using Platform::Sqlite::Statement;

constexpr int readWriteFlags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE;
// Messages and Mail write their own databases while we read them; a statement that meets their lock
// is retried for this long before it fails.
constexpr std::chrono::milliseconds busyTimeout{2000};
// The storage of the last result is kept for the next query, of this connection or of one opened
// later, once no row refers to it any more: a large result then costs no fresh memory to fault in and
// no copies while it grows, also where a connection lives for one call only. Larger results are given
// back when their rows go.
constexpr std::size_t maxSpareBytes = 32u << 20;
// Prepared statements a connection keeps for reuse.
constexpr qsizetype maxKeptStatements = 64;

class SpareResult {
public:
    std::shared_ptr<ResultSet> take()
    {
        {
            const std::lock_guard lock(m_mutex);
            if (m_spare && m_spare.use_count() == 1) {
                // Rows may have been dropped on another thread; their last reads must be done before reuse.
                std::atomic_thread_fence(std::memory_order_acquire);
                return std::move(m_spare);
            }
        }
        return std::make_shared<ResultSet>();
    }

    void keep(std::shared_ptr<ResultSet> result)
    {
        if (result->capacityBytes() > maxSpareBytes)
            return;
        const std::lock_guard lock(m_mutex);
        m_spare.swap(result);
        // The result this one replaces is let go outside the lock.
    }

private:
    std::mutex m_mutex;
    std::shared_ptr<ResultSet> m_spare;
};

SpareResult& spareResult()
{
    static SpareResult spare;
    return spare;
}

// The layer below reports extended result codes; callers of this one see SQLite's basic codes.
DBError queryError(const Platform::Sqlite::Error& error)
{
    return DBError::query(error.primaryCode());
}

void bind(Statement& statement, int index, const SQLValue& value)
{
    if (const qint64* i = value.ifInteger())
        statement.bindInt64(index, *i);
    else if (const double* d = value.ifReal())
        statement.bindDouble(index, *d);
    else if (const QString* t = value.ifText()) {
        // A text is kept up to its first NUL character, as SQLite keeps a C string.
        const QByteArray utf8 = t->toUtf8();
        statement.bindUtf8(index, QByteArrayView(utf8.constData(), qsizetype(std::strlen(utf8.constData()))));
    } else if (const QByteArray* b = value.ifBlob())
        statement.bindBlob(index, *b);
    else
        statement.bindNull(index);
}

} // namespace

SQLiteDB::SQLiteDB(const QString& path, bool readOnly)
{
    if (!readOnly && !Platform::PrivateFiles::prepareDatabase(path))
        throw DBError::cannotOpen();
    try {
        if (readOnly)
            m_handle = std::make_unique<Connection>(Connection::openReadOnly(path, busyTimeout));
        else {
            m_handle = std::make_unique<Connection>(path, readWriteFlags);
            m_handle->setBusyTimeout(busyTimeout);
        }
    } catch (const Platform::Sqlite::Error&) {
        throw DBError::cannotOpen();
    }
}

SQLiteDB::~SQLiteDB() = default;

void SQLiteDB::exec(const QString& sql)
{
    try {
        m_handle->execute(sql.toUtf8().constData());
    } catch (const Platform::Sqlite::Error& error) {
        throw queryError(error);
    }
}

bool SQLiteDB::inTransaction() const
{
    return m_handle->inTransaction();
}

QSet<QString> SQLiteDB::columns(const QString& table)
{
    try {
        return m_handle->columns(table);
    } catch (const Platform::Sqlite::Error& error) {
        throw queryError(error);
    }
}

Statement& SQLiteDB::prepared(const QString& sql)
{
    if (const auto found = m_statements.constFind(sql); found != m_statements.cend())
        return **found;
    auto statement = std::make_shared<Statement>(*m_handle, sql);
    if (statement->isEmpty())
        throw DBError::query(0);
    // Queries built from varying text would otherwise keep a statement each for as long as the
    // connection lives.
    if (m_statements.size() >= maxKeptStatements)
        m_statements.clear();
    return **m_statements.insert(sql, std::move(statement));
}

std::vector<Row> SQLiteDB::query(const QString& sql, const std::vector<SQLValue>& args)
{
    std::shared_ptr<ResultSet> result;
    try {
        Statement& statement = prepared(sql);
        // Reset on every way out: a statement left part-run would hold its read open, and its
        // bindings (copies of texts and blobs) until its next use.
        struct Rewind {
            Statement& statement;
            ~Rewind() { statement.reset(); }
        } rewind{statement};
        for (std::size_t i = 0; i < args.size(); ++i)
            bind(statement, static_cast<int>(i) + 1, args[i]);

        // The columns are read after the first step: a kept statement whose tables changed is prepared
        // again by that step, and only then names the columns the tables have now.
        const bool hasRow = statement.step();
        result = spareResult().take();
        result->reset(statement);
        for (bool more = hasRow; more; more = statement.step())
            result->appendRow(statement);
    } catch (const Platform::Sqlite::Error& error) {
        throw queryError(error);
    }

    std::vector<Row> rows;
    const std::size_t rowCount = result->rowCount();
    rows.reserve(rowCount);
    const auto columnCount = static_cast<std::size_t>(result->columnCount());
    for (std::size_t r = 0; r < rowCount; ++r)
        rows.push_back(Row(result, r * columnCount));
    spareResult().keep(std::move(result));
    return rows;
}

} // namespace Halvorn
