#pragma once

#include "PlatformSqlite/Connection.h"

namespace Platform::Cloud::detail {

// BEGIN IMMEDIATE ... COMMIT, rolled back when left without commit().
class Transaction {
public:
    explicit Transaction(Platform::Sqlite::Connection& connection);
    ~Transaction();
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;
    void commit();

private:
    Platform::Sqlite::Connection& m_connection;
    bool m_done = false;
};

} // namespace Platform::Cloud::detail
