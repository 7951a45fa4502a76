#pragma once

#include "HalvornReaders/ReaderError.h"

#include <HalvornModel/ModelEnums.h>
#include <PlatformSqlite/Connection.h>
#include <PlatformSqlite/Statement.h>

#include <QHash>
#include <QSet>
#include <QString>

#include <optional>
#include <vector>

// How the Messages and Mail readers meet the database they read: one read-only connection per call,
// every SQLite failure turned into a ReaderError, the same schema check and the same verdict on health.
namespace Halvorn::ReaderDatabase {

using Platform::Sqlite::Connection;
using Platform::Sqlite::Statement;
using Platform::Sqlite::Value;

struct RequiredTable {
    const char* table;
    std::vector<const char*> columns; // "ROWID" counts as present in every table
};

// Opens `path` read-only for one call. Throws ReaderError::cannotOpen.
Connection open(const QString& path);

// The ReaderError of a failed statement: query with SQLite's basic result code.
ReaderError queryError(const Platform::Sqlite::Error& error);

// Runs one statement with `args` bound to ?1, ?2, ... and hands each result row to `onRow`, which
// reads it with the statement's column readers. Throws ReaderError::query.
template <class OnRow>
void forEachRow(const Connection& db, const QString& sql, const std::vector<Value>& args, OnRow&& onRow)
{
    try {
        Statement statement(db, sql);
        for (std::size_t i = 0; i < args.size(); ++i)
            statement.bind(static_cast<int>(i) + 1, args[i]);
        while (statement.step())
            onRow(static_cast<const Statement&>(statement));
    } catch (const Platform::Sqlite::Error& error) {
        throw queryError(error);
    }
}

// The integer in the first column of the first row of `sql`; absent for no row or no integer.
// Throws ReaderError::query.
std::optional<qint64> firstInteger(const Connection& db, const QString& sql);

// Throws ReaderError::formatNotRecognised listing every missing column as "table.column", in table
// then column order. Otherwise gives the column names each required table has, by table name.
QHash<QString, QSet<QString>> checkSchema(const Connection& db, const std::vector<RequiredTable>& schema);

// The health a probe reports when it failed with `error`: a statement that failed (perhaps the
// database was only busy) says nothing new, so the previous health stands.
ReaderHealth healthAfter(const ReaderError& error, ReaderHealth previous);

// `value` as a 64-bit integer for a statement, held to the range: beyond it the largest or smallest
// integer, NaN 0. The caller has already rounded it as the database's unit needs.
qint64 clampedInteger(double value);

} // namespace Halvorn::ReaderDatabase
