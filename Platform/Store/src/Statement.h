#pragma once

#include "PlatformStore/Schema.h"
#include "PlatformStore/Value.h"

#include <QString>
#include <memory>
#include <sqlite3.h>
#include <vector>

namespace Platform::Store::detail {

struct DatabaseCloser {
    void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
};
using DatabaseHandle = std::unique_ptr<sqlite3, DatabaseCloser>;

struct StatementFinalizer {
    void operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }
};

// A prepared statement. Errors become StoreError(query) carrying the SQLite code.
class Statement {
public:
    Statement(sqlite3* db, const QString& sql);

    // 1-based like SQLite. Absent binds NULL; UUIDs bind their upper-case text, dates seconds since
    // 1970 as REAL, Booleans 0 or 1.
    void bind(int index, const Value& value);
    // Binds the values to parameters 1, 2, ... in order.
    void bindAll(const std::vector<Value>& values);
    void bindInt(int index, qint64 value);
    void bindText(int index, const QString& text);

    // True while a row is available; throws on an error.
    bool step();
    void reset();

    bool isNull(int column) const;
    qint64 columnInt(int column) const;
    double columnDouble(int column) const;
    QString columnText(int column) const;
    // The stored value of a field of `kind`. NULL in a required field reads as that kind's empty value.
    Value column(int column, FieldKind kind) const;

private:
    sqlite3* m_db;
    std::unique_ptr<sqlite3_stmt, StatementFinalizer> m_statement;
};

// One use of a cached statement: keeps it alive, and resets it when the use ends (also on an error) so
// that it can be used again.
class StatementUse {
public:
    explicit StatementUse(std::shared_ptr<Statement> statement) : m_statement(std::move(statement)) {}
    ~StatementUse() { m_statement->reset(); }
    StatementUse(const StatementUse&) = delete;
    StatementUse& operator=(const StatementUse&) = delete;
    Statement* operator->() { return m_statement.get(); }
    Statement& operator*() { return *m_statement; }

private:
    std::shared_ptr<Statement> m_statement;
};

// Runs SQL that returns no rows; throws StoreError(query) on failure.
void execute(sqlite3* db, const char* sql);

[[noreturn]] void throwQueryError(sqlite3* db, int code, const QString& context);

QByteArray uuidText(const QUuid& uuid);

} // namespace Platform::Store::detail
