// One save of the sync state by the core (read the file, keep "engine", replace the rest, encode,
// write atomically) against reading the same bytes and writing them back with QSaveFile. The state
// holds 10,000 records in "unsent" (all 18 task fields each) and in "systemFields" (260 bytes each).

#include <HalvornSync/SyncRecords.h>
#include <HalvornSync/SyncState.h>

#include <QFile>
#include <QSaveFile>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

using namespace Halvorn;

namespace {

constexpr int recordCount = 10'000;

SyncState largeState(int records = recordCount)
{
    SyncState state;
    state.engine = Platform::Cloud::StateSerialization(QByteArray(2000, 'e'));
    state.historyToken = QByteArray(R"({"store":"00000000-0000-0000-0000-000000000000","transaction":12345})");
    const QStringList names = SyncRecords::fieldNames(QStringLiteral("TaskItem"));
    const FieldSet fields(names.begin(), names.end());
    for (int i = 0; i < records; ++i) {
        const QString name = SyncRecords::recordName(QStringLiteral("TaskItem"), QUuid::createUuid());
        state.unsent[name] = fields;
        state.systemFields[name] = QByteArray(260, static_cast<char>(i));
    }
    return state;
}

struct Fixture {
    QTemporaryDir dir;
    QString path = dir.filePath(QStringLiteral("Halvorn.sync"));
    SyncState memory = largeState();
    Fixture() { memory.write(path); }
};

Fixture& fixture()
{
    static Fixture shared;
    return shared;
}

void CoreSave(benchmark::State& state)
{
    auto& f = fixture();
    for (auto _ : state) {
        SyncState::saveKeepingEngine(f.path, f.memory);
    }
    state.counters["bytes"] = static_cast<double>(QFileInfo(f.path).size());
}
BENCHMARK(CoreSave)->Unit(benchmark::kMillisecond);

// The general update, which decodes every member and hands them to a change.
void UpdateCopyingMembers(benchmark::State& state)
{
    auto& f = fixture();
    for (auto _ : state) {
        const SyncState written = SyncState::update(f.path, [&](SyncState& s) {
            s.historyToken = f.memory.historyToken;
            s.unsent = f.memory.unsent;
            s.systemFields = f.memory.systemFields;
        });
        benchmark::DoNotOptimize(written);
    }
}
BENCHMARK(UpdateCopyingMembers)->Unit(benchmark::kMillisecond);

void ReadAndRewriteBytes(benchmark::State& state)
{
    auto& f = fixture();
    for (auto _ : state) {
        QFile in(f.path);
        in.open(QIODevice::ReadOnly);
        const QByteArray bytes = in.readAll();
        in.close();
        QSaveFile out(f.path);
        out.open(QIODevice::WriteOnly);
        out.write(bytes);
        out.commit();
    }
}
BENCHMARK(ReadAndRewriteBytes)->Unit(benchmark::kMillisecond);

void EncodeOnly(benchmark::State& state)
{
    auto& f = fixture();
    for (auto _ : state)
        benchmark::DoNotOptimize(f.memory.encode());
}
BENCHMARK(EncodeOnly)->Unit(benchmark::kMillisecond);

void DecodeOnly(benchmark::State& state)
{
    auto& f = fixture();
    const QByteArray bytes = f.memory.encode();
    for (auto _ : state)
        benchmark::DoNotOptimize(SyncState::decode(bytes));
}
BENCHMARK(DecodeOnly)->Unit(benchmark::kMillisecond);

// Reading the whole file at launch, at the size of a large synced store.
void LoadFile(benchmark::State& state)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("Halvorn.sync"));
    largeState(static_cast<int>(state.range(0))).write(path);
    for (auto _ : state) {
        SyncState::LoadResult result;
        benchmark::DoNotOptimize(SyncState::load(path, &result));
        if (result.status != SyncState::LoadStatus::loaded)
            state.SkipWithError("the state file did not load");
    }
    state.counters["bytes"] = static_cast<double>(QFileInfo(path).size());
}
BENCHMARK(LoadFile)->Arg(50'000)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
