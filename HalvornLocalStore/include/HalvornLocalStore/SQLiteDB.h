#pragma once

#include "HalvornLocalStore/DBError.h"
#include "HalvornLocalStore/Row.h"
#include "HalvornLocalStore/SQLValue.h"

#include <QHash>
#include <QSet>
#include <QString>

#include <memory>
#include <vector>

namespace Platform::Sqlite {
class Connection;
class Statement;
}

namespace Halvorn {

class ResultSet;

// One SQLite connection, open for exactly as long as the object lives. Every failure is a DBError.
// Not guarded against use from two threads at once: each connection has one user at a time.
class SQLiteDB final {
public:
    // Opens `path` (or ":memory:") read-write, creating the file, or read-only. A read-only file is
    // read once before this returns, because SQLite opens files lazily and an unreadable one would
    // otherwise pass for open. Throws DBError::cannotOpen().
    SQLiteDB(const QString& path, bool readOnly);
    ~SQLiteDB();
    SQLiteDB(const SQLiteDB&) = delete;
    SQLiteDB& operator=(const SQLiteDB&) = delete;

    // Runs a script of statements without arguments; statements before a failing one stay done.
    void exec(const QString& sql);

    // Whether a transaction is open.
    bool inTransaction() const;

    // The column names of a table; an empty set when the table does not exist.
    QSet<QString> columns(const QString& table);

    // Runs one statement (text after it is ignored) with `args` bound to ?1, ?2, ... and returns every
    // result row. The whole result is held in memory: keep statements bounded with LIMIT. Rows stay
    // valid after the connection is gone; once all rows of a result are gone, its storage may be reused
    // by the next query of any connection.
    std::vector<Row> query(const QString& sql, const std::vector<SQLValue>& args = {});

private:
    Platform::Sqlite::Statement& prepared(const QString& sql);

    std::unique_ptr<Platform::Sqlite::Connection> m_handle;
    // The statements of earlier queries, ready to run again: the same few statements run for every
    // item of a page, and preparing one costs more than running it. Declared after the connection, so
    // that they are finalized before it closes.
    QHash<QString, std::shared_ptr<Platform::Sqlite::Statement>> m_statements;
};

} // namespace Halvorn
