#include "SystemFieldsFile.h"

#include <PlatformFoundation/PrivateFiles.h>
#include <PlatformSqlite/Connection.h>
#include <PlatformSqlite/Error.h>
#include <PlatformSqlite/Statement.h>

#include <QFile>

namespace Halvorn {

SystemFieldsFile::SystemFieldsFile(QString path) : m_path(std::move(path)) {}

SystemFieldsFile::~SystemFieldsFile() = default;

Platform::Sqlite::Connection& SystemFieldsFile::open()
{
    if (m_connection)
        return *m_connection;
    if (!Platform::PrivateFiles::prepareDatabase(m_path))
        throw Platform::Sqlite::Error(SQLITE_CANTOPEN, m_path + QStringLiteral(" cannot be made private to this account"));
    auto connection = std::make_unique<Platform::Sqlite::Connection>(
        m_path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX);
    connection->setBusyTimeout(std::chrono::seconds(5));
    // Commits stay whole but are not each synced to the disk: fields a power cut takes back are older
    // than the server's, which only makes the next save of those records meet the server's copy and
    // merge, while a sync per sent batch would cost a long send more than the sending.
    connection->execute("PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;"
                        "CREATE TABLE IF NOT EXISTS systemFields(name TEXT PRIMARY KEY, archive BLOB NOT NULL) WITHOUT ROWID;");
    m_connection = std::move(connection);
    return *m_connection;
}

std::map<QString, QByteArray> SystemFieldsFile::load()
{
    std::map<QString, QByteArray> fields;
    if (!m_connection && !QFile::exists(m_path))
        return fields;
    Platform::Sqlite::Statement read(open(), "SELECT name, archive FROM systemFields");
    while (read.step())
        fields.emplace_hint(fields.end(), read.columnText(0), read.columnBlob(1));
    return fields;
}

void SystemFieldsFile::write(const Changes& changes, bool cleared)
{
    auto& db = open();
    db.execute("BEGIN IMMEDIATE");
    try {
        if (cleared)
            db.execute("DELETE FROM systemFields");
        Platform::Sqlite::Statement put(db, "INSERT OR REPLACE INTO systemFields(name, archive) VALUES (?1, ?2)");
        Platform::Sqlite::Statement drop(db, "DELETE FROM systemFields WHERE name = ?1");
        for (const auto& [name, archive] : changes) {
            if (!archive) {
                if (!cleared) {
                    drop.bindText(1, name).run();
                    drop.reset();
                }
                continue;
            }
            put.bindText(1, name).bindBlob(2, *archive).run();
            put.reset();
        }
        db.execute("COMMIT");
    } catch (...) {
        db.rollback();
        throw;
    }
}

} // namespace Halvorn
