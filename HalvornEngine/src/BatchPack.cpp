#include "HalvornEngine/BatchPack.h"

#include <HalvornModel/Caps.h>

#include <algorithm>

namespace Halvorn {

namespace {

qint64 earlierCost(const StoredRecord& record)
{
    return Caps::characterCount(record.item.text) + messageOverhead;
}

qint64 newCost(const StoredRecord& record)
{
    // A new message never goes out longer than the stored-text clip, whatever it holds here.
    return std::min<qint64>(Caps::characterCount(record.item.text), Caps::messageText) + messageOverhead;
}

qint64 earlierTotal(const Conversation& conversation)
{
    qint64 total = 0;
    for (const StoredRecord& record : conversation.earlier)
        total += earlierCost(record);
    return total;
}

} // namespace

qint64 conversationCost(const Conversation& conversation)
{
    qint64 total = earlierTotal(conversation);
    for (const StoredRecord& record : conversation.newRecords)
        total += newCost(record);
    return total;
}

PackedBatches pack(const std::vector<Conversation>& conversations, qint64 budget)
{
    PackedBatches result;
    std::vector<Conversation> current;
    qint64 currentCost = 0;
    auto close = [&] {
        if (!current.empty())
            result.batches.push_back(std::move(current));
        current.clear();
        currentCost = 0;
    };
    for (const Conversation& conversation : conversations) {
        const qint64 cost = conversationCost(conversation);
        if (cost > budget) {
            qint64 kept = earlierTotal(conversation);
            size_t firstKept = conversation.newRecords.size();
            while (firstKept > 0) {
                const qint64 next = kept + newCost(conversation.newRecords[firstKept - 1]);
                if (next > budget)
                    break;
                kept = next;
                --firstKept;
            }
            for (size_t i = 0; i < firstKept; ++i)
                result.dropped.push_back(conversation.newRecords[i].id);
            close();
            if (firstKept < conversation.newRecords.size()) {
                Conversation shortened = conversation;
                shortened.newRecords.erase(shortened.newRecords.begin(),
                                           shortened.newRecords.begin() + static_cast<std::ptrdiff_t>(firstKept));
                result.batches.push_back({std::move(shortened)});
            }
            continue;
        }
        if (currentCost + cost > budget)
            close();
        current.push_back(conversation);
        currentCost += cost;
    }
    close();
    return result;
}

} // namespace Halvorn
