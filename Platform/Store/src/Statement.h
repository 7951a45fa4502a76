#pragma once

#include "PlatformSqlite/Connection.h"
#include "PlatformStore/Schema.h"
#include "PlatformStore/Value.h"

#include <QHash>
#include <QString>
#include <memory>
#include <vector>

namespace Platform::Store::detail {

// A prepared statement that speaks the store's values. Every failure is a StoreError(query) carrying
// the SQLite code, which is why the shared statement's own calls are not reachable from outside.
class Statement : private Platform::Sqlite::Statement {
public:
    Statement(const Platform::Sqlite::Connection& db, const QString& sql);

    // 1-based like SQLite. Absent binds NULL; UUIDs bind their upper-case text, dates seconds since
    // 1970 as REAL, Booleans 0 or 1.
    void bind(int index, const Value& value);
    // Binds the values to parameters 1, 2, ... in order.
    void bindAll(const std::vector<Value>& values);
    void bindInt(int index, qint64 value);
    // A null QString is the empty string here, never SQL NULL: required text fields hold "".
    void bindText(int index, const QString& text);

    // True while a row is available.
    bool step();
    using Platform::Sqlite::Statement::reset;

    using Platform::Sqlite::Statement::columnDouble;
    using Platform::Sqlite::Statement::columnInt64;
    using Platform::Sqlite::Statement::columnText;
    using Platform::Sqlite::Statement::isNull;
    // The stored value of a field of `kind`. NULL in a required field reads as that kind's empty value.
    Value column(int column, FieldKind kind) const;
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

// Prepared statements of one connection by their SQL text. Statement texts come from a small set of
// shapes (one per record type and set of changed fields, and a few more); the cap only guards against a
// caller that keeps inventing new ones. Statements in use survive a clear through their StatementUse.
class StatementCache {
public:
    explicit StatementCache(const Platform::Sqlite::Connection& db) : m_db(db) {}
    std::shared_ptr<Statement> get(const QString& sql);
    void clear() { m_statements.clear(); }

private:
    const Platform::Sqlite::Connection& m_db;
    QHash<QString, std::shared_ptr<Statement>> m_statements;
};

// Runs SQL that returns no rows; throws StoreError(query) on failure.
void execute(Platform::Sqlite::Connection& db, const char* sql);

// The store's error for a failed SQLite call, its message led by what was being done.
[[noreturn]] void throwQueryError(const Platform::Sqlite::Error& error, const QString& context);

QByteArray uuidText(const QUuid& uuid);

} // namespace Platform::Store::detail
