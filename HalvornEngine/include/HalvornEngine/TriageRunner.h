#pragma once

#include "HalvornEngine/Conversation.h"
#include "HalvornEngine/EngineSettings.h"
#include "HalvornEngine/Liveness.h"
#include "HalvornEngine/RefMap.h"

#include <HalvornJobs/TriageWire.h>
#include <HalvornLocalStore/FailureRecord.h>
#include <HalvornTelemetry/AnalyticsCodes.h>
#include <PlatformFoundation/Date.h>

#include <QCoro/QCoroFwd>
#include <QHash>
#include <QSet>
#include <QString>
#include <QTimeZone>

#include <memory>
#include <optional>
#include <vector>

namespace Platform::Store {
class Context;
}

namespace Halvorn {

class Clock;
class WorkPiece;
class ContactsLookup;
class JobClient;
class LocalStore;
class TaskItem;

struct TriageReport {
    int read = 0;
    int filtered = 0;
    int dropped = 0;
    int sentToLLM = 0; // records sent as new messages, less those taken back after a timeout
    int calls = 0;     // every request, failed ones, split retries and second passes included
    int applied = 0;
    int skippedBadOutput = 0;
    int timedOut = 0;
    int backedOff = 0;
    int tasks = 0;
    int suggestions = 0;
    int questions = 0;
    // A stop sets exactly one of these three; the counts keep what happened before it.
    std::optional<FailureCode> failure;
    bool storeBlocked = false;
    bool localStoreFailed = false;
    bool addedActiveToday = false;

    friend bool operator==(const TriageReport&, const TriageReport&) = default;
};

// One triage pass per engine run: pending records are filtered, held back while their conversation
// backs off, grouped, packed into batches and sent one after another; each answer is applied. The
// outcome stored with each record is what the pass remembers: a record without one is read again.
class TriageRunner final {
public:
    static constexpr qint64 untriagedLimit = 50000;
    // The backlog is read this many records at a time, with a turn of the event loop in between: a
    // page is one query, which the pieces of work cannot cut.
    static constexpr qint64 pendingPage = 200;
    static constexpr double mailBodyWait = 86400;
    static constexpr double staleAfter = 1209600;
    static constexpr qint64 earlierLimit = 10;
    static constexpr qint64 needMoreEarlierLimit = 50;
    static constexpr int maxOpenTasks = 80;
    static constexpr int maxOpenQuestions = 40;
    static constexpr qint64 batchBudget = 12000;

    // Why a pass stops early.
    struct Halt {
        enum class Kind { job, storeBlocked };
        Kind kind = Kind::job;
        FailureCode code = FailureCode::unavailable;
    };

    struct RunState {
        TriageReport report;
        QSet<qint64> sentIDs;
        EngineSettings settings;
    };

    // Nothing is owned; everything must outlive the runner. Contacts may be absent.
    TriageRunner(LocalStore& store, JobClient& client, const ContactsLookup* contacts,
                 Platform::Store::Context& context, const Clock& clock, EngineSettings settings, QTimeZone timeZone);

    // The engine hands in the current settings before each run.
    void setSettings(EngineSettings settings) { m_settings = std::move(settings); }
    const EngineSettings& settings() const { return m_settings; }

    // Never throws: everything the pass has to say is in the report. On the thread of the context. A
    // pass whose runner is destroyed while it waits ends at its next resume and touches nothing more.
    QCoro::Task<TriageReport> run();

    // Fills read, filtered, backedOff and dropped, giving the event loop a turn between its steps.
    // Throws the local store's errors.
    QCoro::Task<std::vector<std::vector<Conversation>>> prepareBatches(RunState& state);
    // Throws Halt to stop the pass, or another error.
    QCoro::Task<void> sendBatch(std::vector<Conversation> batch, bool final, RunState& state);
    // Throws when a model fetch fails.
    std::pair<TriageRequest, RefMap> makeRequest(const std::vector<Conversation>& batch, bool final,
                                                 const QString& aboutMe);
    // Active tasks by bucket, then the later update, then the later creation; then suggestions, newest
    // first; at most maxOpenTasks.
    std::vector<std::shared_ptr<TaskItem>> openTasks();

    static QString backOffKey(SourceKind source, const QString& convID);
    static bool isReady(const StoredRecord& record, const QHash<QString, FailureRecord>& backOffs, Platform::Date now);
    static bool hasFailure(const Conversation& conversation, const QHash<QString, FailureRecord>& backOffs);

private:
    // Gives the conversations the answer wants sent again with more context; none when the runner went
    // while its marks were written.
    QCoro::Task<std::vector<Conversation>> applyAnswer(const std::vector<Conversation>& batch, bool final,
                                                       const TriageResponse& answer, const RefMap& refs,
                                                       RunState& state);
    QCoro::Task<void> split(const std::vector<Conversation>& batch, bool final, RunState& state);
    // In transactions of at most LocalStore::writeChunk ids, one after the other, with a turn of the
    // event loop between them. False when the runner went meanwhile.
    QCoro::Task<bool> setOutcomeInChunks(std::vector<qint64> ids, TriageOutcome outcome);
    // The whole backlog up to untriagedLimit, a page at a time. Empty when the runner went meanwhile.
    QCoro::Task<std::vector<StoredRecord>> readBacklog(WorkPiece& piece);

    LocalStore& m_store;
    JobClient& m_client;
    const ContactsLookup* m_contacts;
    Platform::Store::Context& m_context;
    const Clock& m_clock;
    EngineSettings m_settings;
    QTimeZone m_timeZone;
    Liveness m_liveness;
};

} // namespace Halvorn
