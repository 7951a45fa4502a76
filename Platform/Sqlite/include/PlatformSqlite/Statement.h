#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <memory>
#include <optional>
#include <sqlite3.h>
#include <variant>

namespace Platform::Sqlite {

class Connection;

// A value of one of SQLite's storage classes, for code that binds values whose type it learns at run time.
using Value = std::variant<std::monostate, qint64, double, QString, QByteArray>;

// A prepared statement, finalized when dropped. Parameters count from 1 and columns from 0, as in
// SQLite. Every failure throws Error. The binders return the statement, so that binds can be chained.
class Statement {
public:
    Statement(const Connection& connection, const char* sql);
    Statement(const Connection& connection, const QString& sql);

    // True when the SQL text held no statement (only white space or comments): there is nothing to run.
    bool isEmpty() const { return !m_statement; }

    Statement& bindNull(int index);
    Statement& bindInt64(int index, qint64 value);
    Statement& bindDouble(int index, double value);
    // Text is never SQL NULL, not even from a null QString: an empty text binds ''.
    Statement& bindText(int index, const QString& text);
    Statement& bindUtf8(int index, QByteArrayView utf8);
    // An empty blob binds a zero-length blob, not NULL.
    Statement& bindBlob(int index, QByteArrayView data);
    Statement& bind(int index, const Value& value);

    // True while a row is available.
    bool step();
    // Steps to the end, for statements that give no rows.
    void run();
    // Makes the statement ready to run again, with every parameter unbound.
    void reset();

    // The readers are inline: stores read every column of every row through them.
    int columnCount() const { return sqlite3_column_count(m_statement.get()); }
    // The AS alias where the statement gives one, else the column's name; UTF-8.
    const char* columnName(int column) const { return sqlite3_column_name(m_statement.get(), column); }
    // The column's value in the current row, valid until the statement steps or resets. The
    // sqlite3_value_* readers take no lock, so a caller reading a column's type and content pays for
    // the connection's lock once instead of on every call.
    sqlite3_value* columnValue(int column) const { return sqlite3_column_value(m_statement.get(), column); }
    bool isNull(int column) const { return columnType(column) == SQLITE_NULL; }
    // SQLITE_INTEGER, SQLITE_FLOAT, SQLITE_TEXT, SQLITE_BLOB or SQLITE_NULL.
    int columnType(int column) const { return sqlite3_column_type(m_statement.get(), column); }
    qint64 columnInt64(int column) const { return sqlite3_column_int64(m_statement.get(), column); }
    double columnDouble(int column) const { return sqlite3_column_double(m_statement.get(), column); }
    QString columnText(int column) const
    {
        const QByteArrayView utf8 = columnUtf8(column);
        return QString::fromUtf8(utf8.data(), utf8.size());
    }
    // The text's UTF-8 bytes as SQLite holds them, without a copy: valid until the statement steps or
    // resets, or the column is read as another type.
    QByteArrayView columnUtf8(int column) const
    {
        // The text first, then its size: asking for the text may convert the value and change the size.
        const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(m_statement.get(), column));
        return QByteArrayView(text, sqlite3_column_bytes(m_statement.get(), column));
    }
    QByteArray columnBlob(int column) const
    {
        const auto* data = static_cast<const char*>(sqlite3_column_blob(m_statement.get(), column));
        return QByteArray(data, sqlite3_column_bytes(m_statement.get(), column));
    }

    // Readers that give a value only when the column holds their storage class, so that a column filled
    // differently reads as absent rather than converted. Each takes the connection's lock once.
    std::optional<qint64> integerValue(int column) const
    {
        sqlite3_value* value = columnValue(column);
        return sqlite3_value_type(value) == SQLITE_INTEGER ? std::optional<qint64>(sqlite3_value_int64(value))
                                                           : std::nullopt;
    }
    // A real, or an integer as a real.
    std::optional<double> realValue(int column) const
    {
        sqlite3_value* value = columnValue(column);
        const int type = sqlite3_value_type(value);
        return type == SQLITE_FLOAT || type == SQLITE_INTEGER ? std::optional<double>(sqlite3_value_double(value))
                                                              : std::nullopt;
    }
    // The text read as a C string, so up to its first NUL character; invalid UTF-8 is repaired.
    std::optional<QString> textValue(int column) const
    {
        sqlite3_value* value = columnValue(column);
        if (sqlite3_value_type(value) != SQLITE_TEXT)
            return std::nullopt;
        return QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_value_text(value)));
    }
    std::optional<QByteArray> blobValue(int column) const
    {
        sqlite3_value* value = columnValue(column);
        if (sqlite3_value_type(value) != SQLITE_BLOB)
            return std::nullopt;
        const int bytes = sqlite3_value_bytes(value);
        return bytes == 0 ? QByteArray() : QByteArray(static_cast<const char*>(sqlite3_value_blob(value)), bytes);
    }

    // The SQL text the statement was prepared from.
    QString sql() const;

private:
    struct Finalize {
        void operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }
    };

    sqlite3* m_db;
    std::unique_ptr<sqlite3_stmt, Finalize> m_statement;
};

} // namespace Platform::Sqlite
