#pragma once

#include "PlatformSqlite/Error.h"
#include "PlatformSqlite/Statement.h"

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

    sqlite3* handle() const { return m_db.get(); }

    // How long a statement waits for another connection's lock before it fails with SQLITE_BUSY.
    void setBusyTimeout(std::chrono::milliseconds timeout);
    // Runs SQL text that gives no rows; it may hold several statements. Throws Error.
    void execute(const char* sql);

private:
    // close_v2: statements still alive keep the connection until they are finalized.
    struct Close {
        void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
    };

    std::unique_ptr<sqlite3, Close> m_db;
};

} // namespace Platform::Sqlite
