// The real application at rest after its first run: a copy of the built bundle whose base URL points
// at a backend on 127.0.0.1 served by this program, started live in a private home with setup done,
// a device token in the keyring and a day's few messages and mails. From 60 s after the first run's
// "runFinished" line on (when the run's sync send is over and the thread pool's idle threads have
// ended), the voluntary context switches of all its threads over 60 s are counted
// (/proc/<pid>/task/*/status, read every 100 ms as threads come and go), against a bare QApplication
// with a tray icon in the same world. The bar: the application wakes at most 5 times more than the
// bare program.
//
// Run it inside the test session (scripts/with-test-session.sh): the application reads its device
// token from the Secret Service. Run that inside scripts/with-display.sh to count with every window
// closed: offscreen there is no tray, so the application's panel stands open as a window of its own
// and redraws at every minute. HALVORN_BENCH_IDLE_SECONDS sets the idle period (60 by default),
// HALVORN_BENCH_IDLE_SETTLE_SECONDS the wait after the first run (60 by default; the bare program's
// count starts one second after it is ready).
// Three rounds, each the bare program and then the application; minimum and median are reported.
// HALVORN_BENCH_IDLE_THREADS set: every thread that woke is named with its count.

#include "BenchEngineDay.h"

#include <HalvornJobs/KeychainTokenStore.h>
#include <HalvornModel/AppFolders.h>
#include <PlatformDefaults/UserDefaults.h>

#include <QApplication>
#include <QEventLoop>
#include <QFile>
#include <QHash>
#include <QIcon>
#include <QPixmap>
#include <QProcess>
#include <QProcessEnvironment>
#include <QSystemTrayIcon>
#include <QTimer>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

using namespace Halvorn;
using namespace BenchEngineDay;

namespace {

const char* const bareTrayFlag = "--bare-tray";
constexpr int liveIdleRounds = 3;
constexpr int liveIdleWaitMs = 120'000;

int runBareTray(int argc, char** argv)
{
    QApplication application(argc, argv);
    QPixmap pixmap(22, 22);
    pixmap.fill(Qt::darkGray);
    QSystemTrayIcon tray{QIcon(pixmap)};
    tray.show();
    QTimer::singleShot(0, [] { std::fputs("ready\n", stderr), std::fflush(stderr); });
    return application.exec();
}

// Waits in the event loop, so that this program's backend answers meanwhile.
void liveIdleWait(int milliseconds)
{
    QEventLoop loop;
    QTimer::singleShot(milliseconds, &loop, &QEventLoop::quit);
    loop.exec();
}

// Each thread's voluntary switches so far, by thread id.
QHash<QString, qint64> liveIdleSwitchesByThread(qint64 pid)
{
    QHash<QString, qint64> counts;
    const QDir tasks(QStringLiteral("/proc/%1/task").arg(pid));
    for (const QString& task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile status(tasks.filePath(task) + QStringLiteral("/status"));
        if (!status.open(QIODevice::ReadOnly))
            continue;
        for (const QByteArray& line : status.readAll().split('\n')) {
            if (line.startsWith("voluntary_ctxt_switches:"))
                counts.insert(task, line.mid(24).trimmed().toLongLong());
        }
    }
    return counts;
}

// The switches of all threads over the period. Threads come and go meanwhile (a pool thread ends
// after 30 s without work, taking its count along), so the threads are read every 100 ms and each
// one counts from its first to its last reading; a thread started meanwhile counts from zero.
qint64 liveIdleSwitchesOver(qint64 pid, int milliseconds)
{
    const QHash<QString, qint64> first = liveIdleSwitchesByThread(pid);
    QHash<QString, qint64> last = first;
    QHash<QString, QByteArray> names;
    const auto name = [&](const QString& thread) {
        if (!names.contains(thread)) {
            QFile comm(QStringLiteral("/proc/%1/task/%2/comm").arg(pid).arg(thread));
            comm.open(QIODevice::ReadOnly);
            names.insert(thread, comm.readAll().trimmed());
        }
    };
    QEventLoop loop;
    QTimer reader;
    reader.setInterval(100);
    QObject::connect(&reader, &QTimer::timeout, [&] {
        const QHash<QString, qint64> now = liveIdleSwitchesByThread(pid);
        for (auto it = now.cbegin(); it != now.cend(); ++it) {
            last.insert(it.key(), it.value());
            name(it.key());
        }
    });
    reader.start();
    QTimer::singleShot(milliseconds, &loop, &QEventLoop::quit);
    loop.exec();
    const QHash<QString, qint64> now = liveIdleSwitchesByThread(pid);
    for (auto it = now.cbegin(); it != now.cend(); ++it)
        last.insert(it.key(), it.value());
    qint64 total = 0;
    for (auto it = last.cbegin(); it != last.cend(); ++it) {
        const qint64 switches = it.value() - first.value(it.key(), 0);
        total += switches;
        if (switches > 0 && qEnvironmentVariableIsSet("HALVORN_BENCH_IDLE_THREADS")) {
            std::fprintf(stderr, "  thread %s %s: %lld\n", qPrintable(it.key()), names.value(it.key()).constData(),
                         static_cast<long long>(switches));
        }
    }
    return total;
}

int runPython(const QString& script, const QStringList& arguments)
{
    QProcess python;
    python.start(QStringLiteral("/usr/bin/python3"), QStringList{QStringLiteral("-c"), script} + arguments);
    python.waitForFinished(60'000);
    if (python.exitCode() != 0)
        std::fprintf(stderr, "%s", python.readAllStandardError().constData());
    return python.exitCode();
}

// A private world: home with the day's messages and mails, folders, a bundle copy and setup done.
struct LiveIdleWorld {
    QTemporaryDir root;
    QString home, data, config, cache, tmp, runtime, executable;

    explicit LiveIdleWorld(const QUrl& backend)
    {
        const QString base = root.path();
        home = base + QStringLiteral("/home");
        data = base + QStringLiteral("/data");
        config = base + QStringLiteral("/config");
        cache = base + QStringLiteral("/cache");
        tmp = base + QStringLiteral("/tmp");
        runtime = base + QStringLiteral("/run");
        for (const QString& folder : {home, data, config, cache, tmp, runtime})
            QDir().mkpath(folder);
        QFile::setPermissions(runtime, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        writeHome();

        const QString bundle = base + QStringLiteral("/Halvorn.app");
        QProcess::execute(QStringLiteral("cp"), {QStringLiteral("-a"), QStringLiteral(HALVORN_APP_BUNDLE), bundle});
        runPython(QStringLiteral("import plistlib, sys\n"
                                 "path = sys.argv[1] + '/Contents/Info.plist'\n"
                                 "info = plistlib.load(open(path, 'rb'))\n"
                                 "info['HalvornAPIBaseURL'] = sys.argv[2]\n"
                                 "plistlib.dump(info, open(path, 'wb'))\n"),
                  {bundle, backend.toString()});
        executable = bundle + QStringLiteral("/Contents/MacOS/Halvorn");

        // Where the application's defaults lie under this world's config folder.
        const QByteArray outerConfig = qgetenv("XDG_CONFIG_HOME");
        qputenv("XDG_CONFIG_HOME", config.toUtf8());
        const QString defaultsFolder = Platform::UserDefaults::directory(appFolders());
        if (outerConfig.isEmpty())
            qunsetenv("XDG_CONFIG_HOME");
        else
            qputenv("XDG_CONFIG_HOME", outerConfig);
        QDir().mkpath(defaultsFolder);
        runPython(QStringLiteral("import plistlib, sys\n"
                                 "plistlib.dump({'onboardingFinished': True, 'onboardingPrivacyAcknowledged': True},"
                                 " open(sys.argv[1], 'wb'))\n"),
                  {defaultsFolder + QStringLiteral("/") + QString::fromLatin1(Platform::UserDefaults::standardSuiteName)
                   + QStringLiteral(".plist")});
    }

    // A few messages and mails of the last hours, so that the first run reads, triages and plans.
    void writeHome()
    {
        const Date now = Date::wallNow();
        QDir(home).mkpath(QStringLiteral("Library/Messages"));
        ChatDBBuilder chats;
        for (int c = 0; c < 8; ++c) {
            const QString handle = QStringLiteral("+49151%1").arg(c, 7, 10, QLatin1Char('0'));
            const qint64 chat = chats.addChat(QStringLiteral("iMessage;-;") + handle, std::nullopt, {handle});
            for (int m = 0; m < 5; ++m)
                chats.addMessage(chat, {}, handle, QStringLiteral("Message %1 about the plans for later").arg(m), std::nullopt,
                                 m % 2 == 0, QStringLiteral("iMessage"), now.addingSeconds(-3600.0 * (c + 1) + m * 60), 0, 0);
        }
        chats.write(home + QStringLiteral("/Library/Messages"), 0);
        MailTreeBuilder mail(10);
        const qint64 inbox = mail.addMailbox(QStringLiteral("imap://me@example.org/INBOX"));
        for (int m = 1; m <= 20; ++m) {
            mail.addMessage(m, inbox, QStringLiteral("Sender %1 <s%1@example.org>").arg(m), QStringLiteral("Subject %1").arg(m),
                            now.addingSeconds(-600.0 * m), QStringLiteral("Summary"), m, m,
                            MailFile{MailFile::Whole{QStringLiteral("Body of mail %1.").arg(m), {}}});
        }
        mail.write(home);
    }

    QProcessEnvironment environment() const
    {
        QProcessEnvironment environment;
        const QProcessEnvironment outer = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("PATH"), outer.value(QStringLiteral("PATH")));
        environment.insert(QStringLiteral("HOME"), home);
        environment.insert(QStringLiteral("XDG_DATA_HOME"), data);
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"), config);
        environment.insert(QStringLiteral("XDG_CACHE_HOME"), cache);
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
        environment.insert(QStringLiteral("TMPDIR"), tmp);
        environment.insert(QStringLiteral("TZ"), QStringLiteral("Europe/Berlin"));
        environment.insert(QStringLiteral("LANG"), QStringLiteral("C.UTF-8"));
        // On a display with a tray host (scripts/with-display.sh) both programs have a real tray icon
        // and the application's panel stays a hidden popup; offscreen there is no tray, so the
        // application shows its panel as a window of its own, and that window's minute clock ticks.
        if (outer.contains(QStringLiteral("DISPLAY"))) {
            environment.insert(QStringLiteral("DISPLAY"), outer.value(QStringLiteral("DISPLAY")));
            environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        } else {
            environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        }
        if (outer.contains(QStringLiteral("DBUS_SESSION_BUS_ADDRESS")))
            environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), outer.value(QStringLiteral("DBUS_SESSION_BUS_ADDRESS")));
        return environment;
    }
};

struct LiveIdleCount {
    qint64 switches = -1;
    QByteArray errors;
};

// Starts the program, waits for `line` on its standard error (in the event loop), lets it settle a
// second and counts its threads' voluntary switches over the idle period.
LiveIdleCount countAtRest(const LiveIdleWorld& world, const QString& program, const QStringList& arguments,
                          const QByteArray& line, int settleSeconds, int idleSeconds)
{
    LiveIdleCount count;
    QProcess process;
    process.setProcessEnvironment(world.environment());
    process.setReadChannel(QProcess::StandardError);
    process.start(program, arguments);
    if (!process.waitForStarted(liveIdleWaitMs))
        return count;
    {
        QEventLoop loop;
        QObject::connect(&process, &QProcess::readyReadStandardError, &loop, [&] {
            count.errors += process.readAllStandardError();
            if (count.errors.contains(line))
                loop.quit();
        });
        QObject::connect(&process, &QProcess::finished, &loop, &QEventLoop::quit);
        QTimer::singleShot(liveIdleWaitMs, &loop, &QEventLoop::quit);
        loop.exec();
    }
    if (!count.errors.contains(line) || process.state() != QProcess::Running) {
        process.kill();
        process.waitForFinished(liveIdleWaitMs);
        return count;
    }
    const qint64 pid = process.processId();
    liveIdleWait(settleSeconds * 1000);
    const qint64 switches = liveIdleSwitchesOver(pid, idleSeconds * 1000);
    if (process.state() != QProcess::Running) {
        count.errors += process.readAllStandardError();
        count.errors += QByteArrayLiteral("\nended while at rest, exit status ") + QByteArray::number(process.exitStatus())
                        + QByteArrayLiteral(", code ") + QByteArray::number(process.exitCode()) + '\n';
        return count;
    }
    count.switches = switches;
    ::kill(static_cast<pid_t>(pid), SIGTERM);
    if (!process.waitForFinished(liveIdleWaitMs))
        process.kill();
    count.errors += process.readAllStandardError();
    return count;
}

double liveIdleMedian(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

void BM_LiveAppAtRest(benchmark::State& state)
{
    const int idleSeconds = qEnvironmentVariableIsSet("HALVORN_BENCH_IDLE_SECONDS")
                                ? qEnvironmentVariableIntValue("HALVORN_BENCH_IDLE_SECONDS")
                                : 60;
    const int settleSeconds = qEnvironmentVariableIsSet("HALVORN_BENCH_IDLE_SETTLE_SECONDS")
                                  ? qEnvironmentVariableIntValue("HALVORN_BENCH_IDLE_SETTLE_SECONDS")
                                  : 60;
    Backend backend;
    KeychainTokenStore tokens;
    tokens.save(QStringLiteral("bench-device-token"));
    std::vector<double> bare, app;
    for (auto _ : state) {
        for (int round = 0; round < liveIdleRounds; ++round) {
            const LiveIdleWorld world(backend.server.url(QStringLiteral("/")));
            const LiveIdleCount plain = countAtRest(world, QCoreApplication::applicationFilePath(),
                                                    {QString::fromLatin1(bareTrayFlag)}, "ready", 1, idleSeconds);
            const qsizetype requestsBefore = backend.server.requests().size();
            const LiveIdleCount live = countAtRest(world, world.executable, {}, "runFinished", settleSeconds, idleSeconds);
            if (plain.switches < 0 || live.switches < 0) {
                std::fprintf(stderr, "bare program:\n%s\napplication:\n%s\n", plain.errors.constData(), live.errors.constData());
                state.SkipWithError("a program did not come to rest");
                break;
            }
            bare.push_back(double(plain.switches));
            app.push_back(double(live.switches));
            std::fprintf(stderr, "round %d: bare QApplication with a tray icon %lld, application %lld switches in %d s from %d s after its run"
                                 " (%lld backend requests, %s)\n",
                         round + 1, static_cast<long long>(plain.switches), static_cast<long long>(live.switches),
                         idleSeconds, settleSeconds, static_cast<long long>(backend.server.requests().size() - requestsBefore),
                         qEnvironmentVariableIsSet("DISPLAY") ? "on a display with a tray" : "offscreen, no tray");
        }
    }
    tokens.remove();
    if (bare.empty() || app.empty())
        return;
    state.counters["bare_min"] = *std::min_element(bare.begin(), bare.end());
    state.counters["bare_median"] = liveIdleMedian(bare);
    state.counters["app_min"] = *std::min_element(app.begin(), app.end());
    state.counters["app_median"] = liveIdleMedian(app);
    double load[3] = {};
    if (getloadavg(load, 3) == 3) {
        state.counters["load_1min"] = load[0];
        state.counters["load_5min"] = load[1];
    }
    if (liveIdleMedian(app) > liveIdleMedian(bare) + 5)
        state.SkipWithError("the application at rest wakes more than 5 times more than a bare tray program");
}
BENCHMARK(BM_LiveAppAtRest)->Unit(benchmark::kSecond)->Iterations(1);

} // namespace

int main(int argc, char** argv)
{
    if (argc == 2 && std::strcmp(argv[1], bareTrayFlag) == 0)
        return runBareTray(argc, argv);
    QCoreApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
