#pragma once

#include "HalvornLocalStore/SQLValue.h"

#include <QAnyStringView>
#include <QHash>

#include <memory>
#include <optional>

namespace Halvorn {

class ResultSet;

// One result row, read by column name (the AS alias where the statement gives one; when two result
// columns share a name, the later one wins). The rows of one result share its storage and its table
// of column names, so a row is a small handle and reading one allocates only what it hands out.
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

    // The value under a column name; absent when the result has no such column.
    std::optional<SQLValue> value(QAnyStringView column) const;
    // Every column of the row by name.
    QHash<QString, SQLValue> values() const;

private:
    friend class SQLiteDB;
    Row(std::shared_ptr<const ResultSet> result, std::size_t first) : m_result(std::move(result)), m_first(first) {}

    std::shared_ptr<const ResultSet> m_result;
    std::size_t m_first = 0; // index of the row's first cell
};

} // namespace Halvorn
