#pragma once

#include <HalvornLocalStore/SourceKind.h>
#include <HalvornLocalStore/StoredItem.h>

#include <QString>

#include <optional>
#include <vector>

namespace Halvorn {

class ContactsLookup;
class LocalStore;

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

// Earlier context: each message clipped first, then the oldest dropped until the rest fits the total.
inline constexpr int earlierMessageClip = 300;
inline constexpr int earlierTotalClip = 3000;

// The records of one conversation, in the order they were given.
struct ConversationRecords {
    SourceKind source = SourceKind::messages;
    QString convID;
    std::vector<StoredRecord> records;
};

// Groups records by conversation, in the order of each conversation's first record; a conversation's
// new records are sorted by time, then row id. A limit below 1 asks the store nothing. Throws the
// store's DBError, and then gives no conversation at all.
std::vector<Conversation> buildConversations(const std::vector<StoredRecord>& records, LocalStore& store,
                                             qint64 earlierLimit, const ContactsLookup* contacts);

// The two halves of buildConversations, for a caller that builds a long list a part at a time:
// the groups, then each group's conversation with its position from 1. Throws the store's DBError.
std::vector<ConversationRecords> groupByConversation(const std::vector<StoredRecord>& records);
Conversation buildConversation(ConversationRecords group, int ref, LocalStore& store, qint64 earlierLimit,
                               const ContactsLookup* contacts);

std::vector<StoredRecord> clipEarlier(std::vector<StoredRecord> records);

// `records` are the conversation's earlier then new records, oldest first, before any clipping.
QString conversationLabel(const StoredItem& newest, const std::vector<StoredRecord>& records,
                          const ContactsLookup* contacts);

// The other person's key in a one-to-one chat GUID ("<service>;-;<handle>").
std::optional<QString> chatHandleKey(const QString& convID);

} // namespace Halvorn
