#pragma once

#include "HalvornSystem/ContactsLookup.h"

#include "PlatformContacts/ContactStore.h"

#include <QHash>

namespace Halvorn {

// The address book's names by handle key, read once when the object is made: it reads every card, so
// make it off the main thread. It never changes afterwards and may be asked from any thread.
class SystemContacts final : public ContactsLookup {
public:
    SystemContacts();
    explicit SystemContacts(const Platform::ContactStore& store);

    std::optional<QString> name(const QString& key) const override;

private:
    QHash<QString, QString> m_names;
};

} // namespace Halvorn
