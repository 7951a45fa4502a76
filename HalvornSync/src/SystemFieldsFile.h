#pragma once

#include <QByteArray>
#include <QString>
#include <map>
#include <memory>
#include <optional>

namespace Platform::Sqlite {
class Connection;
}

namespace Halvorn {

// The server's system fields of every synced record, kept beside the state file in a database of
// their own: a save writes only the records whose fields changed, where a rewrite of the state file
// would cost as much as the whole store. Failures throw Platform::Sqlite::Error.
class SystemFieldsFile {
public:
    explicit SystemFieldsFile(QString path);
    ~SystemFieldsFile();
    SystemFieldsFile(const SystemFieldsFile&) = delete;
    SystemFieldsFile& operator=(const SystemFieldsFile&) = delete;

    const QString& path() const { return m_path; }
    // Every record's archive; empty when there is no file yet (none is made by reading).
    std::map<QString, QByteArray> load();
    // Record name to its archive, or none for a record whose fields go.
    using Changes = std::map<QString, std::optional<QByteArray>>;
    // In one transaction: with `cleared`, every entry goes first; then each record of `changes` takes
    // its archive, or goes. Runs on the sync's writer thread once the file has been loaded.
    void write(const Changes& changes, bool cleared);

private:
    Platform::Sqlite::Connection& open();

    QString m_path;
    std::unique_ptr<Platform::Sqlite::Connection> m_connection;
};

} // namespace Halvorn
