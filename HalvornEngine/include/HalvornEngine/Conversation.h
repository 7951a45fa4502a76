#pragma once

#include <HalvornLocalStore/SourceKind.h>
#include <HalvornLocalStore/StoredItem.h>

#include <QString>

#include <vector>

namespace Halvorn {

// The unit the triage job works on: the pending messages of one chat or mail thread, with the few
// stored messages just before them as context.
struct Conversation {
    int ref = 0; // position in the list buildConversations gave, from 1
    SourceKind source = SourceKind::messages;
    QString convID;
    QString label; // never empty
    bool isGroup = false;
    std::vector<StoredRecord> earlier; // oldest first, texts clipped
    std::vector<StoredRecord> newRecords; // the records to triage, oldest first

    friend bool operator==(const Conversation&, const Conversation&) = default;
};

} // namespace Halvorn
