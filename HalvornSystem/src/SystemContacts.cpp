/*
 * Fills a hash from handle key to display name in the constructor and answers lookups from it.
 * Phone numbers and email addresses both pass through handleKey, so a lookup finds them only with
 * a key made the same way. Without authorization the hash stays empty and every lookup gives
 * nothing.
 */
#include "HalvornSystem/SystemContacts.h"

#include "HalvornSystem/HandleKey.h"

#include <HalvornModel/AppFolders.h>

#include <QStringList>

namespace Halvorn {

SystemContacts::SystemContacts()
    : SystemContacts(Platform::ContactStore(Platform::ContactStore::Configuration::standard(appFolders())))
{
}

SystemContacts::SystemContacts(const Platform::ContactStore& store)
{
    if (store.authorizationStatus() != Platform::AuthorizationStatus::authorized)
        return;
    const auto remember = [this](const QString& handle, const QString& displayName) {
        const QString key = handleKey(handle);
        // An entry with neither "@" nor digits gives a bare "phone:", which would lend its name to
        // every such handle.
        if (isPersonKey(key))
            m_names.insert(key, displayName);
    };
    // A failing read keeps the names gathered until then; nobody is told, as with no access.
    (void)store.enumerateContacts([&](const Platform::Contact& contact) {
        QStringList parts;
        if (!contact.givenName.isEmpty())
            parts.append(contact.givenName);
        if (!contact.familyName.isEmpty())
            parts.append(contact.familyName);
        const QString displayName = parts.join(u' ');
        // A card without either name is skipped, so it cannot replace another card's name with an
        // empty one.
        if (displayName.isEmpty())
            return;
        // Later cards win a shared handle.
        for (const QString& number : contact.phoneNumbers)
            remember(number, displayName);
        for (const QString& address : contact.emailAddresses)
            remember(address, displayName);
    });
}

std::optional<QString> SystemContacts::name(const QString& key) const
{
    const auto found = m_names.constFind(key);
    if (found == m_names.cend())
        return std::nullopt;
    return *found;
}

} // namespace Halvorn
