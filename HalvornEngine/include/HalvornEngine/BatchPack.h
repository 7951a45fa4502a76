#pragma once

#include "HalvornEngine/Conversation.h"

#include <vector>

namespace Halvorn {

struct PackedBatches {
    std::vector<std::vector<Conversation>> batches; // none empty, conversations in their given order
    std::vector<qint64> dropped;                    // row ids left out of over-large conversations, oldest first
};

// What a message adds to a request besides its text.
inline constexpr qint64 messageOverhead = 60;

// Characters a conversation adds to a request: earlier texts in full, new texts at most the stored
// message clip, each with the per-message overhead.
qint64 conversationCost(const Conversation& conversation);

// Cuts conversations into batches within `budget` characters, never splitting one. A conversation too
// large on its own forms a batch alone with its newest new messages that fit; the walk from the newest
// stops at the first that does not, so no older, smaller message is tried after it.
PackedBatches pack(const std::vector<Conversation>& conversations, qint64 budget);

// The same packing, given one conversation at a time, so that a caller can build and pack a long list
// in pieces: adding the conversations of a list in its order and then finishing gives what pack gives.
class BatchPacker {
public:
    explicit BatchPacker(qint64 budget) : m_budget(budget) {}
    void add(Conversation conversation);
    PackedBatches finish();

private:
    void close();

    qint64 m_budget;
    PackedBatches m_result;
    std::vector<Conversation> m_current;
    qint64 m_currentCost = 0;
};

} // namespace Halvorn
