/*
 * Plays the part of an application that keeps a local record store in step with the cloud through
 * a SyncEngine, acting as its delegate. Local edits change m_records and queue record IDs in the
 * engine's state; when the engine asks for a batch, records are built from the store at that
 * moment. Results come back through handleEvent, which logs them and lets handle update the store,
 * the archived system fields and the queue. startEngine has to run before edits or sends, as those
 * go straight to m_engine. A shared_ptr must own the object, since startEngine and the delegate
 * calls derive pointers from it.
 */
#include "TestClient.h"

#include <QThread>

namespace CloudTest {

namespace {

// Joins several lambdas into one callable by inheriting the call operator of each, so that
// std::visit can pick the one for the alternative held.
template <class... Ts>
struct Overloaded : Ts... {
    using Ts::operator()...;
};
// C++17 does not deduce the template arguments of an aggregate like this by itself, so the guide
// supplies them.
template <class... Ts>
Overloaded(Ts...) -> Overloaded<Ts...>;

} // namespace

QString eventName(const SyncEngineEvent& event)
{
    // No lambda here is generic, so an alternative added to SyncEngineEvent fails to compile until
    // it is given a name.
    return std::visit(Overloaded{
                          [](const StateUpdateEvent&) { return QStringLiteral("stateUpdate"); },
                          [](const AccountChangeEvent&) { return QStringLiteral("accountChange"); },
                          [](const FetchedDatabaseChangesEvent&) { return QStringLiteral("fetchedDatabaseChanges"); },
                          [](const FetchedRecordZoneChangesEvent&) { return QStringLiteral("fetchedRecordZoneChanges"); },
                          [](const SentDatabaseChangesEvent&) { return QStringLiteral("sentDatabaseChanges"); },
                          [](const SentRecordZoneChangesEvent&) { return QStringLiteral("sentRecordZoneChanges"); },
                          [](const WillFetchChangesEvent&) { return QStringLiteral("willFetchChanges"); },
                          [](const WillFetchRecordZoneChangesEvent&) { return QStringLiteral("willFetchRecordZoneChanges"); },
                          [](const DidFetchRecordZoneChangesEvent&) { return QStringLiteral("didFetchRecordZoneChanges"); },
                          [](const DidFetchChangesEvent&) { return QStringLiteral("didFetchChanges"); },
                          [](const WillSendChangesEvent&) { return QStringLiteral("willSendChanges"); },
                          [](const DidSendChangesEvent&) { return QStringLiteral("didSendChanges"); },
                      },
                      event);
}

TestClient::TestClient(std::shared_ptr<CloudDatabase> database, std::shared_ptr<Scheduler> scheduler)
    : m_database(std::move(database))
    , m_scheduler(std::move(scheduler))
{
}

void TestClient::startEngine(std::optional<StateSerialization> state, bool automaticallySync)
{
    // The wait runs the event loop while m_engine is still the old engine, so events delivered
    // during the cancelling are handled as current. They turn stale once the pointer is replaced
    // below.
    if (m_engine)
        QCoro::waitFor(m_engine->cancelOperations());
    SyncEngineConfiguration configuration;
    configuration.database = m_database;
    configuration.stateSerialization = std::move(state);
    // A weak pointer, because the client owns the engine; a strong one back would keep both alive
    // for good.
    configuration.delegate = weak_from_this();
    configuration.automaticallySync = automaticallySync;
    configuration.scheduler = m_scheduler;
    m_engine = SyncEngine::make(std::move(configuration));
}

// Merges the given fields into the record, creating it if needed; fields not named keep their
// values. Each written key joins unsent, which shields it from server values in apply until a save
// has carried it. The set is shared by plain and encrypted fields, so a key should belong to one
// kind only.
void TestClient::edit(const QString& recordName, const QString& type, std::map<QString, RecordValue> plain,
                      std::map<QString, RecordValue> encrypted)
{
    LocalRecord& local = m_records[recordName];
    local.type = type;
    for (auto& [key, value] : plain) {
        local.plain.insert_or_assign(key, value);
        local.unsent.insert(key);
    }
    for (auto& [key, value] : encrypted) {
        local.encrypted.insert_or_assign(key, value);
        local.unsent.insert(key);
    }
    queueSave(recordName);
}

void TestClient::erase(const QString& recordName)
{
    m_records.erase(recordName);
    m_engine->state().addPendingRecordZoneChanges({PendingRecordZoneChange::deleteRecord(recordID(recordName))});
}

// Queues the ID alone. The values are read in recordFor when a batch is built, so two edits before
// a send go out as one record with the latest values.
void TestClient::queueSave(const QString& recordName)
{
    m_engine->state().addPendingRecordZoneChanges({PendingRecordZoneChange::saveRecord(recordID(recordName))});
}

void TestClient::requeueAll()
{
    // The archived system fields belong to records of the zone or account left behind. Without
    // them recordFor builds fresh records, and as it writes all fields, the whole store is
    // uploaded whatever unsent holds.
    m_systemFields.clear();
    m_engine->state().addPendingDatabaseChanges({PendingDatabaseChange::saveZone(RecordZone{appZone()})});
    std::vector<PendingRecordZoneChange> saves;
    for (const auto& entry : m_records)
        saves.push_back(PendingRecordZoneChange::saveRecord(recordID(entry.first)));
    m_engine->state().addPendingRecordZoneChanges(saves);
}

std::optional<RecordValue> TestClient::value(const QString& recordName, const QString& key) const
{
    const auto found = m_records.find(recordName);
    if (found == m_records.end())
        return std::nullopt;
    // Plain fields are searched first. An unknown record and an absent key both give nullopt.
    for (const auto* values : {&found->second.plain, &found->second.encrypted}) {
        const auto value = values->find(key);
        if (value != values->end())
            return value->second;
    }
    return std::nullopt;
}

std::vector<QString> TestClient::eventNames() const
{
    std::vector<QString> names;
    for (const Logged& logged : m_events)
        if (logged.engine == m_engine.get() && !std::holds_alternative<StateUpdateEvent>(logged.event))
            names.push_back(eventName(logged.event));
    return names;
}

QCoro::Task<void> TestClient::handleEvent(SyncEngineEvent event, SyncEngine& engine)
{
    // Keeps the client alive while the coroutine is suspended in the hook.
    const auto self = shared_from_this();
    // Counts handlers begun and not yet finished. If a second event came while the first waited in
    // duringEvent, mostHandlersAtOnce would reach 2.
    ++handlersRunning;
    mostHandlersAtOnce = std::max(mostHandlersAtOnce, handlersRunning);
    if (QThread::currentThread() != QCoreApplication::instance()->thread())
        qFatal("an event was delivered off the main thread");
    m_events.push_back(Logged{event, &engine});
    if (duringEvent)
        co_await duringEvent(event);
    // Checked after the hook, since a test may start a new engine during the wait. Stale events
    // stay in the log but no longer touch the store.
    if (&engine == m_engine.get())
        handle(event);
    --handlersRunning;
}

void TestClient::apply(const Record& server, bool keepUnsent)
{
    const QString name = server.recordID().recordName;
    LocalRecord& local = m_records[name];
    local.type = server.recordType();
    const std::set<QString> kept = keepUnsent ? local.unsent : std::set<QString>{};
    for (auto [values, target] : {std::pair{&server.values(), &local.plain}, std::pair{&server.encryptedValues(), &local.encrypted}}) {
        // Drops fields the server no longer has. A kept field stays even when the server lacks it,
        // so that it can still be sent.
        for (auto it = target->begin(); it != target->end();) {
            if (!kept.contains(it->first) && !values->value(it->first))
                it = target->erase(it);
            else
                ++it;
        }
        for (const auto& [key, value] : values->all())
            if (!kept.contains(key))
                target->insert_or_assign(key, value);
    }
}

void TestClient::handle(const SyncEngineEvent& event)
{
    if (const auto* update = std::get_if<StateUpdateEvent>(&event)) {
        m_lastState = update->stateSerialization;
    } else if (const auto* account = std::get_if<AccountChangeEvent>(&event)) {
        // Any kind other than signIn, such as switchAccounts, makes the whole store go up again.
        if (account->change.kind != AccountChange::Kind::signIn)
            requeueAll();
    } else if (const auto* database = std::get_if<FetchedDatabaseChangesEvent>(&event)) {
        if (std::find(database->deletions.begin(), database->deletions.end(), appZone()) != database->deletions.end()) {
            ++m_zoneDeletions;
            requeueAll();
        }
    } else if (const auto* fetched = std::get_if<FetchedRecordZoneChangesEvent>(&event)) {
        for (const Record& record : fetched->modifications) {
            const QString name = record.recordID().recordName;
            m_systemFields.insert(name, record.encodeSystemFields());
            apply(record, true);
        }
        for (const RecordDeletion& deletion : fetched->deletions) {
            const QString name = deletion.recordID.recordName;
            m_records.erase(name);
            m_systemFields.remove(name);
            // The server's deletion wins over a local edit still waiting: the record is gone, so
            // its queued save goes too.
            m_engine->state().removePendingRecordZoneChanges({PendingRecordZoneChange::saveRecord(deletion.recordID)});
        }
    } else if (const auto* sent = std::get_if<SentRecordZoneChangesEvent>(&event)) {
        for (const Record& saved : sent->savedRecords) {
            const QString name = saved.recordID().recordName;
            m_systemFields.insert(name, saved.encodeSystemFields());
            const auto local = m_records.find(name);
            // The record was erased while its save was under way, so there are no unsent fields to
            // settle.
            if (local == m_records.end())
                continue;
            std::set<QString> stillDiffering;
            // A field edited during the send differs from what was saved. If "a" was sent and the
            // field is "b" by now, its key stays unsent and another save is queued; equal fields
            // are settled.
            for (const QString& key : local->second.unsent) {
                const std::optional<RecordValue> sentValue =
                    saved.values().value(key) ? saved.values().value(key) : saved.encryptedValues().value(key);
                if (sentValue != value(name, key))
                    stillDiffering.insert(key);
            }
            local->second.unsent = stillDiffering;
            if (!stillDiffering.empty())
                queueSave(name);
        }
        for (const FailedRecordSave& failed : sent->failedRecordSaves) {
            const QString name = failed.record.recordID().recordName;
            switch (failed.error.code()) {
            case CloudErrorCode::serverRecordChanged:
                // Taking the server's system fields lets the next save build on its version, while
                // the merge keeps the unsent local fields.
                if (const auto& server = failed.error.serverRecord()) {
                    m_systemFields.insert(name, server->encodeSystemFields());
                    apply(*server, true);
                }
                break;
            case CloudErrorCode::unknownItem:
                // The archive names a record the server does not know, so the next try must send
                // it as a new one.
                m_systemFields.remove(name);
                break;
            case CloudErrorCode::zoneNotFound:
                m_engine->state().addPendingDatabaseChanges({PendingDatabaseChange::saveZone(RecordZone{appZone()})});
                break;
            default:
                break;
            }
            if (requeueFailedSaves)
                queueSave(name);
        }
    }
}

QCoro::Task<std::optional<RecordZoneChangeBatch>> TestClient::nextRecordZoneChangeBatch(SendChangesContext context,
                                                                                       SyncEngine& engine)
{
    batchRequests.push_back(context);
    if (&engine != m_engine.get())
        co_return std::nullopt;
    std::vector<PendingRecordZoneChange> pending;
    for (const auto& change : engine.state().pendingRecordZoneChanges())
        if (context.options.scope.contains(change))
            pending.push_back(change);
    std::weak_ptr<TestClient> weak = weak_from_this();
    // The provider holds the client weakly, so a batch does not prolong its life. It can return
    // recordFor's task after releasing the lock because QCoro tasks start at once and recordFor
    // never suspends.
    RecordZoneChangeBatch::RecordProvider provider = [weak](RecordID id) -> QCoro::Task<std::optional<Record>> {
        if (const auto client = weak.lock())
            return client->recordFor(std::move(id));
        return []() -> QCoro::Task<std::optional<Record>> { co_return std::nullopt; }();
    };
    std::optional<RecordZoneChangeBatch> batch =
        co_await RecordZoneChangeBatch::make(std::move(pending), std::move(provider), batchSize);
    co_return batch;
}

QCoro::Task<std::optional<Record>> TestClient::recordFor(RecordID id)
{
    const auto found = m_records.find(id.recordName);
    if (found == m_records.end())
        co_return std::nullopt;
    std::optional<Record> record;
    if (const auto archive = m_systemFields.constFind(id.recordName); archive != m_systemFields.cend())
        record = Record::fromSystemFields(*archive);
    // Starts afresh when nothing is archived or when the archive does not fit, for instance after
    // an edit gave the record another type.
    if (!record || record->recordID() != id || record->recordType() != found->second.type)
        record = Record(found->second.type, id);
    for (const auto& [key, value] : found->second.plain)
        record->values().setValue(key, value);
    for (const auto& [key, value] : found->second.encrypted)
        record->encryptedValues().setValue(key, value);
    co_return record;
}

} // namespace CloudTest
