#pragma once

#include <QByteArray>
#include <QString>

#include <exception>
#include <optional>

namespace Halvorn {

// A save the secret store refused, with the store's status number.
class TokenStoreError : public std::exception {
public:
    explicit TokenStoreError(qint32 status);
    qint32 status() const { return m_status; }
    const char* what() const noexcept override { return m_what.constData(); }

    friend bool operator==(const TokenStoreError& a, const TokenStoreError& b) { return a.m_status == b.m_status; }

private:
    qint32 m_status;
    QByteArray m_what;
};

// Where the device token, the backend's bearer token for this machine, is kept. The job client only
// reads it; saving and removing belong to the application.
class TokenStore {
public:
    virtual ~TokenStore() = default;

    // Never fails: every problem reads as no token.
    virtual std::optional<QString> load() const = 0;
    // Throws TokenStoreError when the token cannot be kept.
    virtual void save(const QString& token) = 0;
    // Never fails; removing a missing token does nothing.
    virtual void remove() = 0;
};

} // namespace Halvorn
