#pragma once

#include "HalvornLocalStore/ConversationLabel.h"
#include "HalvornLocalStore/FailureRecord.h"
#include "HalvornLocalStore/SQLiteDB.h"
#include "HalvornLocalStore/SourceKind.h"
#include "HalvornLocalStore/StoredItem.h"
#include "HalvornLocalStore/Usage.h"

#include <PlatformFoundation/Date.h>

#include <QFuture>
#include <QHash>
#include <QString>
#include <QUuid>

#include <cstddef>

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace Halvorn {

// The application's own item store (local.sqlite): every message and mail read so far, the read
// position in each source, the conversations each task came from, job usage and job back-off.
//
// Reads run on the calling thread's connection; every write runs on the store's own writer thread,
// through a connection of its own, one at a time in the order asked: a synced commit waits for the
// disk there, not on the thread that runs the window. write() hands a write over and gives a Pending
// to await; the plain write functions below wait for theirs, for callers that may block. A read sees
// every write that has finished (the log lets readers in while the writer commits). An in-memory
// store has one connection and no disk to wait for: its writes run at once on the calling thread.
// Used from one thread. Every operation throws the DBError of its failing statement and leaves the
// database as the statements before it left it; only the writes that say so undo their work.
class LocalStore final {
public:
    // The most rows one of the writes below should be given: each is one transaction, and the engine
    // cuts longer lists into pieces of this size, so that neither thread is held by one for long.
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

    class Writes;

    // A write handed to the writer. `done` finishes once it has been committed or has failed; take()
    // then gives its result or throws what it threw.
    template <class Result>
    class Pending {
    public:
        QFuture<void> done;

        Result take()
        {
            if (m_outcome->error)
                std::rethrow_exception(m_outcome->error);
            if constexpr (!std::is_void_v<Result>)
                return std::move(std::get<Result>(m_outcome->result));
        }

    private:
        friend class LocalStore;
        struct Outcome {
            std::variant<std::monostate, std::conditional_t<std::is_void_v<Result>, std::monostate, Result>> result;
            std::exception_ptr error;
        };
        std::shared_ptr<Outcome> m_outcome = std::make_shared<Outcome>();
    };

    // Opens (creating when missing) and brings the schema up to date. Throws DBError.
    explicit LocalStore(const QString& path);
    // Waits for the writes handed over so far: each lands, as asked.
    ~LocalStore();
    LocalStore(const LocalStore&) = delete;
    LocalStore& operator=(const LocalStore&) = delete;

    // Hands `job` to the writer, after every write asked before it; the job is given the writer's
    // Writes and may call several of them, in one transaction if it wants them to land together.
    // Captured values are the job's own: it runs after this returns.
    template <class Job>
    Pending<std::invoke_result_t<Job&, Writes&>> write(Job job)
    {
        using Result = std::invoke_result_t<Job&, Writes&>;
        Pending<Result> pending;
        auto outcome = pending.m_outcome;
        pending.done = enqueue([outcome, job = std::move(job)](Writes& writes) mutable {
            try {
                if constexpr (std::is_void_v<Result>)
                    job(writes);
                else
                    outcome->result.template emplace<1>(job(writes));
            } catch (...) {
                outcome->error = std::current_exception();
            }
        });
        return pending;
    }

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

    // Writes in a transaction left open on the writer, so that they can land right after another
    // store's save: commitWith() adds the last writes and lands them all; dropped uncommitted, none of
    // them stays. The store must not be written otherwise while it is open, and whoever holds it does
    // not wait for the disk: it is meant for a few steps of work on the same thread in between.
    class OpenTransaction {
    public:
        OpenTransaction(OpenTransaction&& other) noexcept
            : m_store(std::exchange(other.m_store, nullptr)), m_storeLives(std::move(other.m_storeLives)) {}
        OpenTransaction& operator=(OpenTransaction&&) = delete;
        ~OpenTransaction();
        // Runs `last` in the transaction and commits. take() throws the DBError of a failed write or
        // commit, with nothing of the transaction written and the transaction over.
        Pending<void> commitWith(std::function<void(Writes&)> last);

    private:
        friend class LocalStore;
        explicit OpenTransaction(LocalStore* store) : m_store(store), m_storeLives(store->m_lives) {}
        LocalStore* m_store;
        // Dropped by a coroutine that outlived the store, it has nothing left to undo.
        std::weak_ptr<void> m_storeLives;
    };
    // Opens the transaction and runs `first` in it. take() gives it open, or throws the DBError of
    // the failing write with nothing written and the transaction over.
    Pending<OpenTransaction> writeLeftOpen(std::function<void(Writes&)> first);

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

    // The writes, as the writer runs them, on its connection. Each that writes more than one row is
    // one transaction; inside transaction() they all join its one.
    class Writes {
    public:
        // Runs `write` in one transaction: all it wrote lands in one commit, or nothing when it throws.
        template <class Write>
        auto transaction(const Write& write) -> decltype(write())
        {
            const bool outermost = begin();
            try {
                if constexpr (std::is_void_v<decltype(write())>) {
                    write();
                    end(outermost);
                } else {
                    auto result = write();
                    end(outermost);
                    return result;
                }
            } catch (...) {
                undo(outermost);
                throw;
            }
        }

        // As the store's functions of the same names.
        int insertItems(const std::vector<StoredItem>& items, Platform::Date now);
        void fillBody(qint64 id, const QString& text, bool automated);
        void fillBodies(const std::vector<BodyFill>& fills);
        void linkTask(const QUuid& taskID, SourceKind source, const QString& convID);
        int purgeTriagedText(Platform::Date before);
        void setOutcome(const std::vector<qint64>& ids, TriageOutcome outcome);
        void setCursor(const QString& key, qint64 value);
        void deleteCursor(const QString& key);
        void addUsage(const UsageRecord& usage);
        FailureRecord recordFailure(const QString& key, Platform::Date now);
        void clearFailures(const std::vector<QString>& keys);

    private:
        friend class LocalStore;
        explicit Writes(SQLiteDB& db) : m_db(db) {}
        friend class OpenTransaction;
        // Opens the transaction, or a savepoint inside one already open; true for the transaction.
        bool begin();
        void end(bool outermost);
        void undo(bool outermost);

        SQLiteDB& m_db;
    };

private:
    class Writer;

    std::vector<StoredRecord> records(const QString& sql, const std::vector<SQLValue>& args);
    // Runs the job on the writer after the ones before it; the future finishes when it has run.
    QFuture<void> enqueue(std::function<void(Writes&)> job);
    // write(), waited for.
    template <class Job>
    auto writeNow(Job job)
    {
        auto pending = write(std::move(job));
        pending.done.waitForFinished();
        return pending.take();
    }

    // Gone with the store, after its writer: what an open transaction left behind asks for it.
    std::shared_ptr<void> m_lives = std::make_shared<int>(0);
    std::unique_ptr<SQLiteDB> m_db;
    // Absent for an in-memory store, whose writes run on m_db at once.
    std::unique_ptr<Writer> m_writer;
};

} // namespace Halvorn
