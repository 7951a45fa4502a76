#pragma once

#include <PlatformFoundation/Date.h>
#include <PlatformFoundation/RawEnum.h>

#include <QString>

namespace Halvorn {

// Where a mail lies, from the name of its mailbox. Skipped mail (drafts, trash, junk, outbox) is
// never handed out.
enum class MailboxKind { inbox, sent, skipped };

// Where a mail's body came from, best first: the downloaded message file, a message file without
// its attachments, the summary Mail keeps in its index, or nothing but the subject.
enum class BodySource { emlx, partialEmlx, indexSummary, subjectOnly };

// One mail as the Mail reader hands it out.
struct MailMessage {
    qint64 rowID = 0;             // messages.ROWID of the Envelope Index: the ingest's cursor and external id
    MailboxKind kind = MailboxKind::inbox; // inbox or sent
    QString sender;               // the sender's address text as Mail stores it
    QString subject;              // trimmed
    Platform::Date date;          // when the mail was received
    QString conversationID;       // Mail's conversation number, else the normalised subject; may be empty
    QString text;                 // subject, line feed and body; at most 1000 characters
    bool automated = false;       // mailing list, bulk, automatic reply or no-reply sender
    BodySource bodySource = BodySource::subjectOnly;

    friend bool operator==(const MailMessage&, const MailMessage&) = default;
};

} // namespace Halvorn

template <>
struct Platform::RawEnumTraits<Halvorn::MailboxKind> {
    using E = Halvorn::MailboxKind;
    static constexpr std::array cases{E::inbox, E::sent, E::skipped};
    static constexpr std::array<std::string_view, 3> names{"inbox", "sent", "skipped"};
};

template <>
struct Platform::RawEnumTraits<Halvorn::BodySource> {
    using E = Halvorn::BodySource;
    static constexpr std::array cases{E::emlx, E::partialEmlx, E::indexSummary, E::subjectOnly};
    static constexpr std::array<std::string_view, 4> names{"emlx", "partialEmlx", "indexSummary", "subjectOnly"};
};
