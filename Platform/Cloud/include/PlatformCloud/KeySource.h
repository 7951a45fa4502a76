#pragma once

#include <QByteArray>
#include <QString>
#include <functional>
#include <mutex>
#include <optional>

namespace Platform::Cloud {

// Where the key of encrypted record fields comes from. A source makes the key the first time it is
// asked for, keeps it, and gives the same key every time after; it throws when it can neither find nor
// keep one, and then nothing is encrypted or decrypted. Our sources throw CloudError for their own
// failures and pass on the keychain's KeychainError; the database maps any of them to internalError.
class KeySource {
public:
    static constexpr qsizetype keySize = 32;

    virtual ~KeySource() = default;
    virtual QByteArray key() = 0;
};

// A key held only in this process, for tests and the demo: random unless one is given.
class MemoryKeySource final : public KeySource {
public:
    MemoryKeySource() = default;
    explicit MemoryKeySource(QByteArray key);

    QByteArray key() override;

private:
    std::mutex m_mutex;
    QByteArray m_key;
};

// 32 bytes from the system's random generator; throws CloudError (internalError) when it fails.
QByteArray makeRandomKey();

} // namespace Platform::Cloud

namespace Platform::Cloud {

// Where KeychainKeySource keeps its key; the system keychain unless a test gives another. `load`
// gives nothing only when no key is stored and throws on any other failure; `addIfAbsent` stores
// a key only where none exists and gives the key kept afterwards.
struct KeyStorage {
    std::function<std::optional<QByteArray>(const QString& service, const QString& account)> load;
    std::function<QByteArray(const QString& service, const QString& account, const QByteArray& key)> addIfAbsent;

    static KeyStorage keychain();
};

// The key kept in the keychain under a service and an account: loaded on first use, made and saved
// when there is none yet. A keychain that cannot be read (no Secret Service, locked, a dismissed
// prompt, a timeout) is not an empty one: key() throws and tries again on the next call, and a
// stored key is never replaced, since every field sealed under it would become unreadable for good.
class KeychainKeySource final : public KeySource {
public:
    KeychainKeySource(QString service, QString account, KeyStorage storage = KeyStorage::keychain());

    QByteArray key() override;

private:
    const QString m_service;
    const QString m_account;
    const KeyStorage m_storage;
    std::mutex m_mutex;
    QByteArray m_key;
};

} // namespace Platform::Cloud
