/*
 * Packs conversations, in the order given, into batches whose summed cost stays within a budget. A
 * conversation costs the length of its texts plus a fixed overhead for each message, earlier
 * context included. The packer fills one open batch and closes it when the next conversation would
 * not fit, so finish() has to be called to get the last one.
 */
#include "HalvornEngine/BatchPack.h"

#include <HalvornModel/Caps.h>

#include <algorithm>
#include <utility>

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
    BatchPacker packer(budget);
    for (const Conversation& conversation : conversations)
        packer.add(conversation);
    return packer.finish();
}

void BatchPacker::close()
{
    if (!m_current.empty())
        m_result.batches.push_back(std::move(m_current));
    m_current.clear();
    m_currentCost = 0;
}

void BatchPacker::add(Conversation conversation)
{
    const qint64 cost = conversationCost(conversation);
    // Too big even alone: messages are kept from the end of the list while they fit beside the
    // earlier context. With budget 100, context 30 and new costs 50, 40, 20, the sum goes 50, 90,
    // then 140, so the first message is dropped.
    if (cost > m_budget) {
        qint64 kept = earlierTotal(conversation);
        size_t firstKept = conversation.newRecords.size();
        while (firstKept > 0) {
            const qint64 next = kept + newCost(conversation.newRecords[firstKept - 1]);
            if (next > m_budget)
                break;
            kept = next;
            --firstKept;
        }
        for (size_t i = 0; i < firstKept; ++i)
            m_result.dropped.push_back(conversation.newRecords[i].id);
        // Closing first keeps the batches in input order and gives the shortened conversation a
        // batch of its own.
        close();
        if (firstKept < conversation.newRecords.size()) {
            conversation.newRecords.erase(conversation.newRecords.begin(),
                                          conversation.newRecords.begin() + static_cast<std::ptrdiff_t>(firstKept));
            m_result.batches.push_back({std::move(conversation)});
        }
        return;
    }
    if (m_currentCost + cost > m_budget)
        close();
    m_current.push_back(std::move(conversation));
    m_currentCost += cost;
}

PackedBatches BatchPacker::finish()
{
    close();
    return std::exchange(m_result, PackedBatches{});
}

} // namespace Halvorn
