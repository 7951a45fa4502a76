/*
 * Supplies the field key, made at random when there is none yet. MemoryKeySource holds it only in
 * the object; KeychainKeySource looks at its own copy, then in the storage, and last offers the
 * storage a new one. Both do this under a mutex, so that concurrent first calls on one object
 * agree on one key.
 */
#include "PlatformCloud/KeySource.h"

#include "PlatformCloud/CloudError.h"

#include <PlatformKeychain/Keychain.h>

#include <openssl/rand.h>

namespace Platform::Cloud {

QByteArray makeRandomKey()
{
    QByteArray key(KeySource::keySize, Qt::Uninitialized);
    if (RAND_bytes(reinterpret_cast<unsigned char*>(key.data()), static_cast<int>(key.size())) != 1)
        throw CloudError(CloudErrorCode::internalError, QStringLiteral("the random generator gave no key"));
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

KeyStorage KeyStorage::keychain()
{
    return KeyStorage{&Keychain::load, &Keychain::addIfAbsent};
}

KeychainKeySource::KeychainKeySource(QString service, QString account, KeyStorage storage)
    : m_service(std::move(service))
    , m_account(std::move(account))
    , m_storage(std::move(storage))
{
}

namespace {

// A stored key of the wrong size is never replaced: records encrypted under whatever was meant to
// be there would become unreadable for good.
QByteArray checkedSize(QByteArray key)
{
    if (key.size() != KeySource::keySize)
        throw CloudError(CloudErrorCode::internalError, QStringLiteral("the keychain holds a cloud key of the wrong size"));
    return key;
}

} // namespace

QByteArray KeychainKeySource::key()
{
    const std::lock_guard lock(m_mutex);
    if (!m_key.isEmpty())
        return m_key;
    if (auto stored = m_storage.load(m_service, m_account)) {
        // checkedSize throws before m_key is set, so the next call asks the storage again.
        m_key = checkedSize(std::move(*stored));
        return m_key;
    }
    // What addIfAbsent returns is kept, not the key made here, so a different key handed back by
    // the storage wins.
    m_key = checkedSize(m_storage.addIfAbsent(m_service, m_account, makeRandomKey()));
    return m_key;
}

} // namespace Platform::Cloud
