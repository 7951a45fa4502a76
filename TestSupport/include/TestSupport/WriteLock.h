#pragma once

#include <QString>

struct sqlite3;

namespace TestSupport {

// Another program's connection to an SQLite file that holds its write lock from its making until
// released: the file's own writers wait for it as long as their busy timeout, then fail.
class WriteLock final {
public:
    explicit WriteLock(const QString& databasePath);
    ~WriteLock();
    WriteLock(const WriteLock&) = delete;
    WriteLock& operator=(const WriteLock&) = delete;

    void release();

private:
    sqlite3* m_db = nullptr;
};

} // namespace TestSupport
