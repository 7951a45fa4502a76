// The updater's heavy steps on a 200 MB bundle of 2,000 files, each beside the tool it must keep up
// with in the same run: verifying the signed bundle against `sha256sum` over the same files (the
// verifier must not be slower), extracting its zip against `unzip -q` (at most 1.5x), and downloading
// the zip from `python3 -m http.server` (RSS may grow by at most 32 MB).

#include <HalvornUpdater/PackageVerifier.h>
#include <HalvornUpdater/URLSessionDownloader.h>
#include <HalvornUpdater/UpdateController.h>
#include <PlatformArchive/FileTree.h>
#include <PlatformArchive/ZipExtraction.h>
#include <PlatformCodeSign/CodeSign.h>
#include <TestSupport/Coro.h>
#include <TestSupport/HttpServer.h>
#include <TestSupport/Oracle.h>
#include <TestSupport/SigningKey.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>
#include <benchmark/benchmark.h>

#include <random>

namespace {

// 2,000 files of 102,400 bytes come to 204,800,000 bytes, the 200 MB of the comparison.
constexpr int fileCount = 2000;
constexpr int fileBytes = 100 * 1024;

struct World {
    QTemporaryDir dir;
    // The paths are built from dir, so dir has to stay declared first: members are initialised in
    // declaration order.
    QString bundle = dir.filePath(QStringLiteral("Halvorn.app"));
    QString zip = dir.filePath(QStringLiteral("Halvorn.zip"));
    QString fileList = dir.filePath(QStringLiteral("files.txt"));
    TestSupport::SigningKey key;

    World()
    {
        // A fixed seed gives the same bytes in every run, so that hashing and compression work on
        // equal input each time.
        std::mt19937 random(7);
        QByteArray list;
        for (int i = 0; i < fileCount; ++i) {
            // Integer division puts 100 files in each of 20 folders; file 250 becomes
            // Resources/2/file250.bin.
            const QString folder = bundle + QStringLiteral("/Contents/Resources/%1").arg(i / 100);
            QDir().mkpath(folder);
            QByteArray bytes(fileBytes, Qt::Uninitialized);
            // Sixteen possible values carry four bits per byte, so the zip can shrink the data to
            // roughly half.
            for (char& c : bytes)
                c = static_cast<char>(random() % 16); // some redundancy, as real resources have
            const QString path = folder + QStringLiteral("/file%1.bin").arg(i);
            QFile file(path);
            file.open(QIODevice::WriteOnly);
            file.write(bytes);
            // One path per line, to be read by xargs, which splits at blanks and interprets
            // quotes; the paths must contain neither. Info.plist is not listed, so sha256sum reads
            // the 2,000 resource files alone.
            list += path.toUtf8() + '\n';
        }
        // The identifier is the one passed to sign and verify, and the version is the one the
        // packages below announce, newer than the running 1.0.0. Change them together.
        QFile info(bundle + QStringLiteral("/Contents/Info.plist"));
        info.open(QIODevice::WriteOnly);
        info.write("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
                   "<key>CFBundleIdentifier</key><string>com.halvorn.mac</string>"
                   "<key>CFBundleShortVersionString</key><string>1.0.1</string></dict></plist>\n");
        // Closing flushes the buffered bytes to disk, which has to happen before the signing below
        // reads the bundle.
        info.close();
        QFile listing(fileList);
        listing.open(QIODevice::WriteOnly);
        listing.write(list);
        listing.close();
        key = TestSupport::SigningKey::generate(dir.path(), QStringLiteral("bench"));
        Platform::CodeSign::sign(bundle, key.pem, QStringLiteral("com.halvorn.mac"));
        // The zip is made last, from the bundle as signed; made earlier, it would lack the
        // signature that the package benchmarks check after downloading.
        TestSupport::run(QStringLiteral("/usr/bin/python3"),
                         {QStringLiteral(HALVORN_BENCH_DIR "/../Platform/Archive/tests/data/zips.py"),
                          QStringLiteral("tree"), bundle, zip});
    }
};

World& world()
{
    // Built on the first call and then shared, since the library may call a benchmark function
    // several times while it looks for an iteration count. Each benchmark fetches it before its
    // loop, so the building is not timed. They leave the bundle and zip unchanged and write to
    // paths of their own.
    static World instance;
    return instance;
}

qint64 rssKiB(const char* field)
{
    QFile status(QStringLiteral("/proc/self/status"));
    status.open(QIODevice::ReadOnly);
    // For the field "VmRSS:" a line such as "VmRSS:   81920 kB" is cut to "81920 kB" and then to
    // 81920. The field is given with its colon. A field that is not found yields 0.
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith(field))
            return line.mid(qstrlen(field)).trimmed().split(' ').first().toLongLong();
    return 0;
}

void VerifySignedBundle(benchmark::State& state)
{
    World& w = world();
    for (auto _ : state)
        benchmark::DoNotOptimize(Platform::CodeSign::verify(w.bundle, w.key.publicRaw, QStringLiteral("com.halvorn.mac")));
}
BENCHMARK(VerifySignedBundle)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);

void Sha256sumSameFiles(benchmark::State& state)
{
    World& w = world();
    // The argument after the script becomes $0 in sh -c, so the list's path reaches the shell
    // without being pasted into the command. The time includes starting the shell, xargs and
    // sha256sum.
    for (auto _ : state)
        TestSupport::run(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), QStringLiteral("xargs sha256sum < \"$0\" > /dev/null"),
                                                     w.fileList});
}
BENCHMARK(Sha256sumSameFiles)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);

void ExtractZip(benchmark::State& state)
{
    World& w = world();
    const QString out = w.dir.filePath(QStringLiteral("extracted"));
    for (auto _ : state) {
        benchmark::DoNotOptimize(Platform::Archive::extractZip(w.zip, out));
        // Removing the tree is left out of the time, and it gives every iteration a target that
        // does not exist yet.
        state.PauseTiming();
        Platform::FileTree::removeTree(out);
        state.ResumeTiming();
    }
}
BENCHMARK(ExtractZip)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);

void UnzipQuiet(benchmark::State& state)
{
    World& w = world();
    const QString out = w.dir.filePath(QStringLiteral("unzipped"));
    for (auto _ : state) {
        TestSupport::run(QStringLiteral("unzip"), {QStringLiteral("-q"), w.zip, QStringLiteral("-d"), out});
        state.PauseTiming();
        // The tree has to go before the next round: unzip asks before overwriting files that are
        // already there.
        Platform::FileTree::removeTree(out);
        state.ResumeTiming();
    }
}
BENCHMARK(UnzipQuiet)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);

// python's own file server over the world's folder, for as long as it lives.
struct PythonServer {
    quint16 port = TestSupport::HttpServer::closedPort();
    QProcess process;

    explicit PythonServer(const QString& folder)
    {
        process.setWorkingDirectory(folder);
        process.start(QStringLiteral("/usr/bin/python3"), {QStringLiteral("-m"), QStringLiteral("http.server"),
                                                           QString::number(port), QStringLiteral("--bind"),
                                                           QStringLiteral("127.0.0.1")});
        process.waitForStarted();
        // Waits up to five seconds for the server's first output and then carries on, whether or
        // not any came.
        process.waitForReadyRead(5000);
    }
    ~PythonServer()
    {
        // The server has no end of its own, so it is killed, and then waited for so that the
        // process is gone before its QProcess is destroyed.
        process.kill();
        process.waitForFinished();
    }
};

void DownloadFromPythonServer(benchmark::State& state)
{
    World& w = world();
    PythonServer server(w.dir.path());
    const quint16 port = server.port;
    const QUrl url(QStringLiteral("http://127.0.0.1:%1/Halvorn.zip").arg(port));
    const QString destination = w.dir.filePath(QStringLiteral("download.zip"));
    qint64 growth = 0;
    for (auto _ : state) {
        // Growth is measured from the current resident size at the start of each iteration. The
        // process's own high-water mark would still hold peaks left by earlier benchmarks.
        const qint64 before = rssKiB("VmRSS:");
        Halvorn::URLSessionDownloader downloader;
        qint64 peak = before;
        QTimer sampler;
        // The timer fires while waitFor runs the event loop, so memory is sampled about every 5 ms
        // and a shorter spike can be missed. With 81,920 KiB before and a peak of 98,304 KiB, the
        // growth is 16,384 KiB, reported as 16 MiB.
        QObject::connect(&sampler, &QTimer::timeout, [&] { peak = std::max(peak, rssKiB("VmRSS:")); });
        sampler.start(5);
        benchmark::DoNotOptimize(TestSupport::waitFor(downloader.download(url, destination)));
        // Keeps the worst iteration rather than an average, because the limit applies to each
        // download.
        growth = std::max(growth, peak - before);
    }
    state.counters["rss_growth_MiB"] = static_cast<double>(growth) / 1024.0;
}
BENCHMARK(DownloadFromPythonServer)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// consider of the same package, against the downloader plus verification alone (at most 1.15x); a
// 10 ms main-thread timer must never run 50 ms late meanwhile.
void ConsiderPackage(benchmark::State& state)
{
    World& w = world();
    PythonServer server(w.dir.path());
    // sha256sum prints 64 hex digits followed by the file name, so the first 64 characters are the
    // digest.
    const QString sha = QString::fromLatin1(TestSupport::run(QStringLiteral("sha256sum"), {w.zip}).out.left(64));
    const QUrl url(QStringLiteral("http://127.0.0.1:%1/Halvorn.zip").arg(server.port));
    qint64 worstLateness = 0;
    qint64 growth = 0;
    for (auto _ : state) {
        state.PauseTiming();
        // A new home for each iteration keeps a package staged in one round from being found in
        // the next.
        QTemporaryDir home;
        Halvorn::UpdateParts parts;
        parts.bundleURL = home.filePath(QStringLiteral("Applications/Halvorn.app"));
        parts.runningVersion = QStringLiteral("1.0.0");
        parts.stagingRoot = home.filePath(QStringLiteral(".cache/com.halvorn.mac/Updates"));
        parts.downloader = std::make_shared<Halvorn::URLSessionDownloader>();
        parts.signature = std::make_shared<Halvorn::DeveloperIDSignature>(w.key.publicRaw);
        parts.block = [] { return std::optional<Halvorn::UpdateBlockReason>(); };
        parts.now = [] { return Platform::Date::wallNow(); };
        // Names the same scheme, host and port as the package's url; the port differs from run to
        // run, so it is taken from the server.
        parts.origin = Halvorn::UpdateOrigin{QStringLiteral("http"), QStringLiteral("127.0.0.1"), server.port};
        parts.home = home.path();
        Halvorn::UpdateController controller(parts);
        Halvorn::AppVersionInfo info;
        info.package = Halvorn::UpdatePackage{QStringLiteral("1.0.1"), url, sha};
        const qint64 before = rssKiB("VmRSS:");
        qint64 peak = before;
        QElapsedTimer since;
        since.start();
        QTimer ticker;
        QObject::connect(&ticker, &QTimer::timeout, [&] {
            // restart returns the milliseconds since the previous tick and begins the next
            // measurement. A tick that comes after 63 ms counts as 53 late, beyond the 50 allowed.
            // Ticks that come early give negative values, which the starting value of 0 hides.
            worstLateness = std::max(worstLateness, since.restart() - 10);
            peak = std::max(peak, rssKiB("VmRSS:"));
        });
        ticker.start(10);
        state.ResumeTiming();
        TestSupport::waitFor(controller.consider(info));
        state.PauseTiming();
        // The phase is checked with the clock stopped; a run that ended in any other phase would
        // report the time of an unfinished update.
        if (controller.phase().kind() != Halvorn::UpdatePhase::Kind::staged)
            state.SkipWithError("not staged");
        growth = std::max(growth, peak - before);
        state.ResumeTiming();
    }
    state.counters["worst_timer_lateness_ms"] = static_cast<double>(worstLateness);
    state.counters["rss_growth_MiB"] = static_cast<double>(growth) / 1024.0;
}
BENCHMARK(ConsiderPackage)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// The baseline for ConsiderPackage: the same zip, server and signature check, but called directly,
// without the controller.
void DownloadThenVerifyAlone(benchmark::State& state)
{
    World& w = world();
    PythonServer server(w.dir.path());
    const QString sha = QString::fromLatin1(TestSupport::run(QStringLiteral("sha256sum"), {w.zip}).out.left(64));
    const QUrl url(QStringLiteral("http://127.0.0.1:%1/Halvorn.zip").arg(server.port));
    const Halvorn::DeveloperIDSignature signature(w.key.publicRaw);
    for (auto _ : state) {
        state.PauseTiming();
        QTemporaryDir home;
        const QString folder = home.filePath(QStringLiteral(".cache/com.halvorn.mac/Updates/1.0.1"));
        // No controller prepares the staging folder here, so it is created by hand before the
        // clock resumes.
        QDir().mkpath(folder);
        state.ResumeTiming();
        Halvorn::URLSessionDownloader downloader;
        TestSupport::waitFor(downloader.download(url, folder + QStringLiteral("/update.zip")));
        const auto result = Halvorn::PackageVerifier::verify(folder + QStringLiteral("/update.zip"),
                                                             {QStringLiteral("1.0.1"), url, sha}, QStringLiteral("1.0.0"),
                                                             folder, signature);
        if (!std::holds_alternative<Halvorn::StagedUpdate>(result))
            state.SkipWithError("not verified");
    }
}
BENCHMARK(DownloadThenVerifyAlone)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

} // namespace

int main(int argc, char** argv)
{
    // The application object must exist before the benchmarks run, because their timers, processes
    // and downloads depend on Qt's event loop. Benchmarks run in the order they are registered
    // above, which keeps each one next to its counterpart.
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
