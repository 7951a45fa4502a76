#pragma once

#include <PlatformFoundation/Date.h>

#include <QString>

#include <optional>

namespace Halvorn {

// One message as the Messages reader hands it out.
struct MessageRow {
    qint64 rowID = 0;                // message.ROWID: the ingest's cursor and external id
    QString chatGUID;                // the conversation the message belongs to
    std::optional<QString> chatName; // absent when the chat has no name
    qint64 participants = 0;         // handles linked to the chat
    std::optional<QString> handle;   // the sender's address; absent when unknown
    bool isFromMe = false;
    QString service;                 // transport as stored, e.g. "iMessage"
    Platform::Date date;
    QString text;                    // never empty

    bool isGroup() const { return participants > 1; }

    friend bool operator==(const MessageRow&, const MessageRow&) = default;
};

} // namespace Halvorn
