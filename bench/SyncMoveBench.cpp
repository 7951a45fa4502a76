// The one-time move of a store of 1,000, 4,000 and 16,000 tasks into an in-memory cloud database,
// through the transport until every record is confirmed, against a plain loop that fills the same
// records and saves each with CloudDatabase::saveRecord. The time per task should not grow with the
// store, and stay within twice the plain loop's.
// Both sides save into the same kind of cloud database (in memory, fields sealed with a key from a
// memory key source), so the cloud's own costs are the same; the move also reads the store's models,
// keeps the server's system fields in their file and writes the state file, synced to the disk, and
// waits for those writes. Times are real time, so that its waits count.

#include "BenchSyncStore.h"

#include <HalvornModel/HalvornStore.h>
#include <HalvornModel/TaskItem.h>
#include <HalvornSync/CloudKitSync.h>
#include <HalvornSync/SyncCore.h>
#include <HalvornSync/SyncRecords.h>
#include <PlatformCloud/KeySource.h>

#include <TestSupport/Coro.h>

#include <QCoreApplication>
#include <QCoro/QCoroTask>
#include <QTemporaryDir>
#include <QUuid>
#include <benchmark/benchmark.h>

using namespace Halvorn;
using namespace Platform::Cloud;
using TestSupport::awaited;

namespace {

using BenchSyncStore::storeOfTasks;

std::shared_ptr<CloudDatabase> freshDatabase(const std::shared_ptr<Scheduler>& scheduler)
{
    CloudDatabaseOptions options;
    options.keySource = std::make_shared<MemoryKeySource>();
    options.clock = [scheduler] { return scheduler->now(); };
    return CloudDatabase::open(CloudLocation::memory(QUuid::createUuid().toString(QUuid::Id128)), options);
}

void perTask(benchmark::State& state, int taskCount)
{
    state.counters["perTask"] = benchmark::Counter(taskCount, benchmark::Counter::kIsIterationInvariantRate
                                                                  | benchmark::Counter::kInvert);
}

void MoveThroughTheTransport(benchmark::State& state)
{
    const int taskCount = static_cast<int>(state.range(0));
    for (auto _ : state) {
        state.PauseTiming();
        QTemporaryDir dir;
        auto container = storeOfTasks(taskCount);
        auto scheduler = std::make_shared<VirtualScheduler>();
        auto database = freshDatabase(scheduler);
        const QString statePath = dir.filePath(QStringLiteral("Halvorn.sync"));
        auto core = std::make_shared<SyncCore>(container, SyncRole::mac, statePath, [] { return Platform::Date(0.0); });
        auto transport = CloudKitSync::make(database, scheduler, statePath, core);
        core->setTransport(transport);
        state.ResumeTiming();
        QCoro::waitFor(core->startMove(transport));
        state.PauseTiming();
        if (!core->state().moved || core->state().systemFields.size() != static_cast<std::size_t>(taskCount) + 1)
            state.SkipWithError("the move did not confirm every record");
        for (int i = 0; i < 200; ++i)
            QCoreApplication::processEvents();
        state.ResumeTiming();
    }
    perTask(state, taskCount);
}
BENCHMARK(MoveThroughTheTransport)->Arg(1'000)->Arg(4'000)->Arg(16'000)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

void PlainSaveLoop(benchmark::State& state)
{
    const int taskCount = static_cast<int>(state.range(0));
    for (auto _ : state) {
        state.PauseTiming();
        auto container = storeOfTasks(taskCount);
        auto scheduler = std::make_shared<VirtualScheduler>();
        auto database = freshDatabase(scheduler);
        awaited(database->saveZone(RecordZone{SyncRecords::zoneID()}));
        state.ResumeTiming();
        for (const auto& task : container->mainContext().fetch<TaskItem>())
            benchmark::DoNotOptimize(awaited(database->saveRecord(*SyncRecords::fillRecord(*task))));
    }
    perTask(state, taskCount);
}
BENCHMARK(PlainSaveLoop)->Arg(1'000)->Arg(4'000)->Arg(16'000)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
