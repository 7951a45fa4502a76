#pragma once

#include "HalvornEngine/Liveness.h"

#include <HalvornLocalStore/StoredItem.h>
#include <HalvornModel/ModelEnums.h>
#include <HalvornReaders/MailReader.h>
#include <HalvornReaders/MessagesReader.h>

#include <QCoro/QCoroFwd>
#include <QHash>
#include <QString>

#include <optional>

namespace Halvorn {

class Clock;
class LocalStore;

// How one source fared in one ingest pass.
struct SourceReport {
    bool ran = false; // every page read and stored, the cursor moved and (mail) the bodies step done
    qint64 read = 0;
    qint64 stored = 0; // rows new to the local store
    ReaderHealth health = ReaderHealth::notSetUp;
    bool storeFailed = false; // for messages also: the text pruning failed
    qint64 bodiesFilled = 0;

    friend bool operator==(const SourceReport&, const SourceReport&) = default;
};

struct IngestReport {
    SourceReport messages;
    SourceReport mail;

    friend bool operator==(const IngestReport&, const IngestReport&) = default;
};

// Copies new messages and mail from the readers into the local store page by page, remembering per
// source the highest ROWID stored, and blanks the text of triaged items once they are old. One pass at
// a time, on one thread.
class Ingest final {
public:
    static inline const QString messagesCursor = QStringLiteral("messages");
    static inline const QString mailCursor = QStringLiteral("mail");
    // How far back a source is read without a cursor, or after its cursor was reset.
    static constexpr double firstRunWindow = 259200;
    // Triaged items older than this lose their text.
    static constexpr double textRetention = 1209600;
    // Mail stored at most this long ago may still get its body from a message file.
    static constexpr double bodyWaitWindow = 86400;
    static constexpr qint64 bodyBatch = 2000;

    // An absent reader is a source that is not set up. A page size below 1 becomes 1.
    Ingest(LocalStore& store, std::optional<MessagesReader> messages, std::optional<MailReader> mail,
           const Clock& clock, int pageSize);

    // Never throws: every failure ends up in the report. Gives the event loop a turn between pages;
    // nothing is left half-written while it waits. A pass whose Ingest is destroyed while it waits
    // ends at once with an empty report and touches nothing more.
    QCoro::Task<IngestReport> run();

    // The health each source's last pass ended with.
    const QHash<QString, ReaderHealth>& lastHealth() const { return m_lastHealth; }

private:
    template <class Reader>
    QCoro::Task<SourceReport> ingestSource(const QString& key, const Reader& reader, Platform::Date now);
    QCoro::Task<qint64> fillMailBodies(const MailReader& reader, Platform::Date now);

    LocalStore& m_store;
    std::optional<MessagesReader> m_messages;
    std::optional<MailReader> m_mail;
    const Clock& m_clock;
    int m_pageSize;
    QHash<QString, ReaderHealth> m_lastHealth;
    Liveness m_liveness;
};

// The key a sender is stored under; none without a handle, or for a handle that names no one person
// (no "@" and no digits). Shared by ingest and the conversation labels.
std::optional<QString> senderKeyFor(const std::optional<QString>& handle);

StoredItem storedItem(const MessageRow& row);
StoredItem storedItem(const MailMessage& message);

} // namespace Halvorn
