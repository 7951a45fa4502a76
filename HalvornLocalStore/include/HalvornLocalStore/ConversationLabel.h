#pragma once

#include "HalvornLocalStore/SourceKind.h"

#include <PlatformFoundation/Date.h>

#include <QString>
#include <QStringList>

namespace Halvorn {

// One recent conversation, as the settings screen lists it.
struct ConversationLabel {
    SourceKind source = SourceKind::messages;
    QString convID;
    QString label;
    Platform::Date lastAt;
    // The handles of those who wrote in it, the user's own left out, sorted: what tells conversations
    // without a label apart.
    QStringList handles;

    friend bool operator==(const ConversationLabel&, const ConversationLabel&) = default;
};

} // namespace Halvorn
