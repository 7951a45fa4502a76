// The user defaults file: encoding a large suite as a binary property list (the whole suite is
// written at every save), and reading it back.

#include <PlatformDefaults/PropertyList.h>

#include <benchmark/benchmark.h>

using Platform::PlistValue;
namespace PropertyList = Platform::PropertyList;

namespace {

// Entries much like "ownPendingIDs" or "onboardingReported" grown large: a record name each, with a
// date, a number or a short text.
PlistValue largeSuite(int entries)
{
    PlistValue::Dictionary suite;
    for (int i = 0; i < entries; ++i) {
        const QString key = QStringLiteral("TaskItem.%1").arg(i, 8, 10, QLatin1Char('0'));
        switch (i % 3) {
        case 0:
            suite.insert(key, Platform::Date::fromReferenceSeconds(700000000.0 + i));
            break;
        case 1:
            suite.insert(key, i);
            break;
        default:
            suite.insert(key, QStringLiteral("note %1").arg(i));
            break;
        }
    }
    return suite;
}

void EncodeSuite(benchmark::State& state)
{
    const PlistValue suite = largeSuite(static_cast<int>(state.range(0)));
    qsizetype bytes = 0;
    for (auto _ : state) {
        const auto encoded = PropertyList::toBinary(suite);
        bytes = encoded ? encoded->size() : -1;
        benchmark::DoNotOptimize(encoded);
    }
    state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(EncodeSuite)->Arg(10'000)->Arg(100'000)->Arg(400'000)->Unit(benchmark::kMillisecond)->MinTime(1);

void ReadSuite(benchmark::State& state)
{
    const auto encoded = PropertyList::toBinary(largeSuite(static_cast<int>(state.range(0))));
    for (auto _ : state) {
        const auto parsed = encoded ? PropertyList::parse(*encoded) : std::nullopt;
        benchmark::DoNotOptimize(parsed);
    }
}
BENCHMARK(ReadSuite)->Arg(400'000)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
