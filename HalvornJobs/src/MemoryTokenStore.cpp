#include "HalvornJobs/MemoryTokenStore.h"

namespace Halvorn {

MemoryTokenStore::MemoryTokenStore(std::optional<QString> token)
    : m_token(std::move(token))
{
}

std::optional<QString> MemoryTokenStore::load() const
{
    const std::lock_guard guard(m_lock);
    return m_token;
}

void MemoryTokenStore::save(const QString& token)
{
    const std::lock_guard guard(m_lock);
    m_token = token;
}

void MemoryTokenStore::remove()
{
    const std::lock_guard guard(m_lock);
    m_token.reset();
}

} // namespace Halvorn
