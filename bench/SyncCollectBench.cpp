// Collecting local changes from the store's history: 10,000 tasks inserted in one save and one field of
// each changed in a second, against a plain loop over the same history (fetchHistory, then
// Context::record for every insert and update). And the peak memory of collecting 100,000 changes to
// 1,000 tasks against 10,000 changes to them, each in a child process of its own. And, for a moved store
// whose records are all known to the server (10,000, 20,000 and 50,000 of them), a collection that
// finds nothing and one that finds a single edit: neither should cost more with a larger store.

#include <HalvornModel/HalvornStore.h>
#include <HalvornModel/TaskItem.h>
#include <HalvornSync/SyncCore.h>
#include <HalvornSync/SyncRecords.h>

#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <map>
#include <memory>
#include <sys/resource.h>
#include <sys/wait.h>
#include <string>
#include <string_view>
#include <unistd.h>

using namespace Halvorn;

namespace {

struct Store {
    QTemporaryDir dir;
    std::shared_ptr<Platform::Store::Container> container;
    QString statePath = dir.filePath(QStringLiteral("Halvorn.sync"));

    // `tasks` tasks inserted in one save, then `rounds` saves that each change one field of every task.
    Store(int tasks, int rounds)
    {
        Platform::Store::Configuration configuration;
        configuration.name = QStringLiteral("Halvorn");
        configuration.path = dir.filePath(QStringLiteral("Halvorn.store"));
        container = Platform::Store::Container::open(HalvornStore::schema(), configuration);
        auto& context = container->mainContext();
        std::vector<std::shared_ptr<TaskItem>> made;
        for (int i = 0; i < tasks; ++i) {
            made.push_back(TaskItem::make(QStringLiteral("task %1").arg(i), TaskStatus::active, Bucket::today,
                                          TaskSource::manual, std::nullopt, Platform::Date(1'700'000'000.0)));
            context.insert(made.back());
        }
        context.save();
        for (int round = 0; round < rounds; ++round) {
            for (const auto& task : made)
                task->setNotes(QStringLiteral("round %1").arg(round));
            context.save();
        }
    }
};

void CollectLocalChanges(benchmark::State& state)
{
    for (auto _ : state) {
        state.PauseTiming();
        Store store(10'000, 1);
        SyncCore core(store.container, SyncRole::mac, store.statePath, [] { return Platform::Date(0.0); });
        state.ResumeTiming();
        const auto changes = core.collectLocalChanges();
        benchmark::DoNotOptimize(changes);
        state.PauseTiming();
        if (changes.saves.size() != 10'000)
            state.SkipWithError("not every task was collected");
        state.ResumeTiming();
    }
}
BENCHMARK(CollectLocalChanges)->Unit(benchmark::kMillisecond)->Iterations(5);

void PlainHistoryLoop(benchmark::State& state)
{
    for (auto _ : state) {
        state.PauseTiming();
        Store store(10'000, 1);
        state.ResumeTiming();
        const auto context = store.container->makeContext();
        int found = 0;
        for (const auto& transaction : context->fetchHistory())
            for (const auto& change : transaction.changes)
                if (change.kind != Platform::Store::HistoryChange::Kind::deleted && context->record(change.record))
                    ++found;
        benchmark::DoNotOptimize(found);
    }
}
BENCHMARK(PlainHistoryLoop)->Unit(benchmark::kMillisecond)->Iterations(5);

// A moved store of `tasks` tasks, each known to the server, with its history consumed.
struct KnownStore {
    Store store;
    std::vector<std::shared_ptr<TaskItem>> tasks;
    std::unique_ptr<SyncCore> core;

    explicit KnownStore(int count) : store(count, 0)
    {
        SyncState state;
        state.moved = true;
        tasks = store.container->mainContext().fetch<TaskItem>();
        for (const auto& task : tasks)
            state.systemFields[SyncRecords::recordName(QStringLiteral("TaskItem"), task->id())] = QByteArray(300, 'f');
        state.write(store.statePath);
        core = std::make_unique<SyncCore>(store.container, SyncRole::mac, store.statePath,
                                          [] { return Platform::Date(0.0); });
        core->markHistory();
        core->saveState();
    }
};

KnownStore& knownStore(int count)
{
    static std::map<int, std::unique_ptr<KnownStore>> made;
    auto& slot = made[count];
    if (!slot)
        slot = std::make_unique<KnownStore>(count);
    return *slot;
}

void CollectNothingAmongKnown(benchmark::State& state)
{
    KnownStore& known = knownStore(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        const auto changes = known.core->collectLocalChanges();
        if (!changes.saves.empty() || !changes.deletes.empty()) {
            state.SkipWithError("found a change where there was none");
            break;
        }
    }
}
BENCHMARK(CollectNothingAmongKnown)->Arg(10'000)->Arg(20'000)->Arg(50'000)->Unit(benchmark::kMillisecond)->Iterations(20);

void CollectOneEditAmongKnown(benchmark::State& state)
{
    KnownStore& known = knownStore(static_cast<int>(state.range(0)));
    static int round = 0;  // across repetitions too: an edit must change something
    for (auto _ : state) {
        state.PauseTiming();
        const auto& task = known.tasks[static_cast<std::size_t>(round) % known.tasks.size()];
        task->setNotes(QStringLiteral("edit %1").arg(round++));
        known.store.container->mainContext().save();
        state.ResumeTiming();
        const auto changes = known.core->collectLocalChanges();
        if (changes.saves.size() != 1) {
            state.SkipWithError(("collected " + std::to_string(changes.saves.size()) + " saves for one edit").c_str());
            break;
        }
    }
}
BENCHMARK(CollectOneEditAmongKnown)->Arg(10'000)->Arg(20'000)->Arg(50'000)->Unit(benchmark::kMillisecond)->Iterations(20);

void collectOnce(const QString& storePath, const QString& statePath)
{
    Platform::Store::Configuration configuration;
    configuration.name = QStringLiteral("Halvorn");
    configuration.path = storePath;
    auto container = Platform::Store::Container::open(HalvornStore::schema(), configuration);
    SyncCore core(container, SyncRole::mac, statePath, [] { return Platform::Date(0.0); });
    core.collectLocalChanges();
}

// Peak resident memory, in KiB, of a fresh process of this program that opens the store and collects
// its changes once.
long collectingPeakKiB(const QString& storePath, const QString& statePath)
{
    const QByteArray store = storePath.toLocal8Bit();
    const QByteArray stateFile = statePath.toLocal8Bit();
    const pid_t child = fork();
    if (child == 0) {
        char* const args[] = {const_cast<char*>("SyncCollectBench"), const_cast<char*>("--collect-once"),
                              const_cast<char*>(store.constData()), const_cast<char*>(stateFile.constData()), nullptr};
        execv("/proc/self/exe", args);
        _exit(127);
    }
    int status = 0;
    struct rusage usage {};
    wait4(child, &status, 0, &usage);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return -1;
    return usage.ru_maxrss;
}

void CollectPeakMemory(benchmark::State& state)
{
    const int rounds = static_cast<int>(state.range(0));
    for (auto _ : state) {
        Store store(1'000, rounds);
        const QString storePath = store.dir.filePath(QStringLiteral("Halvorn.store"));
        store.container.reset();
        state.counters["peakKiB"] = static_cast<double>(collectingPeakKiB(storePath, store.statePath));
        state.counters["changes"] = 1'000.0 * (rounds + 1);
    }
}
BENCHMARK(CollectPeakMemory)->Arg(9)->Arg(99)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    if (argc == 4 && std::string_view(argv[1]) == "--collect-once") {
        collectOnce(QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3]));
        return 0;
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
