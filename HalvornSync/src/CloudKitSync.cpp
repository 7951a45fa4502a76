/*
 * Drives one sync engine for the coordinator and the core, and keeps that engine's state in the
 * shared state file. The engine is opened on first use from the saved state; fetches, sends and
 * queued changes go down to it, and it calls back through handleEvent and
 * nextRecordZoneChangeBatch, which pass the work on to the handler. Starting over means swapping
 * in a new engine with reopen, after which callbacks from the old one are dropped. Coroutines that
 * suspend hold this object, and often their engine, because either could otherwise go away
 * meanwhile.
 */
#include "HalvornSync/CloudKitSync.h"

#include "HalvornSync/SyncRecords.h"
#include "HalvornSync/SyncState.h"

#include <QCoro/QCoroTask>
#include <HalvornTelemetry/Log.h>

namespace Halvorn {

using namespace Platform::Cloud;

namespace {

// The operation group gets a new UUID at each call, so two fetches do not share one.
FetchChangesOptions fetchOptions()
{
    FetchChangesOptions options;
    options.operationGroup = OperationGroup{QUuid::createUuid(), {}, QualityOfService::userInitiated};
    return options;
}

SendChangesOptions sendOptions()
{
    SendChangesOptions options;
    options.operationGroup = OperationGroup{QUuid::createUuid(), {}, QualityOfService::userInitiated};
    return options;
}

// Queued wherever the zone may not exist: on an engine without saved state, after a zoneNotFound
// failure, and as the second half of resetZone.
PendingDatabaseChange zoneSave()
{
    return PendingDatabaseChange::saveZone(RecordZone{SyncRecords::zoneID()});
}

// Both arguments are taken by value so that they live in the coroutine's frame until it ends. The
// locked pointer keeps the handler alive while its answer is awaited; a handler already gone gives
// no record.
QCoro::Task<std::optional<Record>> provideRecord(std::weak_ptr<SyncEventHandler> handler, RecordID recordID)
{
    const auto alive = handler.lock();
    if (!alive)
        co_return std::nullopt;
    co_return co_await alive->recordFor(std::move(recordID));
}

} // namespace

// The default for a handler with nothing to put on disk first: the batch may go up.
QCoro::Task<bool> SyncEventHandler::stateKept()
{
    co_return true;
}

// The object must be owned by a shared_ptr: makeEngine hands out weak_from_this, and the
// coroutines call shared_from_this, which throws without an owner.
std::shared_ptr<CloudKitSync> CloudKitSync::make(std::shared_ptr<CloudDatabase> database,
                                                 std::shared_ptr<Scheduler> scheduler, QString stateURL,
                                                 std::weak_ptr<SyncEventHandler> handler)
{
    return std::shared_ptr<CloudKitSync>(
        new CloudKitSync(std::move(database), std::move(scheduler), std::move(stateURL), std::move(handler)));
}

CloudKitSync::CloudKitSync(std::shared_ptr<CloudDatabase> database, std::shared_ptr<Scheduler> scheduler,
                           QString stateURL, std::weak_ptr<SyncEventHandler> handler)
    : m_database(std::move(database))
    , m_scheduler(std::move(scheduler))
    , m_stateURL(std::move(stateURL))
    , m_handler(std::move(handler))
{
}

// A missing, damaged or unreadable file loads as the empty state, so all three lead to an engine
// that starts from nothing with the zone save queued.
SyncEngine& CloudKitSync::openEngine()
{
    if (!m_engine) {
        const SyncState saved = SyncState::load(m_stateURL);
        m_restored = saved.engine.has_value();
        m_engine = makeEngine(saved.engine, !m_restored);
    }
    return *m_engine;
}

std::shared_ptr<SyncEngine> CloudKitSync::makeEngine(std::optional<StateSerialization> saved, bool addZoneSave)
{
    SyncEngineConfiguration configuration;
    configuration.database = m_database;
    configuration.stateSerialization = std::move(saved);
    // Weak, so that the engine does not keep this object alive in a cycle. The pointer is still
    // empty during construction, so no engine can be made in the constructor.
    configuration.delegate = weak_from_this();
    configuration.automaticallySync = true;
    configuration.scheduler = m_scheduler;
    auto engine = SyncEngine::make(std::move(configuration));
    if (addZoneSave)
        engine->state().addPendingDatabaseChanges({zoneSave()});
    return engine;
}

QCoro::Task<std::shared_ptr<SyncEngine>> CloudKitSync::reopen(bool addZoneSave,
                                                              std::vector<PendingRecordZoneChange> carried)
{
    const auto self = shared_from_this();
    // Made and given the carried changes with no suspension in between, so that nothing queued while
    // the old engine winds down is lost.
    const auto old = std::exchange(m_engine, makeEngine(std::nullopt, addZoneSave));
    // A later fetchNow that gets invalidArguments on this engine throws instead of starting over,
    // as no restored state can be the cause.
    m_restored = false;
    const auto fresh = m_engine;
    if (!carried.empty())
        fresh->state().addPendingRecordZoneChanges(carried);
    // Clears the old state from the file, so that a process ending before the fresh engine's first
    // state update does not restore it at the next launch.
    saveEngineState(std::nullopt);
    if (old)
        co_await old->cancelOperations();
    // The local pointer, since m_engine may have been replaced again while the old engine was
    // being cancelled.
    co_return fresh;
}

void CloudKitSync::saveEngineState(const std::optional<StateSerialization>& state)
{
    try {
        // Queued: a failed write is logged by the writer, and the next state update tries again.
        SyncState::queueUpdate(m_stateURL, [&](SyncState& saved) { saved.engine = state; });
    } catch (const SyncStateError& error) {
        // Reached when the file cannot be read, which queueUpdate throws at once. The error stops
        // here, so callers go on with the engine in memory.
        Log::write(LogCode::syncFailed, {{QStringLiteral("code"), error.code()}});
    }
}

std::optional<StateSerialization> CloudKitSync::stateToKeep() const
{
    // Until the next fetch starts over, the file keeps no engine state, as the state updates of the
    // engine being replaced are not kept either.
    if (!m_engine || m_refetch)
        return std::nullopt;
    return m_engine->serializedState();
}

QCoro::Task<void> CloudKitSync::fetchNow()
{
    const auto self = shared_from_this();
    // Cleared before the first suspension, so that a refetchFromStart arriving during this fetch
    // sets it again and the next fetch honours it.
    if (std::exchange(m_refetch, false)) {
        std::vector<PendingRecordZoneChange> carried;
        if (m_engine)
            carried = m_engine->state().pendingRecordZoneChanges();
        co_await reopen(true, std::move(carried));
    }
    const auto engine = openEngine().shared_from_this();
    // Read before the suspension, because a reopen during the fetch would change the member.
    const bool restored = m_restored;
    std::optional<CloudError> failure;
    try {
        co_await engine->fetchChanges(fetchOptions());
    } catch (const CloudError& error) {
        // Kept for later because C++ allows no co_await inside a catch block, and starting over
        // needs several.
        failure = error;
    }
    if (!failure)
        co_return;
    if (failure->code() != CloudErrorCode::invalidArguments || !restored)
        throw *failure;
    // The server will not take the saved state: start over once, on a fresh engine.
    const auto fresh = co_await reopen(true, {});
    // The old engine's pending changes are not carried over on this path; the handler is told of
    // the loss before the fresh fetch begins. An error from that second fetch goes to the caller.
    if (const auto handler = m_handler.lock())
        co_await handler->engineStateDropped();
    co_await fresh->fetchChanges(fetchOptions());
}

QCoro::Task<void> CloudKitSync::sendNow()
{
    const auto self = shared_from_this();
    const auto engine = openEngine().shared_from_this();
    co_await engine->sendChanges(sendOptions());
}

void CloudKitSync::add(const std::vector<RecordID>& saves, const std::vector<RecordID>& deletes)
{
    std::vector<PendingRecordZoneChange> changes;
    changes.reserve(saves.size() + deletes.size());
    for (const RecordID& id : saves)
        changes.push_back(PendingRecordZoneChange::saveRecord(id));
    for (const RecordID& id : deletes)
        changes.push_back(PendingRecordZoneChange::deleteRecord(id));
    openEngine().state().addPendingRecordZoneChanges(changes);
}

void CloudKitSync::remove(const std::vector<RecordID>& saves)
{
    std::vector<PendingRecordZoneChange> changes;
    changes.reserve(saves.size());
    // A pending change is matched by kind as well as ID, so naming saves here leaves a pending
    // delete of the same record in the queue.
    for (const RecordID& id : saves)
        changes.push_back(PendingRecordZoneChange::saveRecord(id));
    openEngine().state().removePendingRecordZoneChanges(changes);
}

void CloudKitSync::refetchFromStart()
{
    // The engine stays in place with its pending changes until fetchNow replaces it. Until then
    // the flag keeps both handleEvent and stateToKeep from putting the old place back into the
    // file.
    m_refetch = true;
    saveEngineState(std::nullopt);
}

QCoro::Task<void> CloudKitSync::resetZone()
{
    const auto self = shared_from_this();
    // No zone save is queued yet: the delete is sent and awaited on its own first, and only then
    // is the save queued and sent.
    const auto fresh = co_await reopen(false, {});
    fresh->state().addPendingDatabaseChanges({PendingDatabaseChange::deleteZone(SyncRecords::zoneID())});
    co_await fresh->sendChanges(sendOptions());
    fresh->state().addPendingDatabaseChanges({zoneSave()});
    co_await fresh->sendChanges(sendOptions());
}

QCoro::Task<void> CloudKitSync::handleEvent(SyncEngineEvent event, SyncEngine& engine)
{
    if (!isCurrent(engine))
        co_return;
    const auto self = shared_from_this();
    const auto handler = m_handler.lock();

    if (const auto* update = std::get_if<StateUpdateEvent>(&event)) {
        // Saving now would undo the clearing done by refetchFromStart.
        if (!m_refetch)
            saveEngineState(update->stateSerialization);
    } else if (const auto* account = std::get_if<AccountChangeEvent>(&event)) {
        if (handler)
            co_await handler->accountChanged(account->change);
    } else if (const auto* database = std::get_if<FetchedDatabaseChangesEvent>(&event)) {
        for (const ZoneID& deleted : database->deletions) {
            if (deleted == SyncRecords::zoneID()) {
                if (handler)
                    co_await handler->zoneDeleted();
                break;
            }
        }
    } else if (auto* fetched = std::get_if<FetchedRecordZoneChangesEvent>(&event)) {
        if (handler)
            co_await handler->fetched(std::move(fetched->modifications), std::move(fetched->deletions));
    } else if (auto* sent = std::get_if<SentRecordZoneChangesEvent>(&event)) {
        // Collected before the handler call below, which moves the failed saves away. With five
        // failures of which two are zoneNotFound, those two are queued again behind a zone save,
        // and all five still reach the handler.
        std::vector<PendingRecordZoneChange> missingZone;
        for (const FailedRecordSave& failed : sent->failedRecordSaves)
            if (failed.error.code() == CloudErrorCode::zoneNotFound)
                missingZone.push_back(PendingRecordZoneChange::saveRecord(failed.record.recordID()));
        if (!missingZone.empty()) {
            engine.state().addPendingDatabaseChanges({zoneSave()});
            engine.state().addPendingRecordZoneChanges(missingZone);
        }
        if (handler)
            co_await handler->sent(std::move(sent->savedRecords), std::move(sent->deletedRecordIDs),
                                   std::move(sent->failedRecordSaves), std::move(sent->failedRecordDeletes));
    }
}

QCoro::Task<std::optional<RecordZoneChangeBatch>> CloudKitSync::nextRecordZoneChangeBatch(SendChangesContext context,
                                                                                        SyncEngine& engine)
{
    if (!isCurrent(engine))
        co_return std::nullopt;
    const auto self = shared_from_this();
    // A kill during the upload must find the changes it carries, and the ids of their saves, kept.
    if (const auto handler = m_handler.lock(); handler && !co_await handler->stateKept())
        co_return std::nullopt;
    // Asked again because the engine may have been replaced while stateKept was awaited.
    if (!isCurrent(engine))
        co_return std::nullopt;
    // No more than one batch can take: the queue may hold every record of the store.
    const auto& scope = context.options.scope;
    std::vector<PendingRecordZoneChange> pending = engine.state().pendingRecordZoneChanges(
        RecordZoneChangeBatch::defaultMaximumCount,
        [&scope](const PendingRecordZoneChange& change) { return scope.contains(change); });
    // Captures the weak handler and not this object, so the provider prolongs the life of neither.
    RecordZoneChangeBatch::RecordProvider provider = [handler = m_handler](RecordID recordID) {
        return provideRecord(handler, std::move(recordID));
    };
    co_return co_await RecordZoneChangeBatch::make(std::move(pending), std::move(provider));
}

} // namespace Halvorn
