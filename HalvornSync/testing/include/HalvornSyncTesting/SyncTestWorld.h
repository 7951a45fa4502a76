/*
 * Test doubles and a shared cloud for exercising sync code without a real service. A fixture picks
 * a location at construction, and connections opened from it share one virtual clock, one key
 * source and one password map, so several clients can meet in the same database while the test
 * decides when time passes. The recording handler stands where the transport reports its events,
 * and the recording transport stands where the core queues its work; both store what they receive
 * for later assertions. Small builders make task records whose identity depends only on a number.
 */
#pragma once

#include <HalvornSync/CloudKitSync.h>
#include <HalvornSync/SyncRecords.h>

#include <PlatformCloud/CloudDatabase.h>
#include <PlatformCloud/KeySource.h>
#include <PlatformCloud/Scheduler.h>
#include <TestSupport/CloudTesting.h>
#include <TestSupport/Coro.h>
#include <TestSupport/CouchServer.h>

#include <QStringList>
#include <map>
#include <memory>
#include <vector>

namespace SyncTest {

using namespace Platform::Cloud;
using TestSupport::awaited;

// A handler that notes every call and answers record requests from a map of records.
class RecordingHandler final : public Halvorn::SyncEventHandler {
public:
    // One call to sent, kept whole so that a test can tell how records were split into batches;
    // fetched records are instead run together across calls.
    struct Sent {
        std::vector<Record> saved;
        std::vector<RecordID> deleted;
        std::vector<FailedRecordSave> failedSaves;
        std::vector<FailedRecordDelete> failedDeletes;
    };

    // Names of the notifications in order of arrival, including those that carried nothing. Record
    // requests leave no entry here.
    QStringList calls;
    std::vector<Record> fetchedRecords;
    std::vector<RecordDeletion> fetchedDeletions;
    std::vector<Sent> sentBatches;
    std::vector<AccountChange> accountChanges;
    std::map<QString, Record> records;

    QCoro::Task<void> fetched(std::vector<Record> modifications, std::vector<RecordDeletion> deletions) override
    {
        calls.append(QStringLiteral("fetched"));
        fetchedRecords.insert(fetchedRecords.end(), modifications.begin(), modifications.end());
        fetchedDeletions.insert(fetchedDeletions.end(), deletions.begin(), deletions.end());
        co_return;
    }
    QCoro::Task<void> sent(std::vector<Record> saved, std::vector<RecordID> deleted,
                           std::vector<FailedRecordSave> failedSaves,
                           std::vector<FailedRecordDelete> failedDeletes) override
    {
        calls.append(QStringLiteral("sent"));
        sentBatches.push_back(Sent{std::move(saved), std::move(deleted), std::move(failedSaves), std::move(failedDeletes)});
        co_return;
    }
    QCoro::Task<std::optional<Record>> recordFor(RecordID recordID) override
    {
        // The lookup uses the record name alone and ignores the zone. A name absent from the map
        // yields no record.
        const auto found = records.find(recordID.recordName);
        if (found == records.end())
            co_return std::nullopt;
        // A copy: QCoro moves from what co_return names, and the map must keep its record.
        std::optional<Record> copy = found->second;
        co_return copy;
    }
    QCoro::Task<void> accountChanged(AccountChange change) override
    {
        calls.append(QStringLiteral("accountChanged"));
        accountChanges.push_back(change);
        co_return;
    }
    QCoro::Task<void> zoneDeleted() override
    {
        calls.append(QStringLiteral("zoneDeleted"));
        co_return;
    }
    QCoro::Task<void> engineStateDropped() override
    {
        calls.append(QStringLiteral("engineStateDropped"));
        co_return;
    }
};

// Where the accounts of a cloud fixture live.
enum class CloudPlace { memory, server };

// One cloud database (in memory, or a user's database on the test program's CouchDB-protocol server)
// with a virtual clock, and connections to it.
struct CloudFixture {
    explicit CloudFixture(CloudPlace place = CloudPlace::memory) : place(place), location(freshLocation()) {}

    // Another account of the same kind, with nothing in it.
    CloudLocation freshLocation() const
    {
        if (place == CloudPlace::memory)
            return TestSupport::freshMemoryLocation();
        // Server accounts come from one shared server, so separation between fixtures rests on
        // each taking its own account. The password has to be in the map before a connection asks
        // for it.
        const TestSupport::CouchAccount account = TestSupport::CouchServer::shared().freshAccount();
        (*serverPasswords)[account.user] = account.password;
        return CloudLocation::server(account.url, account.user, account.database);
    }

    std::shared_ptr<CloudDatabase> connect(const std::optional<CloudLocation>& at = std::nullopt) const
    {
        // Options are read from the fixture at this moment: changing the page size or busy timeout
        // later affects only connections opened afterwards.
        CloudDatabaseOptions options;
        options.keySource = keySource;
        options.clock = [scheduler = scheduler] { return scheduler->now(); };
        options.changesPageSize = changesPageSize;
        options.busyTimeout = busyTimeout;
        // The callback holds the map itself, not a copy, so an open connection also finds accounts
        // added later by freshLocation. An unknown user gets no password.
        options.serverPassword = [passwords = serverPasswords](const CloudLocation& at) -> std::optional<QString> {
            const auto found = passwords->find(at.serverUser());
            if (found == passwords->end())
                return std::nullopt;
            return found->second;
        };
        return TestSupport::openCloud(at.value_or(location), options);
    }

    CloudPlace place;
    // Must stay declared before location: members are initialized in declaration order, and
    // freshLocation, which fills location, already reads place and writes to this map. Being
    // behind a pointer also lets that const method add entries.
    std::shared_ptr<std::map<QString, QString>> serverPasswords = std::make_shared<std::map<QString, QString>>();
    std::shared_ptr<MemoryKeySource> keySource = std::make_shared<MemoryKeySource>();
    std::shared_ptr<VirtualScheduler> scheduler = std::make_shared<VirtualScheduler>();
    CloudLocation location;
    int changesPageSize = CloudDatabaseOptions{}.changesPageSize;
    std::chrono::milliseconds busyTimeout = CloudDatabaseOptions{}.busyTimeout;
};

// A task record as the format has it, named by a fixed UUID built from `n`.
inline QUuid taskUUID(int n)
{
    // The number is padded with zeros to twelve decimal digits, so 7 ends the UUID in
    // 000000000007. Use non-negative numbers, as a minus sign would make the text no valid UUID.
    return QUuid::fromString(QStringLiteral("00000000-0000-4000-8000-%1").arg(n, 12, 10, QLatin1Char('0')));
}

inline RecordID taskID(int n)
{
    return Halvorn::SyncRecords::recordID(QStringLiteral("TaskItem"), taskUUID(n));
}

inline Record taskRecord(int n, const QString& title)
{
    // Equal numbers give equal record IDs, so two calls with the same n and different titles
    // describe two versions of one record.
    Record record(QStringLiteral("TaskItem"), taskID(n));
    record.encryptedValues().setValue(QStringLiteral("title"), RecordValue(title));
    return record;
}

} // namespace SyncTest

namespace SyncTest {

// A transport that only notes what the core queues.
class RecordingTransport final : public Halvorn::SyncTransport {
public:
    std::vector<RecordID> saves;
    std::vector<RecordID> deletes;
    std::vector<RecordID> removed;
    int addCalls = 0;

    QCoro::Task<void> fetchNow() override { co_return; }
    QCoro::Task<void> sendNow() override { co_return; }
    void add(const std::vector<RecordID>& s, const std::vector<RecordID>& d) override
    {
        // Counts calls rather than records, so a test can tell one add of two records from two
        // adds of one.
        ++addCalls;
        saves.insert(saves.end(), s.begin(), s.end());
        deletes.insert(deletes.end(), d.begin(), d.end());
    }
    // Removal is only noted; the IDs stay in saves, which remains the full history of what was
    // queued.
    void remove(const std::vector<RecordID>& s) override { removed.insert(removed.end(), s.begin(), s.end()); }
    void refetchFromStart() override {}
    QCoro::Task<void> resetZone() override { co_return; }
};

} // namespace SyncTest
