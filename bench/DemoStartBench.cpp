// The demo's start, from launching the program to its main window's first snapshot on disk, against a
// bare Qt program that shows one 1000x720 window and saves it the same way (grab, PNG, atomic file).
// Both run as fresh processes, offscreen, in a private home; the demo may take at most four times as
// long. Also reported: each program's peak resident memory, and a breakdown of the demo's start
// measured in this process (the demo model with its sample world, then the window shown and saved).

#include <HalvornMacUI/model/AppModel.h>
#include <HalvornUI/now/NowView.h>
#include <HalvornUI/components/UIEnvironment.h>
#include <PlatformDesktop/Windows.h>
#include <PlatformStore/Container.h>
#include <PlatformView/Environment.h>
#include <PlatformView/Symbols.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QPixmap>
#include <QProcess>
#include <QSaveFile>
#include <QTemporaryDir>
#include <QTimer>
#include <QVBoxLayout>
#include <benchmark/benchmark.h>

#include <csignal>
#include <cstdio>
#include <cstring>

namespace {

const char* const bareFlag = "--bare-window";

// Shown, let the layout settle for a few turns, then grabbed and saved: what the demo does.
void settleAndSave(QWidget* window, const QString& path, int turns, std::function<void()> done)
{
    QTimer::singleShot(0, window, [=] {
        if (turns > 1) {
            settleAndSave(window, path, turns - 1, done);
            return;
        }
        QSaveFile file(path);
        file.open(QIODevice::WriteOnly);
        window->grab().toImage().save(&file, "PNG");
        file.commit();
        std::fprintf(stderr, "saved %s\n", qPrintable(path));
        done();
    });
}

int runBareWindow(int argc, char** argv, const QString& folder)
{
    QApplication app(argc, argv);
    QWidget window;
    window.resize(1000, 720);
    window.show();
    settleAndSave(&window, QDir(folder).filePath(QStringLiteral("main.png")), 3, [] {});
    return app.exec();
}

double peakMemoryMB(qint64 pid)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').first().toDouble() / 1024.0;
    return 0;
}

struct ChildRun {
    double seconds = 0;
    double peakMB = 0;
};

// Starts the program in a private world and waits for its "saved ...main.png" line.
ChildRun timeToSnapshot(const QString& program, const QStringList& arguments)
{
    QTemporaryDir world;
    QProcessEnvironment environment;
    environment.insert(QStringLiteral("PATH"), qEnvironmentVariable("PATH"));
    for (const char* name : {"HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "TMPDIR", "XDG_RUNTIME_DIR"}) {
        const QString folder = world.filePath(QString::fromLatin1(name));
        QDir().mkpath(folder);
        QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        environment.insert(QString::fromLatin1(name), folder);
    }
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    environment.insert(QStringLiteral("LANG"), QStringLiteral("C.UTF-8"));
    const QString snapshots = world.filePath(QStringLiteral("snapshots"));
    QDir().mkpath(snapshots);
    QStringList args = arguments;
    args.replaceInStrings(QStringLiteral("@SNAPSHOTS@"), snapshots);

    QProcess process;
    process.setProcessEnvironment(environment);
    process.setReadChannel(QProcess::StandardError);
    QElapsedTimer timer;
    timer.start();
    process.start(program, args);
    QByteArray errors;
    while (!errors.contains("main.png") && process.waitForReadyRead(60'000))
        errors += process.readAllStandardError();
    ChildRun run{timer.nsecsElapsed() / 1e9, peakMemoryMB(process.processId())};
    ::kill(static_cast<pid_t>(process.processId()), SIGTERM);
    process.waitForFinished(30'000);
    if (!errors.contains("main.png"))
        run.seconds = -1;
    return run;
}

void DemoStartAgainstBareWindow(benchmark::State& state)
{
    const QString self = QCoreApplication::applicationFilePath();
    ChildRun bare;
    ChildRun demo;
    for (auto _ : state) {
        bare = timeToSnapshot(self, {QString::fromLatin1(bareFlag), QStringLiteral("@SNAPSHOTS@")});
        demo = timeToSnapshot(QStringLiteral(HALVORN_APP_EXECUTABLE),
                              {QStringLiteral("-HalvornDemo"), QStringLiteral("YES"), QStringLiteral("-HalvornDemoSnapshotDir"),
                               QStringLiteral("@SNAPSHOTS@")});
    }
    state.counters["bare_s"] = bare.seconds;
    state.counters["demo_s"] = demo.seconds;
    state.counters["bare_MB"] = bare.peakMB;
    state.counters["demo_MB"] = demo.peakMB;
    std::fprintf(stderr, "start to first snapshot: demo %.3f s (%.1f MB peak), bare Qt window %.3f s (%.1f MB peak), ratio %.2f\n",
                 demo.seconds, demo.peakMB, bare.seconds, bare.peakMB, demo.seconds / bare.seconds);
    if (bare.seconds <= 0 || demo.seconds <= 0)
        state.SkipWithError("a program never saved its window");
    else if (demo.seconds > 4 * bare.seconds)
        state.SkipWithError("the demo takes more than four times as long as a bare window");
}

// Where the demo's own time goes, in this process: the model with its sample world, then the window.
void DemoStartBreakdown(benchmark::State& state)
{
    QTemporaryDir world;
    qputenv("XDG_CONFIG_HOME", world.filePath(QStringLiteral("config")).toUtf8());
    double model = 0;
    double window = 0;
    int rounds = 0;
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        Halvorn::AppModel::Options options;
        options.demoTemporaryFolder = world.path();
        auto appModel = std::make_unique<Halvorn::AppModel>(Halvorn::DemoEnvironmentChoice{}, nullptr, options);
        model += timer.nsecsElapsed() / 1e9;
        timer.restart();
        auto host = std::make_unique<QWidget>();
        host->resize(1000, 720);
        Platform::View::Environment::set(host.get(), Halvorn::UI::modelContext,
                                         QPointer<Platform::Store::Context>(&appModel->container()->mainContext()));
        (new QVBoxLayout(host.get()))->addWidget(new Halvorn::UI::NowView);
        host->show();
        bool saved = false;
        settleAndSave(host.get(), world.filePath(QStringLiteral("main.png")), 3, [&saved] { saved = true; });
        while (!saved)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        window += timer.nsecsElapsed() / 1e9;
        host.reset();
        appModel.reset();
        ++rounds;
    }
    state.counters["model_ms"] = model / rounds * 1000;
    state.counters["window_ms"] = window / rounds * 1000;
    std::fprintf(stderr, "demo start in process: model and sample world %.1f ms, window shown and saved %.1f ms\n",
                 model / rounds * 1000, window / rounds * 1000);
}

} // namespace

BENCHMARK(DemoStartAgainstBareWindow)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(DemoStartBreakdown)->Unit(benchmark::kMillisecond)->Iterations(3);

int main(int argc, char** argv)
{
    if (argc == 3 && std::strcmp(argv[1], bareFlag) == 0) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        return runBareWindow(argc, argv, QString::fromLocal8Bit(argv[2]));
    }
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    Platform::View::Symbols::installIconTheme();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
