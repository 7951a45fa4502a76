/*
 * Keeps a failure's store code, detail and SQLite code, and reports SQLite's number unless it is
 * 0, otherwise the store code's.
 */
#include "PlatformStore/StoreError.h"

namespace Platform::Store {

StoreError::StoreError(Code code, QString detail, int sqliteCode)
    : m_code(code), m_detail(std::move(detail)), m_sqliteCode(sqliteCode), m_what(m_detail.toUtf8())
{
}

int StoreError::numericCode() const
{
    return m_sqliteCode != 0 ? m_sqliteCode : static_cast<int>(m_code);
}

} // namespace Platform::Store
