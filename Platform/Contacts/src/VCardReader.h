#pragma once

#include "PlatformContacts/ContactStore.h"

#include <QByteArray>
#include <QList>

namespace Platform {

// The cards of one vCard file (2.1, 3.0 or 4.0). Never fails: lines that make no sense are passed over,
// and a card cut off at the end of the file still counts.
QList<Contact> readVCards(const QByteArray& data);

} // namespace Platform
