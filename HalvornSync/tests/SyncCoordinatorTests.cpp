#include <HalvornSyncTesting/SyncTestWorld.h>

#include "HalvornSync/SyncCoordinator.h"
#include "HalvornSync/SyncCore.h"

#include <HalvornModel/HalvornStore.h>
#include <HalvornModel/TaskItem.h>
#include <PlatformCloud/SyncEngine.h>
#include <PlatformFoundation/Turns.h>
#include <PlatformLog/CapturedLog.h>
#include <TestSupport/Coro.h>

#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <condition_variable>
#include <mutex>
#include <sys/inotify.h>
#include <unistd.h>

using namespace Halvorn;
using namespace SyncTest;
using TestSupport::drainEvents;

namespace {

class SyncCoordinatorTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        core = std::make_shared<SyncCore>(container, SyncRole::mac, dir.filePath(QStringLiteral("Halvorn.sync")),
                                          [s = cloud.scheduler] { return s->now(); });
        transport = CloudKitSync::make(connection, cloud.scheduler, dir.filePath(QStringLiteral("Halvorn.sync")), core);
        coordinator = SyncCoordinator::make(core, transport, SyncCoordinator::sleepOn(cloud.scheduler),
                                            [s = cloud.scheduler] { return s->now(); });
        coordinator->onFetched = [this] { ++fetchedCalls; };
        coordinator->onSent = [this](const std::set<QUuid>& confirmed) { sentCalls.push_back(confirmed); };
    }
    void TearDown() override { drainEvents(); }

    // A started coordinator whose one task is sent and confirmed.
    void startWithASentTask()
    {
        addTask(QStringLiteral("a"));
        TestSupport::waitFor(coordinator->start());
        TestSupport::waitFor(coordinator->send());
        drainEvents();
        ASSERT_FALSE(coordinator->hasUnsent());
    }
    // A started coordinator whose send of task "a" the server turned away with a wait of a minute;
    // the server turns away that many saves in all. The busy answer.
    CloudError startAndMeetABusyServer(int busySaves)
    {
        TestSupport::waitFor(coordinator->start());
        addTask(QStringLiteral("a"));
        CloudError busy(CloudErrorCode::requestRateLimited);
        busy.withRetryAfter(60);
        connection->failNext(CloudOperation::saveRecord, busySaves, busy);
        TestSupport::waitFor(coordinator->send());
        return busy;
    }
    // The state file as it is on disk now, read without waiting for writes still to come.
    SyncState stateOnDisk() const
    {
        QFile file(dir.filePath(QStringLiteral("Halvorn.sync")));
        if (!file.open(QIODevice::ReadOnly))
            return {};
        return SyncState::decode(file.readAll()).value_or(SyncState{});
    }
    void addTask(const QString& title)
    {
        container->mainContext().insert(TaskItem::make(title, TaskStatus::active, Bucket::today, TaskSource::manual,
                                                       std::nullopt, Platform::Date(1'700'000'000.0)));
        container->mainContext().save();
    }
    QStringList lines(const char* prefix) const
    {
        return log.messages().filter(QRegularExpression(QStringLiteral("^") + QLatin1String(prefix)));
    }

    QTemporaryDir dir;
    CloudFixture cloud;
    std::shared_ptr<CloudDatabase> connection = cloud.connect();
    std::shared_ptr<Platform::Store::Container> container = HalvornStore::makeContainer(true);
    std::shared_ptr<SyncCore> core;
    std::shared_ptr<CloudKitSync> transport;
    std::shared_ptr<SyncCoordinator> coordinator;
    Platform::CapturedLog log;
    int fetchedCalls = 0;
    std::vector<std::set<QUuid>> sentCalls;
};

TEST(SyncReasons, RawValuesOneToSevenOnly)
{
    for (int raw = 1; raw <= 7; ++raw)
        EXPECT_EQ(static_cast<int>(*syncReasonFromRaw(raw)), raw);
    EXPECT_EQ(syncReasonFromRaw(0), std::nullopt);
    EXPECT_EQ(syncReasonFromRaw(8), std::nullopt);
    EXPECT_EQ(SyncReason::launch, *syncReasonFromRaw(7));
}

TEST(SyncElapsed, WholeMillisecondsNeverBelowZero)
{
    EXPECT_EQ(SyncCoordinator::elapsedMs(0.0004), 0);
    EXPECT_EQ(SyncCoordinator::elapsedMs(0.0005), 1);
    EXPECT_EQ(SyncCoordinator::elapsedMs(0.0125), 13);
    EXPECT_EQ(SyncCoordinator::elapsedMs(-0.5), 0);
}

TEST_F(SyncCoordinatorTest, NothingHappensBeforeStartAndStartRunsOnce)
{
    addTask(QStringLiteral("a"));
    TestSupport::waitFor(coordinator->fetch(SyncReason::push));
    TestSupport::waitFor(coordinator->send());
    coordinator->localSaved();
    EXPECT_FALSE(coordinator->isBusy());
    EXPECT_TRUE(log.messages().isEmpty());
    EXPECT_EQ(transport->openedEngine(), nullptr);

    auto first = coordinator->start();
    TestSupport::waitFor(coordinator->start());  // returns at once while the first still runs
    EXPECT_TRUE(coordinator->isBusy());
    TestSupport::waitFor(std::move(first));
    EXPECT_TRUE(core->state().moved);
    EXPECT_EQ(lines("syncFetched"), QStringList{QStringLiteral("syncFetched ms=0 reason=7")});
    EXPECT_EQ(fetchedCalls, 1);
    EXPECT_FALSE(coordinator->hasUnsent());
}

TEST_F(SyncCoordinatorTest, FetchesWhileAPassRunsCostOneMorePassWithTheFirstQueuedReason)
{
    TestSupport::waitFor(coordinator->start());
    log.messages();
    auto running = coordinator->fetch(SyncReason::run);
    auto wake = coordinator->fetch(SyncReason::wake);
    auto push = coordinator->fetch(SyncReason::push);
    auto timer = coordinator->fetch(SyncReason::timer);
    TestSupport::waitFor(std::move(timer));
    EXPECT_FALSE(coordinator->isBusy()) << "every caller returns when the loop has ended";
    TestSupport::waitFor(std::move(running));
    TestSupport::waitFor(std::move(wake));
    TestSupport::waitFor(std::move(push));
    EXPECT_EQ(lines("syncFetched"), QStringList({QStringLiteral("syncFetched ms=0 reason=7"),
                                                  QStringLiteral("syncFetched ms=0 reason=3"),
                                                  QStringLiteral("syncFetched ms=0 reason=4")}));
}

TEST_F(SyncCoordinatorTest, SavesWithinASecondLeadToOneSendASecondAfterTheFirst)
{
    TestSupport::waitFor(coordinator->start());
    addTask(QStringLiteral("a"));
    coordinator->localSaved();
    cloud.scheduler->advance(0.3);
    addTask(QStringLiteral("b"));
    coordinator->localSaved();
    EXPECT_TRUE(coordinator->isBusy());
    EXPECT_EQ(core->state().unsent.size(), 2u) << "each save is collected at once";
    cloud.scheduler->advance(0.69);
    drainEvents();
    EXPECT_TRUE(lines("syncSent").isEmpty());
    cloud.scheduler->advance(0.01);
    drainEvents();
    EXPECT_EQ(lines("syncSent"), QStringList{QStringLiteral("syncSent confirmed=2 ms=0")});
    ASSERT_EQ(sentCalls.size(), 1u);
    EXPECT_EQ(sentCalls[0].size(), 2u);
    EXPECT_FALSE(coordinator->isBusy());

    // A send with nothing confirmed still reports, with an empty set.
    TestSupport::waitFor(coordinator->send());
    EXPECT_EQ(lines("syncSent").last(), QStringLiteral("syncSent confirmed=0 ms=0"));
    EXPECT_TRUE(sentCalls.back().empty());
}

TEST_F(SyncCoordinatorTest, SendsWhileAPassRunsCostExactlyOneMorePass)
{
    TestSupport::waitFor(coordinator->start());
    addTask(QStringLiteral("a"));
    auto running = coordinator->send();
    ASSERT_TRUE(coordinator->isBusy());
    // Saved after the running pass collected.
    addTask(QStringLiteral("b"));
    std::vector<QCoro::Task<void>> joined;
    for (int i = 0; i < 4; ++i)
        joined.push_back(coordinator->send());
    TestSupport::waitFor(std::move(joined.back()));
    EXPECT_FALSE(coordinator->isBusy()) << "every caller returns when the loop has ended";
    TestSupport::waitFor(std::move(running));
    for (int i = 0; i < 3; ++i)
        TestSupport::waitFor(std::move(joined[i]));
    // The running pass may already carry "b" (the engine takes what was queued while it sends);
    // whatever it carried, one more pass follows, and only one.
    const QStringList sent = lines("syncSent");
    ASSERT_EQ(sent.size(), 2);
    EXPECT_TRUE(sent[0] == QStringLiteral("syncSent confirmed=2 ms=0") || sent[1] == QStringLiteral("syncSent confirmed=1 ms=0"))
        << sent.join(QLatin1Char(';')).toStdString();
    EXPECT_FALSE(coordinator->hasUnsent());
}

// The event loop ends (a quit) with a send on its way to the server and another caller waiting for
// that send to end. Ending the turns left stops the send before the server, and both callers return,
// where before they stayed suspended for ever with the coordinator, its store and its engine.
TEST_F(SyncCoordinatorTest, ASendAndItsWaitersStillWaitingWhenTheEventLoopEndsReturnWithNothingSent)
{
    TestSupport::waitFor(coordinator->start());
    addTask(QStringLiteral("a"));
    QCoro::Task<void> running = coordinator->send();
    QCoro::Task<void> joined = coordinator->send();
    ASSERT_FALSE(running.isReady());
    ASSERT_FALSE(joined.isReady());

    Platform::Turns::endAll();
    QCoreApplication::removePostedEvents(QCoreApplication::instance());

    EXPECT_TRUE(running.isReady()) << "the send still waits";
    EXPECT_TRUE(joined.isReady()) << "the caller that joined it still waits";
    EXPECT_FALSE(coordinator->isBusy());
    EXPECT_TRUE(coordinator->hasUnsent());
    EXPECT_TRUE(lines("syncSent").isEmpty());
}

TEST_F(SyncCoordinatorTest, AFailedFetchCallsOnFetchedOnlyWhenChangesArrivedMeanwhile)
{
    TestSupport::waitFor(coordinator->start());
    const int before = fetchedCalls;
    const CloudError failure(CloudErrorCode::internalError);

    connection->failNext(CloudOperation::fetchDatabaseChanges, 1, failure);
    auto quiet = coordinator->fetch(SyncReason::push);
    TestSupport::waitFor(std::move(quiet));
    drainEvents();
    EXPECT_EQ(fetchedCalls, before);
    EXPECT_EQ(lines("syncFailed"), QStringList{QStringLiteral("syncFailed code=%1").arg(failure.numericCode())});

    // The engine's own syncing applies changes while the coordinator's fetch is under way.
    connection->failNext(CloudOperation::fetchDatabaseChanges, 1, failure);
    auto changed = coordinator->fetch(SyncReason::push);
    ASSERT_TRUE(coordinator->isBusy());
    core->onRemoteChange();
    TestSupport::waitFor(std::move(changed));
    EXPECT_EQ(fetchedCalls, before + 1);
    drainEvents();
    EXPECT_EQ(fetchedCalls, before + 1) << "reported by the loop, not again from a task of its own";
    EXPECT_EQ(lines("syncFailed").size(), 2);
    EXPECT_TRUE(lines("syncFetched").size() == 1);
}

TEST_F(SyncCoordinatorTest, AFailedMoveIsTriedAgainByTheNextPass)
{
    addTask(QStringLiteral("a"));
    connection->setOffline(true);
    TestSupport::waitFor(coordinator->start());
    EXPECT_FALSE(core->state().moved);
    EXPECT_TRUE(lines("syncFetched").isEmpty());
    EXPECT_EQ(lines("syncFailed").first(), QStringLiteral("syncFailed code=3"));
    EXPECT_EQ(fetchedCalls, 0);

    connection->setOffline(false);
    drainEvents();
    TestSupport::waitFor(coordinator->fetch(SyncReason::push));
    EXPECT_TRUE(core->state().moved);
    EXPECT_EQ(lines("syncFetched"), QStringList{QStringLiteral("syncFetched ms=0 reason=1")});
}

TEST_F(SyncCoordinatorTest, TheTimerFetchesEveryIntervalUntilStopped)
{
    TestSupport::waitFor(coordinator->start());
    bool allowed = true;
    coordinator->startTimer(120, SyncReason::timer, [&] { return allowed; });
    cloud.scheduler->advance(119);
    drainEvents();
    EXPECT_EQ(lines("syncFetched").size(), 1);
    cloud.scheduler->advance(1);
    drainEvents();
    EXPECT_EQ(lines("syncFetched").last(), QStringLiteral("syncFetched ms=0 reason=5"));
    allowed = false;
    cloud.scheduler->advance(120);
    drainEvents();
    EXPECT_EQ(lines("syncFetched").size(), 2);
    allowed = true;
    coordinator->stopTimer();
    cloud.scheduler->advance(240);
    drainEvents();
    EXPECT_EQ(lines("syncFetched").size(), 2);
}

TEST_F(SyncCoordinatorTest, RemoteChangesOutsideAFetchCallOnFetched)
{
    TestSupport::waitFor(coordinator->start());
    const int before = fetchedCalls;
    core->onRemoteChange();
    EXPECT_EQ(fetchedCalls, before);
    drainEvents();
    EXPECT_EQ(fetchedCalls, before + 1);
}

TEST_F(SyncCoordinatorTest, TasksHoldTheCoordinatorWeakly)
{
    TestSupport::waitFor(coordinator->start());
    addTask(QStringLiteral("a"));
    coordinator->localSaved();
    coordinator->startTimer(10, SyncReason::timer, [] { return true; });
    coordinator.reset();
    cloud.scheduler->advance(20);
    drainEvents();
    EXPECT_TRUE(lines("syncSent").isEmpty());
    EXPECT_EQ(lines("syncFetched").size(), 1);
}

// A coordinator that goes while its timer and its delayed send wait ends both waits with it: their
// wake-ups leave the scheduler and what the timer's condition holds is let go at once, not when a
// wake-up that may never come arrives.
TEST_F(SyncCoordinatorTest, GoingEndsItsWaitsAtOnce)
{
    TestSupport::waitFor(coordinator->start());
    drainEvents();
    addTask(QStringLiteral("a"));
    const std::size_t before = cloud.scheduler->scheduledCount();
    coordinator->localSaved();
    auto held = std::make_shared<int>(0);
    const std::weak_ptr<int> watched = held;
    coordinator->startTimer(60, SyncReason::timer, [held = std::move(held)] { return *held == 0; });
    ASSERT_EQ(cloud.scheduler->scheduledCount(), before + 2);

    coordinator.reset();
    EXPECT_TRUE(watched.expired());
    EXPECT_EQ(cloud.scheduler->scheduledCount(), before);
}

// Stopping the timer ends its wait there and then; a timer started again waits afresh.
TEST_F(SyncCoordinatorTest, StoppingTheTimerEndsItsWaitAtOnce)
{
    TestSupport::waitFor(coordinator->start());
    drainEvents();
    auto held = std::make_shared<int>(0);
    const std::weak_ptr<int> watched = held;
    coordinator->startTimer(60, SyncReason::timer, [held = std::move(held)] { return *held == 0; });
    const std::size_t waiting = cloud.scheduler->scheduledCount();
    coordinator->stopTimer();
    EXPECT_TRUE(watched.expired());
    EXPECT_EQ(cloud.scheduler->scheduledCount(), waiting - 1);

    coordinator->startTimer(60, SyncReason::timer, [] { return true; });
    cloud.scheduler->advance(60);
    drainEvents();
    EXPECT_EQ(lines("syncFetched").last(), QStringLiteral("syncFetched ms=0 reason=5"));
}

} // namespace

namespace {

// A server that asked to be left alone for a while is sent nothing until that time has passed; what
// was saved meanwhile goes out in the first send after it.
TEST_F(SyncCoordinatorTest, ASendWaitsUntilTheServersRetryAfterHasPassed)
{
    const CloudError busy = startAndMeetABusyServer(1);
    ASSERT_EQ(lines("syncFailed"), QStringList{QStringLiteral("syncFailed code=%1").arg(busy.numericCode())});

    cloud.scheduler->advance(30);
    addTask(QStringLiteral("b"));
    auto waiting = coordinator->send();
    std::vector<QCoro::Task<void>> joined;
    for (int i = 0; i < 3; ++i)
        joined.push_back(coordinator->send());
    drainEvents();
    cloud.scheduler->advance(29.9);
    drainEvents();
    EXPECT_TRUE(lines("syncSent").isEmpty()) << "a send went out within the server's time";
    EXPECT_FALSE(waiting.isReady());
    cloud.scheduler->advance(0.1);
    TestSupport::waitFor(std::move(waiting));
    for (QCoro::Task<void>& task : joined)
        TestSupport::waitFor(std::move(task));
    EXPECT_EQ(lines("syncSent"), QStringList{QStringLiteral("syncSent confirmed=2 ms=0")})
        << lines("syncSent").join(QLatin1Char(';')).toStdString();
    EXPECT_FALSE(coordinator->hasUnsent());
}

// The engine's own try after a busy answer and a send asked for meanwhile fall due together when the
// server's time has passed: when the first of them is turned away again, the other waits as well,
// and nothing reaches the server before the second wait has passed.
TEST_F(SyncCoordinatorTest, ASendThatFallsDueWithTheEnginesOwnWaitsOutTheNextBusyAnswer)
{
    startAndMeetABusyServer(2);
    addTask(QStringLiteral("b"));
    auto waiting = coordinator->send();
    drainEvents();

    // What got through before the busy answer stopped the first batch.
    const auto other = cloud.connect();
    const auto stored = [&] {
        const RecordZoneChanges changes = TestSupport::waitFor(other->fetchRecordZoneChanges(SyncRecords::zoneID(), std::nullopt));
        return changes.modifiedRecords.size();
    };
    const std::size_t before = stored();
    cloud.scheduler->advance(60);
    drainEvents();
    EXPECT_EQ(stored(), before) << "a save went out right behind the one the server turned away";
    cloud.scheduler->advance(59.9);
    drainEvents();
    EXPECT_EQ(stored(), before) << "a save went out within the server's second wait";
    cloud.scheduler->advance(0.1);
    drainEvents();
    EXPECT_EQ(stored(), before + 2);
    EXPECT_TRUE(waiting.isReady());
}

// The server's wait is measured on the steady clock of the coordinator's waits: a wall clock set back
// an hour meanwhile does not hold the send back for another hour.
TEST_F(SyncCoordinatorTest, TheServersWaitIsNotLengthenedByAClockSetBack)
{
    double wallShift = 0;
    coordinator = SyncCoordinator::make(core, transport, SyncCoordinator::sleepOn(cloud.scheduler),
                                        [&] { return cloud.scheduler->now().addingSeconds(wallShift); });
    startAndMeetABusyServer(1);

    wallShift = -3600;
    addTask(QStringLiteral("b"));
    auto waiting = coordinator->send();
    drainEvents();
    cloud.scheduler->advance(60.5);
    drainEvents();
    ASSERT_TRUE(waiting.isReady()) << "the send waits for the wall clock to come back";
    TestSupport::waitFor(std::move(waiting));
    EXPECT_EQ(lines("syncSent").size(), 1) << lines("syncSent").join(QLatin1Char(';')).toStdString();
    EXPECT_FALSE(coordinator->hasUnsent());
}

} // namespace

namespace {

// Counts the replacements of one file in a folder: each atomic write renames its temporary onto it.
// Creations are watched too: inotify folds an event into an identical one still unread before it, so
// renames onto the same name with nothing between them would count as one.
class ReplacementCounter {
public:
    ReplacementCounter(const QString& folder, QString fileName) : m_fileName(std::move(fileName))
    {
        m_fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        if (m_fd >= 0)
            ::inotify_add_watch(m_fd, QFile::encodeName(folder).constData(), IN_MOVED_TO | IN_CREATE);
    }
    ~ReplacementCounter()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    bool watching() const { return m_fd >= 0; }
    // Replacements since the last call.
    int take()
    {
        int count = 0;
        alignas(inotify_event) char buffer[8192];
        for (;;) {
            const ssize_t got = ::read(m_fd, buffer, sizeof buffer);
            if (got <= 0)
                return count;
            for (char* at = buffer; at < buffer + got;) {
                const auto* event = reinterpret_cast<const inotify_event*>(at);
                if ((event->mask & IN_MOVED_TO) && event->len > 0 && QFile::decodeName(event->name) == m_fileName)
                    ++count;
                at += sizeof(inotify_event) + event->len;
            }
        }
    }

private:
    QString m_fileName;
    int m_fd = -1;
};

} // namespace

TEST_F(SyncCoordinatorTest, AnEditIsOnDiskBeforeItsUploadAndItsConfirmationBeforeItsSendIsReported)
{
    ASSERT_NO_FATAL_FAILURE(startWithASentTask());
    const QString statePath = dir.filePath(QStringLiteral("Halvorn.sync"));
    ReplacementCounter replaced(dir.path(), QStringLiteral("Halvorn.sync"));
    ASSERT_TRUE(replaced.watching());

    for (int edit = 0; edit < 3; ++edit) {
        auto task = container->mainContext().fetch<TaskItem>().front();
        task->setTitle(QStringLiteral("edit %1").arg(edit));
        container->mainContext().save();
        coordinator->localSaved();
        drainEvents();
        // The collected change and the id of its save are kept before anything goes up: a kill
        // during the upload must still know which save the server may hold.
        EXPECT_EQ(replaced.take(), 1) << "edit " << edit;
        const SyncState collected = SyncState::load(statePath);
        const QString name = QStringLiteral("TaskItem.") + task->id().toString(QUuid::WithoutBraces).toUpper();
        EXPECT_EQ(collected.unsent.count(name), 1u) << "edit " << edit;
        EXPECT_EQ(collected.unsentWrites.count(name), 1u) << "edit " << edit;

        int unsentWhenReported = -1;
        coordinator->onSent = [&](const std::set<QUuid>& confirmed) {
            sentCalls.push_back(confirmed);
            unsentWhenReported = int(stateOnDisk().unsent.size());
        };
        sentCalls.clear();
        TestSupport::waitFor(coordinator->send());
        drainEvents();
        ASSERT_EQ(sentCalls.size(), 1u);
        EXPECT_EQ(sentCalls.front(), std::set<QUuid>{task->id()});
        // A kill right after the report must not send the edit again.
        EXPECT_EQ(unsentWhenReported, 0) << "edit " << edit;
        EXPECT_EQ(replaced.take(), 1) << "edit " << edit;
        EXPECT_TRUE(SyncState::load(statePath).engine.has_value());
    }
}

TEST_F(SyncCoordinatorTest, AnEditAndItsDelayedSendReplaceTheStateFileOnceEachWithTheEnginesStateInIt)
{
    ASSERT_NO_FATAL_FAILURE(startWithASentTask());
    const QString statePath = dir.filePath(QStringLiteral("Halvorn.sync"));
    ReplacementCounter replaced(dir.path(), QStringLiteral("Halvorn.sync"));
    ASSERT_TRUE(replaced.watching());

    for (int edit = 0; edit < 3; ++edit) {
        auto task = container->mainContext().fetch<TaskItem>().front();
        task->setNotes(QStringLiteral("notes %1").arg(edit));
        container->mainContext().save();
        sentCalls.clear();
        coordinator->localSaved();
        drainEvents();
        // The engine's queued save goes into the same write as the collected change.
        EXPECT_EQ(replaced.take(), 1) << "collected, edit " << edit;
        ASSERT_TRUE(transport->openedEngine());
        EXPECT_EQ(SyncState::load(statePath).engine, transport->openedEngine()->serializedState())
            << "collected, edit " << edit;

        cloud.scheduler->advance(SyncCoordinator::sendDelay);
        drainEvents();
        ASSERT_EQ(sentCalls.size(), 1u) << "edit " << edit;
        EXPECT_EQ(sentCalls.front(), std::set<QUuid>{task->id()});
        EXPECT_EQ(replaced.take(), 1) << "sent, edit " << edit;
        const SyncState written = SyncState::load(statePath);
        EXPECT_TRUE(written.unsent.empty()) << "edit " << edit;
        EXPECT_EQ(written.engine, transport->openedEngine()->serializedState()) << "sent, edit " << edit;
    }
}

namespace {

// Holds the writer thread before each state file write until opened; a write waiting can be waited for.
class WriteGate {
public:
    WriteGate()
    {
        SyncState::setWriteHook([this](const QString&) {
            std::unique_lock guard(m_mutex);
            ++m_arrived;
            m_changed.notify_all();
            m_changed.wait(guard, [this] { return m_open; });
        });
    }
    ~WriteGate()
    {
        open();
        SyncState::waitForWrites();
        SyncState::setWriteHook({});
    }
    void open()
    {
        std::lock_guard guard(m_mutex);
        m_open = true;
        m_changed.notify_all();
    }
    void waitForAWrite()
    {
        std::unique_lock guard(m_mutex);
        m_changed.wait(guard, [this] { return m_arrived > 0; });
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    int m_arrived = 0;
    bool m_open = false;
};

} // namespace

TEST_F(SyncCoordinatorTest, AnUploadWaitsUntilTheWriteOfWhatItCarriesIsOnDisk)
{
    ASSERT_NO_FATAL_FAILURE(startWithASentTask());
    auto task = container->mainContext().fetch<TaskItem>().front();
    const auto pending = Platform::Cloud::PendingRecordZoneChange::saveRecord(
        SyncRecords::recordID(QStringLiteral("TaskItem"), task->id()));
    sentCalls.clear();

    WriteGate gate;
    task->setTitle(QStringLiteral("edited"));
    container->mainContext().save();
    // The collection queues its write and returns: the thread that saved is not held by the disk.
    coordinator->localSaved();
    gate.waitForAWrite();
    cloud.scheduler->advance(SyncCoordinator::sendDelay);
    for (int turn = 0; turn < 100; ++turn)
        QCoreApplication::processEvents();
    ASSERT_TRUE(transport->openedEngine());
    EXPECT_TRUE(transport->openedEngine()->state().hasPendingRecordZoneChange(pending)) << "went up before it was kept";
    EXPECT_TRUE(sentCalls.empty());

    gate.open();
    drainEvents();
    EXPECT_FALSE(transport->openedEngine()->state().hasPendingRecordZoneChange(pending));
    ASSERT_EQ(sentCalls.size(), 1u);
    EXPECT_EQ(sentCalls.front(), std::set<QUuid>{task->id()});
    EXPECT_TRUE(SyncState::load(dir.filePath(QStringLiteral("Halvorn.sync"))).unsent.empty());
}

