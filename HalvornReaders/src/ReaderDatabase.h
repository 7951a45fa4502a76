#pragma once

#include "HalvornReaders/ReaderError.h"

#include <HalvornLocalStore/SQLiteDB.h>
#include <HalvornModel/ModelEnums.h>

#include <QHash>
#include <QSet>
#include <QString>

#include <memory>
#include <vector>

// How the Messages and Mail readers meet the database they read: one read-only connection per call,
// every DBError turned into a ReaderError, the same schema check and the same verdict on health.
namespace Halvorn::ReaderDatabase {

struct RequiredTable {
    const char* table;
    std::vector<const char*> columns; // "ROWID" counts as present in every table
};

// Opens `path` read-only for one call. Throws ReaderError (cannotOpen, or query).
std::unique_ptr<SQLiteDB> open(const QString& path);

// One statement. Throws ReaderError::query with SQLite's code.
std::vector<Row> query(SQLiteDB& db, const QString& sql, const std::vector<SQLValue>& args = {});

// Throws ReaderError::formatNotRecognised listing every missing column as "table.column", in table
// then column order. Otherwise gives the column names each required table has, by table name.
QHash<QString, QSet<QString>> checkSchema(SQLiteDB& db, const std::vector<RequiredTable>& schema);

// The health a probe reports when it failed with `error`: a statement that failed (perhaps the
// database was only busy) says nothing new, so the previous health stands.
ReaderHealth healthAfter(const ReaderError& error, ReaderHealth previous);

// `value` as a 64-bit integer for a statement, held to the range: beyond it the largest or smallest
// integer, NaN 0. The caller has already rounded it as the database's unit needs.
qint64 clampedInteger(double value);

} // namespace Halvorn::ReaderDatabase
