#pragma once

#include "HalvornSync/SyncTransport.h"

#include <PlatformCloud/Scheduler.h>
#include <PlatformCloud/SyncEngine.h>
#include <PlatformCloud/SyncEngineDelegate.h>

#include <QString>
#include <memory>
#include <optional>

namespace Halvorn {

// The only part of the sync that talks to the cloud: it owns one sync engine on the user's private
// database, keeps that engine's saved state in the state file ("engine" only) and is the engine's
// delegate, passing what the engine delivers to the handler. It settles four things itself: when a
// saved engine state is used or thrown away, how an engine whose saved state the server rejects is
// replaced, how saves that failed for a missing zone are repeated, and which callbacks come from a
// replaced engine and are ignored.
//
// Lives on the main thread like the engine; no step between reading and writing the open engine or
// the refetch flag suspends, so they need no locks.
class CloudKitSync final : public SyncTransport,
                           public Platform::Cloud::SyncEngineDelegate,
                           public std::enable_shared_from_this<CloudKitSync> {
public:
    static std::shared_ptr<CloudKitSync> make(std::shared_ptr<Platform::Cloud::CloudDatabase> database,
                                              std::shared_ptr<Platform::Cloud::Scheduler> scheduler, QString stateURL,
                                              std::weak_ptr<SyncEventHandler> handler);

    QCoro::Task<void> fetchNow() override;
    QCoro::Task<void> sendNow() override;
    void add(const std::vector<Platform::Cloud::RecordID>& saves,
             const std::vector<Platform::Cloud::RecordID>& deletes) override;
    void remove(const std::vector<Platform::Cloud::RecordID>& saves) override;
    void refetchFromStart() override;
    QCoro::Task<void> resetZone() override;
    std::optional<Platform::Cloud::StateSerialization> stateToKeep() const override;

    QCoro::Task<void> handleEvent(Platform::Cloud::SyncEngineEvent event, Platform::Cloud::SyncEngine& engine) override;
    QCoro::Task<std::optional<Platform::Cloud::RecordZoneChangeBatch>> nextRecordZoneChangeBatch(
        Platform::Cloud::SendChangesContext context, Platform::Cloud::SyncEngine& engine) override;

    // The open engine (none before first use) and whether it came from a saved state.
    std::shared_ptr<Platform::Cloud::SyncEngine> openedEngine() const { return m_engine; }
    bool isRestored() const { return m_restored; }
    const QString& stateURL() const { return m_stateURL; }

private:
    CloudKitSync(std::shared_ptr<Platform::Cloud::CloudDatabase> database,
                 std::shared_ptr<Platform::Cloud::Scheduler> scheduler, QString stateURL,
                 std::weak_ptr<SyncEventHandler> handler);

    Platform::Cloud::SyncEngine& openEngine();
    std::shared_ptr<Platform::Cloud::SyncEngine> makeEngine(std::optional<Platform::Cloud::StateSerialization> saved,
                                                            bool addZoneSave);
    // A fresh engine with `carried` already pending, in place of the open one, whose operations are then
    // cancelled.
    QCoro::Task<std::shared_ptr<Platform::Cloud::SyncEngine>> reopen(
        bool addZoneSave, std::vector<Platform::Cloud::PendingRecordZoneChange> carried);
    void saveEngineState(const std::optional<Platform::Cloud::StateSerialization>& state);
    bool isCurrent(const Platform::Cloud::SyncEngine& engine) const { return m_engine.get() == &engine; }

    std::shared_ptr<Platform::Cloud::CloudDatabase> m_database;
    std::shared_ptr<Platform::Cloud::Scheduler> m_scheduler;
    QString m_stateURL;
    std::weak_ptr<SyncEventHandler> m_handler;
    std::shared_ptr<Platform::Cloud::SyncEngine> m_engine;
    bool m_restored = false;
    bool m_refetch = false;
};

} // namespace Halvorn
