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

} // namespace Halvorn
