#include "PlatformCloud/SyncEngine.h"

#include "AsyncLock.h"
#include "Settled.h"

#include <QCoro/QCoroTask>
#include <QDebug>
#include <QSet>

#include <algorithm>
#include <exception>
#include <type_traits>
#include <variant>

namespace Platform::Cloud {

class SyncEngine::AsyncLock : public detail::AsyncLock {
};

namespace {

// Failures that end a fetch or send where it stands, leaving what is left for a later try.
bool stopsOperation(const CloudError& error)
{
    return error.isTransient() || error.code() == CloudErrorCode::notAuthenticated
        || error.code() == CloudErrorCode::operationCancelled;
}

CloudError cancelled()
{
    return CloudError(CloudErrorCode::operationCancelled, QStringLiteral("the sync engine's operations were cancelled"));
}

// Awaits a call of the database for an operation of the given generation. A cancel or an account
// change while the server answered ends the generation: then whatever the call gave, or the error it
// met, is for nobody, and the operation stops with operationCancelled.
template <class T>
QCoro::Task<T> asked(QCoro::Task<T> call, const quint64& current, quint64 generation)
{
    QCoro::Task<detail::Settled<T>> settling = detail::settle(std::move(call));
    detail::Settled<T> settled = co_await std::move(settling);
    if (current != generation)
        throw cancelled();
    if constexpr (std::is_void_v<T>)
        settled.take();
    else
        co_return settled.take();
}

} // namespace

std::shared_ptr<SyncEngine> SyncEngine::make(SyncEngineConfiguration configuration)
{
    std::shared_ptr<SyncEngine> engine(new SyncEngine(std::move(configuration)));
    engine->connectDatabase();
    return engine;
}

SyncEngine::SyncEngine(SyncEngineConfiguration configuration)
    : m_configuration(std::move(configuration))
    , m_listener(std::make_unique<QObject>())
    , m_operations(std::make_unique<AsyncLock>())
    , m_delivery(std::make_unique<AsyncLock>())
{
    if (m_configuration.stateSerialization)
        m_rejected = !m_state.restore(*m_configuration.stateSerialization);
    m_state.m_onChange = [this](bool pendingAdded) { stateChanged(pendingAdded); };
}

SyncEngine::~SyncEngine() = default;

void SyncEngine::connectDatabase()
{
    CloudDatabase* database = m_configuration.database.get();
    if (!database)
        return;
    const std::weak_ptr<SyncEngine> weak = weak_from_this();
    QObject::connect(database, &CloudDatabase::changeNoticed, m_listener.get(), [weak] {
        if (const auto engine = weak.lock())
            engine->schedule(AutomaticKind::fetch, 0);
    });
    QObject::connect(database, &CloudDatabase::accountChanged, m_listener.get(), [weak](const AccountChange& change) {
        if (const auto engine = weak.lock())
            engine->accountChanged(change);
    });
    QObject::connect(database, &CloudDatabase::onlineChanged, m_listener.get(), [weak](bool online) {
        const auto engine = weak.lock();
        if (!engine || !online)
            return;
        engine->schedule(AutomaticKind::fetch, 0);
        if (!engine->m_state.m_records.isEmpty() || !engine->m_state.m_zones.isEmpty())
            engine->schedule(AutomaticKind::send, 0);
    });
}

// Events.

QCoro::Task<void> SyncEngine::deliver(SyncEngineEvent event)
{
    const auto self = shared_from_this();
    const auto turn = co_await m_delivery->acquire();
    // As a posted event is dropped when the event loop ends, so is one whose turn came only then, and
    // the operation that was delivering it stops there.
    if (Platform::Turns::ending())
        throw cancelled();
    if (std::holds_alternative<StateUpdateEvent>(event)) {
        // Coalesced: the state as it is when the update is delivered.
        m_stateUpdatePosted = false;
        event = StateUpdateEvent{m_state.serialize()};
    }
    const auto delegate = m_configuration.delegate.lock();
    if (!delegate)
        co_return;
    ++m_delivering;
    try {
        co_await delegate->handleEvent(std::move(event), *this);
    } catch (const std::exception& error) {
        qWarning() << "sync engine delegate failed on an event:" << error.what();
    }
    --m_delivering;
}

void SyncEngine::post(SyncEngineEvent event)
{
    // Never inside the caller's stack: a state change made by the delegate must not call it back.
    // The turn owns the engine and the event, not a suspended coroutine: when the event loop ends
    // with the turn still waiting, the turn is dropped with the application and takes them along.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [engine = shared_from_this(), posted = std::move(event)]() mutable {
            [](std::shared_ptr<SyncEngine> delivering, SyncEngineEvent event) -> QCoro::Task<void> {
                try {
                    co_await delivering->deliver(std::move(event));
                } catch (const CloudError&) {
                }
            }(std::move(engine), std::move(posted));
        },
        Qt::QueuedConnection);
}

void SyncEngine::postStateUpdate()
{
    // Held while a send runs and posted once at its end: after every batch the whole queue of a long
    // send would be serialized and written again.
    if (m_sending > 0) {
        m_stateUpdateHeld = true;
        return;
    }
    if (m_stateUpdatePosted)
        return;
    m_stateUpdatePosted = true;
    post(StateUpdateEvent{});
}

void SyncEngine::stateChanged(bool pendingAdded)
{
    postStateUpdate();
    if (pendingAdded)
        schedule(AutomaticKind::send, m_configuration.automaticSendDelay);
}

void SyncEngine::accountChanged(const AccountChange& change)
{
    // Work under the old account must not go on under the new one.
    stopOperations();
    // Changes queued under one account (or under none) never go to another: every change of account
    // clears them, a sign-in after a sign-out included.
    m_state.reset(change.currentUserRecordName, false);
    m_rejected = false;
    post(AccountChangeEvent{change});
    postStateUpdate();
    if (change.currentUserRecordName)
        schedule(AutomaticKind::fetch, 0);
}

// Automatic syncing.

void SyncEngine::schedule(AutomaticKind kind, double delay)
{
    if (!m_configuration.automaticallySync || !m_configuration.scheduler)
        return;
    Automatic& slot = kind == AutomaticKind::fetch ? m_automaticFetch : m_automaticSend;
    const Platform::Date now = m_configuration.scheduler->now();
    if (slot.notBefore)
        delay = std::max(delay, *slot.notBefore - m_configuration.scheduler->steadySeconds());
    const Platform::Date due = now.addingSeconds(delay);
    if (slot.due && *slot.due <= due)
        return;
    slot.due = due;
    const quint64 ticket = ++slot.ticket;
    m_configuration.scheduler->schedule(due.secondsSince(now), [weak = weak_from_this(), kind, ticket,
                                                                generation = m_generation] {
        const auto engine = weak.lock();
        if (!engine)
            return;
        Automatic& current = kind == AutomaticKind::fetch ? engine->m_automaticFetch : engine->m_automaticSend;
        if (current.ticket != ticket)
            return; // replaced by a later or earlier schedule
        current.due.reset();
        if (generation == engine->m_generation)
            engine->runAutomatic(kind);
    });
}

void SyncEngine::runAutomatic(AutomaticKind kind)
{
    const auto self = shared_from_this();
    [](std::shared_ptr<SyncEngine> engine, AutomaticKind which) -> QCoro::Task<void> {
        try {
            if (which == AutomaticKind::fetch) {
                if (engine->m_automaticFetchWaiting)
                    co_return;
                engine->m_automaticFetchWaiting = true;
                std::function<QCoro::Task<void>(quint64)> body = [raw = engine.get()](quint64 generation) {
                    raw->m_automaticFetchWaiting = false;
                    return raw->runFetch(FetchChangesOptions{}, generation);
                };
                co_await engine->runInTurn(AutomaticKind::fetch, std::move(body));
            } else {
                std::function<QCoro::Task<void>(quint64)> body = [raw = engine.get()](quint64 generation) {
                    return raw->runSend(SendChangesContext{SendChangesContext::Reason::scheduled, {}}, generation);
                };
                co_await engine->runInTurn(AutomaticKind::send, std::move(body));
            }
        } catch (const CloudError&) {
        }
    }(self, kind);
}

void SyncEngine::stopOperations()
{
    ++m_generation;
    for (Automatic* slot : {&m_automaticFetch, &m_automaticSend}) {
        slot->due.reset();
        ++slot->ticket;
    }
}

void SyncEngine::scheduleRetry(const CloudError& error, AutomaticKind kind)
{
    if (!m_configuration.automaticallySync || !m_configuration.scheduler || !error.isTransient())
        return;
    // Offline, the return of the network starts the next try.
    if (m_configuration.database && m_configuration.database->isOffline())
        return;
    Automatic& slot = kind == AutomaticKind::fetch ? m_automaticFetch : m_automaticSend;
    const double delay = error.retryAfterSeconds().value_or(m_configuration.retryDelay);
    slot.notBefore = m_configuration.scheduler->steadySeconds() + delay;
    slot.serverWait = error.retryAfterSeconds() ? std::optional<CloudError>(error) : std::nullopt;
    // An earlier automatic try would come too soon: it is replaced.
    slot.due.reset();
    ++slot.ticket;
    schedule(kind, delay);
}

// Steps of an operation.

QCoro::Task<void> SyncEngine::serverTurn(quint64 generation)
{
    co_await detail::NextTurn{};
    if (generation != m_generation || Platform::Turns::ending())
        throw cancelled();
}

void SyncEngine::checkAccount()
{
    const std::optional<QString> user = m_configuration.database ? m_configuration.database->userRecordName()
                                                                  : std::nullopt;
    if (!user)
        throw CloudError(CloudErrorCode::notAuthenticated, QStringLiteral("no account is signed in"));
    auto& bound = m_state.m_contents.userRecordName;
    if (!bound) {
        bound = user;
        postStateUpdate();
    } else if (*bound != *user) {
        // A kept state of another account: the account was switched while no engine ran. Told as such,
        // so that the owner can start over for the new account; nothing of the old state applies.
        const AccountChange change{AccountChange::Kind::switchAccounts, bound, user};
        m_state.reset(user, false);
        post(AccountChangeEvent{change});
        postStateUpdate();
    }
}

QCoro::Task<void> SyncEngine::cancelOperations()
{
    const auto self = shared_from_this();
    stopOperations();
    // From inside this engine's own event handler the running operation cannot finish before the
    // handler does; it stops at its next step.
    if (m_delivering > 0)
        co_return;
    const auto turn = co_await m_operations->acquire();
}

// Fetch.

QCoro::Task<void> SyncEngine::fetchChanges(FetchChangesOptions options)
{
    std::function<QCoro::Task<void>(quint64)> body = [this, options](quint64 generation) {
        return runFetch(options, generation);
    };
    co_await runInTurn(AutomaticKind::fetch, std::move(body));
}

QCoro::Task<void> SyncEngine::runInTurn(AutomaticKind kind, std::function<QCoro::Task<void>(quint64)> body)
{
    const auto self = shared_from_this();
    // Taken before waiting for the turn, so that a cancel also stops operations that wait.
    const quint64 generation = m_generation;
    const auto turn = co_await m_operations->acquire();
    // A send that waited for its turn behind one the server turned away for a while (the automatic
    // one and an asked-for one fall due together at the end of a wait) goes out no sooner than the
    // server asked: it fails with the server's word and the time left.
    if (kind == AutomaticKind::send && m_automaticSend.serverWait && m_configuration.scheduler) {
        const double left = *m_automaticSend.notBefore - m_configuration.scheduler->steadySeconds();
        if (left > 0) {
            CloudError waiting = *m_automaticSend.serverWait;
            waiting.withRetryAfter(left);
            throw waiting;
        }
        m_automaticSend.serverWait.reset();
    }
    std::optional<CloudError> failure;
    try {
        co_await body(generation);
    } catch (const CloudError& error) {
        failure = error;
    }
    if (failure) {
        scheduleRetry(*failure, kind);
        throw *failure;
    }
}

QCoro::Task<void> SyncEngine::runFetch(FetchChangesOptions options, quint64 generation)
{
    co_await serverTurn(generation);
    checkAccount();
    if (m_rejected)
        throw CloudError(CloudErrorCode::invalidArguments, QStringLiteral("the engine's kept state cannot be used"));
    CloudDatabase& database = *m_configuration.database;
    auto& contents = m_state.m_contents;

    SyncEngineEvent willFetch = WillFetchChangesEvent{};
    co_await deliver(std::move(willFetch));
    std::optional<CloudError> failure;
    try {
        bool restarted = false;
        std::optional<qint64> mostChanges;
        for (;;) {
            co_await serverTurn(generation);
            std::optional<DatabaseChanges> page;
            try {
                QCoro::Task<DatabaseChanges> call = database.fetchDatabaseChanges(contents.databaseToken);
                page = co_await asked(std::move(call), m_generation, generation);
            } catch (const CloudError& error) {
                if (error.code() != CloudErrorCode::changeTokenExpired || restarted)
                    throw;
            }
            if (!page) {
                // Start over: every zone is fetched again from its beginning.
                restarted = true;
                contents.databaseToken.reset();
                contents.zoneTokens.clear();
                postStateUpdate();
                continue;
            }
            // The delegate hears of a page before the state moves past it, so a page is never lost.
            if (!page->modifiedZoneIDs.empty() || !page->deletedZoneIDs.empty()) {
                SyncEngineEvent fetched = FetchedDatabaseChangesEvent{page->modifiedZoneIDs, page->deletedZoneIDs};
                co_await deliver(std::move(fetched));
                if (generation != m_generation)
                    throw cancelled();
            }
            for (const ZoneID& zone : page->deletedZoneIDs) {
                contents.zoneTokens.remove(zone);
                contents.zonesToFetch.remove(zone);
            }
            for (const ZoneID& zone : page->modifiedZoneIDs)
                contents.zonesToFetch.add(zone);
            contents.databaseToken = page->changeToken;
            mostChanges = page->mostChanges;
            postStateUpdate();
            if (!page->moreComing)
                break;
        }

        const std::vector<ZoneID> zonesToFetch = contents.zonesToFetch.list();
        for (const ZoneID& zone : zonesToFetch) {
            if (!options.scope.contains(zone))
                continue;
            SyncEngineEvent willFetchZone = WillFetchRecordZoneChangesEvent{zone};
            co_await deliver(std::move(willFetchZone));
            std::optional<CloudError> zoneFailure;
            bool zoneRestarted = false;
            // A feed that ends: every page moves on to a place it has not been to, and it lists no
            // more changes than the database holds.
            QSet<QByteArray> placesMet;
            qint64 changesRead = 0;
            for (;;) {
                co_await serverTurn(generation);
                std::optional<RecordZoneChanges> page;
                try {
                    std::optional<ServerChangeToken> since;
                    if (const auto token = contents.zoneTokens.constFind(zone); token != contents.zoneTokens.cend())
                        since = *token;
                    if (since)
                        placesMet.insert(since->data());
                    QCoro::Task<RecordZoneChanges> call = database.fetchRecordZoneChanges(zone, std::move(since));
                    page = co_await asked(std::move(call), m_generation, generation);
                } catch (const CloudError& error) {
                    // Cancelled while the server answered: no event for a zone of a past generation.
                    if (generation != m_generation)
                        throw;
                    if (error.code() == CloudErrorCode::changeTokenExpired && !zoneRestarted) {
                        zoneRestarted = true;
                        placesMet.clear();
                        changesRead = 0;
                        contents.zoneTokens.remove(zone);
                        postStateUpdate();
                        continue;
                    }
                    zoneFailure = error;
                }
                if (!page)
                    break;
                changesRead += qint64(page->modifiedRecords.size() + page->deletions.size() + page->failedRecords.size());
                const bool goesBack = page->moreComing && placesMet.contains(page->changeToken.data());
                if (goesBack || (mostChanges && changesRead > *mostChanges)) {
                    // Tried again later from the last page taken, after the wait of any failure.
                    zoneFailure = CloudError(CloudErrorCode::networkFailure,
                                             QStringLiteral("the change feed of zone %1 does not end: %2")
                                                 .arg(zone.zoneName,
                                                      goesBack ? QStringLiteral("a page goes back to where an earlier one was")
                                                               : QStringLiteral("it lists more changes than the database holds")));
                    break;
                }
                placesMet.insert(page->changeToken.data());
                if (!page->modifiedRecords.empty() || !page->deletions.empty()) {
                    SyncEngineEvent fetched = FetchedRecordZoneChangesEvent{page->modifiedRecords, page->deletions};
                    co_await deliver(std::move(fetched));
                }
                // An account change while the delegate took the page has emptied the state: no token
                // of the old account may go into it.
                if (generation != m_generation)
                    throw cancelled();
                // Records that could not be read (a damaged record, a replaced key) are not passed by:
                // the place stays before the page, so that every later fetch reads them again and fails
                // until they can be read. The rest of the page was delivered and is delivered again.
                if (!page->failedRecords.empty()) {
                    const auto& [firstID, firstFailure] = page->failedRecords.front();
                    zoneFailure = CloudError(firstFailure.code(),
                                             QStringLiteral("%1 record(s) could not be read, %2 first: %3")
                                                 .arg(page->failedRecords.size())
                                                 .arg(firstID.recordName, firstFailure.message()));
                    break;
                }
                contents.zoneTokens.insert(zone, page->changeToken);
                postStateUpdate();
                if (!page->moreComing)
                    break;
            }
            SyncEngineEvent didFetchZone = DidFetchRecordZoneChangesEvent{zone, zoneFailure};
            co_await deliver(std::move(didFetchZone));
            // A zone deleted since the database feed reported it will show up as deleted next time.
            if (zoneFailure && zoneFailure->code() != CloudErrorCode::zoneNotFound)
                throw *zoneFailure;
            if (zoneFailure)
                contents.zoneTokens.remove(zone);
            contents.zonesToFetch.remove(zone);
            postStateUpdate();
        }
    } catch (const CloudError& error) {
        failure = error;
    }
    SyncEngineEvent didFetch = DidFetchChangesEvent{};
    co_await deliver(std::move(didFetch));
    if (failure)
        throw *failure;
}

// Send.

QCoro::Task<void> SyncEngine::sendChanges(SendChangesOptions options)
{
    SendChangesContext context{SendChangesContext::Reason::explicitly, std::move(options)};
    std::function<QCoro::Task<void>(quint64)> body = [this, context](quint64 generation) {
        return runSend(context, generation);
    };
    co_await runInTurn(AutomaticKind::send, std::move(body));
}

QCoro::Task<void> SyncEngine::runSend(SendChangesContext context, quint64 generation)
{
    co_await serverTurn(generation);
    checkAccount();

    CloudDatabase& database = *m_configuration.database;
    SyncEngineEvent willSend = WillSendChangesEvent{context};
    co_await deliver(std::move(willSend));
    std::optional<CloudError> failure;
    QHash<RecordID, int> attempts;
    struct Sending {
        SyncEngine& engine;
        explicit Sending(SyncEngine& e) : engine(e) { ++engine.m_sending; }
        ~Sending()
        {
            if (--engine.m_sending == 0 && std::exchange(engine.m_stateUpdateHeld, false))
                engine.postStateUpdate();
        }
    };
    std::optional<Sending> sending(std::in_place, *this);
    try {
        for (;;) {
            co_await sendDatabaseChanges(context, failure, generation);
            if (failure)
                break;

            std::optional<RecordZoneChangeBatch> batch;
            if (const auto delegate = m_configuration.delegate.lock()) {
                SendChangesContext asked = context;
                batch = co_await delegate->nextRecordZoneChangeBatch(std::move(asked), *this);
            }
            if (!batch)
                break;
            co_await serverTurn(generation);

            std::vector<PendingRecordZoneChange> dropped;
            for (const RecordID& id : batch->unavailableRecordIDs())
                dropped.push_back(PendingRecordZoneChange::saveRecord(id));
            m_state.removePendingRecordZoneChanges(dropped);

            // The record of a batch is tried only while it has tries left in this send.
            const auto mayTry = [&](const RecordID& id) {
                return context.options.scope.contains(id.zoneID) && attempts.value(id) < maximumAttemptsPerSend;
            };
            std::vector<const Record*> saves;
            for (const Record& record : batch->recordsToSave())
                if (mayTry(record.recordID()))
                    saves.push_back(&record);
            std::vector<RecordID> deletes;
            for (const RecordID& id : batch->recordIDsToDelete())
                if (mayTry(id))
                    deletes.push_back(id);
            if (saves.empty() && deletes.empty()) {
                if (dropped.empty())
                    break;
                continue;
            }

            // One batch call for the saves and one for the deletes; the results stop at the first
            // error that stops the send, and what follows it stays pending.
            SentRecordZoneChangesEvent results;
            if (!saves.empty()) {
                std::vector<Record> toSave;
                toSave.reserve(saves.size());
                for (const Record* record : saves)
                    toSave.push_back(*record);
                QCoro::Task<std::vector<RecordSaveResult>> call = database.saveRecords(std::move(toSave));
                std::vector<RecordSaveResult> saved = co_await asked(std::move(call), m_generation, generation);
                for (std::size_t index = 0; index < saved.size(); ++index) {
                    const RecordID& id = saves[index]->recordID();
                    attempts[id] += 1;
                    if (saved[index].error && stopsOperation(*saved[index].error)) {
                        failure = *saved[index].error;
                        break;
                    }
                    if (saved[index].error)
                        results.failedRecordSaves.push_back(FailedRecordSave{*saves[index], *saved[index].error});
                    else
                        results.savedRecords.push_back(std::move(*saved[index].saved));
                    m_state.removePendingRecordZoneChanges({PendingRecordZoneChange::saveRecord(id)});
                }
            }
            if (!failure && !deletes.empty()) {
                QCoro::Task<std::vector<std::optional<CloudError>>> call = database.deleteRecords(deletes);
                const std::vector<std::optional<CloudError>> deleted =
                    co_await asked(std::move(call), m_generation, generation);
                for (std::size_t index = 0; index < deleted.size(); ++index) {
                    const RecordID& id = deletes[index];
                    attempts[id] += 1;
                    if (deleted[index] && stopsOperation(*deleted[index])) {
                        failure = *deleted[index];
                        break;
                    }
                    if (deleted[index])
                        results.failedRecordDeletes.push_back(FailedRecordDelete{id, *deleted[index]});
                    else
                        results.deletedRecordIDs.push_back(id);
                    m_state.removePendingRecordZoneChanges({PendingRecordZoneChange::deleteRecord(id)});
                }
            }
            if (!results.savedRecords.empty() || !results.failedRecordSaves.empty()
                || !results.deletedRecordIDs.empty() || !results.failedRecordDeletes.empty()) {
                SyncEngineEvent sent = std::move(results);
                co_await deliver(std::move(sent));
            }
            if (failure)
                break;
        }
    } catch (const CloudError& error) {
        failure = error;
    }
    sending.reset();
    SyncEngineEvent didSend = DidSendChangesEvent{context};
    co_await deliver(std::move(didSend));
    if (!failure && generation != m_generation)
        failure = cancelled();
    if (failure)
        throw *failure;
}

QCoro::Task<void> SyncEngine::sendDatabaseChanges(const SendChangesContext& context, std::optional<CloudError>& stop,
                                                  quint64 generation)
{
    std::vector<PendingDatabaseChange> pending;
    for (const PendingDatabaseChange& change : m_state.pendingDatabaseChanges())
        if (context.options.scope.contains(change))
            pending.push_back(change);
    if (pending.empty())
        co_return;
    co_await serverTurn(generation);

    CloudDatabase& database = *m_configuration.database;
    SentDatabaseChangesEvent results;
    for (const PendingDatabaseChange& change : pending) {
        try {
            if (change.kind == PendingDatabaseChange::Kind::saveZone) {
                QCoro::Task<RecordZone> call = database.saveZone(RecordZone{change.zoneID});
                RecordZone saved = co_await asked(std::move(call), m_generation, generation);
                results.savedZones.push_back(std::move(saved));
            } else {
                QCoro::Task<void> call = database.deleteZone(change.zoneID);
                co_await asked(std::move(call), m_generation, generation);
                results.deletedZoneIDs.push_back(change.zoneID);
            }
        } catch (const CloudError& error) {
            // Cancelled while the server answered: what this send did so far is not told either.
            if (generation != m_generation)
                throw;
            if (stopsOperation(error)) {
                stop = error;
                break;
            }
            if (change.kind == PendingDatabaseChange::Kind::saveZone)
                results.failedZoneSaves.push_back(FailedZoneSave{RecordZone{change.zoneID}, error});
            else
                results.failedZoneDeletes.push_back(FailedZoneDelete{change.zoneID, error});
        }
        m_state.removePendingDatabaseChanges({change});
    }
    // Records cannot go into a zone that could not be made, and a zone that is still there after a
    // failed delete was not reset: either ends the send as failed. A zone already gone is deleted.
    std::optional<CloudError> zoneFailure;
    for (const FailedZoneSave& failed : results.failedZoneSaves)
        if (!zoneFailure)
            zoneFailure = failed.error;
    for (const FailedZoneDelete& failed : results.failedZoneDeletes)
        if (!zoneFailure && failed.error.code() != CloudErrorCode::zoneNotFound)
            zoneFailure = failed.error;
    if (!results.savedZones.empty() || !results.failedZoneSaves.empty() || !results.deletedZoneIDs.empty()
        || !results.failedZoneDeletes.empty()) {
        SyncEngineEvent sent = std::move(results);
        co_await deliver(std::move(sent));
    }
    if (!stop && zoneFailure)
        stop = zoneFailure;
}

} // namespace Platform::Cloud
