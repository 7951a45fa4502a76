/*
 * Opens SQLite databases and runs SQL on them, turning failed result codes into Error through
 * detail::fail(). The handle belongs to m_db, and statements borrow it from there. rollback() is
 * the exception: it drops its result, so that it can run during unwinding.
 */
#include "PlatformSqlite/Connection.h"

#include "Failure.h"
#include "PlatformSqlite/Statement.h"

namespace Platform::Sqlite {

Connection::Connection(const QString& location, int flags)
{
    sqlite3* db = nullptr;
    const int rc = sqlite3_open_v2(location.toUtf8().constData(), &db, flags, nullptr);
    // SQLite usually returns a handle even when opening fails. Owning it before the check lets
    // fail() read its message and the unwinding close it.
    m_db.reset(db);
    if (rc != SQLITE_OK)
        detail::fail(db, rc);
    sqlite3_extended_result_codes(db, 1);
}

Connection Connection::openReadOnly(const QString& path, std::chrono::milliseconds busyTimeout)
{
    Connection connection(path, SQLITE_OPEN_READONLY);
    connection.setBusyTimeout(busyTimeout);
    // The timeout is already set, so this read waits for a writer's lock; the temporary statement
    // is finalized at once and holds no lock afterwards.
    Statement(connection, "PRAGMA schema_version").run();
    return connection;
}

void Connection::setBusyTimeout(std::chrono::milliseconds timeout)
{
    sqlite3_busy_timeout(m_db.get(), static_cast<int>(timeout.count()));
}

void Connection::execute(const char* sql)
{
    const int rc = sqlite3_exec(m_db.get(), sql, nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK)
        detail::fail(m_db.get(), rc);
}

QSet<QString> Connection::columns(const QString& table) const
{
    QString quoted = table;
    quoted.replace(QLatin1Char('"'), QLatin1String("\"\""));
    Statement info(*this, QLatin1String("PRAGMA table_info(\"") + quoted + QLatin1String("\")"));
    QSet<QString> names;
    // Column 1 is the name; a table that does not exist gives no rows.
    while (info.step()) {
        if (info.columnType(1) == SQLITE_TEXT)
            names.insert(info.columnText(1));
    }
    return names;
}

void Connection::rollback() noexcept
{
    // ROLLBACK without a transaction is an error, and SQLite may have rolled back by itself after
    // a serious failure.
    if (inTransaction())
        sqlite3_exec(m_db.get(), "ROLLBACK", nullptr, nullptr, nullptr);
}

} // namespace Platform::Sqlite
