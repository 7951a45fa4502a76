/*
 * Reads one row by column name, with m_first marking where its cells begin in the shared result.
 * The typed getters answer nullopt alike for a missing column, a NULL and a value of a kind they
 * do not accept. Without a result there is nothing to search, so lookups come back empty.
 */
#include "HalvornLocalStore/Row.h"

#include "ResultSet.h"

namespace Halvorn {

std::optional<SQLValue> Row::value(QAnyStringView column) const
{
    const ResultSet::Cell* cell = m_result ? m_result->cell(m_first, column) : nullptr;
    // A NULL in an existing column gives an optional that holds a null value, unlike a missing
    // column.
    return cell ? std::optional<SQLValue>(m_result->value(*cell)) : std::nullopt;
}

std::optional<qint64> Row::integer(QAnyStringView column) const
{
    const ResultSet::Cell* cell = m_result ? m_result->cell(m_first, column) : nullptr;
    if (!cell || cell->kind != SQLValue::Kind::integer)
        return std::nullopt;
    return cell->integer;
}

std::optional<QString> Row::text(QAnyStringView column) const
{
    const ResultSet::Cell* cell = m_result ? m_result->cell(m_first, column) : nullptr;
    if (!cell || cell->kind != SQLValue::Kind::text)
        return std::nullopt;
    return m_result->text(*cell);
}

std::optional<double> Row::real(QAnyStringView column) const
{
    const ResultSet::Cell* cell = m_result ? m_result->cell(m_first, column) : nullptr;
    if (!cell)
        return std::nullopt;
    if (cell->kind == SQLValue::Kind::real)
        return cell->real;
    // An integer is accepted too: 5 reads as 5.0, and magnitudes above 2^53 may be rounded.
    if (cell->kind == SQLValue::Kind::integer)
        return static_cast<double>(cell->integer);
    return std::nullopt;
}

std::optional<QByteArray> Row::blob(QAnyStringView column) const
{
    const ResultSet::Cell* cell = m_result ? m_result->cell(m_first, column) : nullptr;
    if (!cell || cell->kind != SQLValue::Kind::blob)
        return std::nullopt;
    return m_result->blob(*cell);
}

QHash<QString, SQLValue> Row::values() const
{
    QHash<QString, SQLValue> all;
    if (!m_result)
        return all;
    // Of columns sharing a name, only the last reaches the map.
    for (const ResultSet::Column& column : m_result->columns())
        all.insert(column.name, m_result->value(m_result->cellAt(m_first + static_cast<std::size_t>(column.index))));
    return all;
}

} // namespace Halvorn
