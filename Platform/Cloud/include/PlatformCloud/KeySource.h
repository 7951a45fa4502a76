#pragma once

#include <QByteArray>
#include <QString>
#include <mutex>

namespace Platform::Cloud {

// Where the key of encrypted record fields comes from. A source makes the key the first time it is
// asked for, keeps it, and gives the same key every time after; it throws (any std::exception) when
// it can neither find nor keep one, and then nothing is encrypted or decrypted.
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

// 32 bytes from the system's random generator; throws std::runtime_error when it fails.
QByteArray makeRandomKey();

} // namespace Platform::Cloud

namespace Platform::Cloud {

// The key kept in the keychain under a service and an account: loaded on first use, made and saved
// when there is none yet. When the keychain cannot hold it (no Secret Service, locked), key() throws and
// nothing is encrypted with a key that would be lost at the next start.
class KeychainKeySource final : public KeySource {
public:
    KeychainKeySource(QString service, QString account);

    QByteArray key() override;

private:
    const QString m_service;
    const QString m_account;
    std::mutex m_mutex;
    QByteArray m_key;
};

} // namespace Platform::Cloud
