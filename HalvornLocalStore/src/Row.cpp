#include "HalvornLocalStore/Row.h"

#include "RowColumns.h"

namespace Halvorn {

const SQLValue* Row::value(QAnyStringView column) const
{
    if (!m_columns)
        return nullptr;
    const int index = m_columns->indexOf(column);
    return index < 0 ? nullptr : &m_values[static_cast<std::size_t>(index)];
}

std::optional<qint64> Row::integer(QAnyStringView column) const
{
    const SQLValue* v = value(column);
    const qint64* i = v ? v->ifInteger() : nullptr;
    return i ? std::optional<qint64>(*i) : std::nullopt;
}

std::optional<QString> Row::text(QAnyStringView column) const
{
    const SQLValue* v = value(column);
    const QString* t = v ? v->ifText() : nullptr;
    return t ? std::optional<QString>(*t) : std::nullopt;
}

std::optional<double> Row::real(QAnyStringView column) const
{
    const SQLValue* v = value(column);
    if (!v)
        return std::nullopt;
    if (const double* d = v->ifReal())
        return *d;
    if (const qint64* i = v->ifInteger())
        return static_cast<double>(*i);
    return std::nullopt;
}

std::optional<QByteArray> Row::blob(QAnyStringView column) const
{
    const SQLValue* v = value(column);
    const QByteArray* b = v ? v->ifBlob() : nullptr;
    return b ? std::optional<QByteArray>(*b) : std::nullopt;
}

QHash<QString, SQLValue> Row::values() const
{
    QHash<QString, SQLValue> all;
    if (!m_columns)
        return all;
    for (const RowColumns::Entry& entry : m_columns->entries())
        all.insert(entry.name, m_values[static_cast<std::size_t>(entry.index)]);
    return all;
}

} // namespace Halvorn
