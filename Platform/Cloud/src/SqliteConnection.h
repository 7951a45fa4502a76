#pragma once

#include <QByteArray>
#include <QString>
#include <memory>
#include <optional>
#include <sqlite3.h>
#include <variant>

namespace Platform::Cloud::detail {

struct SqliteClose {
    void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
};
struct SqliteFinalize {
    void operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }
};

using SqlValue = std::variant<std::monostate, qint64, double, QString, QByteArray>;

// A prepared statement with positional binding; every failure throws SqliteFailure.
class Statement {
public:
    Statement(sqlite3* db, const char* sql);

    Statement& bind(int index, const SqlValue& value);
    // True while a row is available.
    bool step();
    void run(); // steps to the end, for statements without rows
    void reset();

    qint64 integer(int column) const;
    double real(int column) const;
    QString text(int column) const;
    QByteArray blob(int column) const;
    bool isNull(int column) const;
    int type(int column) const;

private:
    sqlite3* m_db;
    std::unique_ptr<sqlite3_stmt, SqliteFinalize> m_statement;
};

struct SqliteFailure {
    int code;
    QString message;
};

class SqliteConnection {
public:
    // Opens (creating when missing) the database at a URI; throws SqliteFailure.
    explicit SqliteConnection(const QString& uri);

    sqlite3* handle() const { return m_db.get(); }
    void execute(const char* sql);
    Statement prepare(const char* sql) const { return Statement(m_db.get(), sql); }

private:
    std::unique_ptr<sqlite3, SqliteClose> m_db;
};

// BEGIN IMMEDIATE ... COMMIT, rolled back when left without commit().
class Transaction {
public:
    explicit Transaction(SqliteConnection& connection);
    ~Transaction();
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;
    void commit();

private:
    SqliteConnection& m_connection;
    bool m_done = false;
};

} // namespace Platform::Cloud::detail
