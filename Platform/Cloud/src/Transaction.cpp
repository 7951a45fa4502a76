/*
 * Ties an SQLite transaction to a scope: m_done is set after COMMIT, so leaving by an exception
 * still rolls back.
 */
#include "Transaction.h"

namespace Platform::Cloud::detail {

Transaction::Transaction(Platform::Sqlite::Connection& connection)
    : m_connection(connection)
{
    m_connection.execute("BEGIN IMMEDIATE");
}

Transaction::~Transaction()
{
    if (!m_done)
        m_connection.rollback();
}

void Transaction::commit()
{
    m_connection.execute("COMMIT");
    m_done = true;
}

} // namespace Platform::Cloud::detail
