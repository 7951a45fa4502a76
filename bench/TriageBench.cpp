// Preparing the triage batches of 50,000 pending records in 2,000 conversations (10 earlier messages
// each, a tenth of the pending records filtered), against the same local-store calls made alone: the
// pending read, the filtered marks, the back-off read and clean-up, one earlier-context read per
// conversation and the dropped marks.
#include "BenchEventLoop.h"

#include <HalvornEngine/TriageRunner.h>
#include <HalvornFixtures/FakeJobClient.h>
#include <HalvornFixtures/FixedClock.h>
#include <HalvornLocalStore/LocalStore.h>
#include <HalvornModel/HalvornStore.h>
#include <PlatformStore/Container.h>

#include <QCoroTask>
#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

namespace {

using namespace Halvorn;

constexpr int conversationCount = 2000;
constexpr int pendingPerConversation = 25;
constexpr int earlierPerConversation = 10;
constexpr double now = 1800000000;

QString convID(int c)
{
    return QStringLiteral("iMessage;-;+1555%1").arg(c, 6, 10, QLatin1Char('0'));
}

// The store with every record, written once; each iteration works on a fresh copy of it.
const QString& storeTemplate()
{
    static QTemporaryDir dir;
    static const QString path = [] {
        const QString file = dir.filePath("template.sqlite");
        LocalStore store(file);
        std::vector<StoredItem> earlier;
        std::vector<StoredItem> pending;
        int ext = 0;
        for (int c = 0; c < conversationCount; ++c) {
            for (int i = 0; i < earlierPerConversation + pendingPerConversation; ++i) {
                StoredItem item;
                item.extID = QString::number(++ext);
                item.convID = convID(c);
                item.participants = 1;
                item.senderKey = QStringLiteral("phone:555%1").arg(c);
                item.at = Platform::Date(now - 86400 + i * 60 + c);
                item.text = QStringLiteral("Could you send the numbers for the review by Friday? %1").arg(i);
                if (i >= earlierPerConversation && (c * pendingPerConversation + i - earlierPerConversation) % 10 == 9)
                    item.text = QStringLiteral("   "); // filtered
                (i < earlierPerConversation ? earlier : pending).push_back(item);
            }
        }
        store.insertItems(earlier, Platform::Date(now - 86400));
        std::vector<qint64> ids;
        for (qint64 id = 1; id <= static_cast<qint64>(earlier.size()); ++id)
            ids.push_back(id);
        store.setOutcome(ids, TriageOutcome::applied);
        store.insertItems(pending, Platform::Date(now - 3600));
        return file;
    }();
    return path;
}

struct Copy {
    QTemporaryDir dir;
    QString path;
    Copy() : path(dir.filePath("local.sqlite")) { QFile::copy(storeTemplate(), path); }
};

void prepareBatches(benchmark::State& state)
{
    const FixedClock clock{Platform::Date(now)};
    FakeJobClient client;
    const auto container = HalvornStore::makeContainer(true);
    for (auto _ : state) {
        state.PauseTiming();
        Copy copy;
        auto store = std::make_unique<LocalStore>(copy.path);
        TriageRunner runner(*store, client, nullptr, container->mainContext(), clock, EngineSettings{},
                            QTimeZone::utc());
        TriageRunner::RunState run{TriageReport{}, {}, EngineSettings{}};
        state.ResumeTiming();
        const auto batches = QCoro::waitFor(runner.prepareBatches(run));
        benchmark::DoNotOptimize(batches.data());
        if (run.report.read != conversationCount * pendingPerConversation ||
            run.report.filtered != conversationCount * pendingPerConversation / 10) {
            state.SkipWithError("unexpected counts");
            break;
        }
        state.PauseTiming();
        store.reset();
        state.ResumeTiming();
    }
}

void storeCallsAlone(benchmark::State& state)
{
    for (auto _ : state) {
        state.PauseTiming();
        Copy copy;
        auto store = std::make_unique<LocalStore>(copy.path);
        state.ResumeTiming();
        const std::vector<StoredRecord> pending = store->pendingForTriage(50000, Platform::Date(now - 86400));
        std::vector<qint64> filtered;
        for (const StoredRecord& record : pending)
            if (record.item.text.trimmed().isEmpty())
                filtered.push_back(record.id);
        store->setOutcome(filtered, TriageOutcome::filtered);
        benchmark::DoNotOptimize(store->failures(QStringLiteral("triage:")));
        store->clearFailures({});
        for (int c = 0; c < conversationCount; ++c)
            benchmark::DoNotOptimize(
                store->earlierContext(SourceKind::messages, convID(c), Platform::Date(now - 86400 + earlierPerConversation * 60 + c), 10));
        store->setOutcome({}, TriageOutcome::dropped);
        state.PauseTiming();
        store.reset();
        state.ResumeTiming();
    }
}

} // namespace

BENCHMARK(prepareBatches)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(storeCallsAlone)->Unit(benchmark::kMillisecond)->Iterations(3);
HALVORN_BENCHMARK_MAIN_WITH_EVENT_LOOP()
