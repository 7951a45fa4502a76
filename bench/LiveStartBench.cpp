// The live model's start as the application makes it after setup, over the engine benchmarks' day and
// an address book of 2,000 vCards: from the model's start (startWhenReady, with the address book read
// off the main thread) to the end of its first run, the longest time the event loop could not serve a
// 1 ms timer. Measured beside the same engine run alone in the same program, the same way (the address
// book read beforehand). The bar: the model's longest hold is at most the engine run's own + 20 ms.
//
// Three rounds, each an engine run alone and then a model start, each into fresh stores; the minimum
// and the median of the three are reported with the load average. The model runs without sync, as
// the application does when no cloud account is configured.

#include "BenchEngineDay.h"

#include <HalvornEngine/EngineCoordinator.h>
#include <HalvornEngine/SettingsStore.h>
#include <HalvornFixtures/FakeCalendar.h>
#include <HalvornFixtures/FixedClock.h>
#include <HalvornLocalStore/LocalStore.h>
#include <HalvornMacUI/model/AppModel.h>
#include <HalvornMacUI/setup/DemoProbe.h>
#include <HalvornModel/HalvornStore.h>
#include <HalvornSystem/SystemContacts.h>
#include <HalvornTelemetry/RecordingSink.h>
#include <PlatformContacts/ContactStore.h>
#include <PlatformStore/Container.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QThreadPool>
#include <QTimer>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <vector>

using namespace Halvorn;
using namespace BenchEngineDay;

namespace {

constexpr int liveStartCards = 2'000;
constexpr int liveStartRounds = 3;

// One card per file, as a synced address book keeps them; the first 300 are the day's chat partners,
// and every card also carries one of the mail senders' addresses.
struct AddressBook {
    QTemporaryDir dir;
    Platform::ContactStore::Configuration configuration{dir.filePath(QStringLiteral("contacts")),
                                                        dir.filePath(QStringLiteral("contacts-access.json"))};

    AddressBook()
    {
        QDir().mkpath(configuration.folder);
        for (int c = 0; c < liveStartCards; ++c) {
            QFile card(QDir(configuration.folder).filePath(QStringLiteral("card-%1.vcf").arg(c, 4, 10, QLatin1Char('0'))));
            card.open(QIODevice::WriteOnly);
            card.write(QStringLiteral("BEGIN:VCARD\r\nVERSION:3.0\r\nN:Family%1;Given%1;;;\r\nFN:Given%1 Family%1\r\n"
                                      "TEL;TYPE=CELL:+49151%2\r\nEMAIL:s%3@example.org\r\nEND:VCARD\r\n")
                           .arg(c)
                           .arg(c, 7, 10, QLatin1Char('0'))
                           .arg(c % 97)
                           .toUtf8());
        }
        const Platform::ContactStore store(configuration);
        // Answered on a pool thread.
        store.requestAccess([](auto&&...) {});
        QThreadPool::globalInstance()->waitForDone();
        if (store.authorizationStatus() != Platform::AuthorizationStatus::authorized)
            std::fputs("the address book was not opened to the benchmark\n", stderr);
    }
};

// The longest gap between two firings of a 1 ms timer while it runs.
struct HoldWatch {
    QElapsedTimer sinceTick;
    QTimer ticker;
    double longestMs = 0;

    HoldWatch()
    {
        ticker.setTimerType(Qt::PreciseTimer);
        ticker.setInterval(1);
        QObject::connect(&ticker, &QTimer::timeout, [this] { note(); });
    }
    void start()
    {
        sinceTick.start();
        ticker.start();
    }
    void note()
    {
        longestMs = std::max(longestMs, double(sinceTick.nsecsElapsed()) / 1e6);
        sinceTick.restart();
    }
    void stop()
    {
        note();
        ticker.stop();
    }
};

struct LiveStartRound {
    double holdMs = 0;
    double wallMs = 0;
    bool failed = false;
};

LiveStartRound engineRunAlone(Backend& backend, const AddressBook& book)
{
    QTemporaryDir work;
    FakeCalendar calendar({}, {});
    const SystemContacts contacts{Platform::ContactStore(book.configuration)};
    FixedClock clock(at(7, 0));
    const Platform::UserDefaults defaults = Platform::UserDefaults::inMemory();
    auto container = Platform::Store::Container::open(
        HalvornStore::schema(), {QStringLiteral("Halvorn"), false, work.filePath(QStringLiteral("Halvorn.store"))});
    LocalStore local(work.filePath(QStringLiteral("local.sqlite")));
    EngineCoordinator coordinator(local, MessagesReader::forHome(home().dir.path()), MailReader::forHome(home().dir.path()),
                                  contacts, calendar, backend.client, container->mainContext(), clock,
                                  [defaults] { return SettingsStore(defaults).load(); },
                                  std::make_shared<RecordingSink>(), defaults, berlin);
    LiveStartRound round;
    HoldWatch watch;
    QElapsedTimer wall;
    wall.start();
    watch.start();
    QCoro::waitFor(coordinator.runOnce());
    watch.stop();
    round.wallMs = double(wall.nsecsElapsed()) / 1e6;
    round.holdMs = watch.longestMs;
    round.failed = coordinator.lastFailure().has_value();
    return round;
}

LiveStartRound liveModelStart(Backend& backend, const AddressBook& book)
{
    QTemporaryDir world;
    const QDir worldDir(world.path());
    qputenv("XDG_DATA_HOME", worldDir.filePath(QStringLiteral("data")).toUtf8());
    qputenv("XDG_CONFIG_HOME", worldDir.filePath(QStringLiteral("config")).toUtf8());

    LiveParts parts;
    parts.baseURL = backend.server.url(QStringLiteral("/"));
    parts.appVersion = QStringLiteral("1.0.0");
    parts.tokens = std::make_shared<MemoryTokenStore>(QStringLiteral("t"));
    parts.jobClient = std::make_shared<HTTPJobClient>(parts.baseURL, parts.tokens, parts.appVersion, &backend.session);
    parts.container = [] { return HalvornStore::makeContainer(false); };
    parts.localStore = [worldDir] { return std::make_shared<LocalStore>(worldDir.filePath(QStringLiteral("local.sqlite"))); };
    parts.probe = std::make_shared<DemoProbe>();
    parts.defaults = Platform::UserDefaults::inMemory();
    parts.defaults.set(QStringLiteral("onboardingFinished"), true);
    parts.calendar = std::make_shared<FakeCalendar>(QList<CalendarInfo>{}, QList<FakeEvent>{});
    parts.messages = MessagesReader::forHome(home().dir.path());
    parts.mail = MailReader::forHome(home().dir.path());
    parts.contacts = [configuration = book.configuration] {
        return std::make_shared<SystemContacts>(Platform::ContactStore(configuration));
    };
    parts.registerLoginItem = [] {};

    AppModel::Options options;
    options.clock = std::make_shared<FixedClock>(at(7, 0));
    options.startDate = at(7, 0);
    // Made with setup finished, the model starts the engine from its constructor; the part of that
    // start which runs before its first wait only hands the address book to another thread.
    AppModel model(parts, std::make_shared<RecordingSink>(), options);
    LiveStartRound round;
    HoldWatch watch;
    QElapsedTimer wall;
    wall.start();
    watch.start();
    while (model.runCount() < 1 || model.isRunning())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    watch.stop();
    round.wallMs = double(wall.nsecsElapsed()) / 1e6;
    round.holdMs = watch.longestMs;
    round.failed = !model.engine() || model.engine()->lastFailure().has_value();
    model.stopEngine();
    return round;
}

double minimumOf(std::vector<double> values)
{
    return *std::min_element(values.begin(), values.end());
}

double medianOf(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

void BM_LiveStartHolds(benchmark::State& state)
{
    home();
    const AddressBook book;
    Backend backend;
    std::vector<double> engineHolds, modelHolds, engineWalls, modelWalls;
    for (auto _ : state) {
        for (int round = 0; round < liveStartRounds; ++round) {
            const LiveStartRound alone = engineRunAlone(backend, book);
            const LiveStartRound live = liveModelStart(backend, book);
            if (alone.failed || live.failed)
                state.SkipWithError("a run failed");
            engineHolds.push_back(alone.holdMs);
            modelHolds.push_back(live.holdMs);
            engineWalls.push_back(alone.wallMs);
            modelWalls.push_back(live.wallMs);
            std::fprintf(stderr, "round %d: engine run alone hold %.1f ms (wall %.0f ms), live model start hold %.1f ms (wall %.0f ms)\n",
                         round + 1, alone.holdMs, alone.wallMs, live.holdMs, live.wallMs);
        }
    }
    state.counters["engine_hold_min_ms"] = minimumOf(engineHolds);
    state.counters["engine_hold_median_ms"] = medianOf(engineHolds);
    state.counters["model_hold_min_ms"] = minimumOf(modelHolds);
    state.counters["model_hold_median_ms"] = medianOf(modelHolds);
    state.counters["engine_wall_median_ms"] = medianOf(engineWalls);
    state.counters["model_wall_median_ms"] = medianOf(modelWalls);
    double load[3] = {};
    if (getloadavg(load, 3) == 3) {
        state.counters["load_1min"] = load[0];
        state.counters["load_5min"] = load[1];
    }
    if (medianOf(modelHolds) > medianOf(engineHolds) + 20)
        state.SkipWithError("the model's start holds the event loop more than 20 ms longer than the engine run alone");
}
BENCHMARK(BM_LiveStartHolds)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("TZ", "Europe/Berlin");
    QApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
