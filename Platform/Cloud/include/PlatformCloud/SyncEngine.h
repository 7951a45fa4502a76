#pragma once

#include "PlatformCloud/CloudDatabase.h"
#include "PlatformCloud/Scheduler.h"
#include "PlatformCloud/SyncEngineDelegate.h"
#include "PlatformCloud/SyncEngineEvent.h"
#include "PlatformCloud/SyncEngineOptions.h"
#include "PlatformCloud/SyncEngineState.h"

#include <QCoro/QCoroFwd>
#include <QObject>
#include <functional>
#include <memory>
#include <optional>

namespace Platform::Cloud {

struct SyncEngineConfiguration {
    std::shared_ptr<CloudDatabase> database;
    // A state kept from an earlier engine. One that does not decode is dropped: the engine starts
    // empty and its fetches fail with invalidArguments. One of another account than the signed-in one
    // is dropped at the first operation with an account change event (a switch), as for a switch
    // while no engine ran.
    std::optional<StateSerialization> stateSerialization;
    // Held weakly: with the delegate gone, events are dropped and no batch is sent.
    std::weak_ptr<SyncEngineDelegate> delegate;
    // Sends on its own after changes are added, fetches after a change notice, an account change or
    // a return to the network, and tries again after a passing failure. Needs the scheduler.
    bool automaticallySync = true;
    std::shared_ptr<Scheduler> scheduler;
    double automaticSendDelay = 1.0;
    // Wait before another try after a passing failure that names no wait of its own.
    double retryDelay = 30.0;
};

// One client's sync of its record zones with the private database: it keeps the pending changes and
// its place in the change feeds, fetches and sends on request (and on its own when asked to), and
// tells its delegate what happened through events. One fetch or send runs at a time; others wait for
// their turn. Lives on the main thread; held by shared pointer, and kept alive by its running work.
class SyncEngine : public std::enable_shared_from_this<SyncEngine> {
public:
    static std::shared_ptr<SyncEngine> make(SyncEngineConfiguration configuration);
    ~SyncEngine();
    SyncEngine(const SyncEngine&) = delete;
    SyncEngine& operator=(const SyncEngine&) = delete;

    SyncEngineState& state() { return m_state; }
    // The state as a state update event would carry it now, for an owner that keeps it together with
    // its own and so need not write it again when the event comes. None while the state the engine
    // was given could not be used: what the owner keeps is then left for the server to judge.
    std::optional<StateSerialization> serializedState() const
    {
        if (m_rejected)
            return std::nullopt;
        return m_state.serialize();
    }
    const std::shared_ptr<CloudDatabase>& database() const { return m_configuration.database; }

    // Fetches database changes, then the changes of every changed zone in pages; an expired token is
    // dropped and its feed fetched again from the start. Throws CloudError.
    QCoro::Task<void> fetchChanges(FetchChangesOptions options = {});
    // Sends the pending zone changes, then record changes in batches asked of the delegate, until it
    // gives no more. Failures that a later try may overcome leave their changes pending and end the
    // send with that error (thrown once the batch's results were delivered); other failures are
    // delivered per record and their changes dropped.
    QCoro::Task<void> sendChanges(SendChangesOptions options = {});
    // Stops the running and waiting operations at their next step (they fail with
    // operationCancelled) and returns when none runs any more. Operations still waiting for a turn of
    // the event loop when the turns are ended at quit (Platform::Turns) stop there the same way, and
    // nothing more is asked of the database or told to the delegate.
    QCoro::Task<void> cancelOperations();

    // A record is tried at most this often within one send, so that a delegate that re-adds a change
    // after every failure cannot keep one send going for ever.
    static constexpr int maximumAttemptsPerSend = 3;

private:
    class AsyncLock;

    // One automatic operation (fetch or send): when it is due, and the earliest time (on the
    // scheduler's steady clock) a failure's wait allows it again. While the wait is one the server
    // asked for, the failure that asked is kept: no send at all goes out before it ends.
    struct Automatic {
        quint64 ticket = 0;
        std::optional<Platform::Date> due;
        std::optional<double> notBefore;
        std::optional<CloudError> serverWait;
    };
    enum class AutomaticKind { fetch, send };

    explicit SyncEngine(SyncEngineConfiguration configuration);
    void connectDatabase();

    QCoro::Task<void> runInTurn(AutomaticKind kind, std::function<QCoro::Task<void>(quint64 generation)> body);
    QCoro::Task<void> runFetch(FetchChangesOptions options, quint64 generation);
    QCoro::Task<void> runSend(SendChangesContext context, quint64 generation);
    QCoro::Task<void> sendDatabaseChanges(const SendChangesContext& context, std::optional<CloudError>& stop,
                                          quint64 generation);
    QCoro::Task<void> deliver(SyncEngineEvent event);
    void post(SyncEngineEvent event);
    void postStateUpdate();
    QCoro::Task<void> serverTurn(quint64 generation);
    void checkAccount();

    void stateChanged(bool pendingAdded);
    void accountChanged(const AccountChange& change);
    void schedule(AutomaticKind kind, double delay);
    void runAutomatic(AutomaticKind kind);
    void scheduleRetry(const CloudError& error, AutomaticKind kind);
    // Stops the operations: the running and waiting ones at their next step, the scheduled ones
    // before they start.
    void stopOperations();

    SyncEngineConfiguration m_configuration;
    SyncEngineState m_state;
    std::unique_ptr<QObject> m_listener;
    std::unique_ptr<AsyncLock> m_operations;
    std::unique_ptr<AsyncLock> m_delivery;
    quint64 m_generation = 0;
    int m_delivering = 0;
    bool m_rejected = false;
    bool m_stateUpdatePosted = false;
    // Sends running, and whether a state update waits for the last of them to end.
    int m_sending = 0;
    bool m_stateUpdateHeld = false;
    Automatic m_automaticFetch;
    Automatic m_automaticSend;
    // An automatic fetch waits for its turn and has not asked the server yet: a further one would
    // fetch nothing it does not.
    bool m_automaticFetchWaiting = false;
};

} // namespace Platform::Cloud
