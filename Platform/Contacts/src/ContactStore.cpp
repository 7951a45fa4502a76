/*
 * Turns a folder of vCard files into a run of callbacks, one per card. Each file is read whole and
 * parsed by readVCards, and its cards reach the caller before the next file is opened. Questions
 * of access go to an AuthorizationStore built afresh from the configured file on each call, so the
 * configuration is the only state held here.
 */
#include "PlatformContacts/ContactStore.h"

#include "VCardReader.h"

#include <QDir>
#include <QFile>

namespace Platform {

ContactStore::Configuration ContactStore::Configuration::standard(const ApplicationFolders& folders)
{
    return Configuration{folders.dataPath(QStringLiteral("contacts")),
                         folders.configPath(QStringLiteral("contacts-access.json"))};
}

ContactStore::ContactStore(Configuration configuration) : m_configuration(std::move(configuration)) {}

AuthorizationStatus ContactStore::authorizationStatus() const
{
    return AuthorizationStore(m_configuration.authorizationFile).status();
}

std::optional<StoreError> ContactStore::enumerateContacts(const std::function<void(const Contact&)>& each) const
{
    // Checked first because entryInfoList gives an empty list for an unreadable folder, which
    // would look like an address book without cards.
    if (!canListFolder(m_configuration.folder))
        return StoreError{QStringLiteral("cannot read the contacts folder %1").arg(m_configuration.folder)};

    std::optional<StoreError> firstFailure;
    const QFileInfoList files = QDir(m_configuration.folder)
                                    .entryInfoList({QStringLiteral("*.vcf"), QStringLiteral("*.vcard")}, QDir::Files,
                                                   QDir::Name);
    for (const QFileInfo& info : files) {
        QFile file(info.absoluteFilePath());
        if (!file.open(QIODevice::ReadOnly)) {
            // Later failures do not replace the first, and a returned error does not mean that no
            // cards were delivered.
            if (!firstFailure)
                firstFailure = StoreError{QStringLiteral("cannot read %1: %2").arg(file.fileName(), file.errorString())};
            continue;
        }
        for (const Contact& contact : readVCards(file.readAll()))
            each(contact);
    }
    return firstFailure;
}

void ContactStore::requestAccess(AccessCompletion completion) const
{
    AuthorizationStore(m_configuration.authorizationFile).requestAccess({m_configuration.folder}, std::move(completion));
}

} // namespace Platform
