#pragma once

#include <HalvornSystem/ContactsLookup.h>

#include <QHash>
#include <QList>

#include <utility>

namespace Halvorn {

// Names by handle key from a fixed table, for demo mode. Immutable once made.
class FakeContacts final : public ContactsLookup {
public:
    // Pairs of raw handle (phone number or e-mail address) and name, keyed with handleKey. The input is
    // ordered so that, of two handles with the same key, which one wins is fixed: the first.
    explicit FakeContacts(const QList<std::pair<QString, QString>>& handlesAndNames = {});

    // Only keys made by handleKey find a name; a raw handle is not normalised here.
    std::optional<QString> name(const QString& key) const override;

    const QHash<QString, QString>& names() const { return m_names; }

private:
    QHash<QString, QString> m_names;
};

} // namespace Halvorn
