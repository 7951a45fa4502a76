#pragma once

#include "HalvornLocalStore/ConversationLabel.h"
#include "HalvornLocalStore/FailureRecord.h"
#include "HalvornLocalStore/SQLiteDB.h"
#include "HalvornLocalStore/SourceKind.h"
#include "HalvornLocalStore/StoredItem.h"
#include "HalvornLocalStore/Usage.h"

#include <PlatformFoundation/Date.h>

#include <QHash>
#include <QString>
#include <QUuid>

#include <cstddef>

#include <memory>
#include <optional>
#include <vector>

namespace Halvorn {

// The application's own item store (local.sqlite): every message and mail read so far, the read
// position in each source, the conversations each task came from, job usage and job back-off.
// One connection, used from one thread. Every operation throws the DBError of its failing statement
// and leaves the database as the statements before it left it; only insertItems undoes its work.
class LocalStore final {
public:
    // The most rows one of the writes below should be given: each is one transaction, one synced
    // commit, and the engine cuts longer lists into pieces of this size with a turn of the event loop
    // in between, so that no commit holds the main thread for long.
    static constexpr std::size_t writeChunk = 500;

    // Where a paged read of the triage backlog stopped: the last item it gave.
    struct PendingPosition {
        Platform::Date at;
        qint64 id = 0;
    };

    // A mail's body, read after the mail itself was stored.
    struct BodyFill {
        qint64 id = 0;
        QString text;
        bool automated = false;
    };

    // Opens (creating when missing) and brings the schema up to date. Throws DBError.
    explicit LocalStore(const QString& path);

    // Stores a batch in one transaction, ignoring items whose source and extID are already stored
    // (also earlier in the same batch). All or nothing. Returns how many became new rows.
    int insertItems(const std::vector<StoredItem>& items, Platform::Date now);

    // Untriaged items, oldest first (by time, then id), from just after `after` when given. With a
    // cut-off, an item still waiting for its mail body is held back until it has been stored at or
    // before the cut-off.
    std::vector<StoredRecord> pendingForTriage(qint64 limit, std::optional<Platform::Date> cutOff,
                                               std::optional<PendingPosition> after = std::nullopt);
    // Untriaged items of a source still waiting for a body, stored at or after `since`, in storing order.
    std::vector<StoredRecord> awaitingBodies(SourceKind source, Platform::Date since, qint64 limit);
    // Fills in a mail's body; an item that already has an outcome is left alone.
    void fillBody(qint64 id, const QString& text, bool automated);
    // fillBody for each, in one transaction: all or none.
    void fillBodies(const std::vector<BodyFill>& fills);

    void linkTask(const QUuid& taskID, SourceKind source, const QString& convID);
    bool isLinked(const QUuid& taskID, SourceKind source, const QString& convID);

    // Blanks the text of triaged items sent before `before`; returns how many were blanked.
    int purgeTriagedText(Platform::Date before);
    // The last `limit` items of a conversation before `before` that still have text, oldest first.
    std::vector<StoredRecord> earlierContext(SourceKind source, const QString& convID, Platform::Date before,
                                             qint64 limit);
    std::optional<StoredRecord> record(qint64 id);
    // One update per id, in order, in one transaction: all or none.
    void setOutcome(const std::vector<qint64>& ids, TriageOutcome outcome);

    // Outcomes written in one transaction left open, so that they can land right after another
    // store's save: all of them with commit(), none when it is dropped uncommitted. The store must not
    // be used otherwise while it is open.
    class OutcomeTransaction {
    public:
        OutcomeTransaction(OutcomeTransaction&& other) noexcept;
        OutcomeTransaction& operator=(OutcomeTransaction&&) = delete;
        ~OutcomeTransaction();
        // Throws the DBError of a failed commit, with nothing written and the transaction over.
        void commit();

    private:
        friend class LocalStore;
        explicit OutcomeTransaction(SQLiteDB* db) : m_db(db) {}
        SQLiteDB* m_db;
    };
    // Throws the DBError of the failing update, with nothing written.
    OutcomeTransaction beginOutcome(const std::vector<qint64>& ids, TriageOutcome outcome);

    std::optional<qint64> cursor(const QString& key);
    void setCursor(const QString& key, qint64 value);
    void deleteCursor(const QString& key);

    void addUsage(const UsageRecord& usage);
    UsageTotals usageTotals(Platform::Date since);

    // Counts one more failure in a row and backs off: 1 h, 2 h, 4 h, 8 h, 16 h, then 24 h.
    FailureRecord recordFailure(const QString& key, Platform::Date now);
    std::optional<FailureRecord> failure(const QString& key);
    // Every entry whose key starts with `prefix`.
    QHash<QString, FailureRecord> failures(const QString& prefix);
    qint64 maxFailureCount();
    // One delete per key, in order, outside a transaction.
    void clearFailures(const std::vector<QString>& keys);

    // Recent conversations, newest first, each labelled by its newest item in the window.
    std::vector<ConversationLabel> conversationLabels(Platform::Date since, qint64 limit);

private:
    std::vector<StoredRecord> records(const QString& sql, const std::vector<SQLValue>& args);
    void writeOutcomes(const std::vector<qint64>& ids, TriageOutcome outcome);
    // Runs `write` in a transaction of its own, rolled back when it throws.
    template <class Write>
    void inTransaction(const Write& write);

    std::unique_ptr<SQLiteDB> m_db;
};

} // namespace Halvorn
