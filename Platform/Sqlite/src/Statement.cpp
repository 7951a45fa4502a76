/*
 * Prepares SQL, binds its parameters and steps through its rows, throwing Error when SQLite
 * reports a failure. The usual order is prepare, bind, step until false, then reset before binding
 * again, because SQLite refuses to bind to a statement that is in the middle of a run. The typed
 * binders do the work; bindText() and bind() pass their values on to them.
 */
#include "PlatformSqlite/Statement.h"

#include "Failure.h"
#include "PlatformSqlite/Connection.h"

namespace Platform::Sqlite {

namespace {

// SQLite binds NULL for a null pointer, and a view of a null QByteArray has one.
const char* nonNull(const char* data)
{
    // The length is passed separately and is 0 for such a view, so no byte of the substitute is
    // stored.
    return data ? data : "";
}

} // namespace

Statement::Statement(const Connection& connection, const char* sql)
    : m_db(connection.handle())
{
    sqlite3_stmt* statement = nullptr;
    // The text is read up to its NUL, and just its first statement is compiled, since no tail
    // pointer is asked for.
    const int rc = sqlite3_prepare_v2(m_db, sql, -1, &statement, nullptr);
    m_statement.reset(statement);
    if (rc != SQLITE_OK)
        detail::fail(m_db, rc);
}

// The temporary UTF-8 array lives until the constructor it is passed to has returned, which is as
// long as SQLite needs it.
Statement::Statement(const Connection& connection, const QString& sql)
    : Statement(connection, sql.toUtf8().constData())
{
}

Statement& Statement::bindNull(int index)
{
    const int rc = sqlite3_bind_null(m_statement.get(), index);
    if (rc != SQLITE_OK)
        detail::fail(m_db, rc);
    return *this;
}

Statement& Statement::bindInt64(int index, qint64 value)
{
    const int rc = sqlite3_bind_int64(m_statement.get(), index, value);
    if (rc != SQLITE_OK)
        detail::fail(m_db, rc);
    return *this;
}

Statement& Statement::bindDouble(int index, double value)
{
    const int rc = sqlite3_bind_double(m_statement.get(), index, value);
    if (rc != SQLITE_OK)
        detail::fail(m_db, rc);
    return *this;
}

Statement& Statement::bindText(int index, const QString& text)
{
    return bindUtf8(index, text.toUtf8());
}

Statement& Statement::bindUtf8(int index, QByteArrayView utf8)
{
    // SQLITE_TRANSIENT makes SQLite copy the bytes during the call. bindText() depends on this, as
    // it passes a temporary array.
    const int rc = sqlite3_bind_text64(m_statement.get(), index, nonNull(utf8.data()),
                                       static_cast<sqlite3_uint64>(utf8.size()), SQLITE_TRANSIENT, SQLITE_UTF8);
    if (rc != SQLITE_OK)
        detail::fail(m_db, rc);
    return *this;
}

Statement& Statement::bindBlob(int index, QByteArrayView data)
{
    const int rc = sqlite3_bind_blob64(m_statement.get(), index, nonNull(data.data()),
                                       static_cast<sqlite3_uint64>(data.size()), SQLITE_TRANSIENT);
    if (rc != SQLITE_OK)
        detail::fail(m_db, rc);
    return *this;
}

Statement& Statement::bind(int index, const Value& value)
{
    if (const auto* integer = std::get_if<qint64>(&value))
        return bindInt64(index, *integer);
    if (const auto* real = std::get_if<double>(&value))
        return bindDouble(index, *real);
    if (const auto* text = std::get_if<QString>(&value))
        return bindText(index, *text);
    if (const auto* data = std::get_if<QByteArray>(&value))
        return bindBlob(index, *data);
    // What remains is the monostate, which stands for NULL.
    return bindNull(index);
}

bool Statement::step()
{
    const int rc = sqlite3_step(m_statement.get());
    if (rc == SQLITE_ROW)
        return true;
    if (rc != SQLITE_DONE)
        detail::fail(m_db, rc);
    return false;
}

void Statement::run()
{
    while (step()) {
    }
}

void Statement::reset()
{
    // The code reset returns is the failure of the last step, which that step already reported.
    sqlite3_reset(m_statement.get());
    // sqlite3_reset() keeps the bound values, so they are cleared separately; otherwise a
    // forgotten bind would silently reuse the value of the last run.
    sqlite3_clear_bindings(m_statement.get());
}

QString Statement::sql() const
{
    // An empty statement has no handle, so its text reads as a null string.
    return QString::fromUtf8(sqlite3_sql(m_statement.get()));
}

} // namespace Platform::Sqlite
