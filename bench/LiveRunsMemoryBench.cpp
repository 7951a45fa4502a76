// The live model's memory over a day of hourly runs: the engine benchmarks' day as the home, and
// before every hourly run new messages and mails in it, so that each run reads, triages and plans
// something new. The resident set (VmRSS, and RssAnon, the heap's part of it) is read after the
// first run and after each of the 24 runs. The bar: after run 24 it is within 10 % of what it was
// after run 1.
//
// The home's writer and the backend live in a child process (this program started again), so that
// nothing the fixture keeps (the builders' rows, the server's record of every request) counts in the
// measured process. Time is virtual: the model's waits go through a virtual scheduler that the
// benchmark moves on an hour at a time. No cloud account, as the application runs without one; the
// address book is left out (it is read once at start, not at every run).
//
// Three rounds in one process, each into a fresh home, fresh stores and a fresh model; the minimum
// and the median of the three are reported with the load average. Run once as read, and once with
// malloc_trim(0) before every reading, which gives back what the allocator holds free.

#include "BenchEngineDay.h"

#include <HalvornEngine/Clock.h>
#include <HalvornEngine/EngineCoordinator.h>
#include <HalvornFixtures/FakeCalendar.h>
#include <HalvornLocalStore/LocalStore.h>
#include <HalvornMacUI/model/AppModel.h>
#include <HalvornMacUI/setup/DemoProbe.h>
#include <HalvornModel/HalvornStore.h>
#include <HalvornTelemetry/AnalyticsSink.h>
#include <PlatformFoundation/Scheduler.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QSocketNotifier>
#include <benchmark/benchmark.h>

#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <vector>

using namespace Halvorn;
using namespace BenchEngineDay;

namespace {

constexpr int hourlyRuns = 24;
constexpr int memoryRounds = 3;
constexpr int newMessagesPerHour = 30;
constexpr int newMailsPerHour = 10;
const char* const childFlag = "--live-runs-home";

// ---- The child: the home and the backend ----

// The engine benchmarks' day, kept as builders so that every hour can add to it and write it again.
class GrowingHome {
public:
    explicit GrowingHome(QString folder) : m_folder(std::move(folder))
    {
        QDir(m_folder).mkpath(QStringLiteral("Library/Messages"));
        for (int c = 0; c < 300; ++c) {
            const QString handle = QStringLiteral("+49151%1").arg(c, 7, 10, QLatin1Char('0'));
            m_chatRows.push_back(m_chats.addChat(QStringLiteral("iMessage;-;") + handle, std::nullopt, {handle}));
        }
        for (int m = 0; m < 10'000; ++m)
            addMessage(m % 300, QStringLiteral("Message %1 about the plans for later, nothing urgent").arg(m),
                       at(0, 0).addingSeconds(m * 3.5));
        m_inbox = m_mail.addMailbox(QStringLiteral("imap://me@example.org/INBOX"));
        for (int m = 0; m < 1000; ++m)
            addMail(at(0, 0).addingSeconds((m + 1) * 30));
        write();
    }

    // New messages in chats further along each hour and new mails, dated in the hour before `now`.
    void addHour(Platform::Date now)
    {
        const Platform::Date hourStart = now.addingSeconds(-3600);
        for (int i = 0; i < newMessagesPerHour; ++i)
            addMessage((m_hours * newMessagesPerHour + i) % 300,
                       QStringLiteral("Can we move hour %1's meeting? Say which day suits you (%2)").arg(m_hours).arg(i),
                       hourStart.addingSeconds(600 + i * 60));
        for (int i = 0; i < newMailsPerHour; ++i)
            addMail(hourStart.addingSeconds(300 + i * 300));
        ++m_hours;
        write();
    }

private:
    void addMessage(int chat, const QString& text, Platform::Date date)
    {
        m_chats.addMessage(m_chatRows[size_t(chat)], {}, m_chats.handles().at(chat), text, std::nullopt,
                           m_messageCount % 5 == 0, QStringLiteral("iMessage"), date, 0, 0);
        ++m_messageCount;
    }
    void addMail(Platform::Date date)
    {
        const int m = ++m_mailCount;
        m_mail.addMessage(m, m_inbox, QStringLiteral("Sender %1 <s%1@example.org>").arg(m % 97), QStringLiteral("Subject %1").arg(m),
                          date, QStringLiteral("Summary"), m, m, MailFile{MailFile::Whole{QStringLiteral("Body of mail %1.").arg(m), {}}});
    }
    // The database is written anew in place of the old one; the reader opens it afresh at every run.
    void write()
    {
        const QDir messages(QDir(m_folder).filePath(QStringLiteral("Library/Messages")));
        for (const char* suffix : {"", "-wal", "-shm"})
            QFile::remove(messages.filePath(QStringLiteral("chat.db") + QLatin1String(suffix)));
        m_chats.write(messages.path(), 0);
        m_mail.write(m_folder);
    }

    QString m_folder;
    ChatDBBuilder m_chats;
    std::vector<qint64> m_chatRows;
    MailTreeBuilder m_mail{10};
    qint64 m_inbox = 0;
    int m_messageCount = 0;
    int m_mailCount = 0;
    int m_hours = 0;
};

// Writes the home, serves the backend and prints its port; then, for every line "hour <seconds>" on
// its input, adds that hour to the home and answers with the conversations and plan requests it has
// seen since the last answer.
int runChild(const QString& folder)
{
    GrowingHome growing(folder);
    Backend backend;
    int conversations = 0;
    int plans = 0;
    backend.server.handle("/v1/triage", [&conversations](const TestSupport::HttpRequest& request) {
        const auto decoded = WireCoding::decode<TriageRequest>(request.body);
        conversations += int(decoded.conversations.size());
        return HttpResponse::json(200, WireCoding::encode(triageAnswer(decoded)));
    });
    backend.server.handle("/v1/plan", [&plans](const TestSupport::HttpRequest& request) {
        ++plans;
        return HttpResponse::json(200, WireCoding::encode(planAnswer(WireCoding::decode<PlanRequest>(request.body))));
    });
    std::printf("%d\n", int(backend.server.port()));
    std::fflush(stdout);

    QFile input;
    input.open(stdin, QIODevice::ReadOnly);
    QSocketNotifier notifier(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&notifier, &QSocketNotifier::activated, [&] {
        const QByteArray line = input.readLine().trimmed();
        if (line.isEmpty()) {
            QCoreApplication::quit();
            return;
        }
        growing.addHour(Platform::Date(line.split(' ').value(1).toDouble()));
        std::printf("%d %d\n", conversations, plans);
        std::fflush(stdout);
        conversations = 0;
        plans = 0;
    });
    return QCoreApplication::exec();
}

// ---- The measured process ----

// The model's clock: the scheduler's time, set before each move; readable from the reader threads.
class SteppedClock final : public Clock {
public:
    explicit SteppedClock(Platform::Date start) : m_seconds(start.secondsSince1970()) {}
    Platform::Date now() const override { return Platform::Date(m_seconds.load()); }
    void set(Platform::Date date) { m_seconds = date.secondsSince1970(); }

private:
    std::atomic<double> m_seconds;
};

// Keeps nothing: a recording sink would grow with every run's events.
class DroppingSink final : public AnalyticsSink {
public:
    void track(const AnalyticsEvent&) override {}
    void identify(const QString&) override {}
};

struct Resident {
    double rssMB = 0;
    double anonMB = 0;
    // What the allocator has handed out and not had back: grows with a leak even while the resident
    // set is still held up by the first run's freed memory.
    double heapInUseMB = 0;
};

Resident readResident(bool trim)
{
    if (trim)
        malloc_trim(0);
    Resident resident;
    resident.heapInUseMB = double(mallinfo2().uordblks) / (1024 * 1024);
    QFile status(QStringLiteral("/proc/self/status"));
    status.open(QIODevice::ReadOnly);
    for (const QByteArray& line : status.readAll().split('\n')) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        if (fields.size() < 2)
            continue;
        if (fields[0] == "VmRSS:")
            resident.rssMB = fields[1].toDouble() / 1024;
        else if (fields[0] == "RssAnon:")
            resident.anonMB = fields[1].toDouble() / 1024;
    }
    return resident;
}

struct MemoryRound {
    std::vector<Resident> afterRun; // one per run
    // What the backend saw in runs 1 to 23, one entry per run: conversations triaged, plans asked for.
    std::vector<int> conversations;
    std::vector<int> plans;
    std::size_t waitingActions = 0; // on the virtual scheduler at the end
    bool failed = false;
};

// Turns the event loop, delivering what falls due now on the virtual clock, until the model has made
// `runs` runs and is not running. False after two minutes of real time, for a run that never ends.
bool settleUntilRuns(AppModel& model, Platform::VirtualScheduler& scheduler, int runs)
{
    QElapsedTimer waited;
    waited.start();
    while (model.runCount() < runs || model.isRunning()) {
        if (waited.elapsed() > 120'000)
            return false;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
        scheduler.runDue();
    }
    return true;
}

MemoryRound liveRunsRound(bool trim)
{
    MemoryRound round;
    QTemporaryDir world;
    const QDir worldDir(world.path());
    qputenv("XDG_DATA_HOME", worldDir.filePath(QStringLiteral("data")).toUtf8());
    qputenv("XDG_CONFIG_HOME", worldDir.filePath(QStringLiteral("config")).toUtf8());
    const QString homeFolder = worldDir.filePath(QStringLiteral("home"));

    QProcess child;
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(QCoreApplication::applicationFilePath(), {QString::fromLatin1(childFlag), homeFolder});
    if (!child.waitForStarted() || !child.waitForReadyRead(120'000)) {
        round.failed = true;
        return round;
    }
    const int port = child.readLine().trimmed().toInt();
    // The child's answer to one more hour: conversations triaged and plans asked for since the last.
    auto addHour = [&child, &round](Platform::Date now) {
        child.write(QByteArray("hour ") + QByteArray::number(now.secondsSince1970(), 'f', 0) + '\n');
        if (!child.waitForReadyRead(120'000)) {
            round.failed = true;
            return;
        }
        const QList<QByteArray> seen = child.readLine().trimmed().split(' ');
        round.conversations.push_back(seen.value(0).toInt());
        round.plans.push_back(seen.value(1).toInt());
    };

    {
        auto scheduler = std::make_shared<Platform::VirtualScheduler>(at(7, 0));
        auto clock = std::make_shared<SteppedClock>(at(7, 0));
        QNetworkAccessManager session;
        LiveParts parts;
        parts.baseURL = QUrl(QStringLiteral("http://127.0.0.1:%1/").arg(port));
        parts.appVersion = QStringLiteral("1.0.0");
        parts.tokens = std::make_shared<MemoryTokenStore>(QStringLiteral("t"));
        parts.jobClient = std::make_shared<HTTPJobClient>(parts.baseURL, parts.tokens, parts.appVersion, &session);
        parts.container = [] { return HalvornStore::makeContainer(false); };
        parts.localStore = [worldDir] { return std::make_shared<LocalStore>(worldDir.filePath(QStringLiteral("local.sqlite"))); };
        parts.probe = std::make_shared<DemoProbe>();
        parts.defaults = Platform::UserDefaults::inMemory();
        parts.defaults.set(QStringLiteral("onboardingFinished"), true);
        parts.calendar = std::make_shared<FakeCalendar>(QList<CalendarInfo>{}, QList<FakeEvent>{});
        parts.messages = MessagesReader::forHome(homeFolder);
        parts.mail = MailReader::forHome(homeFolder);
        parts.registerLoginItem = [] {};
        parts.scheduler = scheduler;

        AppModel::Options options;
        options.clock = clock;
        options.startDate = at(7, 0);
        options.scheduler = scheduler;
        AppModel model(parts, std::make_shared<DroppingSink>(), options);

        for (int run = 1; run <= hourlyRuns && !round.failed; ++run) {
            if (run > 1) {
                const Platform::Date next = scheduler->now().addingSeconds(3600);
                addHour(next);
                clock->set(next);
                scheduler->advance(3600);
            }
            if (!settleUntilRuns(model, *scheduler, run) || !model.engine() || model.engine()->lastFailure()) {
                round.failed = true;
                break;
            }
            round.afterRun.push_back(readResident(trim));
        }
        round.waitingActions = scheduler->scheduledCount();
        model.stopEngine();
    }
    child.closeWriteChannel();
    if (!child.waitForFinished(30'000))
        child.kill();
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

void BM_LiveRunsMemory(benchmark::State& state)
{
    const bool trim = state.range(0) != 0;
    std::vector<double> first, last, ratios, growth, anonFirst, anonLast, anonRatios, heapGrowth;
    for (auto _ : state) {
        for (int r = 0; r < memoryRounds; ++r) {
            const MemoryRound round = liveRunsRound(trim);
            if (round.failed || round.afterRun.size() != size_t(hourlyRuns)) {
                state.SkipWithError("a run failed or did not end");
                return;
            }
            const Resident& one = round.afterRun.front();
            const Resident& end = round.afterRun.back();
            first.push_back(one.rssMB);
            last.push_back(end.rssMB);
            ratios.push_back(end.rssMB / one.rssMB);
            growth.push_back((end.rssMB - one.rssMB) * 1024 / (hourlyRuns - 1));
            anonFirst.push_back(one.anonMB);
            anonLast.push_back(end.anonMB);
            anonRatios.push_back(end.anonMB / one.anonMB);
            heapGrowth.push_back((end.heapInUseMB - one.heapInUseMB) * 1024 / (hourlyRuns - 1));
            QString series, heap, seen;
            for (size_t i = 0; i < round.afterRun.size(); ++i) {
                series += QStringLiteral(" %1").arg(round.afterRun[i].rssMB, 0, 'f', 1);
                heap += QStringLiteral(" %1").arg(round.afterRun[i].heapInUseMB, 0, 'f', 2);
            }
            for (size_t i = 0; i < round.conversations.size(); ++i)
                seen += QStringLiteral(" %1/%2").arg(round.conversations[i]).arg(round.plans[i]);
            std::fprintf(stderr,
                         "%s round %d: VmRSS run 1 %.1f MB, run %d %.1f MB (x%.3f, %+.0f kB/run); RssAnon %.1f -> %.1f MB; heap in use %.2f -> %.2f MB; "
                         "waiting actions at the end: %zu\n"
                         "  VmRSS after each run (MB):%s\n  heap in use after each run (MB):%s\n  conversations triaged/plans asked for, runs 1 to %d:%s\n",
                         trim ? "trimmed" : "as read", r + 1, one.rssMB, hourlyRuns, end.rssMB, end.rssMB / one.rssMB,
                         growth.back(), one.anonMB, end.anonMB, one.heapInUseMB, end.heapInUseMB, round.waitingActions, qPrintable(series), qPrintable(heap), hourlyRuns - 1,
                         qPrintable(seen));
        }
    }
    state.counters["rss_run1_min_MB"] = minimumOf(first);
    state.counters["rss_run1_median_MB"] = medianOf(first);
    state.counters["rss_run24_min_MB"] = minimumOf(last);
    state.counters["rss_run24_median_MB"] = medianOf(last);
    state.counters["ratio_min"] = minimumOf(ratios);
    state.counters["ratio_median"] = medianOf(ratios);
    state.counters["growth_median_kB_per_run"] = medianOf(growth);
    state.counters["anon_run1_median_MB"] = medianOf(anonFirst);
    state.counters["anon_run24_median_MB"] = medianOf(anonLast);
    state.counters["anon_ratio_median"] = medianOf(anonRatios);
    state.counters["heap_growth_median_kB_per_run"] = medianOf(heapGrowth);
    double load[3] = {};
    if (getloadavg(load, 3) == 3) {
        state.counters["load_1min"] = load[0];
        state.counters["load_5min"] = load[1];
    }
    if (medianOf(ratios) > 1.10)
        state.SkipWithError("the resident set after 24 hourly runs is more than 10 % above that after the first");
}
BENCHMARK(BM_LiveRunsMemory)->ArgName("trim")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace

int main(int argc, char** argv)
{
    qputenv("TZ", "Europe/Berlin");
    if (argc == 3 && qstrcmp(argv[1], childFlag) == 0) {
        QCoreApplication application(argc, argv);
        return runChild(QString::fromLocal8Bit(argv[2]));
    }
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
