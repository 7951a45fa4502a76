/*
 * Looks up names by key: the constructor turns handles into keys with handleKey, while name()
 * expects a key already made that way.
 */
#include "HalvornFixtures/FakeContacts.h"

#include <HalvornSystem/HandleKey.h>

namespace Halvorn {

FakeContacts::FakeContacts(const QList<std::pair<QString, QString>>& handlesAndNames)
{
    for (const auto& [handle, name] : handlesAndNames) {
        const QString key = handleKey(handle);
        // The first name given for a key wins.
        if (!m_names.contains(key))
            m_names.insert(key, name);
    }
}

std::optional<QString> FakeContacts::name(const QString& key) const
{
    const auto found = m_names.constFind(key);
    if (found == m_names.cend())
        return std::nullopt;
    return *found;
}

} // namespace Halvorn
