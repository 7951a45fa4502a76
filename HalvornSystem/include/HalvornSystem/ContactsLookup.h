#pragma once

#include <QString>

#include <optional>

namespace Halvorn {

// Display names from the user's address book.
class ContactsLookup {
public:
    virtual ~ContactsLookup() = default;

    // The name stored under exactly this handle key (see handleKey); the key is not normalised again.
    virtual std::optional<QString> name(const QString& key) const = 0;
};

} // namespace Halvorn
