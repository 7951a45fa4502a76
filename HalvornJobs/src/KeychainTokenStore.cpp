#include "HalvornJobs/KeychainTokenStore.h"

#include <PlatformKeychain/Keychain.h>

#include <QStringDecoder>

namespace Halvorn {

KeychainTokenStore::KeychainTokenStore(QString service, QString account)
    : m_service(std::move(service))
    , m_account(std::move(account))
{
}

std::optional<QString> KeychainTokenStore::load() const
{
    std::optional<QByteArray> bytes;
    try {
        bytes = Platform::Keychain::load(m_service, m_account);
    } catch (const Platform::KeychainError&) {
        // Without a reachable keychain there is no token to send; nothing is replaced on that account.
    }
    if (!bytes)
        return std::nullopt;
    // Every byte counts, a leading byte-order mark included: the token is sent exactly as stored.
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
    QString token = utf8.decode(*bytes);
    if (utf8.hasError())
        return std::nullopt;
    return token;
}

void KeychainTokenStore::save(const QString& token)
{
    try {
        Platform::Keychain::save(m_service, m_account, token.toUtf8());
    } catch (const Platform::KeychainError& error) {
        throw TokenStoreError(error.status());
    }
}

void KeychainTokenStore::remove()
{
    try {
        Platform::Keychain::remove(m_service, m_account);
    } catch (const Platform::KeychainError&) {
        // Nothing to report: without a reachable keychain there is no token to read either.
    }
}

} // namespace Halvorn
