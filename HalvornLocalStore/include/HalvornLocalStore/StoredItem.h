#pragma once

#include "HalvornLocalStore/SourceKind.h"

#include <PlatformFoundation/Date.h>

#include <QString>

#include <optional>

namespace Halvorn {

// One message or mail as the local store keeps it.
struct StoredItem {
    SourceKind source = SourceKind::messages;
    QString extID;    // the source's own identifier; unique per source
    QString convID;
    QString convLabel;
    qint64 participants = 0;
    std::optional<QString> senderKey;
    bool fromMe = false;
    bool automated = false;
    Platform::Date at;
    QString text;
    bool awaitingBody = false; // a mail whose body has not been read yet

    friend bool operator==(const StoredItem&, const StoredItem&) = default;
};

// A stored item with its row id.
struct StoredRecord {
    qint64 id = 0;
    StoredItem item;

    friend bool operator==(const StoredRecord&, const StoredRecord&) = default;
};

} // namespace Halvorn
