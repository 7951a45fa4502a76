#include "HalvornLocalStore/SQLiteDB.h"

#include "RowColumns.h"

#include <sqlite3.h>

#include <cstring>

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

SQLValue columnValue(sqlite3_stmt* statement, int column)
{
    switch (sqlite3_column_type(statement, column)) {
    case SQLITE_INTEGER:
        return SQLValue::integer(sqlite3_column_int64(statement, column));
    case SQLITE_FLOAT:
        return SQLValue::real(sqlite3_column_double(statement, column));
    case SQLITE_TEXT: {
        const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, column));
        if (!text)
            return SQLValue::text(QString());
        // Read as a C string: a stored text ends at its first NUL. fromUtf8 repairs invalid sequences.
        const auto bytes = static_cast<std::size_t>(sqlite3_column_bytes(statement, column));
        return SQLValue::text(QString::fromUtf8(text, static_cast<qsizetype>(strnlen(text, bytes))));
    }
    case SQLITE_BLOB: {
        const int bytes = sqlite3_column_bytes(statement, column);
        if (bytes == 0)
            return SQLValue::blob(QByteArray());
        return SQLValue::blob(
            QByteArray(static_cast<const char*>(sqlite3_column_blob(statement, column)), bytes));
    }
    default:
        return SQLValue::null();
    }
}

} // namespace

void SQLiteDB::Close::operator()(sqlite3* handle) const
{
    sqlite3_close(handle);
}

SQLiteDB::SQLiteDB(const QString& path, bool readOnly)
{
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

    const int columnCount = sqlite3_column_count(statement.get());
    std::shared_ptr<const RowColumns> columns;
    if (columnCount > 0) {
        std::vector<QByteArray> names;
        names.reserve(static_cast<std::size_t>(columnCount));
        for (int c = 0; c < columnCount; ++c)
            names.emplace_back(sqlite3_column_name(statement.get(), c));
        columns = std::make_shared<const RowColumns>(names);
    }

    std::vector<Row> rows;
    while ((rc = sqlite3_step(statement.get())) == SQLITE_ROW) {
        if (columnCount == 0)
            continue;
        std::vector<SQLValue> values;
        values.reserve(static_cast<std::size_t>(columnCount));
        for (int c = 0; c < columnCount; ++c)
            values.push_back(columnValue(statement.get(), c));
        rows.push_back(Row(columns, std::move(values)));
    }
    if (rc != SQLITE_DONE)
        throw DBError::query(rc);
    return rows;
}

} // namespace Halvorn
