// The model's mail-download reading over a Mail folder of 20,000 messages of the last two weeks, four
// in five with a message file, against MailReader::downloadProgress alone on the calling thread (a new
// reader each time, as every reading makes one). While the model reads, a 1 ms timer on the main
// thread notes how late it fired: the reading must leave the main thread free.
#include "BenchEventLoop.h"
#include "BenchSQLite.h"

#include <HalvornFixtures/FakeCalendar.h>
#include <HalvornFixtures/FakeContacts.h>
#include <HalvornFixtures/FakeJobClient.h>
#include <HalvornFixtures/FixedClock.h>
#include <HalvornJobs/MemoryTokenStore.h>
#include <HalvornLocalStore/LocalStore.h>
#include <HalvornMacUI/model/AppModel.h>
#include <HalvornMacUI/setup/SystemOnboardingProbe.h>
#include <HalvornModel/HalvornStore.h>
#include <HalvornReaders/MailReader.h>
#include <HalvornSystem/SystemPermissions.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <memory>
#include <string>

namespace {

using namespace BenchSQLite;

// Builds one Mail folder on disk with its SQLite index and times two ways to the same counts: a
// direct call, and a reading started through the app model and awaited by pumping events. pollHome
// makes the folder on its first call and hands the same one to both benchmarks. Both compare their
// result with mailCount and mailWithBody, so a change to the loop that writes the messages must
// keep those two in step. Message dates count back from now, and the model's clocks are pinned to
// it, so the result does not depend on the day of the run.
constexpr int mailCount = 20000;
// 20,000 less 4,000 gives 16,000. The integer division counts the multiples of five up to
// mailCount, which are the rows pollHome leaves without a file.
constexpr int mailWithBody = mailCount - mailCount / 5;
constexpr double now = 1700000000;

QByteArray pollMessageFile(int i)
{
    QByteArray message = "From: Person " + QByteArray::number(i % 97) + " <person" + QByteArray::number(i % 97)
                         + "@example.org>\r\nTo: me@example.org\r\nSubject: Status " + QByteArray::number(i)
                         + "\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n"
                           "Could you send the numbers for the quarterly review by Friday?\r\n";
    // The first line holds the byte length of the message after it and does not count itself, so
    // it can only be worked out once the message is complete.
    return QByteArray::number(message.size()) + "\n" + message;
}

// The home folder of the Mail folder, made once.
const QTemporaryDir& pollHome()
{
    static const QTemporaryDir dir;
    // The initialiser of this static runs once, after dir exists. The benchmark library may call a
    // benchmark function several times while it settles the iteration count, and without the
    // static each call would write the 16,000 files again.
    static const bool made = [] {
        const QDir version(dir.filePath("Library/Mail/V10"));
        version.mkpath("MailData");
        const Database db = create(version.filePath("MailData/Envelope Index"));
        // The closing BEGIN holds all inserts in one transaction until the COMMIT below. Otherwise
        // SQLite would commit each of the 40,000 subject and message rows on its own.
        exec(db.get(),
             "CREATE TABLE messages (ROWID INTEGER PRIMARY KEY AUTOINCREMENT, sender INTEGER,"
             " subject INTEGER NOT NULL, summary INTEGER, date_received INTEGER, mailbox INTEGER NOT NULL);"
             "CREATE TABLE subjects (ROWID INTEGER PRIMARY KEY, subject NOT NULL UNIQUE);"
             "CREATE TABLE addresses (ROWID INTEGER PRIMARY KEY, address NOT NULL, comment NOT NULL DEFAULT '');"
             "CREATE TABLE summaries (ROWID INTEGER PRIMARY KEY, summary TEXT NOT NULL);"
             "CREATE TABLE mailboxes (ROWID INTEGER PRIMARY KEY, url UNIQUE NOT NULL);"
             "BEGIN;");
        for (int b = 1; b <= 10; ++b)
            exec(db.get(), "INSERT INTO mailboxes VALUES (" + std::to_string(b) + ", 'imap://me@imap.example.org/Folder"
                               + std::to_string(b) + "')");
        // The only address gets row ID 1, which is the fixed sender in every message row.
        exec(db.get(), "INSERT INTO addresses(address) VALUES ('person@example.org')");
        // The number is both the row ID and part of the text, so each subject meets the UNIQUE
        // constraint and message i can point to subject i.
        const Statement subject = prepare(db.get(), "INSERT INTO subjects VALUES (?1, 'Status ' || ?1)");
        const Statement message = prepare(db.get(), "INSERT INTO messages VALUES (?1, 1, ?1, NULL, ?2, ?3)");
        for (int i = 1; i <= mailCount; ++i) {
            sqlite3_bind_int(subject.get(), 1, i);
            stepAndReset(subject.get());
            sqlite3_bind_int(message.get(), 1, i);
            // Thirty seconds apart: all of them within the two weeks the reading counts.
            sqlite3_bind_int64(message.get(), 2, static_cast<qint64>(now) - static_cast<qint64>(i) * 30);
            sqlite3_bind_int(message.get(), 3, 1 + i % 10);
            stepAndReset(message.get());
            // The row stays in the index without a file. Here i % 10 is 0 or 5, so these are the
            // rows of mailboxes 1 and 6, which get no folder on disk. Row 7, by contrast, belongs
            // to mailbox 8 and gets 7.emlx under Folder8.mbox.
            if (i % 5 == 0)
                continue;
            const QDir messages(version.filePath("ACCOUNT/Folder" + QString::number(1 + i % 10) + ".mbox/STORE/Data/Messages"));
            messages.mkpath(".");
            QFile file(messages.filePath(QString::number(i) + ".emlx"));
            file.open(QIODevice::WriteOnly);
            file.write(pollMessageFile(i));
        }
        exec(db.get(), "COMMIT");
        return true;
    }();
    (void)made;
    return dir;
}

void downloadProgressAlone(benchmark::State& state)
{
    // Taken before the loop, so that building the folder on the first call is not timed.
    const QString home = pollHome().path();
    for (auto _ : state) {
        const Halvorn::MailDownloadProgress progress =
            Halvorn::MailReader::forHome(home).downloadProgress(Platform::Date(now));
        if (progress.recent != mailCount || progress.withBody != mailWithBody)
            state.SkipWithError("wrong counts");
        benchmark::DoNotOptimize(progress);
    }
}

// A live model on the Mail step over the folder, with virtual time, so that nothing but the readings
// the benchmark asks for runs.
struct PollWorld {
    // Holds the paths given to the permission stores. Members are destroyed in reverse order, so
    // the model goes before the scheduler and this folder.
    QTemporaryDir permissionRoot;
    std::shared_ptr<Platform::VirtualScheduler> timers = std::make_shared<Platform::VirtualScheduler>(Platform::Date(now));
    std::unique_ptr<Halvorn::AppModel> model;

    PollWorld()
    {
        using namespace Halvorn;
        auto permissions = std::make_shared<SystemPermissions>(
            Platform::ContactStore::Configuration{permissionRoot.filePath("contacts"), permissionRoot.filePath("c.json")},
            Platform::EventStore::Configuration{{permissionRoot.filePath("calendars")}, permissionRoot.filePath("e.json"), {}});
        LiveParts parts;
        parts.baseURL = QUrl(QStringLiteral("https://api.example.test/"));
        parts.appVersion = QStringLiteral("1.2.3");
        parts.tokens = std::make_shared<MemoryTokenStore>();
        parts.jobClient = std::make_shared<FakeJobClient>();
        parts.container = [] { return HalvornStore::makeContainer(true); };
        parts.localStore = [] { return std::make_shared<LocalStore>(QStringLiteral(":memory:")); };
        // The probe gets the same home folder and the same instant as downloadProgressAlone, which
        // is why both benchmarks can expect the same counts.
        parts.probe = std::make_shared<SystemOnboardingProbe>(
            pollHome().path(), permissions, [] { return false; }, [] { return Platform::Date(now); });
        parts.defaults = Platform::UserDefaults::inMemory();
        parts.calendar = std::make_shared<FakeCalendar>(QList<CalendarInfo>{}, QList<FakeEvent>{});
        parts.contacts = [] { return std::make_shared<FakeContacts>(); };
        parts.registerLoginItem = [] {};
        parts.scheduler = timers;
        AppModel::Options options;
        options.clock = std::make_shared<FixedClock>(Platform::Date(now));
        options.startDate = Platform::Date(now);
        options.scheduler = timers;
        model = std::make_unique<AppModel>(parts, nullptr, options);
        model->setOnboardingStep(OnboardingStep::mail);
        // A reading begun by the step change must end here, or the first timed wait could include
        // it.
        waitForTheReading();
    }

    // Sleeps until events arrive, handles them and looks at the flag again; with no reading in
    // flight it returns at once. Handling events here also lets the ticker of pollReading fire
    // during the wait.
    void waitForTheReading() const
    {
        while (model->mailDownloadReadingInFlight())
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
};

void pollReading(benchmark::State& state)
{
    PollWorld world;
    QElapsedTimer clock;
    // Below zero means that this iteration has had no tick yet, so there is no gap to measure.
    qint64 lastTick = -1;
    qint64 latest = 0;
    QTimer ticker;
    // A coarse timer may be moved by Qt, and that shift would be counted as lateness.
    ticker.setTimerType(Qt::PreciseTimer);
    ticker.setInterval(1);
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        const qint64 at = clock.nsecsElapsed();
        // The gap between two ticks less the 1 ms interval: ticks at 3.0 ms and 7.5 ms make the
        // second one 3.5 ms late. An early tick gives a negative value, which the maximum drops.
        if (lastTick >= 0)
            latest = std::max(latest, at - lastTick - 1'000'000);
        lastTick = at;
    });
    for (auto _ : state) {
        state.PauseTiming();
        clock.start();
        // The clock has just gone back to zero, so a tick time from the iteration before would
        // belong to another time base.
        lastTick = -1;
        ticker.start();
        state.ResumeTiming();
        // A restart on the Mail step reads at once; the reading is done when it reached the model.
        world.model->startMailDownloadPoll();
        world.waitForTheReading();
        state.PauseTiming();
        ticker.stop();
        state.ResumeTiming();
    }
    // Checks the last reading only, after the loop. The value is empty if no reading reached the
    // model.
    const std::optional<Halvorn::MailDownloadProgress> progress = world.model->mailDownload();
    if (!progress || progress->recent != mailCount || progress->withBody != mailWithBody)
        state.SkipWithError("wrong counts");
    // Nanoseconds to milliseconds; the figure is the worst tick over all iterations of this run,
    // not a mean.
    state.counters["timer_late_max_ms"] = static_cast<double>(latest) / 1e6;
}

} // namespace

BENCHMARK(downloadProgressAlone)->Unit(benchmark::kMillisecond)->UseRealTime();
// Wall time, because the main thread mostly sleeps while it waits and its CPU time would hide the
// length of the reading.
BENCHMARK(pollReading)->Unit(benchmark::kMillisecond)->UseRealTime();
HALVORN_BENCHMARK_MAIN_WITH_EVENT_LOOP();
