/*
 * Wraps SQLite connections, prepared statements and transactions so that error codes become
 * SqliteFailure exceptions and handles are released by their owners. A statement is bound,
 * stepped, read while a row is available, and reset before it is used again.
 */
#include "SqliteConnection.h"

namespace Platform::Cloud::detail {

namespace {

[[noreturn]] void raise(sqlite3* db, int code)
{
    throw SqliteFailure{code, db ? QString::fromUtf8(sqlite3_errmsg(db)) : QString::fromUtf8(sqlite3_errstr(code))};
}

} // namespace

Statement::Statement(sqlite3* db, const char* sql)
    : m_db(db)
{
    sqlite3_stmt* statement = nullptr;
    const int rc = sqlite3_prepare_v2(db, sql, -1, &statement, nullptr);
    m_statement.reset(statement);
    if (rc != SQLITE_OK)
        raise(db, rc);
}

Statement& Statement::bind(int index, const SqlValue& value)
{
    // Parameters count from 1, whereas the columns read below count from 0.
    sqlite3_stmt* s = m_statement.get();
    int rc = SQLITE_OK;
    if (std::holds_alternative<std::monostate>(value)) {
        rc = sqlite3_bind_null(s, index);
    } else if (const auto* number = std::get_if<qint64>(&value)) {
        rc = sqlite3_bind_int64(s, index, *number);
    } else if (const auto* real = std::get_if<double>(&value)) {
        rc = sqlite3_bind_double(s, index, *real);
    } else if (const auto* text = std::get_if<QString>(&value)) {
        // SQLITE_TRANSIENT makes SQLite copy the bytes, as this buffer is gone when the branch
        // ends.
        const QByteArray utf8 = text->toUtf8();
        rc = sqlite3_bind_text64(s, index, utf8.constData(), static_cast<sqlite3_uint64>(utf8.size()),
                                 SQLITE_TRANSIENT, SQLITE_UTF8);
    } else {
        const auto& data = std::get<QByteArray>(value);
        rc = sqlite3_bind_blob64(s, index, data.constData(), static_cast<sqlite3_uint64>(data.size()),
                                 SQLITE_TRANSIENT);
    }
    if (rc != SQLITE_OK)
        raise(m_db, rc);
    return *this;
}

bool Statement::step()
{
    const int rc = sqlite3_step(m_statement.get());
    if (rc == SQLITE_ROW)
        return true;
    if (rc == SQLITE_DONE)
        return false;
    raise(m_db, rc);
}

void Statement::run()
{
    while (step()) {
    }
}

void Statement::reset()
{
    sqlite3_reset(m_statement.get());
    // Resetting alone keeps the old values; once cleared, a parameter not bound again is NULL.
    sqlite3_clear_bindings(m_statement.get());
}

qint64 Statement::integer(int column) const
{
    return sqlite3_column_int64(m_statement.get(), column);
}

double Statement::real(int column) const
{
    return sqlite3_column_double(m_statement.get(), column);
}

QString Statement::text(int column) const
{
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(m_statement.get(), column));
    // The length is asked after the text, because fetching the text may convert the value to UTF-8
    // and change its size.
    return QString::fromUtf8(text, sqlite3_column_bytes(m_statement.get(), column));
}

QByteArray Statement::blob(int column) const
{
    const auto* data = static_cast<const char*>(sqlite3_column_blob(m_statement.get(), column));
    return QByteArray(data, sqlite3_column_bytes(m_statement.get(), column));
}

bool Statement::isNull(int column) const
{
    return type(column) == SQLITE_NULL;
}

int Statement::type(int column) const
{
    // Ask before reading the value: once an accessor has converted it, SQLite leaves the type
    // undefined.
    return sqlite3_column_type(m_statement.get(), column);
}

SqliteConnection::SqliteConnection(const QString& uri)
{
    sqlite3* db = nullptr;
    // With NOMUTEX, two threads must not use this connection at the same time.
    const int rc = sqlite3_open_v2(uri.toUtf8().constData(), &db,
                                   SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI
                                       | SQLITE_OPEN_NOMUTEX,
                                   nullptr);
    // Owned before the check, since a failed open usually still yields a handle that must be
    // closed.
    m_db.reset(db);
    if (rc != SQLITE_OK)
        raise(db, rc);
    sqlite3_extended_result_codes(db, 1);
    // Waits up to 5 seconds for another connection's lock before failing as busy.
    sqlite3_busy_timeout(db, 5000);
}

void SqliteConnection::execute(const char* sql)
{
    char* error = nullptr;
    const int rc = sqlite3_exec(m_db.get(), sql, nullptr, nullptr, &error);
    if (rc != SQLITE_OK) {
        const QString message = error ? QString::fromUtf8(error) : QString();
        sqlite3_free(error);
        throw SqliteFailure{rc, message};
    }
}

Transaction::Transaction(SqliteConnection& connection)
    : m_connection(connection)
{
    // Takes the write lock at once, so a busy database fails here and not halfway through the
    // work.
    m_connection.execute("BEGIN IMMEDIATE");
}

Transaction::~Transaction()
{
    // The result is ignored because a destructor must not throw.
    if (!m_done)
        sqlite3_exec(m_connection.handle(), "ROLLBACK", nullptr, nullptr, nullptr);
}

void Transaction::commit()
{
    m_connection.execute("COMMIT");
    // Reached only if COMMIT succeeded; otherwise the destructor still rolls back.
    m_done = true;
}

} // namespace Platform::Cloud::detail
