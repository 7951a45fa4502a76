/*
 * Holds SQLite's write lock by keeping a BEGIN IMMEDIATE transaction open on its own connection
 * until release or destruction.
 */
#include "TestSupport/WriteLock.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

namespace TestSupport {

WriteLock::WriteLock(const QString& databasePath)
{
    if (sqlite3_open_v2(databasePath.toUtf8().constData(), &m_db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK
        || sqlite3_exec(m_db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK)
        ADD_FAILURE() << "the write lock was not taken: " << sqlite3_errmsg(m_db);
}

WriteLock::~WriteLock()
{
    release();
    sqlite3_close(m_db);
}

void WriteLock::release()
{
    // Autocommit is 0 only inside a transaction, so the destructor's release after an explicit one
    // does nothing.
    if (m_db && sqlite3_get_autocommit(m_db) == 0)
        sqlite3_exec(m_db, "ROLLBACK", nullptr, nullptr, nullptr);
}

} // namespace TestSupport
