#include "ReaderDatabase.h"

#include <cmath>
#include <limits>

namespace Halvorn::ReaderDatabase {

std::unique_ptr<SQLiteDB> open(const QString& path)
{
    try {
        return std::make_unique<SQLiteDB>(path, true);
    } catch (const DBError& error) {
        throw ReaderError::from(error);
    }
}

std::vector<Row> query(SQLiteDB& db, const QString& sql, const std::vector<SQLValue>& args)
{
    try {
        return db.query(sql, args);
    } catch (const DBError& error) {
        throw ReaderError::from(error);
    }
}

QHash<QString, QSet<QString>> checkSchema(SQLiteDB& db, const std::vector<RequiredTable>& schema)
{
    QHash<QString, QSet<QString>> columns;
    QStringList missing;
    for (const RequiredTable& required : schema) {
        const QString table = QString::fromLatin1(required.table);
        QSet<QString> present;
        try {
            present = db.columns(table);
        } catch (const DBError& error) {
            throw ReaderError::from(error);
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
