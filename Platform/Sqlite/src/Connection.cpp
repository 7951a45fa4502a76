#include "PlatformSqlite/Connection.h"

#include "Failure.h"

namespace Platform::Sqlite {

Connection::Connection(const QString& location, int flags)
{
    sqlite3* db = nullptr;
    const int rc = sqlite3_open_v2(location.toUtf8().constData(), &db, flags, nullptr);
    m_db.reset(db);
    if (rc != SQLITE_OK)
        detail::fail(db, rc);
    sqlite3_extended_result_codes(db, 1);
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

} // namespace Platform::Sqlite
