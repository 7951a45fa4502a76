// Collecting local changes from the store's history: 10,000 tasks inserted in one save and one field of
// each changed in a second, against a plain loop over the same history (fetchHistory, then
// Context::record for every insert and update). And the peak memory of collecting 100,000 changes to
// 1,000 tasks against 10,000 changes to them, each in a child process of its own that reports its own
// peak and how far collecting raised it. And, for a moved store
// whose records are all known to the server (10,000, 20,000 and 50,000 of them), a collection that
// finds nothing and one that finds a single edit: neither should cost more with a larger store.

#include <HalvornModel/HalvornStore.h>
#include <HalvornModel/TaskItem.h>
#include <HalvornSync/SyncCore.h>
#include <HalvornSync/SyncRecords.h>

#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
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

// A figure of this process's own memory from /proc/self/status ("VmHWM", "VmRSS"), in KiB; -1 when
// it cannot be read. The peak counts from the program's start: the kernel starts it again at exec,
// where getrusage's ru_maxrss keeps the larger size of the process before the exec (the benchmark
// that forked it).
long statusKiB(std::string_view field)
{
    std::FILE* status = std::fopen("/proc/self/status", "r");
    if (!status)
        return -1;
    long found = -1;
    char line[256];
    while (std::fgets(line, sizeof line, status)) {
        const std::string_view text(line);
        if (text.size() > field.size() && text.substr(0, field.size()) == field && text[field.size()] == ':') {
            found = std::strtol(line + field.size() + 1, nullptr, 10);
            break;
        }
    }
    std::fclose(status);
    return found;
}

// Opens the store, collects its changes once and prints "<peak KiB> <resident KiB before collecting>".
int collectOnce(const QString& storePath, const QString& statePath)
{
    Platform::Store::Configuration configuration;
    configuration.name = QStringLiteral("Halvorn");
    configuration.path = storePath;
    auto container = Platform::Store::Container::open(HalvornStore::schema(), configuration);
    SyncCore core(container, SyncRole::mac, statePath, [] { return Platform::Date(0.0); });
    const long before = statusKiB("VmRSS");
    core.collectLocalChanges();
    const long peak = statusKiB("VmHWM");
    if (before < 0 || peak < 0)
        return 1;
    std::printf("%ld %ld\n", peak, before);
    return 0;
}

struct Collecting {
    // The fresh process's peak resident memory, and how far collecting took it above what it held
    // with the store open.
    long peakKiB = -1;
    long collectKiB = -1;
};

// A fresh process of this program that opens the store and collects its changes once, as it saw
// itself; both figures -1 when it failed.
Collecting collectInChild(const QString& storePath, const QString& statePath)
{
    const QByteArray store = storePath.toLocal8Bit();
    const QByteArray stateFile = statePath.toLocal8Bit();
    int out[2];
    if (::pipe(out) != 0)
        return {};
    const pid_t child = fork();
    if (child == 0) {
        ::dup2(out[1], STDOUT_FILENO);
        ::close(out[0]);
        ::close(out[1]);
        char* const args[] = {const_cast<char*>("SyncCollectBench"), const_cast<char*>("--collect-once"),
                              const_cast<char*>(store.constData()), const_cast<char*>(stateFile.constData()), nullptr};
        execv("/proc/self/exe", args);
        _exit(127);
    }
    ::close(out[1]);
    std::string answer;
    char buffer[128];
    for (ssize_t got; (got = ::read(out[0], buffer, sizeof buffer)) != 0;) {
        if (got < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        answer.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(out[0]);
    int status = 0;
    if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return {};
    long peak = -1;
    long before = -1;
    if (std::sscanf(answer.c_str(), "%ld %ld", &peak, &before) != 2)
        return {};
    return Collecting{peak, peak - before};
}

void CollectPeakMemory(benchmark::State& state)
{
    const int rounds = static_cast<int>(state.range(0));
    for (auto _ : state) {
        Store store(1'000, rounds);
        const QString storePath = store.dir.filePath(QStringLiteral("Halvorn.store"));
        store.container.reset();
        const Collecting figures = collectInChild(storePath, store.statePath);
        if (figures.peakKiB < 0) {
            state.SkipWithError("the collecting child failed");
            break;
        }
        state.counters["peakKiB"] = static_cast<double>(figures.peakKiB);
        state.counters["collectKiB"] = static_cast<double>(figures.collectKiB);
        state.counters["changes"] = 1'000.0 * (rounds + 1);
    }
}
BENCHMARK(CollectPeakMemory)->Arg(9)->Arg(99)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    if (argc == 4 && std::string_view(argv[1]) == "--collect-once")
        return collectOnce(QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3]));
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
