#pragma once

// Two clients of one cloud database, each with its own store, state file, connection, core,
// transport and coordinator, run until nothing is pending and compared record by record.

#include <HalvornSyncTesting/SyncTestWorld.h>

#include <HalvornSync/SyncCoordinator.h>
#include <HalvornSync/SyncCore.h>

#include <HalvornModel/HalvornStore.h>
#include <HalvornModel/TaskItem.h>
#include <TestSupport/Coro.h>

#include <gtest/gtest.h>
#include <map>
#include <memory>
#include <optional>
#include <set>

namespace SyncTest {

using namespace Halvorn;

// One side of the world: its own store, state file, connection, core, transport and coordinator.
struct Side {
    // A store in memory unless one is given.
    Side(const CloudFixture& cloud, SyncRole role, const QString& statePath,
         std::shared_ptr<Platform::Store::Container> store = nullptr)
        : container(store ? std::move(store) : HalvornStore::makeContainer(true))
        , core(std::make_shared<SyncCore>(container, role, statePath, [s = cloud.scheduler] { return s->now(); }))
        , connection(cloud.connect())
        , transport(CloudKitSync::make(connection, cloud.scheduler, statePath, core))
        , coordinator(SyncCoordinator::make(core, transport, SyncCoordinator::sleepOn(cloud.scheduler),
                                            [s = cloud.scheduler] { return s->now(); }))
    {
    }

    std::shared_ptr<TaskItem> addTask(const QString& title)
    {
        auto task = TaskItem::make(title, TaskStatus::active, Bucket::today, TaskSource::manual, std::nullopt,
                                   Platform::Date(1'700'000'000.123456));
        container->mainContext().insert(task);
        container->mainContext().save();
        coordinator->localSaved();
        return task;
    }
    std::shared_ptr<TaskItem> task(const QUuid& id)
    {
        return std::static_pointer_cast<TaskItem>(
            SyncCore::findModel(QStringLiteral("TaskItem"), id, container->mainContext()));
    }
    void save()
    {
        container->mainContext().save();
        coordinator->localSaved();
    }
    // The side quits and starts again on the same store and state file: a new core, transport and
    // coordinator, not yet started.
    void restart(const CloudFixture& cloud, const QString& statePath,
                 const std::optional<CloudLocation>& account = std::nullopt)
    {
        coordinator.reset();
        core = std::make_shared<SyncCore>(container, core->role(), statePath, [s = cloud.scheduler] { return s->now(); });
        connection = cloud.connect(account);
        transport = CloudKitSync::make(connection, cloud.scheduler, statePath, core);
        coordinator = SyncCoordinator::make(core, transport, SyncCoordinator::sleepOn(cloud.scheduler),
                                            [s = cloud.scheduler] { return s->now(); });
    }
    bool idle() const
    {
        const auto engine = transport->openedEngine();
        return !core->hasUnsent() && (!engine || engine->state().pendingRecordZoneChanges().empty());
    }
    // Every record of the store by record name, as its cloud values.
    std::map<QString, SyncCore::ValueMap> contents()
    {
        std::map<QString, SyncCore::ValueMap> all;
        for (const auto& model : SyncCore::allModels(container->mainContext()))
            all[SyncCore::recordID(*model)->recordName] = SyncCore::recordValues(*SyncRecords::fillRecord(*model));
        return all;
    }

    std::shared_ptr<Platform::Store::Container> container;
    std::shared_ptr<SyncCore> core;
    // The side's own connection, for the faults of a test.
    std::shared_ptr<CloudDatabase> connection;
    std::shared_ptr<CloudKitSync> transport;
    std::shared_ptr<SyncCoordinator> coordinator;
};

using Contents = std::map<QString, SyncCore::ValueMap>;

// Runs the sides that are running until nothing is pending: the delayed sends fall due, then sends
// and fetches go both ways. False when they do not settle.
inline bool settle(VirtualScheduler& scheduler, Side& mac, Side& phone)
{
    for (int round = 0; round < 8; ++round) {
        scheduler.advance(2);
        TestSupport::drainEvents();
        for (Side* side : {&mac, &phone}) {
            if (!side->coordinator)
                continue;
            TestSupport::waitFor(side->coordinator->send());
            TestSupport::waitFor(side->coordinator->fetch(SyncReason::push));
        }
        if (round > 0 && (!mac.coordinator || mac.idle()) && (!phone.coordinator || phone.idle()))
            return true;
    }
    return false;
}

// Where the store format marker sits in the zone's change feed read from its start through `server`:
// the index of its page (none without a marker) and the number of pages.
struct FeedShape {
    std::optional<int> markerPage;
    int pages = 0;
};

inline FeedShape feedShape(CloudDatabase& server)
{
    FeedShape shape;
    std::optional<ServerChangeToken> token;
    for (;;) {
        const auto page = awaited(server.fetchRecordZoneChanges(SyncRecords::zoneID(), token));
        for (const auto& record : page.modifiedRecords)
            if (record.recordType() == QLatin1String("StoreMeta"))
                shape.markerPage = shape.pages;
        ++shape.pages;
        token = page.changeToken;
        if (!page.moreComing)
            return shape;
    }
}

// Every record of the zone by record name, as the server holds it.
inline Contents cloudContents(CloudDatabase& server)
{
    Contents all;
    std::optional<ServerChangeToken> token;
    for (;;) {
        const auto page = awaited(server.fetchRecordZoneChanges(SyncRecords::zoneID(), token));
        for (const auto& record : page.modifiedRecords)
            all[record.recordID().recordName] = SyncCore::recordValues(record);
        token = page.changeToken;
        if (!page.moreComing)
            break;
    }
    return all;
}

// The same records with the same values (dates within a millisecond).
inline void expectSame(const Contents& a, const Contents& b, const char* what)
{
    ASSERT_EQ(a.size(), b.size()) << what;
    for (const auto& [name, values] : a) {
        const auto other = b.find(name);
        ASSERT_NE(other, b.end()) << what << " lacks " << name.toStdString();
        std::set<QString> names;
        for (const auto& [field, value] : values)
            names.insert(field);
        for (const auto& [field, value] : other->second)
            names.insert(field);
        EXPECT_TRUE(SyncCore::differingFields(names, values, other->second).empty())
            << what << " differs in " << name.toStdString();
    }
}

// Both stores and the cloud hold the same records, and nothing is left unsent.
inline void expectConverged(Side& mac, Side& phone, CloudDatabase& server)
{
    const auto macs = mac.contents();
    expectSame(macs, phone.contents(), "mac and phone");
    expectSame(macs, cloudContents(server), "mac and cloud");
    EXPECT_FALSE(mac.core->hasUnsent());
    EXPECT_FALSE(phone.core->hasUnsent());
}

} // namespace SyncTest
