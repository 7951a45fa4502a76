#pragma once

#include "CloudTestSupport.h"

#include "PlatformCloud/SyncEngine.h"

#include <QHash>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <vector>

namespace CloudTest {

QString eventName(const SyncEngineEvent& event);

// A client of the test world: a small local store of records, a delegate that keeps it in step with
// the cloud the way an application would (server values taken except for fields changed locally and
// not yet sent, conflicts merged and sent again, a deleted zone answered by uploading everything
// again), and a log of every event with the engine that delivered it.
class TestClient final : public SyncEngineDelegate, public std::enable_shared_from_this<TestClient> {
public:
    struct LocalRecord {
        QString type;
        std::map<QString, RecordValue> plain;
        std::map<QString, RecordValue> encrypted;
        std::set<QString> unsent;
    };

    struct Logged {
        SyncEngineEvent event;
        const SyncEngine* engine;
    };

    TestClient(std::shared_ptr<CloudDatabase> database, std::shared_ptr<Scheduler> scheduler);

    // Makes a new engine (the old one, if any, is cancelled first and its events are then stale).
    void startEngine(std::optional<StateSerialization> state = std::nullopt, bool automaticallySync = true);
    SyncEngine& engine() { return *m_engine; }
    const std::shared_ptr<SyncEngine>& enginePointer() const { return m_engine; }
    CloudDatabase& database() { return *m_database; }

    // Local edits, queued for sending.
    void edit(const QString& recordName, const QString& type, std::map<QString, RecordValue> plain,
              std::map<QString, RecordValue> encrypted = {});
    void erase(const QString& recordName);
    void requeueAll();

    std::optional<CloudError> fetch() { return failureOf(m_engine->fetchChanges()); }
    std::optional<CloudError> send() { return failureOf(m_engine->sendChanges()); }

    const std::map<QString, LocalRecord>& records() const { return m_records; }
    std::optional<RecordValue> value(const QString& recordName, const QString& key) const;
    bool hasSystemFields(const QString& recordName) const { return m_systemFields.contains(recordName); }

    const std::vector<Logged>& events() const { return m_events; }
    // Names of the logged events of the current engine, state updates left out.
    std::vector<QString> eventNames() const;
    void clearEvents() { m_events.clear(); }
    std::optional<StateSerialization> lastState() const { return m_lastState; }
    int zoneDeletions() const { return m_zoneDeletions; }

    // Test hooks.
    std::size_t batchSize = RecordZoneChangeBatch::defaultMaximumCount;
    std::function<QCoro::Task<void>(const SyncEngineEvent&)> duringEvent;
    bool requeueFailedSaves = true;
    int handlersRunning = 0;
    int mostHandlersAtOnce = 0;
    std::vector<SendChangesContext> batchRequests;

    QCoro::Task<void> handleEvent(SyncEngineEvent event, SyncEngine& engine) override;
    QCoro::Task<std::optional<RecordZoneChangeBatch>> nextRecordZoneChangeBatch(SendChangesContext context,
                                                                                SyncEngine& engine) override;
    QCoro::Task<std::optional<Record>> recordFor(RecordID id);

private:
    void apply(const Record& server, bool keepUnsent);
    void handle(const SyncEngineEvent& event);
    void queueSave(const QString& recordName);

    std::shared_ptr<CloudDatabase> m_database;
    std::shared_ptr<Scheduler> m_scheduler;
    std::shared_ptr<SyncEngine> m_engine;
    std::map<QString, LocalRecord> m_records;
    QHash<QString, QByteArray> m_systemFields;
    std::vector<Logged> m_events;
    std::optional<StateSerialization> m_lastState;
    int m_zoneDeletions = 0;
};

} // namespace CloudTest
