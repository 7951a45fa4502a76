#pragma once

#include "HalvornLocalStore/SQLValue.h"

#include <QAnyStringView>
#include <QHash>

#include <memory>
#include <optional>
#include <vector>

namespace Halvorn {

class RowColumns;

// One result row, read by column name (the AS alias where the statement gives one). All rows of one
// result share one table of column names, so a row costs one vector of values and a name lookup is a
// short scan rather than a hash map per row. When two result columns share a name, the later one wins.
class Row {
public:
    Row() = default;

    // The integer only when the value is an integer; absent for a missing column and any other kind.
    std::optional<qint64> integer(QAnyStringView column) const;
    // The text only when the value is a text.
    std::optional<QString> text(QAnyStringView column) const;
    // A real, or an integer converted to a real; absent for a missing column, text, blob or null.
    std::optional<double> real(QAnyStringView column) const;
    // The bytes only when the value is a blob.
    std::optional<QByteArray> blob(QAnyStringView column) const;

    // The value under a column name, nullptr when the result has no such column.
    const SQLValue* value(QAnyStringView column) const;
    // Every column of the row by name.
    QHash<QString, SQLValue> values() const;

private:
    friend class SQLiteDB;
    Row(std::shared_ptr<const RowColumns> columns, std::vector<SQLValue> values)
        : m_columns(std::move(columns)), m_values(std::move(values))
    {
    }

    std::shared_ptr<const RowColumns> m_columns;
    std::vector<SQLValue> m_values; // one per result column, in statement order
};

} // namespace Halvorn
