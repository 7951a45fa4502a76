/*
 * Turns store values into SQLite parameters and result columns back into store values. Preparing,
 * binding, stepping and plain execution catch the SQLite error and pass it to throwQueryError, so
 * callers handle one error type. A statement can come from StatementCache by its SQL text; it is
 * then bound, stepped, and read with column while it stands on a row.
 */
#include "Statement.h"

#include "PlatformStore/StoreError.h"

namespace Platform::Store::detail {

namespace {

// Prepares in a function of its own because a base class is built in the constructor's initializer
// list, before a try block in the constructor body could catch a failure.
Platform::Sqlite::Statement prepared(const Platform::Sqlite::Connection& db, const QString& sql)
{
    try {
        return Platform::Sqlite::Statement(db, sql);
    } catch (const Platform::Sqlite::Error& error) {
        throwQueryError(error, sql);
    }
}

const QString bindContext = QStringLiteral("bind");

} // namespace

void throwQueryError(const Platform::Sqlite::Error& error, const QString& context)
{
    // A failed bind, for example, gives "bind: " followed by the error's own message.
    throw StoreError(StoreError::Code::query, context + QStringLiteral(": ") + error.message(), error.code());
}

void execute(Platform::Sqlite::Connection& db, const char* sql)
{
    try {
        db.execute(sql);
    } catch (const Platform::Sqlite::Error& error) {
        throwQueryError(error, QString::fromUtf8(sql));
    }
}

std::shared_ptr<Statement> StatementCache::get(const QString& sql)
{
    constexpr qsizetype cacheLimit = 256;
    auto found = m_statements.constFind(sql);
    if (found != m_statements.cend())
        return *found;
    // At 256 entries the next new text empties the whole cache and is then stored alone, so the
    // size goes from 256 to 1.
    if (m_statements.size() >= cacheLimit)
        m_statements.clear();
    // Preparing comes before the insert, so a text SQLite rejects throws here and leaves no entry
    // behind.
    auto prepared = std::make_shared<Statement>(m_db, sql);
    m_statements.insert(sql, prepared);
    return prepared;
}

QByteArray uuidText(const QUuid& uuid)
{
    // QUuid writes lower-case hex digits, so toUpper is what gives the stored form.
    return uuid.toByteArray(QUuid::WithoutBraces).toUpper();
}

Statement::Statement(const Platform::Sqlite::Connection& db, const QString& sql)
    : Platform::Sqlite::Statement(prepared(db, sql))
{
}

void Statement::bind(int index, const Value& value)
{
    try {
        if (std::holds_alternative<std::monostate>(value))
            bindNull(index);
        else if (const auto* uuid = std::get_if<QUuid>(&value))
            bindUtf8(index, uuidText(*uuid));
        else if (const auto* string = std::get_if<QString>(&value))
            Platform::Sqlite::Statement::bindText(index, *string);
        else if (const auto* integer = std::get_if<qint64>(&value))
            bindInt64(index, *integer);
        else if (const auto* boolean = std::get_if<bool>(&value))
            bindInt64(index, *boolean ? 1 : 0);
        else if (const auto* date = std::get_if<Platform::Date>(&value))
            bindDouble(index, date->secondsSince1970());
    } catch (const Platform::Sqlite::Error& error) {
        throwQueryError(error, bindContext);
    }
}

void Statement::bindAll(const std::vector<Value>& values)
{
    for (std::size_t i = 0; i < values.size(); ++i)
        bind(static_cast<int>(i) + 1, values[i]);
}

void Statement::bindInt(int index, qint64 value)
{
    try {
        bindInt64(index, value);
    } catch (const Platform::Sqlite::Error& error) {
        throwQueryError(error, bindContext);
    }
}

void Statement::bindText(int index, const QString& text)
{
    try {
        Platform::Sqlite::Statement::bindText(index, text);
    } catch (const Platform::Sqlite::Error& error) {
        throwQueryError(error, bindContext);
    }
}

bool Statement::step()
{
    try {
        return Platform::Sqlite::Statement::step();
    } catch (const Platform::Sqlite::Error& error) {
        throwQueryError(error, sql());
    }
}

Value Statement::column(int column, FieldKind kind) const
{
    // NULL is settled before the typed reads, since SQLite would hand back 0 or empty text for it
    // and an optional field would lose the difference.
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
        // The optional kinds land here, and for them NULL means absent.
        default:
            return std::monostate{};
        }
    }
    switch (kind) {
    case FieldKind::uuid:
    case FieldKind::optionalUuid: {
        const QByteArrayView text = columnUtf8(column);
        // Text that is not a UUID gives a null QUuid rather than an error.
        return QUuid::fromString(QLatin1StringView(text.data(), text.size()));
    }
    case FieldKind::string:
    case FieldKind::optionalString:
        return columnText(column);
    case FieldKind::integer:
    case FieldKind::optionalInteger:
        return columnInt64(column);
    case FieldKind::boolean:
        // Any nonzero number reads as true, although bind writes only 0 and 1.
        return columnInt64(column) != 0;
    case FieldKind::date:
    case FieldKind::optionalDate:
        return Platform::Date(columnDouble(column));
    }
    return std::monostate{};
}

} // namespace Platform::Store::detail
