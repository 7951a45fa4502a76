#pragma once

#include "HalvornLocalStore/SourceKind.h"

#include <PlatformFoundation/Date.h>

#include <QString>

namespace Halvorn {

// One recent conversation, as the settings screen lists it.
struct ConversationLabel {
    SourceKind source = SourceKind::messages;
    QString convID;
    QString label;
    Platform::Date lastAt;

    friend bool operator==(const ConversationLabel&, const ConversationLabel&) = default;
};

} // namespace Halvorn
