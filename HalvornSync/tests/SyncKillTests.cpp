#include <HalvornSyncTesting/CloudWorld.h>

#include <HalvornModel/HalvornStore.h>
#include <HalvornModel/TaskItem.h>
#include <PlatformStore/Container.h>
#include <TestSupport/Oracle.h>

#include <QCoreApplication>
#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>
#include <QProcess>
#include <QProcessEnvironment>
#include <QSemaphore>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <QTemporaryDir>
#include <algorithm>
#include <atomic>
#include <csignal>
#include <functional>
#include <cstdio>
#include <gtest/gtest.h>
#include <limits>
#include <map>
#include <random>

#include <signal.h>

using namespace Halvorn;
using namespace SyncTest;
using TestSupport::drainEvents;

namespace {

constexpr const char* killChildVariable = "HALVORN_SYNC_KILL_CHILD";
// The server account the child syncs with, when the cloud is a server: URL, user, database and
// password, separated by "|".
constexpr const char* killServerVariable = "HALVORN_SYNC_KILL_SERVER";

QString killServerSetting(const TestSupport::CouchAccount& account)
{
    return QStringList{account.url.toString(), account.user, account.database, account.password}.join(QLatin1Char('|'));
}

std::optional<TestSupport::CouchAccount> killServerFromEnvironment()
{
    const QStringList parts = QString::fromLocal8Bit(qgetenv(killServerVariable)).split(QLatin1Char('|'));
    if (parts.size() != 4)
        return std::nullopt;
    return TestSupport::CouchAccount{QUrl(parts[0]), parts[1], parts[3], parts[2]};
}

// The Mac of the kill tests lives on files, so that a process started after the killed one finds
// everything the killed one left: the store, the state file and the cloud database (a file, or an
// account on the test server that outlives the child).
CloudFixture cloudIn(const QString& folder,
                     const std::optional<TestSupport::CouchAccount>& account = killServerFromEnvironment())
{
    CloudFixture cloud;
    // Both processes must read the encrypted fields.
    cloud.keySource = std::make_shared<MemoryKeySource>(QByteArray(KeySource::keySize, '\x5a'));
    cloud.location = CloudLocation::file(QDir(folder).filePath(QStringLiteral("cloud.sqlite")));
    if (account) {
        cloud.location = CloudLocation::server(account->url, account->user, account->database);
        (*cloud.serverPasswords)[account->user] = account->password;
    }
    return cloud;
}

std::shared_ptr<Platform::Store::Container> storeIn(const QString& folder, const QString& file)
{
    return Platform::Store::Container::open(HalvornStore::schema(),
                                            Platform::Store::Configuration{QStringLiteral("Halvorn"), false,
                                                                           QDir(folder).filePath(file)});
}

std::unique_ptr<Side> macIn(const QString& folder, const CloudFixture& cloud)
{
    return std::make_unique<Side>(cloud, SyncRole::mac, QDir(folder).filePath(QStringLiteral("Halvorn.sync")),
                                  storeIn(folder, QStringLiteral("Halvorn.store")));
}

// One line to the parent, sent at once.
void report(const QString& line)
{
    std::fputs(qPrintable(line + QLatin1Char('\n')), stdout);
    std::fflush(stdout);
}

void reportSaved(const TaskItem& task)
{
    report(QStringLiteral("saved %1 %2").arg(task.id().toString(QUuid::WithoutBraces), task.title()));
}

std::vector<std::shared_ptr<TaskItem>> tasksOf(Side& side)
{
    return side.container->mainContext().fetch<TaskItem>(
        Platform::Store::FetchRequest{{}, {Platform::Store::SortDescriptor{TaskItem::Key::createdAt}}});
}

// The child that edits, starts sync and dies the moment the fetched changes are saved, before the
// sync state that goes with them is written.
[[noreturn]] void editThenDieAtTheSyncSave(const QString& folder)
{
    const CloudFixture cloud = cloudIn(folder);
    const auto mac = macIn(folder, cloud);
    QObject::connect(mac->container.get(), &Platform::Store::Container::didSave,
                     [](Platform::Store::Context* context, const Platform::Store::SaveResult&) {
                         if (context->author() != QLatin1String("sync"))
                             return;
                         report(QStringLiteral("sync saved"));
                         std::raise(SIGKILL);
                     });
    int n = 0;
    for (const auto& task : tasksOf(*mac)) {
        task->setTitle(QStringLiteral("mac edit %1").arg(n++));
        mac->container->mainContext().save();
        reportSaved(*task);
    }
    reportSaved(*mac->addTask(QStringLiteral("mac edit %1").arg(n)));
    TestSupport::waitFor(mac->coordinator->start());
    std::_Exit(3);  // the fetched changes were never saved
}

// The child that gives one task a new title and sends it; the relay it reaches the server through is
// to kill it during the send.
[[noreturn]] void editATitleAndSend(const QString& folder, const QUuid& id, const QString& title)
{
    const CloudFixture cloud = cloudIn(folder);
    const auto mac = macIn(folder, cloud);
    mac->task(id)->setTitle(title);
    mac->container->mainContext().save();
    TestSupport::waitFor(mac->coordinator->start());
    TestSupport::waitFor(mac->coordinator->send());
    std::_Exit(3);  // the relay was to kill it during the send
}

// The child that titles every task anew and sends them all; the server takes only the first and
// refuses the rest, so that the send confirms one record while others stay unsent. It dies as soon as
// the send has ended, reporting the task that was confirmed.
[[noreturn]] void editAllThenDieAfterAConfirmedSend(const QString& folder, const QString& title)
{
    const CloudFixture cloud = cloudIn(folder);
    const auto mac = macIn(folder, cloud);
    for (const auto& task : tasksOf(*mac))
        task->setTitle(title);
    mac->container->mainContext().save();
    TestSupport::waitFor(mac->coordinator->start());
    const int tasks = int(tasksOf(*mac).size());
    mac->connection->failNext(CloudOperation::saveRecord, tasks - 1,
                              CloudError(CloudErrorCode::internalError, QStringLiteral("refused by the test")), 1);
    mac->coordinator->onSent = [](const std::set<QUuid>& confirmed) {
        for (const QUuid& id : confirmed)
            report(QStringLiteral("confirmed %1").arg(id.toString(QUuid::WithoutBraces)));
    };
    TestSupport::waitFor(mac->coordinator->send());
    report(QStringLiteral("sent"));
    std::raise(SIGKILL);
    std::_Exit(3);
}

// Hands everything on to the core, but dies when the transport brings the `dieAt`-th (from 1) page
// of the zone feed or batch of sent changes, before the core sees it.
class KillingHandler final : public SyncEventHandler {
public:
    enum class At { fetchedPage, sentBatch };

    KillingHandler(std::shared_ptr<SyncCore> core, At at, int dieAt) : m_core(std::move(core)), m_at(at), m_dieAt(dieAt) {}

    QCoro::Task<void> fetched(std::vector<Record> modifications, std::vector<RecordDeletion> deletions) override
    {
        if (m_at == At::fetchedPage && ++m_calls == m_dieAt) {
            report(QStringLiteral("look killed"));
            std::raise(SIGKILL);
        }
        co_await m_core->fetched(std::move(modifications), std::move(deletions));
    }
    QCoro::Task<void> sent(std::vector<Record> saved, std::vector<RecordID> deleted,
                           std::vector<FailedRecordSave> failedSaves, std::vector<FailedRecordDelete> failedDeletes) override
    {
        if (m_at == At::sentBatch && ++m_calls == m_dieAt) {
            report(QStringLiteral("send killed"));
            std::raise(SIGKILL);
        }
        co_await m_core->sent(std::move(saved), std::move(deleted), std::move(failedSaves), std::move(failedDeletes));
    }
    QCoro::Task<std::optional<Record>> recordFor(RecordID recordID) override
    {
        co_return co_await m_core->recordFor(std::move(recordID));
    }
    QCoro::Task<void> accountChanged(AccountChange change) override { co_await m_core->accountChanged(change); }
    QCoro::Task<void> zoneDeleted() override { co_await m_core->zoneDeleted(); }
    QCoro::Task<void> engineStateDropped() override { co_await m_core->engineStateDropped(); }

private:
    std::shared_ptr<SyncCore> m_core;
    At m_at;
    int m_dieAt;
    int m_calls = 0;
};

// Tasks the second Mac of the move's kill tests holds before its move: one for a look read two
// records a page, and for a send enough for several batches.
int secondMacTasks(KillingHandler::At at)
{
    return at == KillingHandler::At::fetchedPage ? 1 : int(2 * RecordZoneChangeBatch::defaultMaximumCount + 50);
}

CloudFixture secondMacCloud(const QString& folder, KillingHandler::At at)
{
    CloudFixture cloud = cloudIn(folder);
    if (at == KillingHandler::At::fetchedPage)
        cloud.changesPageSize = 2;
    return cloud;
}

// The child: a second Mac, whose store holds tasks but no format marker, starts sync on a cloud that
// is already moved and dies during its move, at a page of its look at the cloud or a sent batch.
[[noreturn]] void dieDuringTheMove(const QString& folder, KillingHandler::At at, int dieAt)
{
    CloudFixture cloud = secondMacCloud(folder, at);
    const auto container = storeIn(folder, QStringLiteral("second.store"));
    const QString statePath = QDir(folder).filePath(QStringLiteral("second.sync"));
    auto now = [s = cloud.scheduler] { return s->now(); };
    const auto core = std::make_shared<SyncCore>(container, SyncRole::mac, statePath, now);
    const auto handler = std::make_shared<KillingHandler>(core, at, dieAt);
    const auto transport = CloudKitSync::make(cloud.connect(), cloud.scheduler, statePath, handler);
    const auto coordinator = SyncCoordinator::make(core, transport, SyncCoordinator::sleepOn(cloud.scheduler), now);
    std::vector<std::shared_ptr<TaskItem>> tasks;
    for (int i = 0; i < secondMacTasks(at); ++i) {
        tasks.push_back(TaskItem::make(QStringLiteral("second mac %1").arg(i), TaskStatus::active, Bucket::today,
                                       TaskSource::manual, std::nullopt, Platform::Date(1'700'000'000.5 + i)));
        container->mainContext().insert(tasks.back());
    }
    container->mainContext().save();
    for (const auto& task : tasks)
        reportSaved(*task);
    TestSupport::waitFor(coordinator->start());
    std::_Exit(3);  // the move never reached the page or batch
}

// The child that adds and edits tasks, syncing as it goes, until it is killed.
[[noreturn]] void editAndSyncUntilKilled(const QString& folder, int run, unsigned seed)
{
    const CloudFixture cloud = cloudIn(folder);
    const auto mac = macIn(folder, cloud);
    std::mt19937 random(seed);
    TestSupport::waitFor(mac->coordinator->start());
    for (int n = 0; n < 5000; ++n) {
        const QString title = QStringLiteral("r%1 m%2").arg(run).arg(n);
        auto tasks = tasksOf(*mac);
        if (tasks.empty() || random() % 4 == 0) {
            reportSaved(*mac->addTask(title));
        } else {
            const auto& task = tasks[random() % tasks.size()];
            task->setTitle(title);
            mac->save();
            reportSaved(*task);
        }
        cloud.scheduler->advance((random() % 16) / 10.0);
        QCoreApplication::processEvents();
        switch (random() % 8) {
        case 0:
            TestSupport::waitFor(mac->coordinator->fetch(SyncReason::push));
            break;
        case 1:
            TestSupport::waitFor(mac->coordinator->send());
            break;
        default:
            break;
        }
    }
    std::_Exit(3);  // meant to be killed long before
}

// A relay on 127.0.0.1 between the child and the test server that passes everything on, and SIGKILLs
// the child at the `killAt`-th bulk save (counted from 1) it sees: before the server has the request,
// or once the server has stored it and answered, with the answer held back. It runs on a thread of
// its own, since the parent waits for the child without turning its event loop.
// Struck to cut the network instead, it drops the connection with the held answer and every
// connection after it until restored: the client lives on, not knowing whether its save landed.
class BulkSaveKillingRelay {
public:
    enum class Moment { beforeTheServerHasIt, afterTheServerStoredIt };
    enum class Strike { killTheChild, cutTheNetwork };

    BulkSaveKillingRelay(const QUrl& upstream, int killAt, Moment moment, Strike strike = Strike::killTheChild)
        : m_strike(strike), m_killAt(killAt)
    {
        m_thread.reset(QThread::create([this, upstream, moment] { run(upstream, moment); }));
        m_thread->start();
        m_ready.acquire();
    }

    ~BulkSaveKillingRelay()
    {
        QMetaObject::invokeMethod(m_loop, &QEventLoop::quit, Qt::QueuedConnection);
        m_thread->wait();
    }

    quint16 port() const { return m_port; }
    void setVictim(qint64 pid) { m_victim = pid; }
    bool killedTheChild() const { return m_killed; }
    int bulkSavesSeen() const { return m_bulkSaves; }
    bool isCut() const { return m_cut; }
    void restore() { m_cut = false; }
    // Cuts the network now, before any answer is held.
    void cut() { m_cut = true; }
    // Strikes at the next bulk save instead of the one counted at the start.
    void strikeAtTheNextBulkSave() { m_killAt = m_bulkSaves + 1; }

private:
    void killVictim()
    {
        if (m_strike == Strike::cutTheNetwork) {
            m_cut = true;
            return;
        }
        if (m_killed.exchange(true))
            return;
        if (const qint64 pid = m_victim; pid > 0)
            ::kill(pid_t(pid), SIGKILL);
    }

    void run(const QUrl& upstream, Moment moment)
    {
        QTcpServer server;
        QEventLoop loop;
        m_loop = &loop;
        server.listen(QHostAddress::LocalHost, 0);
        m_port = server.serverPort();
        QObject::connect(&server, &QTcpServer::newConnection, &server, [&] {
            while (QTcpSocket* client = server.nextPendingConnection()) {
                if (m_cut) {
                    client->abort();
                    client->deleteLater();
                    continue;
                }
                auto* onward = new QTcpSocket(client);
                auto holding = std::make_shared<bool>(false);
                onward->connectToHost(upstream.host(), quint16(upstream.port(80)));
                QObject::connect(client, &QTcpSocket::readyRead, client, [=, this] {
                    const QByteArray bytes = client->readAll();
                    if (m_killed)
                        return;
                    if (m_cut) {
                        client->abort();
                        return;
                    }
                    if (bytes.contains("/_bulk_docs HTTP/1.1") && ++m_bulkSaves == m_killAt) {
                        if (moment == Moment::beforeTheServerHasIt) {
                            killVictim();
                            return;
                        }
                        *holding = true;
                    }
                    if (onward->state() != QAbstractSocket::ConnectedState)
                        onward->waitForConnected(5000);
                    onward->write(bytes);
                });
                QObject::connect(onward, &QTcpSocket::readyRead, client, [=, this] {
                    const QByteArray bytes = onward->readAll();
                    // The server answers a bulk save once it has stored every document of it.
                    if (*holding) {
                        killVictim();
                        if (m_cut) {
                            *holding = false;
                            client->abort();
                        }
                        return;
                    }
                    if (m_cut) {
                        client->abort();
                        return;
                    }
                    if (!m_killed)
                        client->write(bytes);
                });
                QObject::connect(client, &QTcpSocket::disconnected, client, &QObject::deleteLater);
                QObject::connect(onward, &QTcpSocket::disconnected, client, &QTcpSocket::disconnectFromHost);
            }
        });
        m_ready.release();
        loop.exec();
    }

    const Strike m_strike;
    std::atomic<int> m_killAt;
    std::atomic<bool> m_cut{false};
    std::unique_ptr<QThread> m_thread;
    QSemaphore m_ready;
    QEventLoop* m_loop = nullptr;
    quint16 m_port = 0;
    std::atomic<qint64> m_victim{0};
    std::atomic<bool> m_killed{false};
    std::atomic<int> m_bulkSaves{0};
};

// The child's part, run by the kill tests in a process of its own: the test program started again
// with killChildVariable set and only this test selected. It runs inside main, after every static
// of the program has been made.
TEST(SyncKillChild, RunsOnlyWhenStartedByAKillTest)
{
    const QByteArray setting = qgetenv(killChildVariable);
    if (setting.isEmpty())
        GTEST_SKIP() << "the child of the kill tests";
    const QStringList parts = QString::fromLocal8Bit(setting).split(QLatin1Char('|'));
    if (parts.at(0) == QLatin1String("sync-save"))
        editThenDieAtTheSyncSave(parts.at(1));
    if (parts.at(0) == QLatin1String("look"))
        dieDuringTheMove(parts.at(1), KillingHandler::At::fetchedPage, parts.at(2).toInt());
    if (parts.at(0) == QLatin1String("send"))
        dieDuringTheMove(parts.at(1), KillingHandler::At::sentBatch, parts.at(2).toInt());
    if (parts.at(0) == QLatin1String("title"))
        editATitleAndSend(parts.at(1), QUuid::fromString(parts.at(2)), parts.at(3));
    if (parts.at(0) == QLatin1String("confirmed"))
        editAllThenDieAfterAConfirmedSend(parts.at(1), parts.at(2));
    editAndSyncUntilKilled(parts.at(1), parts.at(2).toInt(), parts.at(3).toUInt());
}

class SyncKillWorld : public ::testing::Test {
protected:
    explicit SyncKillWorld(CloudPlace place)
        : account(place == CloudPlace::server ? std::optional(TestSupport::CouchServer::shared().freshAccount())
                                              : std::nullopt)
    {
    }

    void SetUp() override
    {
        auto mac = macIn(dir.path(), cloud);
        for (int i = 0; i < 4; ++i)
            mac->addTask(QStringLiteral("task %1").arg(i));
        TestSupport::waitFor(mac->coordinator->start());
        TestSupport::waitFor(phone.coordinator->start());
        ASSERT_TRUE(settle(*cloud.scheduler, *mac, phone));
        expectConverged(*mac, phone, *server);
        drainEvents();  // the child owns the Mac's files from here on
    }
    void TearDown() override { drainEvents(); }

    // Runs the child until it dies or, with `killAfter`, until it has reported that many lines and is
    // killed; gives the lines it reported.
    QStringList runChild(const QString& setting, std::optional<int> killAfter)
    {
        QProcess child;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QString::fromLatin1(killChildVariable), setting);
        if (account) {
            TestSupport::CouchAccount childAccount = *account;
            if (childServerURL)
                childAccount.url = *childServerURL;
            environment.insert(QString::fromLatin1(killServerVariable), killServerSetting(childAccount));
        }
        child.setProcessEnvironment(environment);
        child.setProgram(QCoreApplication::applicationFilePath());
        child.setArguments({QStringLiteral("--gtest_filter=SyncKillChild.*")});
        child.start();
        EXPECT_TRUE(child.waitForStarted());
        if (childStarted)
            childStarted(child.processId());
        QStringList lines;
        while (child.state() == QProcess::Running && (!killAfter || lines.size() < *killAfter)) {
            if (!child.canReadLine() && !child.waitForReadyRead(30'000))
                break;
            while (child.canReadLine() && (!killAfter || lines.size() < *killAfter))
                lines.append(QString::fromUtf8(child.readLine()).trimmed());
        }
        if (killAfter)
            child.kill();
        if (child.state() != QProcess::NotRunning) {
            EXPECT_TRUE(child.waitForFinished(30'000));
        }
        while (child.canReadLine())
            lines.append(QString::fromUtf8(child.readLine()).trimmed());
        EXPECT_EQ(child.exitStatus(), QProcess::CrashExit) << child.readAllStandardError().toStdString();
        return lines;
    }

    // The last title each task was reported saved with.
    static std::map<QUuid, QString> savedTitles(const QStringList& lines)
    {
        std::map<QUuid, QString> titles;
        for (const QString& line : lines) {
            if (!line.startsWith(QLatin1String("saved ")))
                continue;
            const QString rest = line.mid(6);
            titles[QUuid::fromString(rest.left(36))] = rest.mid(37);
        }
        return titles;
    }

    // A new Mac process on the same files, run with the phone until both agree.
    std::unique_ptr<Side> restartMac()
    {
        auto mac = macIn(dir.path(), cloud);
        TestSupport::waitFor(mac->coordinator->start());
        EXPECT_TRUE(settle(*cloud.scheduler, *mac, phone));
        expectConverged(*mac, phone, *server);
        return mac;
    }

    // The phone fetches the Mac's title "t-A1" of the task and makes it "t-B2"; a new Mac process,
    // which may still hold its own title as unsent, and the phone then both end with the phone's.
    void expectThePhonesNewerTitleToStand(const QUuid& id)
    {
        TestSupport::waitFor(phone.coordinator->fetch(SyncReason::push));
        ASSERT_EQ(phone.task(id)->title(), QStringLiteral("t-A1")) << "the server did not store the save";
        phone.task(id)->setTitle(QStringLiteral("t-B2"));
        phone.save();
        ASSERT_TRUE(settle(*cloud.scheduler, phone, phone));
        const auto mac = restartMac();
        EXPECT_EQ(mac->task(id)->title(), QStringLiteral("t-B2"));
        EXPECT_EQ(phone.task(id)->title(), QStringLiteral("t-B2"));
    }

    // Every task is there once, in both stores, read with the sqlite3 CLI.
    void expectNoDuplicates(const Side& mac)
    {
        const QString query = QStringLiteral("SELECT count(*), count(DISTINCT id) FROM TaskItem;");
        const QString macs = TestSupport::sqliteOutput(dir.filePath(QStringLiteral("Halvorn.store")), query);
        const QStringList counts = macs.split(QLatin1Char('|'));
        ASSERT_EQ(counts.size(), 2);
        EXPECT_EQ(counts[0], counts[1]) << "a task twice on the Mac";
        EXPECT_EQ(macs, TestSupport::sqliteOutput(dir.filePath(QStringLiteral("phone.store")), query));
        EXPECT_EQ(counts[0].toULongLong(), mac.container->mainContext().fetch<TaskItem>().size());
    }

    QTemporaryDir dir;
    std::optional<TestSupport::CouchAccount> account;
    // Where the child finds the server, when not where the parent does; told the child's process id.
    std::optional<QUrl> childServerURL;
    std::function<void(qint64)> childStarted;
    CloudFixture cloud = cloudIn(dir.path(), account);
    std::shared_ptr<CloudDatabase> server = cloud.connect();
    Side phone{cloud, SyncRole::phone, dir.filePath(QStringLiteral("phone.sync")),
               storeIn(dir.path(), QStringLiteral("phone.store"))};
};

class SyncKill : public SyncKillWorld, public ::testing::WithParamInterface<CloudPlace> {
protected:
    SyncKill() : SyncKillWorld(GetParam()) {}
};

TEST_P(SyncKill, KilledBetweenTheSyncSaveAndTheStateWriteLosesNothing)
{
    // The phone changes another field, so that the Mac's launch fetch has something to save.
    std::vector<QUuid> ids;
    for (const auto& task : tasksOf(phone)) {
        task->setReason(QStringLiteral("from the phone"));
        ids.push_back(task->id());
    }
    phone.save();
    ASSERT_TRUE(settle(*cloud.scheduler, phone, phone));

    const QStringList lines = runChild(QStringLiteral("sync-save|") + dir.path(), std::nullopt);
    ASSERT_EQ(lines.last(), QStringLiteral("sync saved"));
    const auto saved = savedTitles(lines);
    ASSERT_EQ(saved.size(), 5u);

    const auto mac = restartMac();
    for (const auto& [id, title] : saved)
        EXPECT_EQ(phone.task(id)->title(), title);
    for (const QUuid& id : ids)
        EXPECT_EQ(mac->task(id)->reason(), QStringLiteral("from the phone"));
    expectNoDuplicates(*mac);
}

TEST_P(SyncKill, KilledWhileTheMoveLooksAtTheCloudLosesNothing)
{
    std::vector<QUuid> phoneTasks;
    for (int i = 0; i < 5; ++i)
        phoneTasks.push_back(phone.addTask(QStringLiteral("phone %1").arg(i))->id());
    ASSERT_TRUE(settle(*cloud.scheduler, phone, phone));
    CloudFixture paged = cloud;
    paged.changesPageSize = 2;
    const FeedShape shape = feedShape(*paged.connect());
    ASSERT_TRUE(shape.markerPage);
    ASSERT_LT(*shape.markerPage + 1, shape.pages) << "no page after the marker's";
    const Contents before = cloudContents(*server);

    // Dies as the page after the marker's comes, when the place past the marker is already kept.
    const QStringList lines = runChild(QStringLiteral("look|%1|%2").arg(dir.path()).arg(*shape.markerPage + 2), std::nullopt);
    ASSERT_EQ(lines.last(), QStringLiteral("look killed"));
    const auto saved = savedTitles(lines);
    ASSERT_EQ(saved.size(), 1u);

    Side second(paged, SyncRole::mac, dir.filePath(QStringLiteral("second.sync")),
                storeIn(dir.path(), QStringLiteral("second.store")));
    TestSupport::waitFor(second.coordinator->start());
    ASSERT_TRUE(settle(*cloud.scheduler, second, phone));
    const Contents after = cloudContents(*server);
    for (const auto& [name, values] : before)
        EXPECT_EQ(after.count(name), 1u) << "lost from the cloud: " << name.toStdString();
    for (const QUuid& id : phoneTasks)
        EXPECT_NE(phone.task(id), nullptr) << "lost from the phone";
    EXPECT_NE(phone.task(saved.begin()->first), nullptr) << "the second Mac's own task";
    expectConverged(second, phone, *server);
}

TEST_P(SyncKill, KilledBetweenTheBatchesOfTheMoveLosesNothing)
{
    const Contents before = cloudContents(*server);

    // Dies as the second batch of its records comes back saved: the first was confirmed, and what
    // the move keeps of its batches is not written yet.
    const QStringList lines = runChild(QStringLiteral("send|%1|2").arg(dir.path()), std::nullopt);
    ASSERT_EQ(lines.last(), QStringLiteral("send killed"));
    const auto saved = savedTitles(lines);
    ASSERT_EQ(saved.size(), std::size_t(secondMacTasks(KillingHandler::At::sentBatch)));

    Side second(cloud, SyncRole::mac, dir.filePath(QStringLiteral("second.sync")),
                storeIn(dir.path(), QStringLiteral("second.store")));
    TestSupport::waitFor(second.coordinator->start());
    ASSERT_TRUE(second.core->state().moved);
    ASSERT_TRUE(settle(*cloud.scheduler, second, phone));
    const Contents after = cloudContents(*server);
    for (const auto& [name, values] : before)
        EXPECT_EQ(after.count(name), 1u) << "lost from the cloud: " << name.toStdString();
    for (const auto& [id, title] : saved) {
        const auto task = phone.task(id);
        ASSERT_NE(task, nullptr) << "lost: " << title.toStdString();
        EXPECT_EQ(task->title(), title);
    }
    expectConverged(second, phone, *server);
    const QString query = QStringLiteral("SELECT count(*), count(DISTINCT id) FROM TaskItem;");
    const QString seconds = TestSupport::sqliteOutput(dir.filePath(QStringLiteral("second.store")), query);
    const auto tasksBefore = std::count_if(before.begin(), before.end(), [](const auto& entry) {
        return entry.first.startsWith(QLatin1String("TaskItem."));
    });
    EXPECT_EQ(seconds, QStringLiteral("%1|%1").arg(saved.size() + std::size_t(tasksBefore))) << "every task once";
    EXPECT_EQ(seconds, TestSupport::sqliteOutput(dir.filePath(QStringLiteral("phone.store")), query));
}

TEST_P(SyncKill, KilledAtRandomMomentsOfEditsAndSyncsLosesNothing)
{
    const unsigned seed = std::random_device()();
    SCOPED_TRACE(testing::Message() << "seed " << seed);
    std::mt19937 random(seed);
    std::map<QUuid, QString> saved;
    for (int run = 0; run < 3; ++run) {
        // The phone edits as well, so that the Mac's fetches save changes.
        for (const auto& task : tasksOf(phone))
            task->setReason(QStringLiteral("phone %1").arg(run));
        phone.save();
        ASSERT_TRUE(settle(*cloud.scheduler, phone, phone));
        const unsigned childSeed = random();
        const auto lines = runChild(QStringLiteral("stream|%1|%2|%3").arg(dir.path()).arg(run).arg(childSeed),
                                    int(3 + random() % 25));
        for (const auto& [id, title] : savedTitles(lines))
            saved[id] = title;
    }

    // A title saved after the last report may have won; never one reported before it.
    const auto mac = restartMac();
    auto order = [](const QString& title) {
        const QStringList parts = title.split(QLatin1Char(' '));
        return std::pair(parts.value(0).mid(1).toInt(), parts.value(1).mid(1).toInt());
    };
    for (const auto& [id, title] : saved) {
        const auto task = phone.task(id);
        ASSERT_NE(task, nullptr) << "lost: " << title.toStdString();
        EXPECT_GE(order(task->title()), order(title)) << task->title().toStdString() << " after " << title.toStdString();
    }
    expectNoDuplicates(*mac);
}

} // namespace

TEST_P(SyncKill, KilledRightAfterAConfirmedSendItsResendNeverBeatsANewerEdit)
{
    const QStringList lines = runChild(QStringLiteral("confirmed|%1|t-A1").arg(dir.path()), std::nullopt);
    ASSERT_EQ(lines.last(), QStringLiteral("sent"));
    QStringList confirmed = lines.filter(QStringLiteral("confirmed "));
    ASSERT_EQ(confirmed.size(), 1) << lines.join(QLatin1Char('\n')).toStdString();
    const QUuid id = QUuid::fromString(confirmed.first().mid(10));

    // The phone sees the confirmed title and changes it.
    expectThePhonesNewerTitleToStand(id);
    // The tasks the server refused still carry the Mac's title.
    for (const auto& task : tasksOf(phone)) {
        if (task->id() != id) {
            EXPECT_EQ(task->title(), QStringLiteral("t-A1"));
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Places, SyncKill, ::testing::Values(CloudPlace::memory, CloudPlace::server),
                         [](const ::testing::TestParamInfo<CloudPlace>& info) {
                             return std::string(info.param == CloudPlace::server ? "Server" : "File");
                         });

namespace {

struct InFlightCase {
    const char* name;
    int killAt;
    BulkSaveKillingRelay::Moment moment;
};

void PrintTo(const InFlightCase& c, std::ostream* out)
{
    *out << c.name;
}

// The kill tests' world on the test server, the child reaching it through a relay that kills it.
class SyncKillInFlight : public SyncKillWorld, public ::testing::WithParamInterface<InFlightCase> {
protected:
    SyncKillInFlight() : SyncKillWorld(CloudPlace::server) {}
};

} // namespace

class SyncKillAfterTheServerStoredIt : public SyncKillWorld {
protected:
    SyncKillAfterTheServerStoredIt() : SyncKillWorld(CloudPlace::server) {}
};

TEST_P(SyncKillInFlight, KilledWhileABulkSaveIsInFlightLosesAndDoublesNothing)
{
    const InFlightCase& c = GetParam();
    ASSERT_EQ(account->url.scheme(), QStringLiteral("http")) << "the relay reads plain HTTP only";
    BulkSaveKillingRelay relay(account->url, c.killAt, c.moment);
    childServerURL = QUrl(QStringLiteral("http://127.0.0.1:%1/").arg(relay.port()));
    childStarted = [&relay](qint64 pid) { relay.setVictim(pid); };

    const QStringList lines = runChild(QStringLiteral("stream|%1|0|%2").arg(dir.path()).arg(c.killAt * 7919u), std::nullopt);
    ASSERT_TRUE(relay.killedTheChild()) << "bulk saves seen: " << relay.bulkSavesSeen();
    const auto saved = savedTitles(lines);
    ASSERT_FALSE(saved.empty());

    const auto mac = restartMac();
    for (const auto& [id, title] : saved) {
        const auto task = phone.task(id);
        ASSERT_NE(task, nullptr) << "lost: " << title.toStdString();
        EXPECT_EQ(task->title(), mac->task(id)->title());
    }
    expectNoDuplicates(*mac);
    // Each task is one document on the server.
    const auto [status, body] = TestSupport::CouchServer::shared().adminRequest(
        "GET", account->database + QStringLiteral("/_all_docs"));
    ASSERT_EQ(status, 200);
    QStringList taskDocuments;
    for (const QJsonValue& row : QJsonDocument::fromJson(body).object().value(QStringLiteral("rows")).toArray()) {
        const QString id = row.toObject().value(QStringLiteral("id")).toString();
        if (id.contains(QLatin1String(":TaskItem.")))
            taskDocuments.append(id.mid(id.lastIndexOf(QLatin1Char(':')) + 1));
    }
    EXPECT_EQ(qsizetype(taskDocuments.size()), qsizetype(QSet<QString>(taskDocuments.begin(), taskDocuments.end()).size()));
    EXPECT_EQ(std::size_t(taskDocuments.size()), mac->container->mainContext().fetch<TaskItem>().size());
}

INSTANTIATE_TEST_SUITE_P(
    Moments, SyncKillInFlight,
    ::testing::Values(InFlightCase{"BeforeTheServerHasTheFirst", 1, BulkSaveKillingRelay::Moment::beforeTheServerHasIt},
                      InFlightCase{"AfterTheServerStoredTheFirst", 1, BulkSaveKillingRelay::Moment::afterTheServerStoredIt},
                      InFlightCase{"BeforeTheServerHasTheThird", 3, BulkSaveKillingRelay::Moment::beforeTheServerHasIt},
                      InFlightCase{"AfterTheServerStoredTheThird", 3, BulkSaveKillingRelay::Moment::afterTheServerStoredIt}),
    [](const ::testing::TestParamInfo<InFlightCase>& info) { return std::string(info.param.name); });

TEST_F(SyncKillAfterTheServerStoredIt, TheResentSaveNeverBeatsAnEditMadeOnTopOfIt)
{
    ASSERT_EQ(account->url.scheme(), QStringLiteral("http")) << "the relay reads plain HTTP only";
    BulkSaveKillingRelay relay(account->url, 1, BulkSaveKillingRelay::Moment::afterTheServerStoredIt);
    childServerURL = QUrl(QStringLiteral("http://127.0.0.1:%1/").arg(relay.port()));
    childStarted = [&relay](qint64 pid) { relay.setVictim(pid); };
    const QUuid id = tasksOf(phone).front()->id();

    runChild(QStringLiteral("title|%1|%2|t-A1").arg(dir.path(), id.toString(QUuid::WithoutBraces)), std::nullopt);
    ASSERT_TRUE(relay.killedTheChild()) << "bulk saves seen: " << relay.bulkSavesSeen();

    expectThePhonesNewerTitleToStand(id);
}

TEST(SyncLostAnswer, AResentSaveNeverBeatsAnEditMadeOnTopOfIt)
{
    const TestSupport::CouchAccount account = TestSupport::CouchServer::shared().freshAccount();
    ASSERT_EQ(account.url.scheme(), QStringLiteral("http")) << "the relay reads plain HTTP only";
    BulkSaveKillingRelay relay(account.url, std::numeric_limits<int>::max(),
                               BulkSaveKillingRelay::Moment::afterTheServerStoredIt,
                               BulkSaveKillingRelay::Strike::cutTheNetwork);
    QTemporaryDir dir;
    CloudFixture cloud(CloudPlace::server);
    cloud.location = CloudLocation::server(account.url, account.user, account.database);
    (*cloud.serverPasswords)[account.user] = account.password;
    CloudFixture cut = cloud;
    cut.location = CloudLocation::server(QUrl(QStringLiteral("http://127.0.0.1:%1/").arg(relay.port())), account.user,
                                         account.database);
    const auto server = cloud.connect();
    Side mac{cut, SyncRole::mac, dir.filePath(QStringLiteral("mac.sync"))};
    Side phone{cloud, SyncRole::phone, dir.filePath(QStringLiteral("phone.sync"))};
    const auto task = mac.addTask(QStringLiteral("t"));
    TestSupport::waitFor(mac.coordinator->start());
    TestSupport::waitFor(phone.coordinator->start());
    ASSERT_TRUE(settle(*cloud.scheduler, mac, phone));

    // The Mac's save reaches the server, whose answer is lost with the network.
    relay.strikeAtTheNextBulkSave();
    task->setTitle(QStringLiteral("t-A1"));
    mac.container->mainContext().save();
    TestSupport::waitFor(mac.coordinator->send());
    ASSERT_TRUE(relay.isCut()) << "bulk saves seen: " << relay.bulkSavesSeen();
    ASSERT_TRUE(mac.core->hasUnsent());

    TestSupport::waitFor(phone.coordinator->fetch(SyncReason::push));
    ASSERT_EQ(phone.task(task->id())->title(), QStringLiteral("t-A1")) << "the server did not store the save";
    phone.task(task->id())->setTitle(QStringLiteral("t-B2"));
    phone.save();
    ASSERT_TRUE(settle(*cloud.scheduler, phone, phone));

    relay.restore();
    ASSERT_TRUE(settle(*cloud.scheduler, mac, phone));
    EXPECT_EQ(mac.task(task->id())->title(), QStringLiteral("t-B2"));
    EXPECT_EQ(phone.task(task->id())->title(), QStringLiteral("t-B2"));
    expectConverged(mac, phone, *server);
    drainEvents();
}

namespace {

// Three devices of one account on the test server: the phone reaches it through a relay that can lose
// the answer of a bulk save (and cut the network), the Mac and a laptop reach it directly.
class SyncLostAnswerWorld : public ::testing::Test {
protected:
    SyncLostAnswerWorld()
    {
        cloud.location = CloudLocation::server(account.url, account.user, account.database);
        (*cloud.serverPasswords)[account.user] = account.password;
        CloudFixture throughTheRelay = cloud;
        throughTheRelay.location = CloudLocation::server(QUrl(QStringLiteral("http://127.0.0.1:%1/").arg(relay.port())),
                                                         account.user, account.database);
        server = cloud.connect();
        mac = std::make_unique<Side>(cloud, SyncRole::mac, dir.filePath(QStringLiteral("mac.sync")));
        laptop = std::make_unique<Side>(cloud, SyncRole::mac, dir.filePath(QStringLiteral("laptop.sync")));
        phone = std::make_unique<Side>(throughTheRelay, SyncRole::phone, dir.filePath(QStringLiteral("phone.sync")));
    }

    void SetUp() override
    {
        ASSERT_EQ(account.url.scheme(), QStringLiteral("http")) << "the relay reads plain HTTP only";
        task = mac->addTask(QStringLiteral("t"));
        task->setDurationMin(30);
        mac->save();
        for (Side* side : {mac.get(), laptop.get(), phone.get()})
            TestSupport::waitFor(side->coordinator->start());
        ASSERT_TRUE(settle(*cloud.scheduler, *mac, *phone));
        ASSERT_TRUE(settle(*cloud.scheduler, *laptop, *mac));
    }
    void TearDown() override { drainEvents(); }

    std::shared_ptr<TaskItem> on(Side& side) { return side.task(task->id()); }
    // A change of the phone's copy, collected as one save of its own.
    void phoneEdits(const std::function<void(TaskItem&)>& edit)
    {
        edit(*on(*phone));
        phone->container->mainContext().save();
        phone->core->collectLocalChanges();
    }
    // The phone's next bulk save reaches the server, whose answer is lost with the network.
    void loseThePhonesNextAnswer()
    {
        relay.restore();
        relay.strikeAtTheNextBulkSave();
        TestSupport::waitFor(phone->coordinator->send());
        ASSERT_TRUE(relay.isCut()) << "bulk saves seen: " << relay.bulkSavesSeen();
        ASSERT_TRUE(phone->core->hasUnsent());
    }
    // The phone comes back; every device settles.
    void everyoneSettles()
    {
        relay.restore();
        ASSERT_TRUE(settle(*cloud.scheduler, *phone, *mac));
        ASSERT_TRUE(settle(*cloud.scheduler, *laptop, *mac));
        ASSERT_TRUE(settle(*cloud.scheduler, *phone, *laptop));
        expectConverged(*mac, *phone, *server);
        expectConverged(*laptop, *phone, *server);
    }

    const TestSupport::CouchAccount account = TestSupport::CouchServer::shared().freshAccount();
    BulkSaveKillingRelay relay{account.url, std::numeric_limits<int>::max(),
                               BulkSaveKillingRelay::Moment::afterTheServerStoredIt,
                               BulkSaveKillingRelay::Strike::cutTheNetwork};
    QTemporaryDir dir;
    CloudFixture cloud{CloudPlace::server};
    std::shared_ptr<CloudDatabase> server;
    std::unique_ptr<Side> mac;
    std::unique_ptr<Side> laptop;
    std::unique_ptr<Side> phone;
    std::shared_ptr<TaskItem> task;
};

} // namespace

TEST_F(SyncLostAnswerWorld, ASaveWhoseFieldsWereAllEditedAgainStillProvesTheOlderSavesSent)
{
    // Offline, the phone changes the duration, then the notes, each save tried and failed.
    relay.cut();
    phoneEdits([](TaskItem& t) { t.setDurationMin(10); });
    TestSupport::waitFor(phone->coordinator->send());
    phoneEdits([](TaskItem& t) { t.setNotes(QStringLiteral("phone notes 1")); });
    TestSupport::waitFor(phone->coordinator->send());
    // Its first save to get through carries both, and its answer is lost.
    loseThePhonesNextAnswer();
    // Still cut off, it changes the notes again: the save that got through holds nothing unsent now.
    phoneEdits([](TaskItem& t) { t.setNotes(QStringLiteral("phone notes 2")); });
    TestSupport::waitFor(phone->coordinator->send());

    // The Mac sees the phone's duration and changes it.
    TestSupport::waitFor(mac->coordinator->fetch(SyncReason::push));
    ASSERT_EQ(on(*mac)->durationMin(), std::optional<qint64>(10)) << "the server did not store the phone's save";
    on(*mac)->setDurationMin(128);
    mac->save();
    ASSERT_TRUE(settle(*cloud.scheduler, *mac, *laptop));

    everyoneSettles();
    for (Side* side : {mac.get(), laptop.get(), phone.get()}) {
        EXPECT_EQ(on(*side)->durationMin(), std::optional<qint64>(128));
        EXPECT_EQ(on(*side)->notes(), QStringLiteral("phone notes 2"));
    }
}

TEST_F(SyncLostAnswerWorld, ManySavesByOtherDevicesBeforeTheRetryDoNotHideTheLandedSave)
{
    phoneEdits([](TaskItem& t) { t.setTitle(QStringLiteral("from the phone")); });
    loseThePhonesNextAnswer();

    // While the phone is cut off, the Mac changes the title, and the two computers save the record
    // many more times.
    TestSupport::waitFor(mac->coordinator->fetch(SyncReason::push));
    ASSERT_EQ(on(*mac)->title(), QStringLiteral("from the phone")) << "the server did not store the phone's save";
    on(*mac)->setTitle(QStringLiteral("from the Mac"));
    mac->save();
    ASSERT_TRUE(settle(*cloud.scheduler, *mac, *laptop));
    for (int save = 0; save < 12; ++save) {
        Side& side = save % 2 == 0 ? *laptop : *mac;
        on(side)->setDurationMin(save + 1);
        side.save();
        ASSERT_TRUE(settle(*cloud.scheduler, *mac, *laptop));
    }

    everyoneSettles();
    for (Side* side : {mac.get(), laptop.get(), phone.get()}) {
        EXPECT_EQ(on(*side)->title(), QStringLiteral("from the Mac"));
        EXPECT_EQ(on(*side)->durationMin(), std::optional<qint64>(12));
    }
}
