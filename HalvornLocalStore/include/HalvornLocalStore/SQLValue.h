#pragma once

#include <QByteArray>
#include <QString>
#include <QtGlobal>

#include <variant>

namespace Halvorn {

// One value passed to or read from SQLite. The kinds follow SQLite's storage classes.
class SQLValue {
public:
    enum class Kind { integer, real, text, blob, null };

    SQLValue() = default; // null

    static SQLValue integer(qint64 value) { return SQLValue(Storage(std::in_place_index<1>, value)); }
    static SQLValue real(double value) { return SQLValue(Storage(std::in_place_index<2>, value)); }
    static SQLValue text(QString value) { return SQLValue(Storage(std::in_place_index<3>, std::move(value))); }
    static SQLValue blob(QByteArray value) { return SQLValue(Storage(std::in_place_index<4>, std::move(value))); }
    static SQLValue null() { return SQLValue(); }

    Kind kind() const;

    // Each accessor answers only for its own kind; nullptr otherwise.
    const qint64* ifInteger() const { return std::get_if<1>(&m_storage); }
    const double* ifReal() const { return std::get_if<2>(&m_storage); }
    const QString* ifText() const { return std::get_if<3>(&m_storage); }
    const QByteArray* ifBlob() const { return std::get_if<4>(&m_storage); }

    // Same kind and equal payload: an integer never equals a real of the same number, and reals
    // compare by IEEE equality, so NaN is unequal to itself.
    friend bool operator==(const SQLValue& a, const SQLValue& b) { return a.m_storage == b.m_storage; }

private:
    using Storage = std::variant<std::monostate, qint64, double, QString, QByteArray>;
    explicit SQLValue(Storage storage) : m_storage(std::move(storage)) {}

    Storage m_storage;
};

} // namespace Halvorn
