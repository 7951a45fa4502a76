// One engine run over a day of 10,000 messages in 300 chats and 1,000 mails, against a backend on
// 127.0.0.1 that answers at once, compared with its two unavoidable parts done alone in the same
// program: ingest into a fresh local store, and posting the run's own request bodies through the job
// client. Also reports the longest time the run kept the event loop from a 1 ms timer.
//
// BM_LargeHome is a user of several years: 1,000,000 messages in 2,000 chats and 120,000 mails, written
// once into the build folder by the fixture builders and reused by later processes. One process makes
// three runs into a fresh local store: the first, an hourly one after 200 new messages and 50 new mails,
// and one that finds nothing new. Each reports the longest hold of the event loop (a 1 ms timer), wall
// time, CPU time of the process and of the main thread, and the peak resident memory of the run.
//
// The backend answers triage with a task (every third of them with a question) for every fourth
// conversation and marks every fifth open task done, and answers planning with a slot for each
// placeable task, so that applying answers and saving them is part of every figure.
//
// BM_EngineRun prints what SQLite did on the main thread during its longest hold. For a slow disk, run
// it with the slow-sync library preloaded: LD_PRELOAD=<build>/bench/libHalvornSlowSync.so
// HALVORN_SLOW_SYNC_MS=20 adds 20 ms to every fsync of the process; the syncs per run are then counted.

#include "BenchEngineDay.h"
#include "BenchEventLoop.h"
#include "BenchHolds.h"

#include <HalvornEngine/EngineCoordinator.h>
#include <HalvornEngine/Ingest.h>
#include <HalvornFixtures/ChatDBBuilder.h>
#include <HalvornFixtures/FakeCalendar.h>
#include <HalvornFixtures/FakeContacts.h>
#include <HalvornFixtures/FixedClock.h>
#include <HalvornFixtures/MailTreeBuilder.h>
#include <HalvornJobs/HTTPJobClient.h>
#include <HalvornJobs/MemoryTokenStore.h>
#include <HalvornJobs/WireCoding.h>
#include <HalvornLocalStore/LocalStore.h>
#include <HalvornLocalStore/SourceKind.h>
#include <HalvornModel/CalendarDay.h>
#include <HalvornModel/HalvornStore.h>
#include <HalvornTelemetry/RecordingSink.h>
#include <PlatformStore/Container.h>
#include <TestSupport/HttpServer.h>

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QNetworkAccessManager>
#include <QTemporaryDir>
#include <QTimer>
#include <benchmark/benchmark.h>

#include "BenchSQLite.h"

#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <dlfcn.h>
#include <filesystem>

using namespace Halvorn;
using Platform::Date;
using TestSupport::HttpResponse;
using namespace BenchEngineDay;

namespace {

QList<QByteArray> recordedBodies;
double longestHoldMs = 0;

// The syncs to the disk so far when the slow-sync library is preloaded, else nothing.
std::optional<long> diskSyncs()
{
    using Counter = long (*)();
    if (auto count = reinterpret_cast<Counter>(dlsym(RTLD_DEFAULT, "halvorn_slow_sync_count")))
        return count();
    return std::nullopt;
}

void reportLoad(benchmark::State& state)
{
    double load[3] = {};
    if (getloadavg(load, 3) == 3) {
        state.counters["load_1min"] = load[0];
        state.counters["load_5min"] = load[1];
    }
}

void BM_EngineRun(benchmark::State& state)
{
    BenchHolds::HoldWatch& holds = BenchHolds::HoldWatch::instance();
    holds.install();
    const std::optional<long> syncsBefore = diskSyncs();
    Backend backend;
    FakeCalendar calendar({}, {});
    FakeContacts contacts;
    FixedClock clock(at(7, 0));
    for (auto _ : state) {
        state.PauseTiming();
        QTemporaryDir work;
        auto container = Platform::Store::Container::open(
            HalvornStore::schema(), {QStringLiteral("Halvorn"), false, work.filePath(QStringLiteral("Halvorn.store"))});
        LocalStore local(work.filePath(QStringLiteral("local.sqlite")));
        EngineCoordinator coordinator(local, MessagesReader::forHome(home().dir.path()),
                                      MailReader::forHome(home().dir.path()), contacts, calendar, backend.client,
                                      container->mainContext(), clock, [] { return EngineSettings{}; },
                                      std::make_shared<RecordingSink>(), Platform::UserDefaults::inMemory(), berlin);
        const qsizetype before = backend.server.requests().size();
        QElapsedTimer sinceTick;
        double longest = 0;
        QTimer ticker;
        ticker.setInterval(1);
        QObject::connect(&ticker, &QTimer::timeout, [&] {
            longest = std::max(longest, double(sinceTick.nsecsElapsed()) / 1e6);
            sinceTick.restart();
            holds.tick();
        });
        state.ResumeTiming();

        sinceTick.start();
        holds.start();
        ticker.start();
        QCoro::waitFor(coordinator.runOnce());
        ticker.stop();

        state.PauseTiming();
        longestHoldMs = std::max(longestHoldMs, longest);
        recordedBodies.clear();
        const auto& requests = backend.server.requests();
        for (qsizetype i = before; i < requests.size(); ++i) {
            if (requests[i].path != "/v1/me")
                recordedBodies.append(requests[i].path + '\n' + requests[i].body);
        }
        if (coordinator.lastFailure())
            state.SkipWithError("the run failed");
        state.ResumeTiming();
    }
    state.counters["longest_hold_ms"] = longestHoldMs;
    state.counters["requests"] = double(recordedBodies.size());
    if (const std::optional<long> syncsAfter = diskSyncs(); syncsAfter && syncsBefore)
        state.counters["disk_syncs_per_run"] = double(*syncsAfter - *syncsBefore) / double(state.iterations());
    reportLoad(state);
    holds.print("BM_EngineRun");
}
BENCHMARK(BM_EngineRun)->Unit(benchmark::kMillisecond)->MinTime(3.0);

void BM_IngestAlone(benchmark::State& state)
{
    FixedClock clock(at(7, 0));
    for (auto _ : state) {
        state.PauseTiming();
        QTemporaryDir work;
        LocalStore local(work.filePath(QStringLiteral("local.sqlite")));
        Ingest ingest(local, MessagesReader::forHome(home().dir.path()), MailReader::forHome(home().dir.path()), clock,
                      EngineCoordinator::ingestPageSize);
        state.ResumeTiming();
        benchmark::DoNotOptimize(QCoro::waitFor(ingest.run()));
    }
}
BENCHMARK(BM_IngestAlone)->Unit(benchmark::kMillisecond)->MinTime(3.0);

QCoro::Task<> postAll(HTTPJobClient& client)
{
    for (const QByteArray& recorded : recordedBodies) {
        const qsizetype split = recorded.indexOf('\n');
        const QByteArray path = recorded.left(split);
        const QByteArray body = recorded.mid(split + 1);
        if (path == "/v1/triage")
            co_await client.triage(WireCoding::decode<TriageRequest>(body));
        else
            co_await client.plan(WireCoding::decode<PlanRequest>(body));
    }
}

void BM_PostTheSameBodiesAlone(benchmark::State& state)
{
    Backend backend;
    for (auto _ : state)
        QCoro::waitFor(postAll(backend.client));
    state.counters["requests"] = double(recordedBodies.size());
}
BENCHMARK(BM_PostTheSameBodiesAlone)->Unit(benchmark::kMillisecond)->MinTime(3.0);

namespace fs = std::filesystem;

constexpr qint64 largeMessages = 1'000'000;
constexpr qint64 largeMails = 120'000;
constexpr qint64 hourMessages = 200;
constexpr qint64 hourMails = 50;
constexpr int largeChats = 2'000;
constexpr double largeSpan = 4 * 365 * 86400.0; // the history reaches four years back from the first run

// Bump when the shape of the large home changes, so that an old copy in the build folder is not used.
const QString largeHomeName = QStringLiteral("large-home-3");

const char* const messageTexts[] = {
    "Can you send me the report by Friday?", "Thanks, see you later!", "Are we still on for dinner tomorrow at 7?",
    "I left the keys with the neighbour", "Please call the plumber about the kitchen sink this week",
    "Haha yes", "Don't forget to pick up the parcel from the post office", "ok",
};

// Builds the whole home once below `folder`: the base history and, after it, the hour's new rows.
void writeLargeHome(const QString& folder)
{
    const Date firstRun = at(7, 0);
    QDir(folder).mkpath(QStringLiteral("Library/Messages"));
    {
        ChatDBBuilder chats;
        std::vector<qint64> rows;
        for (int c = 0; c < largeChats; ++c) {
            const QString handle = QStringLiteral("+49151%1").arg(c, 7, 10, QLatin1Char('0'));
            rows.push_back(chats.addChat(QStringLiteral("iMessage;-;") + handle, std::nullopt, {handle}));
        }
        const double step = largeSpan / double(largeMessages);
        for (qint64 m = 0; m < largeMessages + hourMessages; ++m) {
            const int c = int((m * 7919) % largeChats);
            const Date date = m < largeMessages ? firstRun.addingSeconds(-largeSpan + double(m) * step)
                                                : firstRun.addingSeconds(double(m - largeMessages + 1) * 17);
            chats.addMessage(rows[size_t(c)], {}, chats.handles().at(c), QString::fromLatin1(messageTexts[m % 8]),
                             std::nullopt, m % 5 == 0, QStringLiteral("iMessage"), date, 0, 0);
        }
        chats.write(QDir(folder).filePath(QStringLiteral("Library/Messages")), 0);
    }
    MailTreeBuilder mail(10);
    const qint64 inbox = mail.addMailbox(QStringLiteral("imap://me@example.org/INBOX"));
    const qint64 sent = mail.addMailbox(QStringLiteral("imap://me@example.org/Sent Messages"));
    const qint64 junk = mail.addMailbox(QStringLiteral("imap://me@example.org/Junk"));
    const double step = largeSpan / double(largeMails);
    for (qint64 m = 1; m <= largeMails + hourMails; ++m) {
        const Date date = m <= largeMails ? firstRun.addingSeconds(-largeSpan + double(m) * step)
                                          : firstRun.addingSeconds(double(m - largeMails) * 60);
        const qint64 mailbox = m % 20 == 0 ? junk : (m % 7 == 0 ? sent : inbox);
        QMap<QString, QString> headers;
        if (m % 3 == 0)
            headers.insert(QStringLiteral("List-Unsubscribe"), QStringLiteral("<mailto:leave@example.org>"));
        mail.addMessage(m, mailbox, QStringLiteral("Sender %1 <s%1@example.org>").arg(m % 997),
                        QStringLiteral("Subject %1").arg(m % 5000), date, QStringLiteral("Summary of mail %1").arg(m),
                        m / 3, m,
                        MailFile{MailFile::Whole{QStringLiteral("Body of mail %1, with a question about the plans for "
                                                                "next week and what to bring.")
                                                     .arg(m),
                                                 headers}});
    }
    mail.write(folder);
}

// The large home of the build folder, written on first use; a copy left unfinished is written again.
QString largeHome()
{
    static const QString folder = [] {
        const QString path = QDir(QCoreApplication::applicationDirPath()).filePath(largeHomeName);
        const QString done = QDir(path).filePath(QStringLiteral("complete"));
        if (!QFile::exists(done)) {
            QDir(path).removeRecursively();
            QElapsedTimer took;
            took.start();
            std::fprintf(stderr, "Writing the large home into %s ...\n", qPrintable(path));
            writeLargeHome(path);
            QFile(done).open(QIODevice::WriteOnly);
            std::fprintf(stderr, "... written in %.0f s\n", double(took.elapsed()) / 1000);
        }
        return path;
    }();
    return folder;
}

qint64 emlxRowID(const fs::path& file)
{
    const std::string name = file.filename().string();
    return std::stoll(name.substr(0, name.find('.')));
}

// The files of the Mail tree (but the index) whose row passes `wanted`, as hard links below `to`.
void linkMailFiles(const QString& from, const QString& to, const std::function<bool(qint64)>& wanted)
{
    const fs::path source = fs::path(QFile::encodeName(from).toStdString()) / "Library" / "Mail";
    const fs::path target = fs::path(QFile::encodeName(to).toStdString()) / "Library" / "Mail";
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(source)) {
        const fs::path relative = entry.path().lexically_relative(source);
        if (entry.is_directory()) {
            fs::create_directories(target / relative);
        } else if (entry.path().extension() == ".emlx" && wanted(emlxRowID(entry.path()))) {
            if (!fs::exists(target / relative))
                fs::create_hard_link(entry.path(), target / relative);
        }
    }
}

const QString chatDB = QStringLiteral("Library/Messages/chat.db");
const QString envelopeIndex = QStringLiteral("Library/Mail/V10/MailData/Envelope Index");

// A home of this process that starts as the base history and then receives the hour's rows.
struct WorkingHome {
    QTemporaryDir dir{QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("working-home-XXXXXX"))};

    WorkingHome()
    {
        const QString full = largeHome();
        linkMailFiles(full, dir.path(), [](qint64 row) { return row <= largeMails; });
        QDir(dir.path()).mkpath(QStringLiteral("Library/Messages"));
        QFile::copy(QDir(full).filePath(chatDB), dir.filePath(chatDB));
        QFile::copy(QDir(full).filePath(envelopeIndex), dir.filePath(envelopeIndex));
        const BenchSQLite::Database chats = BenchSQLite::create(dir.filePath(chatDB));
        BenchSQLite::exec(chats.get(), "DELETE FROM chat_message_join WHERE message_id > " + std::to_string(largeMessages)
                                           + "; DELETE FROM message WHERE ROWID > " + std::to_string(largeMessages));
        const BenchSQLite::Database mail = BenchSQLite::create(dir.filePath(envelopeIndex));
        BenchSQLite::exec(mail.get(), "DELETE FROM messages WHERE ROWID > " + std::to_string(largeMails));
    }

    // What Messages and Mail write in the hour: the rows and files the base history lacks.
    void addTheHour()
    {
        const QString full = largeHome();
        const BenchSQLite::Database chats = BenchSQLite::create(dir.filePath(chatDB));
        BenchSQLite::exec(chats.get(), "ATTACH '" + QDir(full).filePath(chatDB).toStdString()
                                           + "' AS full; BEGIN;"
                                             " INSERT INTO message SELECT * FROM full.message WHERE ROWID > "
                                           + std::to_string(largeMessages)
                                           + "; INSERT INTO chat_message_join SELECT * FROM full.chat_message_join"
                                             " WHERE message_id > "
                                           + std::to_string(largeMessages) + "; COMMIT; DETACH full;");
        linkMailFiles(full, dir.path(), [](qint64 row) { return row > largeMails; });
        const BenchSQLite::Database mail = BenchSQLite::create(dir.filePath(envelopeIndex));
        BenchSQLite::exec(mail.get(), "ATTACH '" + QDir(full).filePath(envelopeIndex).toStdString()
                                          + "' AS full; INSERT INTO messages SELECT * FROM full.messages WHERE ROWID > "
                                          + std::to_string(largeMails) + "; DETACH full;");
    }
};

double processCPUSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

double mainThreadCPUSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

// The kernel's peak resident size of this process starts again from the current size.
void resetPeakMemory()
{
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    if (clear.open(QIODevice::WriteOnly))
        clear.write("5");
}

double peakMemoryMiB()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').front().toDouble() / 1024;
    }
    return 0;
}

struct RunFigures {
    double holdMs = 0;
    double wallMs = 0;
    double cpuMs = 0;
    double mainCPUMs = 0;
    double peakMiB = 0;
};

RunFigures measuredRun(EngineCoordinator& coordinator)
{
    RunFigures figures;
    QElapsedTimer sinceTick;
    QTimer ticker;
    ticker.setTimerType(Qt::PreciseTimer);
    ticker.setInterval(1);
    BenchHolds::HoldWatch& holds = BenchHolds::HoldWatch::instance();
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        figures.holdMs = std::max(figures.holdMs, double(sinceTick.nsecsElapsed()) / 1e6);
        sinceTick.restart();
        holds.tick();
    });
    resetPeakMemory();
    const double cpu = processCPUSeconds();
    const double mainCPU = mainThreadCPUSeconds();
    QElapsedTimer wall;
    wall.start();
    sinceTick.start();
    holds.start();
    ticker.start();
    QCoro::waitFor(coordinator.runOnce());
    ticker.stop();
    figures.holdMs = std::max(figures.holdMs, double(sinceTick.nsecsElapsed()) / 1e6);
    figures.wallMs = double(wall.nsecsElapsed()) / 1e6;
    figures.cpuMs = (processCPUSeconds() - cpu) * 1000;
    figures.mainCPUMs = (mainThreadCPUSeconds() - mainCPU) * 1000;
    figures.peakMiB = peakMemoryMiB();
    return figures;
}

void report(benchmark::State& state, const char* run, const RunFigures& figures)
{
    const std::string name(run);
    state.counters[name + "_hold_ms"] = figures.holdMs;
    state.counters[name + "_wall_ms"] = figures.wallMs;
    state.counters[name + "_cpu_ms"] = figures.cpuMs;
    state.counters[name + "_main_cpu_ms"] = figures.mainCPUMs;
    state.counters[name + "_peak_MiB"] = figures.peakMiB;
}

qint64 countOf(const QString& database, const char* sql)
{
    const BenchSQLite::Database db = BenchSQLite::open(database, SQLITE_OPEN_READONLY);
    const BenchSQLite::Statement statement = BenchSQLite::prepare(db.get(), sql);
    return sqlite3_step(statement.get()) == SQLITE_ROW ? sqlite3_column_int64(statement.get(), 0) : -1;
}

// One process's three runs; run the program three times for the spread between processes.
void BM_LargeHome(benchmark::State& state)
{
    largeHome();
    BenchHolds::HoldWatch& holds = BenchHolds::HoldWatch::instance();
    holds.install();
    Backend backend;
    FakeCalendar calendar({}, {});
    FakeContacts contacts;
    for (auto _ : state) {
        WorkingHome home;
        QTemporaryDir work;
        FixedClock clock(at(7, 0));
        auto container = Platform::Store::Container::open(
            HalvornStore::schema(), {QStringLiteral("Halvorn"), false, work.filePath(QStringLiteral("Halvorn.store"))});
        LocalStore local(work.filePath(QStringLiteral("local.sqlite")));
        EngineCoordinator coordinator(local, MessagesReader::forHome(home.dir.path()), MailReader::forHome(home.dir.path()),
                                      contacts, calendar, backend.client, container->mainContext(), clock,
                                      [] { return EngineSettings{}; }, std::make_shared<RecordingSink>(),
                                      Platform::UserDefaults::inMemory(), berlin);
        holds.reset();
        const RunFigures first = measuredRun(coordinator);
        if (coordinator.lastFailure())
            state.SkipWithError("the first run failed");
        holds.print("BM_LargeHome first run");
        home.addTheHour();
        clock.advance(3600);
        const RunFigures hourly = measuredRun(coordinator);
        if (coordinator.lastFailure())
            state.SkipWithError("the hourly run failed");
        clock.advance(3600);
        const RunFigures idle = measuredRun(coordinator);
        if (coordinator.lastFailure())
            state.SkipWithError("the run with nothing new failed");
        report(state, "1first", first);
        report(state, "2hourly", hourly);
        report(state, "3nothing", idle);
        const QString store = work.filePath(QStringLiteral("local.sqlite"));
        state.counters["items_messages"] = double(countOf(store, "SELECT COUNT(*) FROM items WHERE source = 'messages'"));
        state.counters["items_mail"] = double(countOf(store, "SELECT COUNT(*) FROM items WHERE source = 'mail'"));
        state.counters["mail_with_body"] =
            double(countOf(store, "SELECT COUNT(*) FROM items WHERE source = 'mail' AND awaiting_body = 0"));
        state.counters["requests"] = double(backend.server.requests().size());
    }
    reportLoad(state);
}
BENCHMARK(BM_LargeHome)->Unit(benchmark::kMillisecond)->Iterations(1);

constexpr qint64 storedItems = 1'000'000;
constexpr int filteredMessages = 5'000;
const QString largeStoreName = QStringLiteral("large-store-1");

// A local store after years of use: a million items, all triaged, the text of those older than two
// weeks already blanked. Their row numbers lie far above the home's, as a long history's would.
QString largeStore()
{
    static const QString file = [] {
        const QString folder = QDir(QCoreApplication::applicationDirPath()).filePath(largeStoreName);
        const QString path = QDir(folder).filePath(QStringLiteral("local.sqlite"));
        const QString done = QDir(folder).filePath(QStringLiteral("complete"));
        if (!QFile::exists(done)) {
            QDir(folder).removeRecursively();
            QDir().mkpath(folder);
            const Date now = at(7, 0);
            {
                LocalStore store(path);
                std::vector<StoredItem> items;
                for (qint64 i = 0; i < storedItems; ++i) {
                    StoredItem item;
                    item.source = i % 8 == 0 ? SourceKind::mail : SourceKind::messages;
                    item.extID = QString::number(10'000'000 + i);
                    item.convID = QStringLiteral("chat-%1").arg(i % 3000);
                    item.convLabel = QStringLiteral("Chat %1").arg(i % 3000);
                    item.participants = 1;
                    item.senderKey = QStringLiteral("+49151%1").arg(i % 3000, 7, 10, QLatin1Char('0'));
                    item.at = now.addingSeconds(-largeSpan + double(i) * (largeSpan - 86400) / double(storedItems));
                    item.text = QString::fromLatin1(messageTexts[i % 8]);
                    items.push_back(std::move(item));
                    if (items.size() == 20'000) {
                        store.insertItems(items, now);
                        items.clear();
                    }
                }
            }
            const BenchSQLite::Database db = BenchSQLite::create(path);
            BenchSQLite::exec(db.get(), "UPDATE items SET triage = '" + Platform::rawValue(TriageOutcome::filtered).toStdString()
                                            + "'; UPDATE items SET text = '' WHERE at < "
                                            + std::to_string(now.addingSeconds(-Ingest::textRetention).secondsSince1970()));
            QFile(done).open(QIODevice::WriteOnly);
        }
        return path;
    }();
    return file;
}

// The run after a day in which 5,000 messages arrived in group chats too large to triage, so that
// every one is stored and then filtered, with a million items already stored.
void BM_FilteredIntoALargeStore(benchmark::State& state)
{
    QTemporaryDir messages;
    {
        QDir(messages.path()).mkpath(QStringLiteral("Library/Messages"));
        ChatDBBuilder chats;
        std::vector<qint64> rows;
        for (int c = 0; c < 50; ++c) {
            QStringList members;
            for (int p = 0; p < 40; ++p)
                members.append(QStringLiteral("+49160%1").arg(c * 100 + p, 7, 10, QLatin1Char('0')));
            rows.push_back(chats.addChat(QStringLiteral("iMessage;+;group%1").arg(c), QStringLiteral("Group %1").arg(c), members));
        }
        for (int m = 0; m < filteredMessages; ++m) {
            chats.addMessage(rows[size_t(m % 50)], {}, QStringLiteral("+49160%1").arg((m % 50) * 100 + m % 40, 7, 10, QLatin1Char('0')),
                             QString::fromLatin1(messageTexts[m % 8]), std::nullopt, false, QStringLiteral("iMessage"),
                             at(7, 0).addingSeconds(-86400 + m * 17), 0, 0);
        }
        chats.write(messages.filePath(QStringLiteral("Library/Messages")), 0);
    }
    const QString store = largeStore();
    Backend backend;
    FakeCalendar calendar({}, {});
    FakeContacts contacts;
    for (auto _ : state) {
        QTemporaryDir work(QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("working-store-XXXXXX")));
        QFile::copy(store, work.filePath(QStringLiteral("local.sqlite")));
        FixedClock clock(at(7, 0));
        auto container = Platform::Store::Container::open(
            HalvornStore::schema(), {QStringLiteral("Halvorn"), false, work.filePath(QStringLiteral("Halvorn.store"))});
        LocalStore local(work.filePath(QStringLiteral("local.sqlite")));
        EngineCoordinator coordinator(local, MessagesReader::forHome(messages.path()), std::nullopt, contacts, calendar,
                                      backend.client, container->mainContext(), clock, [] { return EngineSettings{}; },
                                      std::make_shared<RecordingSink>(), Platform::UserDefaults::inMemory(), berlin);
        const RunFigures run = measuredRun(coordinator);
        if (coordinator.lastFailure())
            state.SkipWithError("the run failed");
        report(state, "run", run);
        state.counters["filtered"] = double(countOf(work.filePath(QStringLiteral("local.sqlite")),
                                                    "SELECT COUNT(*) FROM items WHERE CAST(ext_id AS INTEGER) <= 5000"
                                                    " AND triage IS NOT NULL"));
    }
    reportLoad(state);
}
BENCHMARK(BM_FilteredIntoALargeStore)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace

HALVORN_BENCHMARK_MAIN_WITH_EVENT_LOOP()
