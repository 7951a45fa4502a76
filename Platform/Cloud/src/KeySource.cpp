#include "PlatformCloud/KeySource.h"

#include <openssl/rand.h>
#include <stdexcept>

namespace Platform::Cloud {

QByteArray makeRandomKey()
{
    QByteArray key(KeySource::keySize, Qt::Uninitialized);
    if (RAND_bytes(reinterpret_cast<unsigned char*>(key.data()), static_cast<int>(key.size())) != 1)
        throw std::runtime_error("the random generator gave no key");
    return key;
}

MemoryKeySource::MemoryKeySource(QByteArray key)
    : m_key(std::move(key))
{
}

QByteArray MemoryKeySource::key()
{
    const std::lock_guard lock(m_mutex);
    if (m_key.isEmpty())
        m_key = makeRandomKey();
    return m_key;
}

} // namespace Platform::Cloud
