#pragma once

#include "PlatformSqlite/Error.h"
#include "PlatformSqlite/Statement.h"

#include <QSet>
#include <QString>
#include <chrono>
#include <memory>
#include <sqlite3.h>

namespace Platform::Sqlite {

// An open database connection, closed when dropped. It reports extended result codes.
class Connection {
public:
    // Opens the database at `location` (a path, ":memory:", or a URI where `flags` hold
    // SQLITE_OPEN_URI) with SQLITE_OPEN_* flags. Throws Error.
    Connection(const QString& location, int flags);
    // Opens a database another program owns and writes, read-only, waiting up to `busyTimeout` for its
    // locks. SQLite opens files lazily, so the schema is read once here: a file that cannot be read or
    // is not a database fails now rather than at the first statement. Throws Error.
    static Connection openReadOnly(const QString& path, std::chrono::milliseconds busyTimeout);

    sqlite3* handle() const { return m_db.get(); }

    // How long a statement waits for another connection's lock before it fails with SQLITE_BUSY.
    void setBusyTimeout(std::chrono::milliseconds timeout);
    // Runs SQL text that gives no rows; it may hold several statements. Throws Error.
    void execute(const char* sql);

    // The names of a table's columns; empty when there is no such table. Throws Error.
    QSet<QString> columns(const QString& table) const;

    // Whether a transaction is open.
    bool inTransaction() const { return !sqlite3_get_autocommit(m_db.get()); }
    // Rolls back the open transaction, if any. Never throws: it runs while unwinding from a failure.
    void rollback() noexcept;
    // The row ID of the last successful INSERT on this connection.
    qint64 lastInsertRowID() const { return sqlite3_last_insert_rowid(m_db.get()); }
    // The rows the last INSERT, UPDATE or DELETE changed.
    qint64 changes() const { return sqlite3_changes64(m_db.get()); }

private:
    // close_v2: statements still alive keep the connection until they are finalized.
    struct Close {
        void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
    };

    std::unique_ptr<sqlite3, Close> m_db;
};

} // namespace Platform::Sqlite
