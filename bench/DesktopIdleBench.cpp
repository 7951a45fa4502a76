// The desktop layer at rest: an application with the status item (or its fallback window) and the
// single-instance server up must wake no more often than a bare QApplication, and a second launch
// must hand over within twice the time of the same program starting and exiting.
//
// The program runs itself as the applications it measures (--bare, --layer, --second, --exit).
// HALVORN_BENCH_IDLE_SECONDS sets the idle period (60 by default).
#include <PlatformDesktop/LifeCycle.h>
#include <PlatformDesktop/SingleInstance.h>
#include <PlatformDesktop/StatusItem.h>

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <QWidget>

#include <cstdio>
#include <cstring>
#include <csignal>

namespace {

// Both strings are filled in by main before the benchmarks run. In a process started with one of
// the modes they stay empty, as runAs doesn't use them.
QString self;
QString runtimeFolder;

int runAs(const char* mode, int argc, char** argv)
{
    // Qt picks its platform plugin while QApplication is constructed, so this has to be set first.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    // Leaving only after QApplication exists makes its construction part of the StartAndExit
    // baseline.
    if (std::strcmp(mode, "--exit") == 0)
        return 0;
    if (std::strcmp(mode, "--bare") == 0) {
        // The zero timer fires once the event loop is running. Output to a pipe is buffered, so
        // without the flush startReady would not see the word while this process idles.
        QTimer::singleShot(0, [] { std::puts("ready"), std::fflush(stdout); });
        return application.exec();
    }
    // Both --layer and --second come through here. The second launch ends at the outcome check
    // because the --layer process is already primary; with no primary it would go on to run the
    // event loop itself.
    Platform::Desktop::SingleInstance instance(QStringLiteral("desktop-idle-bench"));
    if (instance.start() != Platform::Desktop::SingleInstance::Outcome::primary)
        return 0;
    Platform::Desktop::LifeCycle lifeCycle(application);
    QWidget panel;
    panel.resize(320, 240);
    Platform::Desktop::StatusItem item(QIcon(), QStringLiteral("Halvorn"), &panel);
    item.show();
    QTimer::singleShot(0, [] { std::puts("ready"), std::fflush(stdout); });
    return application.exec();
}

QProcessEnvironment benchEnvironment()
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // Every child gets the same folder, in place of the session's own runtime folder.
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtimeFolder);
    return environment;
}

// Threads of the process included: Qt's own helper threads count as wake-ups too.
qint64 voluntarySwitchesOfAllThreads(qint64 pid)
{
    qint64 total = 0;
    const QDir tasks(QStringLiteral("/proc/%1/task").arg(pid));
    for (const QString& task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile status(tasks.filePath(task) + QStringLiteral("/status"));
        status.open(QIODevice::ReadOnly);
        for (const QByteArray& line : status.readAll().split('\n')) {
            // The prefix is 24 characters long, so "voluntary_ctxt_switches: 150" adds 150.
            // Matching at the start of the line keeps the nonvoluntary count out.
            if (line.startsWith("voluntary_ctxt_switches:"))
                total += line.mid(24).trimmed().toLongLong();
        }
    }
    return total;
}

std::unique_ptr<QProcess> startReady(const char* mode)
{
    auto process = std::make_unique<QProcess>();
    process->setProcessEnvironment(benchEnvironment());
    process->start(self, {QString::fromLatin1(mode)});
    process->waitForStarted(10000);
    // Output is collected across reads because the word may arrive in pieces. The loop also ends
    // when ten seconds pass without output or the process exits.
    QByteArray seen;
    while (!seen.contains("ready") && process->waitForReadyRead(10000))
        seen += process->readAllStandardOutput();
    return process;
}

void stop(QProcess& process)
{
    ::kill(static_cast<pid_t>(process.processId()), SIGTERM);
    if (!process.waitForFinished(10000))
        process.kill();
}

void IdleWakeups(benchmark::State& state, const char* mode)
{
    // A value that is set but is not a number reads as 0.
    const int seconds = qEnvironmentVariableIsSet("HALVORN_BENCH_IDLE_SECONDS")
                            ? qEnvironmentVariableIntValue("HALVORN_BENCH_IDLE_SECONDS")
                            : 60;
    for (auto _ : state) {
        auto process = startReady(mode);
        const qint64 pid = process->processId();
        // Let start-up settle before counting.
        QThread::sleep(1);
        // The kernel's counts run from each thread's start, so only the difference belongs to the
        // idle period: 150 before and 162 after report 12.
        const qint64 before = voluntarySwitchesOfAllThreads(pid);
        QThread::sleep(static_cast<unsigned long>(seconds));
        const qint64 after = voluntarySwitchesOfAllThreads(pid);
        state.counters["wakeups"] = static_cast<double>(after - before);
        stop(*process);
    }
}
// Iteration counts are normally chosen from CPU time, and this benchmark mostly sleeps, so without
// the fixed count it would repeat the long idle period many times.
BENCHMARK_CAPTURE(IdleWakeups, bare, "--bare")->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(IdleWakeups, layer, "--layer")->Iterations(1)->Unit(benchmark::kSecond);

void StartAndExit(benchmark::State& state)
{
    for (auto _ : state) {
        QProcess process;
        process.setProcessEnvironment(benchEnvironment());
        process.start(self, {QStringLiteral("--exit")});
        process.waitForFinished(20000);
    }
}
BENCHMARK(StartAndExit)->Unit(benchmark::kMillisecond);

void SecondLaunchHandsOff(benchmark::State& state)
{
    // Started outside the timed loop and kept running until after it, so that each launch finds a
    // primary and only the launches are timed.
    auto first = startReady("--layer");
    for (auto _ : state) {
        QProcess process;
        process.setProcessEnvironment(benchEnvironment());
        process.start(self, {QStringLiteral("--second")});
        process.waitForFinished(20000);
    }
    stop(*first);
}
BENCHMARK(SecondLaunchHandsOff)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    // Checked before any application object exists, since runAs creates its own and Qt allows one
    // per process. Benchmark options match none of the modes and go on below.
    if (argc == 2 && argv[1][0] == '-' && argv[1][1] == '-' &&
        (!std::strcmp(argv[1], "--bare") || !std::strcmp(argv[1], "--layer") || !std::strcmp(argv[1], "--second") ||
         !std::strcmp(argv[1], "--exit")))
        return runAs(argv[1], argc, argv);
    QCoreApplication application(argc, argv);
    self = QCoreApplication::applicationFilePath();
    // Lives until main returns, so the folder outlasts all children that use it.
    QTemporaryDir runtime;
    runtimeFolder = runtime.path();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
