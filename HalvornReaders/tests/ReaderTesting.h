#pragma once

#include "HalvornReaders/ReaderError.h"

#include "ReaderDatabase.h"

#include <TestSupport/Oracle.h>
#include <TestSupport/Thrown.h>

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <ostream>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

// What the tests of the Messages and the Mail reader share: the databases no reader can open and the
// error a read throws.
namespace ReaderTesting {

// The tests' "now", as Unix time.
inline constexpr double now = 1700000000;

// The ReaderError that `operation` throws; a failure of the test when it throws none.
template <class F>
Halvorn::ReaderError thrownBy(F&& operation)
{
    if (std::optional<Halvorn::ReaderError> error = TestSupport::thrownBy<Halvorn::ReaderError>(std::forward<F>(operation)))
        return *error;
    ADD_FAILURE() << "no ReaderError thrown";
    return Halvorn::ReaderError::query(-1);
}

// What the schema check of `Reader` (MessagesReader or MailReader) throws for the database at `path`.
template <class Reader>
Halvorn::ReaderError schemaCheckError(const QString& path)
{
    return thrownBy([&] {
        Reader::checkSchema(Halvorn::ReaderDatabase::open(path));
    });
}

// Runs SQL on a database with the sqlite3 command-line tool; a failed run fails the test.
inline void runSQL(const QString& databasePath, const QString& sql)
{
    TestSupport::sqliteOutput(databasePath, sql);
}

// A file of text where a database should be, with its folders.
inline void writeNotADatabase(const QString& path)
{
    ASSERT_TRUE(QDir().mkpath(QFileInfo(path).path()));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QByteArray("this is not a database\n").repeated(200));
}

// A change to a complete database that takes away what a reader needs, and the "table.column"
// entries the reader then reports missing, in its order.
struct SchemaCase {
    const char* name;
    const char* change; // SQL for the sqlite3 tool
    QStringList missing;

    friend void PrintTo(const SchemaCase& c, std::ostream* os) { *os << c.name; }
};

// Something at a database path that no reader can open. A file that is not a database, or a folder,
// stands in for a database without Full Disk Access: the tests run as root, who may read every file.
struct UnopenableCase {
    const char* name;
    std::function<void(const QString& path)> make;

    friend void PrintTo(const UnopenableCase& c, std::ostream* os) { *os << c.name; }
};

inline std::vector<UnopenableCase> unopenableDatabases()
{
    return {UnopenableCase{"MissingFile", [](const QString&) {}},
            UnopenableCase{"NotADatabase", writeNotADatabase},
            UnopenableCase{"FolderInItsPlace", [](const QString& path) { ASSERT_TRUE(QDir().mkpath(path)); }}};
}

} // namespace ReaderTesting
