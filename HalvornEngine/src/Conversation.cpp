/*
 * Turns a flat list of stored records into conversations ready to be sent. Records are grouped by
 * source and conversation id, each group is sorted by time, earlier context is fetched from the
 * local store, and a label is chosen. The context is clipped last, message by message and then as
 * a whole, because the label search reads it unclipped.
 */
#include "HalvornEngine/Conversation.h"

#include "HalvornEngine/Ingest.h"

#include <HalvornLocalStore/LocalStore.h>
#include <HalvornModel/Caps.h>
#include <HalvornSystem/ContactsLookup.h>

#include <PlatformFoundation/RawEnum.h>

#include <algorithm>
#include <limits>

namespace Halvorn {

namespace {

bool recordPrecedes(const StoredRecord& a, const StoredRecord& b)
{
    if (a.item.at != b.item.at)
        return a.item.at < b.item.at;
    // Records of the same moment are ordered by id, so the result does not depend on the input
    // order.
    return a.id < b.id;
}

std::optional<QString> knownName(const ContactsLookup& contacts, const QString& key)
{
    std::optional<QString> name = contacts.name(key);
    // An empty name counts as no name, so the label search goes on to the next candidate.
    if (name && name->isEmpty())
        return std::nullopt;
    return name;
}

} // namespace

std::vector<ConversationRecords> groupByConversation(const std::vector<StoredRecord>& records)
{
    std::vector<ConversationRecords> groups;
    QHash<std::pair<int, QString>, size_t> groupOf;
    for (const StoredRecord& record : records) {
        const std::pair<int, QString> key{static_cast<int>(record.item.source), record.item.convID};
        auto found = groupOf.constFind(key);
        if (found == groupOf.cend()) {
            // The hash holds positions in the vector, not pointers, as the vector may reallocate
            // while it grows. Groups keep the order in which their first record appeared.
            found = groupOf.insert(key, groups.size());
            groups.push_back({record.item.source, record.item.convID, {}});
        }
        groups[*found].records.push_back(record);
    }
    return groups;
}

Conversation buildConversation(ConversationRecords group, int ref, LocalStore& store, qint64 earlierLimit,
                               const ContactsLookup* contacts)
{
    Conversation conversation;
    conversation.ref = ref;
    conversation.source = group.source;
    conversation.convID = group.convID;
    conversation.newRecords = std::move(group.records);
    // From here front() is the oldest new record and back() the newest; both are used below, so a
    // group must hold at least one record.
    std::stable_sort(conversation.newRecords.begin(), conversation.newRecords.end(), recordPrecedes);
    std::vector<StoredRecord> earlier;
    if (earlierLimit >= 1)
        earlier = store.earlierContext(group.source, group.convID, conversation.newRecords.front().item.at,
                                       earlierLimit);
    // Context comes before the new records because the label search walks this list backwards and
    // should meet the new ones first.
    std::vector<StoredRecord> all = earlier;
    all.insert(all.end(), conversation.newRecords.begin(), conversation.newRecords.end());
    conversation.label = conversationLabel(conversation.newRecords.back().item, all, contacts);
    conversation.isGroup = std::any_of(conversation.newRecords.begin(), conversation.newRecords.end(),
                                       [](const StoredRecord& r) { return r.item.participants > 1; });
    // After the label, which may need a sender only the unclipped context names.
    conversation.earlier = clipEarlier(std::move(earlier));
    return conversation;
}

std::vector<Conversation> buildConversations(const std::vector<StoredRecord>& records, LocalStore& store,
                                             qint64 earlierLimit, const ContactsLookup* contacts)
{
    std::vector<ConversationRecords> groups = groupByConversation(records);
    std::vector<Conversation> conversations;
    conversations.reserve(groups.size());
    // The ref is the position counted from 1: the third group gets ref 3.
    for (ConversationRecords& group : groups)
        conversations.push_back(buildConversation(std::move(group), static_cast<int>(conversations.size()) + 1,
                                                  store, earlierLimit, contacts));
    return conversations;
}

std::vector<StoredRecord> clipEarlier(std::vector<StoredRecord> records)
{
    std::vector<int> lengths;
    lengths.reserve(records.size());
    qint64 total = 0;
    for (StoredRecord& record : records) {
        record.item.text = Caps::clip(record.item.text, earlierMessageClip);
        lengths.push_back(Caps::characterCount(record.item.text));
        total += lengths.back();
    }
    // Whole records go from the front until the rest fits. With a limit of 1000 and clipped
    // lengths 400, 300 and 500, the total falls from 1200 to 800 and only the first goes.
    size_t first = 0;
    while (total > earlierTotalClip && first < records.size())
        total -= lengths[first++];
    records.erase(records.begin(), records.begin() + static_cast<std::ptrdiff_t>(first));
    return records;
}

QString conversationLabel(const StoredItem& newest, const std::vector<StoredRecord>& records,
                          const ContactsLookup* contacts)
{
    // Trimmed by the same white-space set as every clipped text, and never cut.
    const QString named = Caps::clip(newest.convLabel, std::numeric_limits<int>::max());
    if (!named.isEmpty())
        return named;
    if (newest.source == SourceKind::mail)
        return QStringLiteral("Email");
    if (newest.participants > 1)
        return QStringLiteral("Group chat");
    if (contacts) {
        // The sender met last in the list wins; records without a sender key, or with one the
        // contacts cannot name, are passed over. The key in the conversation id is tried only
        // after that.
        for (auto record = records.rbegin(); record != records.rend(); ++record) {
            if (!record->item.senderKey)
                continue;
            if (auto name = knownName(*contacts, *record->item.senderKey))
                return *name;
        }
        if (const auto key = chatHandleKey(newest.convID))
            if (auto name = knownName(*contacts, *key))
                return *name;
    }
    return QStringLiteral("Chat");
}

std::optional<QString> chatHandleKey(const QString& convID)
{
    // Exactly one separator with something after it is accepted: "a;-;b" gives the key for "b",
    // while "a;-;" and "a;-;b;-;c" give nothing.
    const QStringList parts = convID.split(QStringLiteral(";-;"));
    if (parts.size() != 2 || parts[1].isEmpty())
        return std::nullopt;
    return senderKeyFor(parts[1]);
}

} // namespace Halvorn
