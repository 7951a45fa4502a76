#pragma once

#include <PlatformFoundation/ApplicationFolders.h>
#include <PlatformPrivacy/Authorization.h>

#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace Platform {

// One card of the address book, with the fields the store hands out.
struct Contact {
    QString givenName;
    QString familyName;
    QStringList phoneNumbers;   // as written, without a "tel:" scheme or its parameters
    QStringList emailAddresses; // as written

    friend bool operator==(const Contact&, const Contact&) = default;
};

// Read-only address book over the vCard files (*.vcf, *.vcard; versions 2.1, 3.0 and 4.0) in one folder.
// Names come from N (family and given name); a card without them takes its FN as the given name.
class ContactStore {
public:
    struct Configuration {
        QString folder;
        QString authorizationFile; // where the user's decision about contacts access is kept

        // The application's data folder's "contacts" and its config folder's "contacts-access.json".
        static Configuration standard(const ApplicationFolders& folders);
    };

    explicit ContactStore(Configuration configuration);

    const Configuration& configuration() const { return m_configuration; }

    AuthorizationStatus authorizationStatus() const;

    // Hands every card to `each`, files in name order, cards in file order. Fails when the folder cannot be
    // listed; a file that cannot be read is passed over and reported once the others are done.
    std::optional<StoreError> enumerateContacts(const std::function<void(const Contact&)>& each) const;

    // Grants access when the folder can be listed; see AuthorizationStore::requestAccess.
    void requestAccess(AccessCompletion completion) const;

private:
    Configuration m_configuration;
};

} // namespace Platform
