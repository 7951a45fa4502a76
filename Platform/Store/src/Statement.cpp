#include "Statement.h"

#include "PlatformStore/StoreError.h"

namespace Platform::Store::detail {

void throwQueryError(sqlite3* db, int code, const QString& context)
{
    const QString message = db ? QString::fromUtf8(sqlite3_errmsg(db)) : QString::fromUtf8(sqlite3_errstr(code));
    throw StoreError(StoreError::Code::query, context + QStringLiteral(": ") + message, code);
}

void execute(sqlite3* db, const char* sql)
{
    const int rc = sqlite3_exec(db, sql, nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK)
        throwQueryError(db, sqlite3_extended_errcode(db), QString::fromUtf8(sql));
}

QByteArray uuidText(const QUuid& uuid)
{
    return uuid.toByteArray(QUuid::WithoutBraces).toUpper();
}

Statement::Statement(sqlite3* db, const QString& sql) : m_db(db)
{
    const QByteArray text = sql.toUtf8();
    sqlite3_stmt* raw = nullptr;
    const int rc = sqlite3_prepare_v2(db, text.constData(), static_cast<int>(text.size()), &raw, nullptr);
    m_statement.reset(raw);
    if (rc != SQLITE_OK)
        throwQueryError(db, sqlite3_extended_errcode(db), sql);
}

void Statement::bind(int index, const Value& value)
{
    sqlite3_stmt* s = m_statement.get();
    int rc = SQLITE_OK;
    if (std::holds_alternative<std::monostate>(value)) {
        rc = sqlite3_bind_null(s, index);
    } else if (const auto* uuid = std::get_if<QUuid>(&value)) {
        const QByteArray text = uuidText(*uuid);
        rc = sqlite3_bind_text(s, index, text.constData(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
    } else if (const auto* string = std::get_if<QString>(&value)) {
        bindText(index, *string);
        return;
    } else if (const auto* integer = std::get_if<qint64>(&value)) {
        rc = sqlite3_bind_int64(s, index, *integer);
    } else if (const auto* boolean = std::get_if<bool>(&value)) {
        rc = sqlite3_bind_int(s, index, *boolean ? 1 : 0);
    } else if (const auto* date = std::get_if<Platform::Date>(&value)) {
        rc = sqlite3_bind_double(s, index, date->secondsSince1970());
    }
    if (rc != SQLITE_OK)
        throwQueryError(m_db, rc, QStringLiteral("bind"));
}

void Statement::bindAll(const std::vector<Value>& values)
{
    for (std::size_t i = 0; i < values.size(); ++i)
        bind(static_cast<int>(i) + 1, values[i]);
}

void Statement::bindInt(int index, qint64 value)
{
    const int rc = sqlite3_bind_int64(m_statement.get(), index, value);
    if (rc != SQLITE_OK)
        throwQueryError(m_db, rc, QStringLiteral("bind"));
}

void Statement::bindText(int index, const QString& text)
{
    // A null QString is the empty string here, never SQL NULL: required text fields hold "".
    const QByteArray utf8 = text.toUtf8();
    const int rc = sqlite3_bind_text(m_statement.get(), index, utf8.isNull() ? "" : utf8.constData(),
                                     static_cast<int>(utf8.size()), SQLITE_TRANSIENT);
    if (rc != SQLITE_OK)
        throwQueryError(m_db, rc, QStringLiteral("bind"));
}

bool Statement::step()
{
    const int rc = sqlite3_step(m_statement.get());
    if (rc == SQLITE_ROW)
        return true;
    if (rc == SQLITE_DONE)
        return false;
    throwQueryError(m_db, sqlite3_extended_errcode(m_db), QString::fromUtf8(sqlite3_sql(m_statement.get())));
}

void Statement::reset()
{
    sqlite3_reset(m_statement.get());
    sqlite3_clear_bindings(m_statement.get());
}

bool Statement::isNull(int column) const
{
    return sqlite3_column_type(m_statement.get(), column) == SQLITE_NULL;
}

qint64 Statement::columnInt(int column) const
{
    return sqlite3_column_int64(m_statement.get(), column);
}

double Statement::columnDouble(int column) const
{
    return sqlite3_column_double(m_statement.get(), column);
}

QString Statement::columnText(int column) const
{
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(m_statement.get(), column));
    const int size = sqlite3_column_bytes(m_statement.get(), column);
    return QString::fromUtf8(text, size);
}

Value Statement::column(int column, FieldKind kind) const
{
    if (isNull(column)) {
        switch (kind) {
        case FieldKind::uuid:
            return QUuid();
        case FieldKind::string:
            return QString();
        case FieldKind::integer:
            return qint64(0);
        case FieldKind::boolean:
            return false;
        case FieldKind::date:
            return Platform::Date();
        default:
            return std::monostate{};
        }
    }
    switch (kind) {
    case FieldKind::uuid:
    case FieldKind::optionalUuid: {
        const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(m_statement.get(), column));
        const int size = sqlite3_column_bytes(m_statement.get(), column);
        return QUuid::fromString(QLatin1StringView(text, size));
    }
    case FieldKind::string:
    case FieldKind::optionalString:
        return columnText(column);
    case FieldKind::integer:
    case FieldKind::optionalInteger:
        return columnInt(column);
    case FieldKind::boolean:
        return columnInt(column) != 0;
    case FieldKind::date:
    case FieldKind::optionalDate:
        return Platform::Date(columnDouble(column));
    }
    return std::monostate{};
}

} // namespace Platform::Store::detail
