// The user defaults file: encoding a large suite as a binary property list (the whole suite is
// written at every save), reading it back, and what typing into a setting costs the thread that types.

#include <PlatformDefaults/PropertyList.h>
#include <PlatformDefaults/UserDefaults.h>

#include <QElapsedTimer>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <algorithm>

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

// 300 keystrokes into About me, each stored at once as the settings screen stores it: the hold of the
// typing thread per keystroke (mean and longest), the file following on its own. The suite holds the
// engine settings beside the text, as the application's does.
void AboutMeKeystrokes(benchmark::State& state)
{
    QTemporaryDir home;
    qputenv("XDG_CONFIG_HOME", home.path().toLocal8Bit());
    const Platform::ApplicationFolders folders(QStringLiteral("DefaultsBench"));
    double longest = 0;
    double total = 0;
    int saves = 0;
    for (auto _ : state) {
        Platform::UserDefaults defaults = *Platform::UserDefaults::suite(folders, QStringLiteral("keystrokes"));
        defaults.set(QStringLiteral("onboardingFinished"), true);
        QString text;
        for (int key = 0; key < 300; ++key) {
            text.append(QChar(u'a' + key % 26));
            const QByteArray settings = R"({"aboutMe":")" + text.toUtf8() + R"(","maxGroupSize":10})";
            QElapsedTimer hold;
            hold.start();
            defaults.set(QStringLiteral("engineSettings"), settings);
            const double ms = double(hold.nsecsElapsed()) / 1e6;
            longest = std::max(longest, ms);
            total += ms;
            ++saves;
        }
    }
    state.counters["holdMeanMs"] = total / std::max(1, saves);
    state.counters["holdLongestMs"] = longest;
}
BENCHMARK(AboutMeKeystrokes)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace

BENCHMARK_MAIN();
