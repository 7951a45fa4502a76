// 100 task edits, each with its send, by a desktop whose store holds 50,000 tasks all synced to the file
// cloud database, on a disk made slow on purpose: a preloaded library adds 20 ms to every fsync and
// fdatasync of the process. The world is built at full speed; only the edits meet the slow disk.
//
// Per edit, what the user's action holds the main thread for: the action with the store's save of the
// edit (until the save has landed), and the sync's part (collecting the change, then the send with its confirmation), the longest time the
// event loop could not turn (a 1 ms timer). Also the syncs to the disk per edit. The target is an
// edit's send within one frame (16 ms); run the program three times for min/median, with the load
// average beside each figure.
//
// Beside them, the requests the user makes on the desktop (Replan, an answer to a question) through the
// live model, on the same disk, each until it is in the store: the same target.

#include "BenchSyncStore.h"

#include <HalvornFixtures/FakeCalendar.h>
#include <HalvornFixtures/FakeContacts.h>
#include <HalvornFixtures/FakeJobClient.h>
#include <HalvornFixtures/FixedClock.h>
#include <HalvornJobs/MemoryTokenStore.h>
#include <HalvornMacUI/model/AppModel.h>
#include <HalvornMacUI/setup/DemoProbe.h>
#include <HalvornModel/AppFolders.h>
#include <HalvornModel/PendingAction.h>
#include <HalvornModel/TaskActions.h>
#include <HalvornModel/TaskItem.h>
#include <HalvornSync/CloudKitSync.h>
#include <HalvornSync/SyncCoordinator.h>
#include <HalvornSync/SyncCore.h>
#include <PlatformCloud/CloudDatabase.h>
#include <PlatformCloud/KeySource.h>
#include <PlatformCloud/Scheduler.h>
#include <PlatformDefaults/UserDefaults.h>
#include <TestSupport/CloudTesting.h>

#include <QCoreApplication>
#include <QCoro/QCoroSignal>
#include <QCoro/QCoroTask>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTimer>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <string>
#include <unistd.h>
#include <vector>

using namespace Halvorn;
using namespace Platform::Cloud;

namespace {

constexpr int syncedTasks = 50'000;
constexpr int edits = 100;
constexpr int slowSyncMs = 20;

// The longest the event loop went without a turn since restart(): a 1 ms timer notes each turn, and the
// gap still open counts when it is asked.
class LongestHold {
public:
    LongestHold()
    {
        m_ticker.setTimerType(Qt::PreciseTimer);
        m_ticker.setInterval(1);
        QObject::connect(&m_ticker, &QTimer::timeout, [this] { turned(); });
        m_sinceTurn.start();
        m_ticker.start();
    }

    void restart()
    {
        m_longest = 0;
        m_sinceTurn.restart();
    }
    void turned()
    {
        m_longest = std::max(m_longest, openGapMs());
        m_sinceTurn.restart();
    }
    double longestMs() const { return std::max(m_longest, openGapMs()); }
    void stop() { m_ticker.stop(); }

private:
    double openGapMs() const { return double(m_sinceTurn.nsecsElapsed()) / 1e6; }

    QElapsedTimer m_sinceTurn;
    double m_longest = 0;
    QTimer m_ticker;
};

void setSlowSync(int ms)
{
    using Setter = void (*)(int);
    if (auto set = reinterpret_cast<Setter>(dlsym(RTLD_DEFAULT, "halvorn_slow_sync_set_ms")))
        set(ms);
}

long syncCount()
{
    using Counter = long (*)();
    auto count = reinterpret_cast<Counter>(dlsym(RTLD_DEFAULT, "halvorn_slow_sync_count"));
    return count ? count() : -1;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

void EditsWithTheirSendsOnASlowDisk(benchmark::State& state)
{
    if (syncCount() < 0) {
        state.SkipWithError("the slow disk library is not loaded");
        return;
    }
    for (auto _ : state) {
        setSlowSync(0);
        QTemporaryDir dir;
        auto scheduler = std::make_shared<VirtualScheduler>();
        CloudDatabaseOptions options;
        options.keySource = std::make_shared<MemoryKeySource>();
        options.clock = [scheduler] { return scheduler->now(); };

        // The desktop's store on disk, every task in it moved to the cloud.
        Platform::Store::Configuration configuration;
        configuration.name = QStringLiteral("Halvorn");
        configuration.path = dir.filePath(QStringLiteral("Halvorn.store"));
        auto container = Platform::Store::Container::open(HalvornStore::schema(), configuration);
        {
            auto& context = container->mainContext();
            for (int i = 0; i < syncedTasks; ++i)
                context.insert(TaskItem::make(QStringLiteral("task %1").arg(i), TaskStatus::active, Bucket::today,
                                              TaskSource::manual, std::nullopt, Platform::Date(1'700'000'000.0 + i)));
            context.save();
        }
        const QString statePath = dir.filePath(QStringLiteral("Halvorn.sync"));
        auto now = [scheduler] { return scheduler->now(); };
        auto core = std::make_shared<SyncCore>(container, SyncRole::mac, statePath, now);
        auto transport = CloudKitSync::make(
            TestSupport::openCloud(CloudLocation::file(dir.filePath(QStringLiteral("cloud.sqlite"))), options), scheduler,
            statePath, core);
        core->setTransport(transport);
        auto coordinator = SyncCoordinator::make(core, transport, SyncCoordinator::sleepOn(scheduler), now);
        QCoro::waitFor(coordinator->start());
        if (!core->state().moved || core->hasUnsent()) {
            state.SkipWithError("the tasks did not all reach the cloud");
            return;
        }
        const auto tasks = container->mainContext().fetch<TaskItem>();

        setSlowSync(slowSyncMs);
        std::vector<double> saveMs;
        std::vector<double> sendHoldMs;
        const long syncsBefore = syncCount();
        LongestHold hold;
        for (int i = 0; i < edits; ++i) {
            const auto& task = tasks[std::size_t(i) * tasks.size() / edits];
            // The user's action, then its save landing from the store's writer thread.
            QElapsedTimer took;
            took.start();
            TaskActions::rename(*task, QStringLiteral("edit %1").arg(i));
            const double actionMs = double(took.nsecsElapsed()) / 1e6;
            hold.restart();
            if (container->mainContext().hasChanges())
                QCoro::waitFor(qCoro(container.get(), &Platform::Store::Container::didSave));
            saveMs.push_back(std::max(actionMs, hold.longestMs()));

            // The sync's part: the save's collection runs in the save's own turn, the send after it.
            took.restart();
            coordinator->localSaved();
            const double collectMs = double(took.nsecsElapsed()) / 1e6;
            hold.restart();
            QCoro::waitFor(coordinator->send());
            sendHoldMs.push_back(std::max(collectMs, hold.longestMs()));
        }
        hold.stop();
        const long syncs = syncCount() - syncsBefore;
        setSlowSync(0);
        if (core->hasUnsent()) {
            state.SkipWithError("an edit was left unsent");
            return;
        }
        state.counters["save_max_ms"] = *std::max_element(saveMs.begin(), saveMs.end());
        state.counters["save_median_ms"] = median(saveMs);
        state.counters["send_hold_max_ms"] = *std::max_element(sendHoldMs.begin(), sendHoldMs.end());
        state.counters["send_hold_median_ms"] = median(sendHoldMs);
        state.counters["syncs_per_edit"] = double(syncs) / edits;
    }
}
BENCHMARK(EditsWithTheirSendsOnASlowDisk)->Iterations(1)->Unit(benchmark::kSecond);

// A live model whose store is on the slow disk, with 20 tasks; its settings and its store in folders of
// their own.
struct RequestWorld {
    QTemporaryDir dataHome;
    QTemporaryDir configHome;
    std::unique_ptr<AppModel> model;
    std::vector<std::shared_ptr<TaskItem>> tasks;

    explicit RequestWorld(Platform::Date now)
    {
        qputenv("XDG_DATA_HOME", dataHome.path().toUtf8());
        qputenv("XDG_CONFIG_HOME", configHome.path().toUtf8());
        LiveParts parts;
        parts.baseURL = QUrl(QStringLiteral("https://api.example.test/"));
        parts.appVersion = QStringLiteral("1.2.3");
        parts.tokens = std::make_shared<MemoryTokenStore>();
        parts.jobClient = std::make_shared<FakeJobClient>();
        parts.container = [] { return HalvornStore::makeContainer(false); };
        parts.probe = std::make_shared<DemoProbe>();
        parts.defaults = Platform::UserDefaults::standard(appFolders());
        parts.calendar = std::make_shared<FakeCalendar>(QList<CalendarInfo>{}, QList<FakeEvent>{});
        parts.contacts = [] { return std::make_shared<FakeContacts>(); };
        parts.scheduler = std::make_shared<Platform::VirtualScheduler>(now);
        AppModel::Options options;
        options.clock = std::make_shared<FixedClock>(now);
        options.startDate = now;
        options.scheduler = parts.scheduler;
        model = std::make_unique<AppModel>(parts, nullptr, options);
        auto& context = model->container()->mainContext();
        for (int i = 0; i < 20; ++i) {
            tasks.push_back(TaskItem::make(QStringLiteral("task %1").arg(i), TaskStatus::active, Bucket::today,
                                           TaskSource::manual, std::nullopt, now.addingSeconds(-3600.0 * (i + 1))));
            context.insert(tasks.back());
        }
        context.save();
    }
};

// The requests the user makes on this desktop on the same slow disk: Replan, and answers to questions
// (each goes into the main context and is handed to the model, as a review card's Send does), once on
// their own and once right after a task edit whose save is still on its way to the disk. The figure is
// the longest time the event loop could not turn from the request until it is in the store; the target
// is one frame (16 ms).
void RequestsOnASlowDisk(benchmark::State& state)
{
    if (syncCount() < 0) {
        state.SkipWithError("the slow disk library is not loaded");
        return;
    }
    const Platform::Date now(1'774'440'000.0);
    for (auto _ : state) {
        setSlowSync(0);
        RequestWorld world(now);
        AppModel& model = *world.model;
        Platform::Store::Context& context = model.container()->mainContext();
        setSlowSync(slowSyncMs);

        LongestHold hold;
        // Until the request is in the store, with the event loop turning.
        const auto held = [&](const std::function<void()>& request) {
            const qint64 storedBefore = context.fetchCount<PendingAction>();
            hold.restart();
            request();
            while (context.hasChanges()
                   || model.container()->makeContext()->fetchCount<PendingAction>() == storedBefore) {
                QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
                hold.turned();
            }
            return hold.longestMs();
        };

        const double replanMs = held([&] { model.replanNow(); });
        std::vector<double> answerMs;
        std::vector<double> afterEditMs;
        for (std::size_t i = 0; i < world.tasks.size(); ++i) {
            const bool afterEdit = i % 2 == 1;
            (afterEdit ? afterEditMs : answerMs).push_back(held([&] {
                if (afterEdit)
                    TaskActions::rename(*world.tasks[i], QStringLiteral("edit %1").arg(i));
                const auto answer = PendingAction::make(PendingKind::answer, QUuid::createUuid(), now);
                context.insert(answer);
                model.rememberOwnPendingAction(*answer);
            }));
        }
        hold.stop();
        setSlowSync(0);
        state.counters["replan_ms"] = replanMs;
        state.counters["answer_max_ms"] = *std::max_element(answerMs.begin(), answerMs.end());
        state.counters["answer_median_ms"] = median(answerMs);
        state.counters["answer_after_edit_max_ms"] = *std::max_element(afterEditMs.begin(), afterEditMs.end());
        state.counters["answer_after_edit_median_ms"] = median(afterEditMs);
    }
}
BENCHMARK(RequestsOnASlowDisk)->Iterations(1)->Unit(benchmark::kSecond);

} // namespace

int main(int argc, char** argv)
{
    // The slow disk must be in place before anything opens a file: the program starts itself again
    // with the library preloaded.
    if (!std::getenv("HALVORN_SLOW_SYNC_LOADED")) {
        std::string preload = HALVORN_SLOW_SYNC_LIBRARY;
        if (const char* more = std::getenv("LD_PRELOAD"); more && *more)
            preload += std::string(":") + more;
        ::setenv("LD_PRELOAD", preload.c_str(), 1);
        ::setenv("HALVORN_SLOW_SYNC_LOADED", "1", 1);
        ::execv("/proc/self/exe", argv);
        return 127;
    }
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
