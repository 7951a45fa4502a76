// 10,000 tasks through a sync server and through the file stand-in, in the same run: the desktop's
// move (the first upload), the phone's first full fetch, an edit of every task sent by the desktop, and
// the phone's fetch of the edits. The server is pouchdb-server on disk, reached over loopback through
// a relay that counts every request on the wire. Each backend runs in a child process of its own, so
// that its client CPU time and peak memory are the client's alone; the child reports each step's
// wall time, CPU time and the moments it began and ended, by which the relay's requests are assigned
// to the steps. The server should take at most twice the file's time, at most 3 requests per batch of
// 100 records sent and 1 per page of 200 fetched, plus a constant.

#include "BenchSyncStore.h"

#include <HalvornModel/TaskItem.h>
#include <HalvornSync/CloudKitSync.h>
#include <HalvornSync/SyncCore.h>
#include <PlatformCloud/CloudDatabase.h>
#include <PlatformCloud/KeySource.h>
#include <PlatformCloud/Scheduler.h>
#include <TestSupport/CloudTesting.h>
#include <TestSupport/CouchServer.h>
#include <TestSupport/HttpRequestRelay.h>

#include <QCoreApplication>
#include <QCoro/QCoroTask>
#include <QProcess>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <iostream>
#include <map>
#include <string>
#include <string_view>

#include <sys/resource.h>

using namespace Halvorn;
using namespace Platform::Cloud;

namespace {

constexpr int taskCount = 10'000;
constexpr int sendBatch = 100;
constexpr int fetchPage = 200;
const char* const steps[] = {"move", "fetch", "edit", "editFetch"};

double cpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

long peakKiB()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

qint64 monotonicNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// One client: its store, state file, connection, core and transport.
struct Client {
    std::shared_ptr<Platform::Store::Container> container;
    std::shared_ptr<SyncCore> core;
    std::shared_ptr<CloudKitSync> transport;

    Client(std::shared_ptr<Platform::Store::Container> store, SyncRole role, const QString& statePath,
           const std::shared_ptr<CloudDatabase>& database, const std::shared_ptr<VirtualScheduler>& scheduler)
        : container(std::move(store))
        , core(std::make_shared<SyncCore>(container, role, statePath, [scheduler] { return scheduler->now(); }))
        , transport(CloudKitSync::make(database, scheduler, statePath, core))
    {
        core->setTransport(transport);
    }

    std::vector<std::shared_ptr<TaskItem>> tasks() { return container->mainContext().fetch<TaskItem>(); }
};

// The child's work: every step once, each reported on a line of its own
// ("step <name> <wall s> <cpu s> <peak KiB> <begin ns> <end ns>"); a failure is reported as "failed <why>".
int runPipeline(const CloudLocation& location, const QString& password)
{
    QTemporaryDir dir;
    auto scheduler = std::make_shared<VirtualScheduler>();
    CloudDatabaseOptions options;
    options.keySource = std::make_shared<MemoryKeySource>();
    options.clock = [scheduler] { return scheduler->now(); };
    options.serverPassword = [password](const CloudLocation&) { return std::optional<QString>(password); };

    const auto step = [](const char* name, auto&& work) {
        const double cpu = cpuSeconds();
        const qint64 begin = monotonicNs();
        work();
        const qint64 end = monotonicNs();
        std::printf("step %s %.6f %.6f %ld %lld %lld\n", name, double(end - begin) / 1e9, cpuSeconds() - cpu, peakKiB(),
                    static_cast<long long>(begin), static_cast<long long>(end));
        std::fflush(stdout);
    };
    const auto fail = [](const QString& why) {
        std::printf("failed %s\n", qPrintable(why));
        return 1;
    };

    Client desktop(BenchSyncStore::storeOfTasks(taskCount), SyncRole::mac, dir.filePath(QStringLiteral("desktop.sync")),
                   TestSupport::openCloud(location, options), scheduler);
    step("move", [&] { QCoro::waitFor(desktop.core->startMove(desktop.transport)); });
    if (!desktop.core->state().moved || desktop.core->state().systemFields.size() != std::size_t(taskCount) + 1)
        return fail(QStringLiteral("the move did not confirm every record"));

    Client phone(HalvornStore::makeContainer(true), SyncRole::phone, dir.filePath(QStringLiteral("phone.sync")),
                 TestSupport::openCloud(location, options), scheduler);
    step("fetch", [&] { QCoro::waitFor(phone.transport->fetchNow()); });
    if (phone.tasks().size() != std::size_t(taskCount))
        return fail(QStringLiteral("the phone has %1 tasks after its first fetch").arg(phone.tasks().size()));

    for (const auto& task : desktop.tasks())
        task->setNotes(QStringLiteral("edited ") + task->title());
    desktop.container->mainContext().save();
    step("edit", [&] {
        desktop.core->collectLocalChanges();
        QCoro::waitFor(desktop.transport->sendNow());
    });
    if (desktop.core->hasUnsent())
        return fail(QStringLiteral("the desktop kept edits unsent"));

    step("editFetch", [&] { QCoro::waitFor(phone.transport->fetchNow()); });
    for (const auto& task : phone.tasks())
        if (task->notes() != QStringLiteral("edited ") + task->title())
            return fail(QStringLiteral("the phone lacks the edit of %1").arg(task->title()));
    return 0;
}

struct StepFigures {
    double wall = 0;
    double cpu = 0;
    long peakKiB = 0;
    qint64 begin = 0;
    qint64 end = 0;
};

// Runs the pipeline in a child of this program; its figures by step, or the reason it failed.
std::map<std::string, StepFigures> runChild(const QStringList& arguments, std::string& failure)
{
    QProcess child;
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(QCoreApplication::applicationFilePath(), QStringList{QStringLiteral("--pipeline")} + arguments);
    child.waitForFinished(-1);
    std::map<std::string, StepFigures> figures;
    for (const QByteArray& line : child.readAllStandardOutput().split('\n')) {
        if (line.startsWith("failed "))
            failure = line.mid(7).toStdString();
        const QList<QByteArray> parts = line.split(' ');
        if (parts.size() != 7 || parts[0] != "step")
            continue;
        figures[parts[1].toStdString()] = StepFigures{parts[2].toDouble(), parts[3].toDouble(), parts[4].toLong(),
                                                      parts[5].toLongLong(), parts[6].toLongLong()};
    }
    if (failure.empty() && (child.exitStatus() != QProcess::NormalExit || child.exitCode() != 0))
        failure = "the pipeline's child failed";
    if (failure.empty() && figures.size() != std::size(steps))
        failure = "the pipeline's child reported " + std::to_string(figures.size()) + " steps";
    return figures;
}

// What a request is, for the request log: the CouchDB call it makes.
std::string requestKind(const TestSupport::HttpRequestRelay::Request& request)
{
    const std::string target = request.target.toStdString();
    const std::string method = request.method.toStdString();
    for (const char* call : {"_bulk_docs", "_all_docs", "_changes", "_session"})
        if (target.find(call) != std::string::npos)
            return method + " " + call + (target.find("feed=longpoll") != std::string::npos ? " (long poll)" : "");
    // "/<database>" is the database's information; anything below it a document.
    const std::size_t slash = target.find('/', 1);
    if (slash == std::string::npos)
        return method + " database";
    return method + " document " + target.substr(slash + 1, target.find(':', slash) - slash);
}

bool isLongPoll(const TestSupport::HttpRequestRelay::Request& request)
{
    return request.target.contains("feed=longpoll");
}

double fileTotalSeconds = 0;

void report(benchmark::State& state, const std::map<std::string, StepFigures>& figures)
{
    double wall = 0;
    double cpu = 0;
    long peak = 0;
    for (const char* name : steps) {
        const StepFigures& figure = figures.at(name);
        state.counters[std::string(name) + "_s"] = figure.wall;
        state.counters[std::string(name) + "_cpu_s"] = figure.cpu;
        wall += figure.wall;
        cpu += figure.cpu;
        peak = std::max(peak, figure.peakKiB);
    }
    state.SetIterationTime(wall);
    state.counters["clientCpu_s"] = cpu;
    state.counters["peakKiB"] = double(peak);
}

void ThroughTheFileStandIn(benchmark::State& state)
{
    for (auto _ : state) {
        QTemporaryDir dir;
        std::string failure;
        const auto figures = runChild({QStringLiteral("file"), dir.filePath(QStringLiteral("cloud.sqlite"))}, failure);
        if (!failure.empty()) {
            state.SkipWithError(failure.c_str());
            break;
        }
        report(state, figures);
        double total = 0;
        for (const char* name : steps)
            total += figures.at(name).wall;
        fileTotalSeconds = total;
    }
}
BENCHMARK(ThroughTheFileStandIn)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

void ThroughTheServer(benchmark::State& state)
{
    for (auto _ : state) {
        QTemporaryDir folder;
        TestSupport::CouchServer server(folder.filePath(QStringLiteral("data")));
        const TestSupport::CouchAccount account = server.freshAccount();
        TestSupport::HttpRequestRelay relay(server.port());
        std::string failure;
        const auto figures = runChild({QStringLiteral("server"), relay.url().toString(), account.user, account.password,
                                       account.database},
                                      failure);
        if (!failure.empty()) {
            state.SkipWithError(failure.c_str());
            break;
        }
        report(state, figures);

        // The requests of each step, by kind, and what they come to per batch sent or page fetched.
        const auto requests = relay.requests();
        std::size_t longPolls = 0;
        for (const auto& request : requests)
            longPolls += isLongPoll(request) ? 1 : 0;
        double total = 0;
        for (const char* name : steps) {
            const StepFigures& figure = figures.at(name);
            total += figure.wall;
            std::map<std::string, int> kinds;
            int count = 0;
            for (const auto& request : requests) {
                const qint64 at = std::chrono::duration_cast<std::chrono::nanoseconds>(request.at.time_since_epoch()).count();
                if (at < figure.begin || at > figure.end)
                    continue;
                ++kinds[requestKind(request)];
                // The push's long polls run beside the calls, on connections of their own: listed, not
                // counted against the batches and pages.
                count += isLongPoll(request) ? 0 : 1;
            }
            const bool sending = std::string_view(name) == "move" || std::string_view(name) == "edit";
            const double units = std::ceil(double(taskCount + (sending ? 1 : 0)) / (sending ? sendBatch : fetchPage));
            state.counters[std::string(name) + "_requests"] = count;
            state.counters[std::string(name) + (sending ? "_perBatch100" : "_perPage200")] = count / units;
            std::cerr << name << ": " << count << " requests";
            for (const auto& [kind, n] : kinds)
                std::cerr << ", " << n << " " << kind;
            std::cerr << "\n";
        }
        std::cerr << "long polls in the whole run: " << longPolls << ", requests in all: " << requests.size() << "\n";
        if (fileTotalSeconds > 0)
            state.counters["xFile"] = total / fileTotalSeconds;
    }
}
BENCHMARK(ThroughTheServer)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList arguments = app.arguments();
    if (arguments.size() >= 3 && arguments[1] == QLatin1String("--pipeline")) {
        if (arguments[2] == QLatin1String("file") && arguments.size() == 4)
            return runPipeline(CloudLocation::file(arguments[3]), QString());
        if (arguments[2] == QLatin1String("server") && arguments.size() == 7)
            return runPipeline(CloudLocation::server(QUrl(arguments[3]), arguments[4], arguments[6]), arguments[5]);
        return 2;
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
