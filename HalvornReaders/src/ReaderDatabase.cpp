/*
 * Turns SQLite access into the few outcomes a reader handles: a connection, a value, the columns
 * of its tables, or a ReaderError. A caller opens a connection, passes it to checkSchema or
 * firstInteger, and can give a caught ReaderError to healthAfter to learn which state to report.
 * The functions keep no state between calls.
 */
#include "ReaderDatabase.h"

#include <chrono>
#include <cmath>
#include <limits>

namespace Halvorn::ReaderDatabase {

namespace {

// Messages and Mail write their own databases while we read them; a statement that meets their lock
// is retried for this long before it fails.
constexpr std::chrono::milliseconds busyTimeout{2000};

} // namespace

Connection open(const QString& path)
{
    try {
        return Connection::openReadOnly(path, busyTimeout);
    } catch (const Platform::Sqlite::Error&) {
        throw ReaderError::cannotOpen();
    }
}

ReaderError queryError(const Platform::Sqlite::Error& error)
{
    return ReaderError::query(error.primaryCode());
}

std::optional<qint64> firstInteger(const Connection& db, const QString& sql)
{
    std::optional<qint64> first;
    // Tracked apart from the value because the first row decides even when it holds no integer:
    // rows NULL, 7 give nothing, not 7. The later rows are still stepped through, so a failure in
    // one of them still throws.
    bool seen = false;
    forEachRow(db, sql, {}, [&](const Statement& row) {
        if (!seen)
            first = row.integerValue(0);
        seen = true;
    });
    return first;
}

QHash<QString, QSet<QString>> checkSchema(const Connection& db, const std::vector<RequiredTable>& schema)
{
    QHash<QString, QSet<QString>> columns;
    QStringList missing;
    for (const RequiredTable& required : schema) {
        const QString table = QString::fromLatin1(required.table);
        QSet<QString> present;
        try {
            present = db.columns(table);
        } catch (const Platform::Sqlite::Error& error) {
            throw queryError(error);
        }
        for (const char* column : required.columns) {
            const QString name = QString::fromLatin1(column);
            if (name != QLatin1String("ROWID") && !present.contains(name))
                missing.append(table + QLatin1Char('.') + name);
        }
        columns.insert(table, std::move(present));
    }
    if (!missing.isEmpty())
        throw ReaderError::formatNotRecognised(missing);
    return columns;
}

ReaderHealth healthAfter(const ReaderError& error, ReaderHealth previous)
{
    switch (error.kind()) {
    case ReaderError::Kind::formatNotRecognised:
        return ReaderHealth::formatNotRecognised;
    case ReaderError::Kind::cannotOpen:
        return ReaderHealth::noAccess;
    case ReaderError::Kind::query:
        break;
    }
    return previous;
}

qint64 clampedInteger(double value)
{
    // The largest qint64, 2^63 - 1, has no exact double, so the upper test compares with 2^63
    // using >=. -2^63 is exact and fits, hence the plain < below. Casting NaN or an out-of-range
    // double is undefined, so the tests must precede the cast.
    constexpr double top = 9223372036854775808.0; // 2^63, the first value above the range
    if (std::isnan(value))
        return 0;
    if (value >= top)
        return std::numeric_limits<qint64>::max();
    if (value < -top)
        return std::numeric_limits<qint64>::min();
    return static_cast<qint64>(value);
}

} // namespace Halvorn::ReaderDatabase
