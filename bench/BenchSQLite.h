#pragma once

// The sqlite3 C API as the benchmarks use it: to build their databases and to run the baselines the
// readers are measured against. Every handle is owned; failures are not checked here, since each
// benchmark checks the counts it reads back.
#include <QString>

#include <sqlite3.h>

#include <memory>
#include <string>

namespace BenchSQLite {

using Database = std::unique_ptr<sqlite3, int (*)(sqlite3*)>;
using Statement = std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt*)>;

// `flags` as for sqlite3_open_v2, e.g. SQLITE_OPEN_READONLY.
inline Database open(const QString& path, int flags)
{
    sqlite3* raw = nullptr;
    sqlite3_open_v2(path.toUtf8().constData(), &raw, flags, nullptr);
    return Database(raw, sqlite3_close);
}

inline Database create(const QString& path)
{
    return open(path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
}

inline Statement prepare(sqlite3* db, const char* sql)
{
    sqlite3_stmt* statement = nullptr;
    sqlite3_prepare_v2(db, sql, -1, &statement, nullptr);
    return Statement(statement, sqlite3_finalize);
}

inline void exec(sqlite3* db, const std::string& sql)
{
    sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr);
}

// Runs a statement once with what is bound to it, ready to be bound again for the next row.
inline void stepAndReset(sqlite3_stmt* statement)
{
    sqlite3_step(statement);
    sqlite3_reset(statement);
}

} // namespace BenchSQLite
