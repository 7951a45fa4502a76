#include "HalvornLocalStore/SQLiteDB.h"

#include "ResultSet.h"

#include <PlatformFoundation/PrivateFiles.h>

#include <sqlite3.h>

#include <atomic>

namespace Halvorn {

namespace {

struct Finalize {
    void operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }
};
using Statement = std::unique_ptr<sqlite3_stmt, Finalize>;

constexpr int readOnlyFlags = SQLITE_OPEN_READONLY;
constexpr int readWriteFlags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE;
// Messages and Mail write their own databases while we read them; a statement that meets their lock
// is retried for this long before it fails.
constexpr int busyTimeoutMs = 2000;
// A connection keeps the storage of its last result for the next query once no row refers to it any
// more, so paging through large results does not fault in fresh memory on every call. Larger results
// are given back when their rows go.
constexpr std::size_t maxSpareBytes = 32u << 20;

// Any non-null pointer: SQLite binds a null pointer as NULL, and an empty blob must stay a blob.
const char emptyBlob[1] = {0};

int bind(sqlite3_stmt* statement, int index, const SQLValue& value)
{
    if (const qint64* i = value.ifInteger())
        return sqlite3_bind_int64(statement, index, *i);
    if (const double* d = value.ifReal())
        return sqlite3_bind_double(statement, index, *d);
    if (const QString* t = value.ifText()) {
        // NUL-terminated with length -1: SQLite keeps the text up to its first NUL character.
        const QByteArray utf8 = t->toUtf8();
        return sqlite3_bind_text(statement, index, utf8.constData(), -1, SQLITE_TRANSIENT);
    }
    if (const QByteArray* b = value.ifBlob()) {
        const char* bytes = b->isEmpty() ? emptyBlob : b->constData();
        return sqlite3_bind_blob(statement, index, bytes, static_cast<int>(b->size()), SQLITE_TRANSIENT);
    }
    return sqlite3_bind_null(statement, index);
}

} // namespace

void SQLiteDB::Close::operator()(sqlite3* handle) const
{
    sqlite3_close(handle);
}

SQLiteDB::SQLiteDB(const QString& path, bool readOnly)
{
    if (!readOnly && !Platform::PrivateFiles::prepareDatabase(path))
        throw DBError::cannotOpen();
    sqlite3* raw = nullptr;
    const int rc = sqlite3_open_v2(path.toUtf8().constData(), &raw, readOnly ? readOnlyFlags : readWriteFlags, nullptr);
    m_handle.reset(raw);
    if (rc != SQLITE_OK || !m_handle)
        throw DBError::cannotOpen();
    sqlite3_busy_timeout(m_handle.get(), busyTimeoutMs);
    if (readOnly) {
        try {
            query(QStringLiteral("PRAGMA schema_version"));
        } catch (const DBError&) {
            throw DBError::cannotOpen();
        }
    }
}

SQLiteDB::~SQLiteDB() = default;

void SQLiteDB::exec(const QString& sql)
{
    const int rc = sqlite3_exec(m_handle.get(), sql.toUtf8().constData(), nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK)
        throw DBError::query(rc);
}

QSet<QString> SQLiteDB::columns(const QString& table)
{
    QString quoted = table;
    quoted.replace(QLatin1Char('"'), QLatin1String("\"\""));
    const std::vector<Row> rows = query(QLatin1String("PRAGMA table_info(\"") + quoted + QLatin1String("\")"));
    QSet<QString> names;
    for (const Row& row : rows) {
        if (std::optional<QString> name = row.text("name"))
            names.insert(*name);
    }
    return names;
}

std::vector<Row> SQLiteDB::query(const QString& sql, const std::vector<SQLValue>& args)
{
    const QByteArray text = sql.toUtf8();
    sqlite3_stmt* raw = nullptr;
    int rc = sqlite3_prepare_v2(m_handle.get(), text.constData(), -1, &raw, nullptr);
    const Statement statement(raw);
    if (rc != SQLITE_OK)
        throw DBError::query(rc);
    if (!statement)
        throw DBError::query(0);

    for (std::size_t i = 0; i < args.size(); ++i) {
        rc = bind(statement.get(), static_cast<int>(i) + 1, args[i]);
        if (rc != SQLITE_OK)
            throw DBError::query(rc);
    }

    std::shared_ptr<ResultSet> result;
    if (m_spare && m_spare.use_count() == 1) {
        // Rows may have been dropped on another thread; their last reads must be done before reuse.
        std::atomic_thread_fence(std::memory_order_acquire);
        result = std::move(m_spare);
    } else
        result = std::make_shared<ResultSet>();
    result->reset(statement.get());
    while ((rc = sqlite3_step(statement.get())) == SQLITE_ROW)
        result->appendRow(statement.get());
    if (rc != SQLITE_DONE)
        throw DBError::query(rc);

    std::vector<Row> rows;
    const std::size_t rowCount = result->rowCount();
    rows.reserve(rowCount);
    const auto columnCount = static_cast<std::size_t>(result->columnCount());
    for (std::size_t r = 0; r < rowCount; ++r)
        rows.push_back(Row(result, r * columnCount));
    if (result->capacityBytes() <= maxSpareBytes)
        m_spare = std::move(result);
    return rows;
}

} // namespace Halvorn
