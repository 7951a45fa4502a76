#include <HalvornSyncTesting/CloudWorld.h>

#include <HalvornModel/HalvornStore.h>
#include <HalvornSync/SyncState.h>
#include <PlatformCloud/CloudDatabase.h>
#include <PlatformStore/Container.h>
#include <TestSupport/CloudTesting.h>

#include <QCoreApplication>
#include <QDir>
#include <QSemaphore>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <array>
#include <memory>
#include <mutex>

namespace {

using namespace SyncTest;

// Watches what an edit's send writes to the disk: the commits of the file cloud database, of the app
// store and of the system fields file (through SQLite's commit hook on every connection to them opened from now on),
// and the replacements of the state file (through the state writer's hook). Each counts as holding the
// main thread when it is made there, or when the main thread's event loop cannot turn while it is
// made elsewhere. One watch at a time; the hooks fire on any thread.
class SendWriteWatch final {
public:
    enum Kind { cloudCommit, storeCommit, fieldsCommit, stateWrite, kinds };

    SendWriteWatch()
    {
        static const bool installed =
            sqlite3_auto_extension(reinterpret_cast<void (*)()>(&SendWriteWatch::attach)) == SQLITE_OK;
        EXPECT_TRUE(installed);
        SyncState::setWriteHook([](const QString&) { noteWrite(stateWrite); });
    }
    ~SendWriteWatch()
    {
        SyncState::waitForWrites();
        SyncState::setWriteHook({});
        const std::lock_guard lock(mutex());
        counting() = false;
    }
    SendWriteWatch(const SendWriteWatch&) = delete;
    SendWriteWatch& operator=(const SendWriteWatch&) = delete;

    // From now on the writes count.
    void start()
    {
        const std::lock_guard lock(mutex());
        counting() = true;
        for (int& count : counts())
            count = 0;
        holding() = 0;
    }
    int count(Kind kind) const
    {
        const std::lock_guard lock(mutex());
        return counts()[kind];
    }
    int holdingTheMainThread() const
    {
        const std::lock_guard lock(mutex());
        return holding();
    }

private:
    // Long enough for any turn of a free main thread; reached only when it waits for the write.
    static constexpr int turnWaitMs = 5000;

    static std::mutex& mutex()
    {
        static std::mutex shared;
        return shared;
    }
    static bool& counting()
    {
        static bool on = false;
        return on;
    }
    static std::array<int, kinds>& counts()
    {
        static std::array<int, kinds> made{};
        return made;
    }
    static int& holding()
    {
        static int held = 0;
        return held;
    }

    static int attach(sqlite3* db, char**, const sqlite3_api_routines*)
    {
        const QByteArray file(sqlite3_db_filename(db, "main") ? sqlite3_db_filename(db, "main") : "");
        if (file.endsWith("cloud.sqlite"))
            sqlite3_commit_hook(db, &SendWriteWatch::cloudCommitted, nullptr);
        else if (file.endsWith(".store"))
            sqlite3_commit_hook(db, &SendWriteWatch::storeCommitted, nullptr);
        else if (file.endsWith(".sync.fields"))
            sqlite3_commit_hook(db, &SendWriteWatch::fieldsCommitted, nullptr);
        return SQLITE_OK;
    }

    static int cloudCommitted(void*)
    {
        noteWrite(cloudCommit);
        return 0;
    }
    static int storeCommitted(void*)
    {
        noteWrite(storeCommit);
        return 0;
    }
    static int fieldsCommitted(void*)
    {
        noteWrite(fieldsCommit);
        return 0;
    }

    static void noteWrite(Kind kind)
    {
        {
            const std::lock_guard lock(mutex());
            if (!counting())
                return;
            ++counts()[kind];
        }
        QCoreApplication* const app = QCoreApplication::instance();
        bool free = app && QThread::currentThread() != app->thread();
        if (free) {
            const auto turned = std::make_shared<QSemaphore>();
            QMetaObject::invokeMethod(app, [turned] { turned->release(); }, Qt::QueuedConnection);
            free = turned->tryAcquire(1, turnWaitMs);
        }
        if (!free) {
            const std::lock_guard lock(mutex());
            ++holding();
        }
    }
};

// An edit's send on a desktop whose cloud is the database file: the cloud's commits, the store's
// deletion of the history it sent, the system fields' commit of the confirmation and the state file's
// replacements all wait for the disk while the main thread turns its event loop.
TEST(SyncSendHold, NoWriteOfAnEditsSendHoldsTheMainThread)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    SendWriteWatch watch;
    CloudFixture cloud;
    cloud.location = CloudLocation::file(dir.filePath(QStringLiteral("cloud.sqlite")));
    Platform::Store::Configuration onDisk{QStringLiteral("Halvorn"), false, dir.filePath(QStringLiteral("Halvorn.store"))};
    Side mac(cloud, SyncRole::mac, dir.filePath(QStringLiteral("Halvorn.sync")),
             Platform::Store::Container::open(HalvornStore::schema(), onDisk));
    const auto task = mac.addTask(QStringLiteral("Water the plants"));
    mac.addTask(QStringLiteral("Call the plumber"));
    TestSupport::waitFor(mac.coordinator->start());
    TestSupport::drainEvents();
    ASSERT_FALSE(mac.coordinator->hasUnsent());

    task->setNotes(QStringLiteral("the ones on the balcony too"));
    // The edit's own save is not part of its send.
    mac.container->mainContext().save();
    watch.start();
    mac.coordinator->localSaved();
    cloud.scheduler->advance(SyncCoordinator::sendDelay);
    TestSupport::drainEvents();
    ASSERT_FALSE(mac.coordinator->isBusy());
    EXPECT_FALSE(mac.coordinator->hasUnsent());

    EXPECT_GE(watch.count(SendWriteWatch::cloudCommit), 1);
    EXPECT_GE(watch.count(SendWriteWatch::storeCommit), 1);
    EXPECT_GE(watch.count(SendWriteWatch::fieldsCommit), 1);
    EXPECT_GE(watch.count(SendWriteWatch::stateWrite), 1);
    EXPECT_EQ(watch.holdingTheMainThread(), 0);
    EXPECT_TRUE(SyncState::load(dir.filePath(QStringLiteral("Halvorn.sync"))).unsent.empty());
    // The history the send consumed is gone, all but its newest transaction.
    EXPECT_EQ(mac.container->mainContext().fetchHistory().size(), 1U);
}

} // namespace
