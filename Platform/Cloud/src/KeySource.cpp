#include "PlatformCloud/KeySource.h"

#include <PlatformKeychain/Keychain.h>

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

namespace Platform::Cloud {

KeychainKeySource::KeychainKeySource(QString service, QString account)
    : m_service(std::move(service))
    , m_account(std::move(account))
{
}

QByteArray KeychainKeySource::key()
{
    const std::lock_guard lock(m_mutex);
    if (!m_key.isEmpty())
        return m_key;
    if (const auto stored = Keychain::load(m_service, m_account)) {
        // A stored key of the wrong size is never replaced: records encrypted under whatever was meant
        // to be there would become unreadable for good.
        if (stored->size() != keySize)
            throw std::runtime_error("the keychain holds a cloud key of the wrong size");
        m_key = *stored;
        return m_key;
    }
    QByteArray fresh = makeRandomKey();
    Keychain::save(m_service, m_account, fresh);
    m_key = std::move(fresh);
    return m_key;
}

} // namespace Platform::Cloud
