#pragma once

#include "HalvornJobs/TokenStore.h"

namespace Halvorn {

// The token as one item of the user's keychain (the Secret Service), named by service and account.
// Where no Secret Service answers the token is kept nowhere: load gives none and save fails.
class KeychainTokenStore final : public TokenStore {
public:
    static QString defaultService() { return QStringLiteral("com.halvorn.device-token"); }
    static QString defaultAccount() { return QStringLiteral("device"); }

    explicit KeychainTokenStore(QString service = defaultService(), QString account = defaultAccount());

    const QString& service() const { return m_service; }
    const QString& account() const { return m_account; }

    // Bytes that are not valid UTF-8 read as no token.
    std::optional<QString> load() const override;
    // Replaces the item in place; throws TokenStoreError with the keychain's status when refused.
    void save(const QString& token) override;
    void remove() override;

private:
    QString m_service;
    QString m_account;
};

} // namespace Halvorn
