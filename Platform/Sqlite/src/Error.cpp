/*
 * Builds the exception for failed SQLite calls, copying SQLite's message before unwinding can
 * close the connection that holds it.
 */
#include "PlatformSqlite/Error.h"

#include "Failure.h"

namespace Platform::Sqlite {

Error::Error(int code, QString message)
    : m_code(code), m_message(std::move(message)), m_what(m_message.toUtf8())
{
}

void detail::fail(sqlite3* db, int code)
{
    throw Error(code, db ? QString::fromUtf8(sqlite3_errmsg(db)) : QString::fromUtf8(sqlite3_errstr(code)));
}

} // namespace Platform::Sqlite
